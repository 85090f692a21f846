#include "fnd/files/HeldFolder.h"

#include "fnd/files/Accounts.h"
#include "fnd/files/File.h"
#include "fnd/files/FileSupport.h"
#include "fnd/files/Path.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace fnd {

namespace {

// The kernel's name of an open descriptor: it leads to the open folder itself, not to whatever has its name now.
std::string descriptorPath(int descriptor) {
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(descriptor);
}

constexpr std::string_view kPrivatePrefix = "/private";
constexpr char kTemporaryMarker[] = ".tmp-";
// Random names are six characters of 62; a hundred collisions in a row mean something else is wrong.
constexpr int kNameAttempts = 100;

// Every component looked up from the held folder stays below it and is no link: a link anywhere on the way ends the
// lookup (ELOOP), as does a ".." or an absolute name (EXDEV).
int openBeneath(int folder, const std::string& relative, uint64_t flags) {
    open_how how{};
    how.flags = flags | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how);
        if (fd >= 0 || errno != EAGAIN) return static_cast<int>(fd);
    }
}

FileError linkOnTheWay(const std::string& relative) {
    return FileError::make(FileFailure::IsLink, relative, "a link, or a place outside the folder, on its way");
}

// The entry at `relative` ("" for the folder itself) opened beneath `folder` with `flags` (O_NOFOLLOW among them),
// and what it is.
FileResult<file_detail::Descriptor> openEntryBeneath(int folder, const std::string& relative, uint64_t flags,
                                                     struct stat& status) {
    const int fd = openBeneath(folder, relative.empty() ? "." : relative, flags);
    if (fd < 0) {
        if (errno == ELOOP || errno == EXDEV) return failure(linkOnTheWay(relative));
        return file_detail::systemFailure(errno, relative);
    }
    file_detail::Descriptor held(fd);
    if (::fstat(held.get(), &status) != 0) return file_detail::systemFailure(errno, relative);
    return held;
}

} // namespace

FileResult<HeldFolder> HeldFolder::open(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        // O_NOFOLLOW tells a link at the last component by ELOOP.
        if (errno == ELOOP) return failure(FileError::make(FileFailure::IsLink, path, "a link, not a folder"));
        return file_detail::systemFailure(errno, path);
    }
    return HeldFolder(descriptor);
}

HeldFolder::HeldFolder(int descriptor) : descriptor_(descriptor), path_(descriptorPath(descriptor)) {}

HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : descriptor_(other.descriptor_), path_(std::move(other.path_)) {
    other.descriptor_ = -1;
}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = other.descriptor_;
        path_ = std::move(other.path_);
        other.descriptor_ = -1;
    }
    return *this;
}

HeldFolder::~HeldFolder() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::string HeldFolder::realPath() const {
    if (descriptor_ < 0) return {};
    char buffer[PATH_MAX];
    const std::string own = "/proc/self/fd/" + std::to_string(descriptor_);
    const ssize_t length = ::readlink(own.c_str(), buffer, sizeof buffer);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return {};
    return std::string(buffer, static_cast<size_t>(length));
}

FileResult<int> HeldFolder::openParentBeneath(const std::string& relative, std::string& name) const {
    std::string_view path = relative;
    while (path.ends_with('/')) path.remove_suffix(1);
    while (path.starts_with('/')) path.remove_prefix(1);
    const size_t slash = path.rfind('/');
    const std::string parent = slash == std::string_view::npos ? "." : std::string(path.substr(0, slash));
    name = path.empty() ? "." : std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
    if (name == "..") return failure(linkOnTheWay(relative));
    const int fd = openBeneath(descriptor_, parent, O_PATH | O_DIRECTORY);
    if (fd < 0) {
        if (errno == ELOOP || errno == EXDEV) return failure(linkOnTheWay(relative));
        return file_detail::systemFailure(errno, relative);
    }
    return fd;
}

FileResult<FileInfo> HeldFolder::infoBeneath(const std::string& relative) const {
    std::string name;
    auto parent = openParentBeneath(relative, name);
    if (!parent) return failure(parent.error());
    file_detail::Descriptor held(parent.value());
    struct stat status {};
    if (::fstatat(held.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return file_detail::systemFailure(errno, relative);
    }
    return file_detail::infoOf(status);
}

FileResult<void> HeldFolder::setOwnerBeneath(const std::string& relative, uint32_t owner, uint32_t group) const {
    std::string name;
    auto parent = openParentBeneath(relative, name);
    if (!parent) return failure(parent.error());
    file_detail::Descriptor held(parent.value());
    const int flags = name == "." ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
    if (::fchownat(held.get(), name == "." ? "" : name.c_str(), owner, group, flags) != 0) {
        return file_detail::systemFailure(errno, relative);
    }
    return {};
}

FileResult<void> HeldFolder::setPermissionsBeneath(const std::string& relative, uint32_t permissions) const {
    // O_PATH opens neither a FIFO's reader nor a device; the mode is then set through the descriptor itself.
    struct stat status {};
    FND_TRY_ASSIGN(const file_detail::Descriptor held, openEntryBeneath(descriptor_, relative, O_PATH | O_NOFOLLOW, status));
    if (S_ISLNK(status.st_mode)) return failure(linkOnTheWay(relative));
    // The descriptor's own name leads to the file it holds, never to what has the file's name now.
    const std::string own = "/proc/self/fd/" + std::to_string(held.get());
    if (::chmod(own.c_str(), permissions) != 0) return file_detail::systemFailure(errno, relative);
    return {};
}

FileResult<HeldFolder> HeldFolder::openWithoutLinks(const std::string& path) {
    auto opened = open(path);
    if (!opened) return opened;
    // Opened by name, the folder may have been reached through a link further up; where it really lies tells.
    if (!opened.value().liesAt(path)) return failure(FileError::make(FileFailure::IsLink, path, "a link on its way"));
    return opened;
}

FileResult<std::string> HeldFolder::readFileBeneath(const std::string& relative, size_t maxBytes) const {
    // O_NONBLOCK keeps the open of a FIFO without a writer from waiting; the type check then turns it away.
    struct stat status {};
    FND_TRY_ASSIGN(const file_detail::Descriptor held,
                   openEntryBeneath(descriptor_, relative, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, status));
    if (!S_ISREG(status.st_mode)) {
        return failure(FileError::make(FileFailure::NotRegularFile, relative, "not a regular file"));
    }
    const int flags = ::fcntl(held.get(), F_GETFL);
    if (flags < 0 || ::fcntl(held.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return file_detail::systemFailure(errno, relative);
    }
    return file_detail::readOpenFile(held.get(), status, maxBytes, relative);
}

FileResult<void> HeldFolder::replaceFileBeneath(const std::string& relative, std::string_view bytes,
                                                const Ownership& ownership) const {
    std::string name;
    auto parent = openParentBeneath(relative, name);
    if (!parent) return failure(parent.error());
    file_detail::Descriptor folder(parent.value());
    if (name == ".") return failure(FileError::make(FileFailure::NotRegularFile, relative, "the folder itself"));
    // Each name below is one plain component looked up in the folder held just now: no link is followed, and the
    // temporary file is made anew, never opened through something planted under its name.
    std::string temporary;
    file_detail::Descriptor fd;
    for (int attempt = 0; !fd.valid(); ++attempt) {
        temporary = "." + name + kTemporaryMarker + file_detail::randomName();
        fd = file_detail::Descriptor(
            ::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid() && (errno != EEXIST || attempt + 1 >= kNameAttempts)) {
            return file_detail::systemFailure(errno, relative);
        }
    }
    int code = file_detail::writeAll(fd.get(), bytes);
    // The owner first: a change of owner clears the set-id bits that the mode may then ask for.
    if (code == 0 && ::fchown(fd.get(), ownership.owner, ownership.group) != 0) code = errno;
    if (code == 0 && ::fchmod(fd.get(), static_cast<mode_t>(ownership.permissions & 07777)) != 0) code = errno;
    if (code == 0 && ::fsync(fd.get()) != 0) code = errno;
    if (const int closed = fd.close(); code == 0) code = closed;
    if (code == 0 && ::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) code = errno;
    if (code != 0) {
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        return file_detail::systemFailure(code, relative);
    }
    return {};
}

bool HeldFolder::liesAt(const std::string& path) const {
    const std::string real = realPath();
    if (real.empty()) return false;
    const std::string wanted = normalizedPath(path);
    if (real == wanted) return true;
    // /var and /etc are links into /private on the phone; either spelling names the same place.
    const auto withoutPrivate = [](std::string_view text) {
        if (text.starts_with(kPrivatePrefix) && text.size() > kPrivatePrefix.size() &&
            text[kPrivatePrefix.size()] == '/') {
            text.remove_prefix(kPrivatePrefix.size());
        }
        return std::string(text);
    };
    return withoutPrivate(real) == withoutPrivate(wanted);
}

// --- Reaching a folder through places another user may change (used by the local store) -----------------------

namespace {

// More links than this on one walk is a loop.
constexpr int kMostLinksOnAWalk = 40;

std::vector<std::string> componentsOf(std::string_view path) {
    std::vector<std::string> components;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) components.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

} // namespace

FileResult<HeldFolder> openFolderByWalk(const std::string& path, bool create) {
    if (path.empty() || path.front() != '/') {
        return failure(FileError::make(FileFailure::NotFound, path, "not an absolute path"));
    }
    file_detail::Descriptor current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current.valid()) return file_detail::systemFailure(errno, "/");
    // The components still to walk, the next one last.
    std::vector<std::string> pending = componentsOf(path);
    std::reverse(pending.begin(), pending.end());
    int links = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        if (name == ".") continue;
        const int next = ::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next >= 0) {
            current = file_detail::Descriptor(next);
            continue;
        }
        const int code = errno;
        if (code == ENOENT && create) {
            if (::mkdirat(current.get(), name.c_str(), kSharedFolderMode) != 0 && errno != EEXIST) {
                return file_detail::systemFailure(errno, path);
            }
            pending.push_back(name); // opened, and judged, as if it had been there
            continue;
        }
        if (code != ELOOP && code != ENOTDIR) return file_detail::systemFailure(code, path);
        // A link or something other than a folder: the entry itself, held so that it is judged and read as one.
        file_detail::Descriptor entry(::openat(current.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!entry.valid()) return file_detail::systemFailure(errno, path);
        struct stat status {};
        if (::fstat(entry.get(), &status) != 0) return file_detail::systemFailure(errno, path);
        if (!S_ISLNK(status.st_mode)) {
            return failure(FileError::make(FileFailure::NotDirectory, path, "<" + name + "> on its way is no folder"));
        }
        if (status.st_uid != effectiveUserId()) {
            return failure(FileError::make(FileFailure::IsLink, path,
                                           "<" + name + "> on its way is a link of user " +
                                               std::to_string(status.st_uid) + ", not followed"));
        }
        if (++links > kMostLinksOnAWalk) return file_detail::systemFailure(ELOOP, path);
        char target[PATH_MAX];
        const ssize_t length = ::readlinkat(entry.get(), "", target, sizeof target);
        if (length <= 0 || static_cast<size_t>(length) >= sizeof target) return file_detail::systemFailure(errno, path);
        const std::string_view text(target, static_cast<size_t>(length));
        std::vector<std::string> inside = componentsOf(text);
        pending.insert(pending.end(), inside.rbegin(), inside.rend());
        if (text.front() == '/') {
            current = file_detail::Descriptor(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!current.valid()) return file_detail::systemFailure(errno, "/");
        }
    }
    // A name of the open folder that a lookup with O_NOFOLLOW accepts: its last component is ".", not the link.
    return HeldFolder::open(descriptorPath(current.get()) + "/.");
}

// Renames and removals beneath the folder, for the restore's keeping aside of the phone's own files.

FileResult<void> HeldFolder::renameBeneath(const std::string& from, const std::string& to) const {
    std::string fromName;
    auto fromParent = openParentBeneath(from, fromName);
    if (!fromParent) return failure(fromParent.error());
    file_detail::Descriptor fromHeld(fromParent.value());
    std::string toName;
    auto toParent = openParentBeneath(to, toName);
    if (!toParent) return failure(toParent.error());
    file_detail::Descriptor toHeld(toParent.value());
    if (fromName == "." || toName == ".") return file_detail::systemFailure(EINVAL, from);
    struct stat target {};
    if (::fstatat(toHeld.get(), toName.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(target.st_mode)) {
        return file_detail::systemFailure(EISDIR, to);
    }
    if (::renameat(fromHeld.get(), fromName.c_str(), toHeld.get(), toName.c_str()) != 0) {
        return file_detail::systemFailure(errno, from);
    }
    return {};
}

FileResult<void> HeldFolder::removeFileBeneath(const std::string& relative) const {
    std::string name;
    auto parent = openParentBeneath(relative, name);
    if (!parent) return failure(parent.error());
    file_detail::Descriptor held(parent.value());
    if (name == "." || ::unlinkat(held.get(), name.c_str(), 0) != 0) {
        return file_detail::systemFailure(name == "." ? EISDIR : errno, relative);
    }
    return {};
}

} // namespace fnd

