/*
 * Streams a file to its end, because files under /proc commonly report size zero.
 */
#include "dev/KernelText.h"
#include "fnd/files/FileStream.h"

#include <sstream>

namespace dev {

std::string readTextFile(const std::string& path) {
    fnd::InputFileStream file(path);
    std::ostringstream text;
    if (file) text << file.rdbuf();
    return text.str();
}

} // namespace dev
