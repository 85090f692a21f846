// Queries and single-entry changes of files and folders, none of which follows a link at the path's end.
#include "fnd/files/Accounts.h"
#include "fnd/files/File.h"
#include "fnd/files/FileSupport.h"
#include "fnd/files/Path.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace fnd {

using file_detail::systemFailure;

namespace {

// One statx call fills the whole FileInfo, and the flag decides whether a link at the path's end
// is described itself or resolved to what it leads to. A link to a folder is thus Symlink with
// followLinks false and Directory with it true; a dangling link fails only in the second case.
FileResult<FileInfo> infoAt(const std::string& path, bool followLinks) {
    struct statx status {};
    const int flags = followLinks ? 0 : AT_SYMLINK_NOFOLLOW;
    if (::statx(AT_FDCWD, path.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &status) != 0)
        return systemFailure(errno, path);
    FileInfo info;
    info.kind = file_detail::kindOf(status.stx_mode);
    info.size = status.stx_size;
    // The mask drops the file type bits that share the field: 0100644 becomes 0644.
    info.permissions = status.stx_mode & 07777;
    info.owner = status.stx_uid;
    info.group = status.stx_gid;
    info.modificationTime = static_cast<double>(status.stx_mtime.tv_sec) + status.stx_mtime.tv_nsec / 1e9;
    // The mask says whether the file system supplied a birth time at all. A time of exactly zero
    // also counts as none, so creationTime stays empty rather than reading as 1970.
    if ((status.stx_mask & STATX_BTIME) && (status.stx_btime.tv_sec != 0 || status.stx_btime.tv_nsec != 0))
        info.creationTime = static_cast<double>(status.stx_btime.tv_sec) + status.stx_btime.tv_nsec / 1e9;
    return info;
}

// A failed query answers false, so a caller cannot tell a missing entry from one of another kind.
// Callers that need the reason use fileInfo.
bool hasKind(const std::string& path, FileKind kind) {
    auto info = fileInfo(path);
    return info.ok() && info.value().kind == kind;
}

} // namespace

FileResult<FileInfo> fileInfo(const std::string& path) { return infoAt(path, false); }
FileResult<FileInfo> fileInfoFollowingLinks(const std::string& path) { return infoAt(path, true); }

// Asks about the entry itself, so a dangling link exists. A query that fails for another reason,
// such as a folder on the way that may not be searched, also answers false.
bool fileExists(const std::string& path) { return fileInfo(path).ok(); }
bool isRegularFile(const std::string& path) { return hasKind(path, FileKind::Regular); }
bool isDirectory(const std::string& path) { return hasKind(path, FileKind::Directory); }
bool isSymlink(const std::string& path) { return hasKind(path, FileKind::Symlink); }

// Gives a size for entries of each kind, not just regular files; nullopt means that the query
// failed, while an empty file answers 0.
std::optional<uint64_t> fileSize(const std::string& path) {
    auto info = fileInfo(path);
    if (!info.ok()) return std::nullopt;
    return info.value().size;
}

FileResult<std::string> readLink(const std::string& path) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) return systemFailure(errno, path);
        // readlink cuts a long target off without an error and adds no terminator, so only a
        // result shorter than the buffer is known to be whole. A target of 256 bytes fills the
        // first buffer, which doubles to 512; the next call returns 256 and the text is trimmed to
        // that.
        if (static_cast<size_t>(length) < target.size()) {
            target.resize(static_cast<size_t>(length));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// The parent must exist and the name must be free: a folder already there is the failure Exists,
// unlike in createFolders. The umask can still take bits away from mode.
FileResult<void> createFolder(const std::string& path, uint32_t mode) {
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode & 07777)) != 0) return systemFailure(errno, path);
    return {};
}

// Tries the deepest folder first and climbs only on ENOENT. For /a/b/c where just /a exists, the
// first mkdir fails, the recursion makes /a/b, and the second mkdir makes /a/b/c. Folders made on
// the way stay when a later step fails.
FileResult<void> createFolders(const std::string& path, uint32_t mode) {
    if (path.empty()) return failure(FileError::make(FileFailure::NotFound, path, "no path"));
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode & 07777)) == 0) return {};
    if (errno == ENOENT) {
        const std::string parent = deletingLastPathComponent(path);
        // The two tests end the recursion when there is no shorter path left to make. The mkdir is
        // then simply repeated and sets errno anew for the code below.
        if (!parent.empty() && parent != path) FND_TRY(createFolders(parent, mode));
        if (::mkdir(path.c_str(), static_cast<mode_t>(mode & 07777)) == 0) return {};
    }
    // Holds the errno of whichever mkdir ran last. It is saved before fileInfoFollowingLinks,
    // whose own system call may overwrite it. EEXIST can also come from the second mkdir when
    // another process made the folder in between, and that is accepted too.
    const int code = errno;
    // Taken already: fine when it is (or leads to) a folder, as for the components above it.
    if (code == EEXIST) {
        auto info = fileInfoFollowingLinks(path);
        if (info.ok() && info.value().isDirectory()) return {};
        return failure(FileError::make(FileFailure::NotDirectory, path, "exists and is not a folder"));
    }
    return systemFailure(code, path);
}

// Succeeds both for a folder it makes and for one that is already there, provided that the latter
// is a real folder of the effective user. Its mode is then brought to kPrivateFolderMode. The
// parent is not created.
FileResult<void> createPrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), kPrivateFolderMode) == 0) {
        // The umask cannot narrow 0700 below what we need, but it must not have widened anything either.
        if (::chmod(path.c_str(), kPrivateFolderMode) != 0) return systemFailure(errno, path);
        return {};
    }
    if (errno != EEXIST) return systemFailure(errno, path);
    // Check and fix the folder through one descriptor, so that it cannot be swapped between the two.
    file_detail::Descriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        const int code = errno;
        // With O_DIRECTORY a link may be reported as ENOTDIR instead of ELOOP, so the path is
        // asked again to name the right failure. The errno is saved first because isSymlink makes
        // a system call.
        if (code == ELOOP || isSymlink(path))
            return failure(FileError::make(FileFailure::IsLink, path, "a link, not a private folder"));
        if (code == ENOTDIR) return failure(FileError::make(FileFailure::NotDirectory, path, "not a folder"));
        return systemFailure(code, path);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return systemFailure(errno, path);
    // Ownership is settled before the mode is touched, so a process with the right to change other
    // users' folders leaves them as they are.
    if (status.st_uid != effectiveUserId())
        return failure(FileError::make(FileFailure::NotOwned, path,
                                       "owned by user " + std::to_string(status.st_uid) + ", not by us"));
    // Compares all permission bits, including set-id and sticky, and skips the change when they
    // already match: 0755 is narrowed, 0700 is left alone.
    if ((status.st_mode & 07777) != kPrivateFolderMode && ::fchmod(fd.get(), kPrivateFolderMode) != 0)
        return systemFailure(errno, path);
    return {};
}

FileResult<void> removeFile(const std::string& path) {
    if (::unlink(path.c_str()) == 0) return {};
    // Saved before isDirectory can change errno. EPERM alone is ambiguous, since it may also mean
    // a plain refusal, so only a confirmed folder gets the NotRegularFile failure.
    const int code = errno;
    // Linux answers EISDIR, POSIX allows EPERM for a folder.
    if (code == EISDIR || (code == EPERM && isDirectory(path)))
        return failure(FileError::make(FileFailure::NotRegularFile, path, "a folder, not a file"));
    return systemFailure(code, path);
}

// Removes an empty folder only; one with entries fails with ENOTEMPTY, which maps to Exists.
// removeTree handles full ones.
FileResult<void> removeFolder(const std::string& path) {
    if (::rmdir(path.c_str()) != 0) return systemFailure(errno, path);
    return {};
}

// An existing file at the new name is replaced in one step, so others see either the old or the
// new one. Between file systems it fails with CrossDevice and nothing is copied instead.
FileResult<void> renameItem(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return systemFailure(errno, from + " -> " + to);
    return {};
}

// The kernel checks the name and renames in one step, so nothing can take the name between a test
// and the rename. A taken name fails as Exists. A file system without support for the flag makes
// the call fail; there is no fallback to a plain rename.
FileResult<void> renameExclusively(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        return systemFailure(errno, from + " -> " + to);
    return {};
}

FileResult<void> setPermissions(const std::string& path, uint32_t mode) {
    if (::fchmodat(AT_FDCWD, path.c_str(), static_cast<mode_t>(mode & 07777), AT_SYMLINK_NOFOLLOW) == 0) return {};
    // The C library refuses a link itself with EOPNOTSUPP: links have no permissions of their own on Linux.
    if (errno == EOPNOTSUPP) return failure(FileError::make(FileFailure::IsLink, path, "a link has no permissions"));
    return systemFailure(errno, path);
}

FileResult<void> setOwner(const std::string& path, std::optional<uint32_t> owner, std::optional<uint32_t> group) {
    // An id of -1 tells lchown to leave that half unchanged, which is how an absent owner or group
    // is passed on. lchown changes a link itself, not its target.
    const uid_t user = owner ? static_cast<uid_t>(*owner) : static_cast<uid_t>(-1);
    const gid_t team = group ? static_cast<gid_t>(*group) : static_cast<gid_t>(-1);
    if (::lchown(path.c_str(), user, team) != 0) return systemFailure(errno, path);
    return {};
}

// The target is stored as text and need not exist. The failure names the new link's path, not the
// target.
FileResult<void> createSymlink(const std::string& target, const std::string& path) {
    if (::symlink(target.c_str(), path.c_str()) != 0) return systemFailure(errno, path);
    return {};
}

} // namespace fnd
