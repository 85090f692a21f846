#pragma once
// Reading and writing whole property-list files for the device tools.
#include <plist/plist.h>

#include <string>

namespace tools {

enum class PlistFormat { Binary, Xml };

// Reads a binary or XML property list; returns nullptr and sets error when it cannot.
plist_t readPlistFile(const std::string& path, std::string& error);

// Writes atomically (temporary file, then rename); returns false and sets error when it cannot.
bool writePlistFile(const std::string& path, plist_t root, PlistFormat format, std::string& error);

} // namespace tools
