// plutil: converts property-list files between the binary and XML formats and checks them.
//   plutil -convert binary1|xml1 [-o OUT] FILE...
//   plutil -lint FILE...
//   plutil -p FILE            (prints the list as XML)
#include "PlistFile.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Parses the arguments into a mode, a format, an optional output and a list of files, and checks
// them before any file is opened. Each file is then read, handled by mode and freed independently:
// a failing one is reported and sets the exit status to 1, but the rest are still processed.
int usage() {
    std::fprintf(stderr, "usage: plutil -convert binary1|xml1 [-o OUT] FILE...\n"
                         "       plutil -lint FILE...\n"
                         "       plutil -p FILE\n");
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string mode, format, output;
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option that lacks its value, such as a final "-convert", fails this test and falls
        // through to the check for unknown options, which prints the usage. If several modes are
        // given, the last one counts.
        if (a == "-convert" && i + 1 < args.size()) {
            mode = "convert";
            format = args[++i];
        } else if (a == "-o" && i + 1 < args.size()) {
            output = args[++i];
        } else if (a == "-lint" || a == "-p") {
            // Dropping the dash gives the mode names "lint" and "p" compared below.
            mode = a.substr(1);
        } else if (a == "-s") {
            // silent: nothing to silence
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            return usage();
        } else {
            files.push_back(a);
        }
    }
    if (mode.empty() || files.empty()) return usage();
    if (mode == "convert" && format != "binary1" && format != "xml1") return usage();
    // One output path can hold only one result; several inputs would overwrite each other there.
    if (!output.empty() && files.size() != 1) return usage();

    int status = 0;
    for (const auto& file : files) {
        std::string error;
        plist_t root = tools::readPlistFile(file, error);
        if (!root) {
            std::fprintf(stderr, "%s\n", error.c_str());
            status = 1;
            continue;
        }
        if (mode == "lint") {
            // Having been parsed is the whole check: a file that fails never gets here.
            std::printf("%s: OK\n", file.c_str());
        } else if (mode == "p") {
            char* xml = nullptr;
            uint32_t length = 0;
            plist_to_xml(root, &xml, &length);
            if (xml) std::fwrite(xml, 1, length, stdout);
            std::free(xml);
        } else {
            auto kind = format == "binary1" ? tools::PlistFormat::Binary : tools::PlistFormat::Xml;
            // Without -o the file is converted in place, which works because its content is
            // already in memory.
            if (!tools::writePlistFile(output.empty() ? file : output, root, kind, error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                status = 1;
            }
        }
        plist_free(root);
    }
    return status;
}
