#pragma once
// Sizes, dates and contents of files and folders on the device, the way every inventory measures and reads them.
// Symbolic links are never followed: a link counts as the link itself, a linked folder is not walked, and a link is
// never read in place of a file.
#include "fnd/text/Date.h"
#include "fnd/values/Value.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// The measure of a folder that cannot be listed.
inline constexpr double kUnlistableFolderSize = -2147483648.0;

// A size as it counts in a total: one that could not be measured is negative (the measures' sentinels, an item not
// measured yet) and counts as nothing.
inline double countedSize(double mebibytes) { return mebibytes > 0 ? mebibytes : 0; }

// MiB of a file, or of a folder with everything below it: the entries inside its top-level "Caches" and "Cookies"
// folders and every ".DS_Store" are left out (the two folders themselves count), folders count with the size the
// file system gives them, and what cannot be read below the folder counts as nothing (measureFolder() names it).
// kUnlistableFolderSize when the folder itself cannot be listed; 0 for a path that does not exist.
double measuredSizeAtPath(const std::string& path);

// The measure of a folder walked past what cannot be read below it: a folder or an entry that cannot be examined
// (a path too long to reach, say) is named and left out, and one removed between its listing and its walk is
// simply gone.
struct FolderMeasure {
    bool listed = false;  // the folder itself could be listed
    uint64_t bytes = 0;
    std::vector<std::string> unreadable;
};
FolderMeasure measureFolder(const std::string& path);

// Bytes of the entry itself, or none when it cannot be examined.
std::optional<uint64_t> entrySizeAtPath(const std::string& path);

// When the entry was made: its birth time where the file system keeps one, its last change of contents otherwise;
// none when the entry cannot be examined.
std::optional<fnd::Date> creationDateAtPath(const std::string& path);

// What a file of the device read into a listing or a session may hold.
inline constexpr size_t kDeviceFileReadLimit = size_t{64} << 20;

// The bytes of a regular file, opened without following a symbolic link and never waiting on a FIFO; none (with
// the reason in `error` when given) for a link, a folder, a FIFO, a file above `maxBytes`, a missing or an
// unreadable file.
std::optional<std::string> readFileWithoutFollowingLinks(const std::string& path, std::string* error = nullptr,
                                                         size_t maxBytes = kDeviceFileReadLimit);

// The property list in a regular file of the device, read as readFileWithoutFollowingLinks does; a link, a FIFO or
// an unreadable file is logged and skipped. Throws fnd::FormatError when it cannot be read or parsed.
fnd::Value readDevicePropertyList(const std::string& path);

// Whether the path is a folder (a link to a folder is not).
bool isFolderAtPath(const std::string& path);
// Whether the path is a regular file (a link to one is not).
bool isFileAtPath(const std::string& path);
// Whether anything (a link included) stands at the path.
bool entryExistsAtPath(const std::string& path);

} // namespace tessaly
