#pragma once
// Small helpers of the storage tests: files on the device's own file system, and session dates.
#include "fnd/text/Date.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace tessaly::testing {

// Session dates a day apart; later numbers are newer.
inline fnd::Date session(int number) { return fnd::Date(480000000.0 + 86400.0 * number); }

inline std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes a file, with the folders it needs.
inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

} // namespace tessaly::testing
