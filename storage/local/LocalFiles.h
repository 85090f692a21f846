#pragma once
// File operations of the local folder on the device's own file system. Nothing here follows a symbolic link: a copy
// refuses a link at its source and copies the links inside a folder as links. What lay at the target is replaced in
// one step (the item is made in a private folder beside the target, then renamed over it), so that a reader never
// sees a half-written or stale file.
#include "contracts/StorageFailure.h"
#include "fnd/files/FileError.h"

#include <optional>
#include <string>

namespace tessaly {

// Copies a file (or a folder with its contents) to `target`, whose folder must exist.
fnd::FileResult<void> copyItemReplacing(const std::string& source, const std::string& target);

// Puts a second name of the file `source` at `target` (a hard link), so that the file is handed out without its
// bytes being copied; copies where the file system cannot link (another file system, a folder). A reader of the
// target must never write to it: the data is the source's.
fnd::FileResult<void> linkItemReplacing(const std::string& source, const std::string& target);

// Moves a file or folder to `target`, whose folder must exist; across file systems by a copy and a removal.
fnd::FileResult<void> moveItemReplacing(const std::string& source, const std::string& target);

// The first entry on the way from `folder` down to `folder`/`relative` (the last one included) that is a link; none
// when the whole way is made of real folders (or ends before a missing entry). `folder` itself may be a link.
std::optional<std::string> firstLinkBelow(const std::string& folder, const std::string& relative);

// The failure of a file operation as a storage answer carries it: a disk without room (ENOSPC, a quota) is the
// storage full, a missing file not found, a permission or a link refused, anything else other; `text` is what the
// operation says of it.
StorageFailure localStorageFailure(const fnd::FileError& error, std::string text);

} // namespace tessaly
