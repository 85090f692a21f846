#pragma once
// The file operations of the program. No operation here follows a symbolic link unless its name says so, a read
// never blocks on a FIFO or device, new files are created exclusively, and each failure comes back as a FileError.
// All are safe from any thread; a path is taken as given (relative paths are relative to the working folder).
#include "fnd/files/FileError.h"
#include "fnd/files/FileInfo.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fnd {

inline constexpr size_t kDefaultReadLimit = size_t{256} << 20;
inline constexpr uint32_t kPrivateFileMode = 0600;
inline constexpr uint32_t kPrivateFolderMode = 0700;
inline constexpr uint32_t kSharedFolderMode = 0755;

// --- Reads -------------------------------------------------------------------------------------------------------

// The whole content of a regular file. IsLink for a link, NotRegularFile for anything else but a plain file (a FIFO
// is never waited on), TooLarge when it holds more than `maxBytes`.
FileResult<std::string> readFile(const std::string& path, size_t maxBytes = kDefaultReadLimit);

// --- Writes ------------------------------------------------------------------------------------------------------

// A new file holding `bytes`; Exists when the name is taken (by anything, a dangling link too). A partly written
// file is removed again.
FileResult<void> createFile(const std::string& path, std::string_view bytes, uint32_t mode = kPrivateFileMode);

// Replaces the content of an existing regular file in place (NotFound when there is none, IsLink for a link).
FileResult<void> overwriteFile(const std::string& path, std::string_view bytes);

// Writes `bytes` to a new file beside `path`, flushes it to the disk and renames it over `path`, so that a reader
// sees the old content or the new, never a part. `path` may name nothing yet; its folder must exist.
FileResult<void> writeFileAtomically(const std::string& path, std::string_view bytes,
                                     uint32_t mode = kPrivateFileMode);

// A new empty file named `prefix` + six random characters + `suffix`, created exclusively; answers its path.
FileResult<std::string> createUniqueFile(const std::string& prefix, std::string_view suffix = {},
                                         uint32_t mode = kPrivateFileMode);

// --- Folders -----------------------------------------------------------------------------------------------------

// One new folder; Exists when the name is taken.
FileResult<void> createFolder(const std::string& path, uint32_t mode = kSharedFolderMode);

// The folder and every missing folder above it, as "mkdir -p" does; an existing folder (or a link to one, as the
// phone's /var is) is fine, an existing file is NotDirectory.
FileResult<void> createFolders(const std::string& path, uint32_t mode = kSharedFolderMode);

// A folder of mode 0700 that only the running user can use: created, or when it exists, accepted only when it is a
// real folder (not a link: IsLink) owned by the running user (NotOwned), and set to 0700 again.
FileResult<void> createPrivateFolder(const std::string& path);

// A new folder of mode 0700 named `prefix` + six random characters; answers its path.
FileResult<std::string> createUniqueFolder(const std::string& prefix);

struct FolderEntry {
    std::string name;
    FileKind kind = FileKind::Unknown; // of the entry itself, never of what a link points to
};

// The entries of a folder other than "." and "..", sorted by name. NotDirectory for a file; IsLink when `path` is a
// link (its target is not listed).
FileResult<std::vector<std::string>> listFolder(const std::string& path);
FileResult<std::vector<FolderEntry>> listFolderEntries(const std::string& path);

struct TreeEntry {
    std::string path;         // the root joined with the relative path
    std::string relativePath; // from the root, without a leading "/"
    int depth = 0;            // 0 for the entries directly inside the root
    FileInfo info;            // of the entry itself
};

enum class WalkStep { Continue, SkipChildren, Stop };
enum class UnreadableFolders { Fail, Skip };

// Visits everything below `root` (not the root itself), parents before their contents, each folder's entries in
// name order, never entering a link. The visitor's answer can skip a folder's contents or end the walk. A folder
// inside that cannot be listed ends the walk with its failure, or is passed over with UnreadableFolders::Skip.
FileResult<void> walkTree(const std::string& root, const std::function<WalkStep(const TreeEntry&)>& visit,
                          UnreadableFolders unreadable = UnreadableFolders::Fail);

// --- Queries (never follow a link) -------------------------------------------------------------------------------

FileResult<FileInfo> fileInfo(const std::string& path);
// The same for what a link points to, for the few checks that must see through links (an installed tool).
FileResult<FileInfo> fileInfoFollowingLinks(const std::string& path);

bool fileExists(const std::string& path); // a dangling link exists
bool isRegularFile(const std::string& path);
bool isDirectory(const std::string& path);
bool isSymlink(const std::string& path);
std::optional<uint64_t> fileSize(const std::string& path);

// The target text of a link.
FileResult<std::string> readLink(const std::string& path);

// --- Changes -----------------------------------------------------------------------------------------------------

// Removes a file or a link (never what it points to); NotRegularFile for a folder, NotFound when nothing is there.
FileResult<void> removeFile(const std::string& path);
// Removes an empty folder.
FileResult<void> removeFolder(const std::string& path);
// Removes whatever lies at `path` with all its contents, entering no link; nothing there is a success.
FileResult<void> removeTree(const std::string& path);

// Renames over whatever file lies at `to` (a folder only over an empty one); CrossDevice between file systems.
FileResult<void> renameItem(const std::string& from, const std::string& to);
// Renames only when nothing lies at `to` (Exists otherwise).
FileResult<void> renameExclusively(const std::string& from, const std::string& to);

// Copies a file, a link (as a link) or a folder with all its contents to `to`, which must not exist yet; nothing
// is followed. On a failure what was copied so far is removed again.
FileResult<void> copyTree(const std::string& from, const std::string& to);

// Sets the permission bits (07777); IsLink for a link, whose target is left alone.
FileResult<void> setPermissions(const std::string& path, uint32_t mode);
// Sets the owner and/or group of the entry itself (a link's own ownership, not its target's); none keeps it.
FileResult<void> setOwner(const std::string& path, std::optional<uint32_t> owner, std::optional<uint32_t> group);

// A link at `path` whose target text is `target`.
FileResult<void> createSymlink(const std::string& target, const std::string& path);

// --- Putting what was written on the disk (used by the local store) --------------------------------------------

// Starts writing the file's changed pages to the disk and returns without waiting for them, so that a later
// syncToDisk() of it waits for little. IsLink for a link, NotRegularFile for anything but a plain file.
FileResult<void> startWriteOut(const std::string& path);
// Answers once the file's data, or the folder's entries, are on the disk (fsync). IsLink for a link, NotRegularFile
// for anything but a plain file or a folder.
FileResult<void> syncToDisk(const std::string& path);

} // namespace fnd
