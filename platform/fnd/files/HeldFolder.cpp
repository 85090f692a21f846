#include "fnd/files/HeldFolder.h"

#include "fnd/files/FileSupport.h"
#include "fnd/files/Path.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fnd {

namespace {

// The kernel's name of an open descriptor: it leads to the open folder itself, not to whatever has its name now.
std::string descriptorPath(int descriptor) {
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(descriptor);
}

constexpr std::string_view kPrivatePrefix = "/private";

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
    const int fd = openBeneath(descriptor_, relative.empty() ? "." : relative, O_PATH | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ELOOP || errno == EXDEV) return failure(linkOnTheWay(relative));
        return file_detail::systemFailure(errno, relative);
    }
    file_detail::Descriptor held(fd);
    struct stat status {};
    if (::fstat(held.get(), &status) != 0) return file_detail::systemFailure(errno, relative);
    if (S_ISLNK(status.st_mode)) return failure(linkOnTheWay(relative));
    // The descriptor's own name leads to the file it holds, never to what has the file's name now.
    const std::string own = "/proc/self/fd/" + std::to_string(held.get());
    if (::chmod(own.c_str(), permissions) != 0) return file_detail::systemFailure(errno, relative);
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
