// tessaly-defaults: reads and writes keys of a settings domain from outside the program, the way the
// system sets "ResetSettings". The domain's file is ~/Library/Preferences/<domain>.plist (binary).
//   tessaly-defaults read DOMAIN [KEY]
//   tessaly-defaults write DOMAIN KEY (-bool YES|NO | -int N | -float F | -string S)
//   tessaly-defaults delete DOMAIN [KEY]
#include "PlistFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Edits a settings domain by loading its whole property list into a libplist tree, acting on that
// tree and, for write and delete, saving the whole tree again. main() owns the root for the entire
// run, and printValue() only borrows nodes from it. Bad arguments, unreadable files, missing keys
// and failed saves all end with status 1.
int usage() {
    std::fprintf(stderr, "usage: tessaly-defaults read DOMAIN [KEY]\n"
                         "       tessaly-defaults write DOMAIN KEY (-bool YES|NO | -int N | -float F | -string S)\n"
                         "       tessaly-defaults delete DOMAIN [KEY]\n");
    return 1;
}

// An unset or empty HOME falls back to /var/root. With HOME=/var/mobile the domain
// "com.example.app" gives /var/mobile/Library/Preferences/com.example.app.plist.
std::string domainPath(const std::string& domain) {
    const char* home = std::getenv("HOME");
    std::string dir = std::string(home && *home ? home : "/var/root") + "/Library/Preferences";
    return dir + "/" + domain + ".plist";
}

void printValue(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        std::printf("%d\n", b ? 1 : 0);
        return;
    }
    case PLIST_UINT: {
        // libplist keeps every integer in an unsigned node; eight-byte ones are signed in the file.
        uint64_t v = 0;
        // The cast back to signed restores negative numbers: -1 is held as 2^64 - 1 and prints as
        // -1.
        plist_get_uint_val(node, &v);
        std::printf("%lld\n", static_cast<long long>(v));
        return;
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        std::printf("%g\n", v);
        return;
    }
    case PLIST_STRING: {
        char* s = nullptr;
        // libplist hands out a copy of the text, which is freed here; the node keeps its own.
        plist_get_string_val(node, &s);
        std::printf("%s\n", s ? s : "");
        std::free(s);
        return;
    }
    default: {
        // Dictionaries, arrays and the remaining types have no one-line form, so they are printed
        // as an XML document.
        char* xml = nullptr;
        uint32_t length = 0;
        plist_to_xml(node, &xml, &length);
        if (xml) std::fwrite(xml, 1, length, stdout);
        std::free(xml);
    }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    std::string verb = argv[1], domain = argv[2];
    // The domain becomes a single file name under Preferences, so a slash, which would turn it
    // into a path, is refused, and so is a leading dot.
    if (domain.empty() || domain.find('/') != std::string::npos || domain[0] == '.') return usage();
    std::string path = domainPath(domain);
    std::string error;
    plist_t root = nullptr;
    // A file that does not exist is no error: the domain counts as empty, and a plain read prints
    // an empty dictionary. A file that exists but cannot be parsed stops the run, so a write never
    // replaces it with a fresh dictionary.
    if (access(path.c_str(), F_OK) == 0) {
        root = tools::readPlistFile(path, error);
        if (!root) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    if (!root || plist_get_node_type(root) != PLIST_DICT) {
        if (root) plist_free(root);
        root = plist_new_dict();
    }

    int status = 0;
    if (verb == "read") {
        if (argc == 3) {
            printValue(root);
        } else if (plist_t node = plist_dict_get_item(root, argv[3])) {
            printValue(node);
        } else {
            std::fprintf(stderr, "the domain/default pair of (%s, %s) does not exist\n", argv[2], argv[3]);
            status = 1;
        }
    } else if (verb == "write" && argc == 6) {
        std::string kind = argv[4], text = argv[5];
        plist_t value = nullptr;
        // Text other than the four accepted words is stored as false. Integers are parsed as
        // signed before the cast, so "-int -5" reads back as -5.
        if (kind == "-bool")
            value = plist_new_bool(text == "YES" || text == "yes" || text == "true" || text == "1");
        else if (kind == "-int")
            value = plist_new_uint(static_cast<uint64_t>(std::strtoll(text.c_str(), nullptr, 10)));
        else if (kind == "-float")
            value = plist_new_real(std::strtod(text.c_str(), nullptr));
        else if (kind == "-string")
            value = plist_new_string(text.c_str());
        else
            return usage();
        // The dictionary takes ownership of the value and replaces an earlier one under the same
        // key, so the value is not freed separately.
        plist_dict_set_item(root, argv[3], value);
    } else if (verb == "delete" && (argc == 3 || argc == 4)) {
        // Deleting a whole domain leaves a file with an empty dictionary instead of removing the
        // file.
        if (argc == 3) {
            plist_free(root);
            root = plist_new_dict();
        } else {
            plist_dict_remove_item(root, argv[3]);
        }
    } else {
        plist_free(root);
        return usage();
    }
    if (status == 0 && verb != "read") {
        std::string dir = path.substr(0, path.rfind('/'));
        std::string cmdless = dir;
        // Creates each level of the path in turn: for /var/root/Library it tries /var, /var/root,
        // then /var/root/Library. Starting at 1 skips the leading slash. Results are ignored
        // because existing levels fail too; a folder that is still missing shows up as an error
        // from writePlistFile().
        for (size_t i = 1; i <= cmdless.size(); ++i)
            if (i == cmdless.size() || cmdless[i] == '/') mkdir(cmdless.substr(0, i).c_str(), 0755);
        if (!tools::writePlistFile(path, root, tools::PlistFormat::Binary, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            status = 1;
        }
    }
    plist_free(root);
    return status;
}
