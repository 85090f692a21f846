#pragma once
// Shared libraries that the program may load at run time: opened with lazy binding and global symbols, closed by
// their handle. Nothing here decides whether a file may be loaded; the caller checks that first.
#include <optional>
#include <string>

namespace dev {

// An open library; none (and a log line with the loader's reason) when the file cannot be loaded.
struct SharedLibraryHandle {
    void* native = nullptr;
};
std::optional<SharedLibraryHandle> openSharedLibrary(const std::string& path);
void closeSharedLibrary(SharedLibraryHandle handle);

} // namespace dev
