/*
 * Loads a property list whole, picking the parser by its first bytes, and saves one by encoding it
 * in memory before any file is touched. The caller owns the tree that is returned and keeps the
 * one it passes in.
 */
#include "PlistFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <unistd.h>

namespace tools {

plist_t readPlistFile(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string bytes = buffer.str();
    plist_t root = nullptr;
    // Anything without the binary signature is tried as XML. An empty file goes to neither parser,
    // so root stays null and the error below is set.
    if (bytes.size() >= 8 && bytes.compare(0, 8, "bplist00") == 0)
        plist_from_bin(bytes.data(), bytes.size(), &root);
    else if (!bytes.empty())
        plist_from_xml(bytes.data(), bytes.size(), &root);
    if (!root) error = path + ": not a property list";
    return root;
}

bool writePlistFile(const std::string& path, plist_t root, PlistFormat format, std::string& error) {
    char* data = nullptr;
    uint32_t length = 0;
    if (format == PlistFormat::Binary)
        plist_to_bin(root, &data, &length);
    else
        plist_to_xml(root, &data, &length);
    if (!data) {
        error = path + ": cannot encode";
        return false;
    }
    // The temporary file sits beside the target because rename() works only within one file
    // system.
    std::string temp = path + ".tmp-XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    bool ok = fd >= 0;
    if (ok) {
        ok = write(fd, data, length) == static_cast<ssize_t>(length);
        // close() comes first in the condition so that the descriptor is released even after a
        // failed write.
        ok = close(fd) == 0 && ok;
        ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
        if (!ok) unlink(temp.c_str());
    }
    if (!ok) error = path + ": " + std::strerror(errno);
    std::free(data);
    return ok;
}

} // namespace tools
