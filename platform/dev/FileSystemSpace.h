#pragma once
// Size and free room of the file system that holds a path.
#include <cstdint>
#include <optional>
#include <string>

namespace dev {

struct FileSystemSpace {
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0; // what an ordinary user may still write
    std::uint64_t device = 0;    // the same for two paths on one file system
};

// Measured now, on every call. None (and a log line) when the path's file system cannot be asked.
std::optional<FileSystemSpace> fileSystemSpace(const std::string& path);

} // namespace dev
