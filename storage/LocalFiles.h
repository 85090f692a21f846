#pragma once
// File operations of the backends on the device's own file system, each of which replaces what lay at the target
// in one step (a copy is made under a temporary name beside the target, then renamed over it), so that a reader
// never sees a half-written or stale file. Each answers none on success and the failure's description otherwise.
#include <optional>
#include <string>

namespace tessaly {

// Copies a file (or a folder with its contents) to `target`, whose folder must exist. Symbolic links inside a
// copied folder are copied as links.
std::optional<std::string> copyItemReplacing(const std::string& source, const std::string& target);

// Moves a file or folder to `target`, whose folder must exist; across file systems by a copy and a removal.
std::optional<std::string> moveItemReplacing(const std::string& source, const std::string& target);

// Writes `bytes` as the file `target` (mode 0644), whose folder must exist.
std::optional<std::string> writeFileAtomically(const std::string& target, const std::string& bytes);

} // namespace tessaly
