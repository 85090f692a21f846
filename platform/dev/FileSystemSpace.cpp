/*
 * Asks the kernel twice about one path: statvfs for the block counts, and stat for the device
 * number that shows whether two paths share a file system.
 */
#include "dev/FileSystemSpace.h"

#include "fnd/Log.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace dev {

std::optional<FileSystemSpace> fileSystemSpace(const std::string& path) {
    struct statvfs info {};
    if (statvfs(path.c_str(), &info) != 0) {
        FND_LOG("Can't measure the file system of <" + path + ">: " + std::strerror(errno));
        return std::nullopt;
    }
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        FND_LOG("Can't measure the file system of <" + path + ">: " + std::strerror(errno));
        return std::nullopt;
    }
    // The block counts are in units of f_frsize, with f_bsize standing in when that is zero: 1000
    // blocks of 4096 make 4096000 bytes.
    std::uint64_t unit = info.f_frsize ? info.f_frsize : info.f_bsize;
    return FileSystemSpace{static_cast<std::uint64_t>(info.f_blocks) * unit,
                           static_cast<std::uint64_t>(info.f_bavail) * unit, static_cast<std::uint64_t>(status.st_dev)};
}

} // namespace dev
