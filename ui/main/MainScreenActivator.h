#pragma once
// The optional gesture library the main screen loads when the device has it. Nothing of it is ever called; it is
// loaded only so that it can hook the program as it expects. A file anyone but root could have written is never
// loaded: loading runs its code as root.
#include <string>

namespace tessaly {

inline constexpr char kActivatorLibraryPath[] = "/usr/lib/libactivator.dylib";

// Loads the library at `path` once per process when it is a regular file (not a link) owned by root and not
// writable by group or others; answers whether a handle is held afterwards.
bool loadActivatorLibrary(const std::string& path = kActivatorLibraryPath);
// Closes the handle when there is one.
void closeActivatorLibrary();
bool isActivatorLibraryLoaded();

} // namespace tessaly
