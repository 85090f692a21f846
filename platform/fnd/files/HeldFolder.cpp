#include "fnd/files/HeldFolder.h"

#include "fnd/files/FileSupport.h"
#include "fnd/files/Path.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace fnd {

namespace {

// The kernel's name of an open descriptor: it leads to the open folder itself, not to whatever has its name now.
std::string descriptorPath(int descriptor) {
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(descriptor);
}

constexpr std::string_view kPrivatePrefix = "/private";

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

} // namespace fnd
