#include "fnd/files/HardLinks.h"

#include "fnd/files/File.h"
#include "fnd/files/FileSupport.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fnd {

using file_detail::systemFailure;

FileResult<void> createHardLink(const std::string& existing, const std::string& path) {
    if (isSymlink(existing)) return failure(FileError::make(FileFailure::IsLink, existing, "a link, not linked"));
    // Without AT_SYMLINK_FOLLOW the new name is for the entry itself, never for what a link points to.
    if (::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, path.c_str(), 0) != 0) return systemFailure(errno, path);
    return {};
}

FileResult<uint64_t> nameCount(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return systemFailure(errno, path);
    return static_cast<uint64_t>(status.st_nlink);
}

} // namespace fnd
