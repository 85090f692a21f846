// Folder listings, tree walks, and copies and removals of whole trees, none of which enters a link.
#include "fnd/files/File.h"
#include "fnd/files/FileSupport.h"
#include "fnd/files/Path.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

namespace fnd {

using file_detail::Descriptor;
using file_detail::systemFailure;

namespace {

FileKind kindOfEntry(int folder, const dirent& entry) {
    switch (entry.d_type) {
    case DT_REG: return FileKind::Regular;
    case DT_DIR: return FileKind::Directory;
    case DT_LNK: return FileKind::Symlink;
    case DT_FIFO: return FileKind::Fifo;
    case DT_CHR: return FileKind::CharacterDevice;
    case DT_BLK: return FileKind::BlockDevice;
    case DT_SOCK: return FileKind::Socket;
    default: break;
    }
    // Some file systems leave the type out of the listing.
    struct stat status {};
    // Looks the name up relative to the open folder, so a folder renamed meanwhile does not
    // matter. An entry that vanished since it was listed becomes Unknown instead of failing the
    // listing.
    if (::fstatat(folder, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) return FileKind::Unknown;
    return file_detail::kindOf(status.st_mode);
}

// The entries of the folder `name` inside `parent` (AT_FDCWD for a path); 0 or the errno.
int readEntries(int parent, const char* name, std::vector<FolderEntry>& entries) {
    // Opening with O_NOFOLLOW first and handing the descriptor to fdopendir is what keeps a link
    // from being listed; opendir alone would follow it.
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    // On success the stream owns fd, and closedir closes it. Only when this fails must fd be
    // closed by hand.
    DIR* folder = ::fdopendir(fd);
    if (!folder) {
        const int code = errno;
        ::close(fd);
        return code;
    }
    int code = 0;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is reset on each round because kindOfEntry may have left a value behind.
        errno = 0;
        const dirent* entry = ::readdir(folder);
        if (!entry) {
            code = errno;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        entries.push_back({entry->d_name, kindOfEntry(fd, *entry)});
    }
    ::closedir(folder);
    // The system lists in no fixed order; sorting makes listings, walks and copies repeatable.
    // Names compare byte by byte, so a10 comes before a2 and B before a.
    std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return code;
}

Failure<FileError> listingFailure(int code, const std::string& path) {
    // O_NOFOLLOW answers ELOOP for a link, and O_DIRECTORY ENOTDIR for a link too on some kernels.
    if (code == ELOOP || (code == ENOTDIR && isSymlink(path)))
        return failure(FileError::make(FileFailure::IsLink, path, "a link, not a folder"));
    return systemFailure(code, path);
}

// Tells the outer levels of the recursion whether the visitor asked to end the whole walk.
enum class Walk { Continue, Stop };

// Visits each folder before its contents, in name order. With a folder a holding b, and a file c
// beside it, the calls are a (depth 0), a/b (depth 1), c (depth 0). The root itself is not
// visited.
FileResult<Walk> walkFolder(const std::string& root, const std::string& relative, int depth,
                            const std::function<WalkStep(const TreeEntry&)>& visit, UnreadableFolders unreadable) {
    const std::string folder = relative.empty() ? root : joinPath(root, relative);
    std::vector<FolderEntry> entries;
    if (const int code = readEntries(AT_FDCWD, folder.c_str(), entries)) {
        // Skip applies below the root only: a root that cannot be listed is always a failure,
        // since an empty walk would look like an empty folder.
        if (depth > 0 && unreadable == UnreadableFolders::Skip) return Walk::Continue;
        return listingFailure(code, folder);
    }
    for (const FolderEntry& entry : entries) {
        TreeEntry visited;
        visited.relativePath = relative.empty() ? entry.name : joinPath(relative, entry.name);
        visited.path = joinPath(root, visited.relativePath);
        visited.depth = depth;
        // Queried afresh instead of using the listed kind, as the visitor gets the full FileInfo
        // and the entry may have changed since.
        auto info = fileInfo(visited.path);
        if (!info.ok()) {
            if (info.error().failure == FileFailure::NotFound) continue; // gone since the listing
            return failure(info.error());
        }
        visited.info = info.value();
        const WalkStep step = visit(visited);
        if (step == WalkStep::Stop) return Walk::Stop;
        // Runs after visit, so the visitor can keep the walk out of a folder. A link to a folder
        // has kind Symlink here and is not entered, so links cannot lead the walk in circles.
        if (step == WalkStep::SkipChildren || !visited.info.isDirectory()) continue;
        FND_TRY_ASSIGN(const Walk inner, walkFolder(root, visited.relativePath, depth + 1, visit, unreadable));
        if (inner == Walk::Stop) return Walk::Stop;
    }
    return Walk::Continue;
}

// Removes `name` inside `parent` with everything below it; 0 or the errno. Missing is fine.
int removeAt(int parent, const char* name) {
    // Tries a plain unlink first, which settles files and links in one call and removes a link
    // without touching its target. Only EISDIR or EPERM, the answers for a folder, lead on to the
    // recursive part.
    if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return 0;
    if (errno != EISDIR && errno != EPERM) return errno;
    std::vector<FolderEntry> entries;
    if (const int code = readEntries(parent, name, entries)) return code == ENOENT ? 0 : code;
    // readEntries has closed its own descriptor, so the folder is opened again. The children are
    // removed relative to this descriptor and not by path, and O_NOFOLLOW refuses a link put in
    // the folder's place.
    Descriptor folder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) return errno == ENOENT ? 0 : errno;
    for (const FolderEntry& entry : entries) {
        // The first failure ends the removal; what was deleted before it stays deleted.
        if (const int code = removeAt(folder.get(), entry.name.c_str())) return code;
    }
    folder.close();
    // An entry added since the listing makes this fail with ENOTEMPTY. A folder that someone else
    // removed meanwhile counts as done.
    if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
    return 0;
}

// What copyInKernel answers when the kernel copies neither way between the two files (nothing was written then).
constexpr int kCopyUnsupported = -1;

// Copies the rest of `in` to `out` inside the kernel, so that large parts and archives do not pass through this
// process twice: copy_file_range (which a file system may do without reading at all), else sendfile. 0, an errno,
// or kCopyUnsupported.
int copyInKernel(int in, int out) {
    constexpr size_t kMostPerCall = size_t{1} << 30;
    bool copied = false;
    for (;;) {
        // The null offsets make the kernel use and advance both files' own positions, so each call
        // goes on where the last ended. 2.5 GiB takes calls of up to 1 GiB until one returns 0 at
        // the end of the input.
        const ssize_t done = ::copy_file_range(in, nullptr, out, nullptr, kMostPerCall, 0);
        if (done > 0) {
            copied = true;
            continue;
        }
        if (done == 0) return 0;
        if (errno == EINTR) continue;
        // These codes mean that this method does not work for the pair of files, and they lead to
        // sendfile only while nothing is copied. After a first success the same code is a real
        // error and is returned.
        if (copied || (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)) return errno;
        break;
    }
    for (;;) {
        const ssize_t done = ::sendfile(out, in, nullptr, kMostPerCall);
        if (done > 0) {
            copied = true;
            continue;
        }
        if (done == 0) return 0;
        if (errno == EINTR) continue;
        if (copied || (errno != EINVAL && errno != ENOSYS)) return errno;
        // Reached only with nothing written and both positions unmoved, so copyThroughBuffer can
        // start from the beginning.
        return kCopyUnsupported;
    }
}

FileResult<void> copyThroughBuffer(int in, int out, const std::string& from, const std::string& to) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            // Read errors name the source and write errors the destination, a distinction the
            // kernel copy cannot make.
            return systemFailure(errno, from);
        }
        if (const int code = file_detail::writeAll(out, std::string_view(buffer, static_cast<size_t>(got))))
            return systemFailure(code, to);
    }
    return {};
}

FileResult<void> copyFileContent(const std::string& from, const std::string& to, uint32_t mode, bool& created) {
    struct stat status {};
    FND_TRY_ASSIGN(const Descriptor in, file_detail::openRegularFile(from, O_RDONLY, status));
    // O_EXCL refuses a name that is taken, so nothing is overwritten. Mode 0600 keeps the content
    // from other users while it is still being copied.
    Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) return systemFailure(errno, to);
    // Set only after the exclusive open worked; set earlier, a failure with Exists would make
    // copyTree delete a file that was there before.
    created = true;
    if (const int code = copyInKernel(in.get(), out.get()); code != kCopyUnsupported) {
        if (code != 0) return systemFailure(code, to);
    } else {
        FND_TRY(copyThroughBuffer(in.get(), out.get(), from, to));
    }
    // Comes after the content because writing can clear set-id bits, and fchmod is not narrowed by
    // the umask as the mode given to open is.
    if (::fchmod(out.get(), static_cast<mode_t>(mode)) != 0) return systemFailure(errno, to);
    // Closed by hand because some file systems report a failed write only here, and the destructor
    // would drop that error.
    if (const int code = out.close()) return systemFailure(code, to);
    return {};
}

// `created` turns true once `to` itself exists, so that a failure removes only what this copy made.
FileResult<void> copyEntry(const std::string& from, const std::string& to, bool& created) {
    FND_TRY_ASSIGN(const FileInfo info, fileInfo(from));
    switch (info.kind) {
    case FileKind::Regular: return copyFileContent(from, to, info.permissions, created);
    case FileKind::Symlink: {
        // The target text is copied unchanged, so a relative link in the copy resolves from its
        // new place.
        FND_TRY_ASSIGN(const std::string target, readLink(from));
        FND_TRY(createSymlink(target, to));
        created = true;
        return {};
    }
    case FileKind::Directory: {
        FND_TRY(createFolder(to, kPrivateFolderMode));
        created = true;
        FND_TRY_ASSIGN(const std::vector<FolderEntry> entries, listFolderEntries(from));
        for (const FolderEntry& entry : entries) {
            // Not read afterwards: the outer `created` is already true, so copyTree removes this
            // folder with whatever the inner copy left in it.
            bool inner = false;
            FND_TRY(copyEntry(joinPath(from, entry.name), joinPath(to, entry.name), inner));
        }
        // The folder opens up to its own mode only once it is whole.
        return setPermissions(to, info.permissions);
    }
    // A FIFO, socket or device anywhere in the tree fails the whole copy; it is not skipped.
    default: return failure(FileError::make(FileFailure::NotRegularFile, from, "neither file, folder nor link"));
    }
}

} // namespace

FileResult<std::vector<FolderEntry>> listFolderEntries(const std::string& path) {
    std::vector<FolderEntry> entries;
    // A listing that breaks off midway is reported as a failure, and the entries read so far are
    // dropped.
    if (const int code = readEntries(AT_FDCWD, path.c_str(), entries)) return listingFailure(code, path);
    return entries;
}

FileResult<std::vector<std::string>> listFolder(const std::string& path) {
    FND_TRY_ASSIGN(const std::vector<FolderEntry> entries, listFolderEntries(path));
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const FolderEntry& entry : entries) names.push_back(entry.name);
    return names;
}

FileResult<void> walkTree(const std::string& root, const std::function<WalkStep(const TreeEntry&)>& visit,
                          UnreadableFolders unreadable) {
    // A walk that the visitor stopped is a success too; the caller must remember for itself that
    // it asked to stop.
    FND_TRY(walkFolder(root, {}, 0, visit, unreadable));
    return {};
}

// A path that does not exist is a success, so the call can be repeated after a partial removal.
FileResult<void> removeTree(const std::string& path) {
    if (const int code = removeAt(AT_FDCWD, path.c_str())) return systemFailure(code, path);
    return {};
}

FileResult<void> copyTree(const std::string& from, const std::string& to) {
    bool created = false;
    auto copied = copyEntry(from, to, created);
    // Cleans up only what this call made: a `to` that already existed leaves `created` false and
    // stays untouched. The removal's own result is ignored so that the caller gets the error that
    // broke the copy.
    if (!copied.ok() && created) (void)removeTree(to);
    return copied;
}

} // namespace fnd
