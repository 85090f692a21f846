// Whole-file reads that neither follow a link nor wait on a FIFO or device.
#include "fnd/files/File.h"
#include "fnd/files/FileSupport.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace fnd {

using file_detail::Descriptor;
using file_detail::systemFailure;

FileResult<std::string> readFile(const std::string& path, size_t maxBytes) {
    // O_NONBLOCK keeps the open of a FIFO without a writer from waiting; the type check then turns it away.
    struct stat status {};
    FND_TRY_ASSIGN(const Descriptor fd, file_detail::openRegularFile(path, O_RDONLY, status));
    return file_detail::readOpenFile(fd.get(), status, maxBytes, path);
}

namespace file_detail {

FileResult<std::string> readOpenFile(int fd, const struct stat& status, size_t maxBytes, const std::string& path) {
    const auto tooLarge = [&] {
        return failure(FileError::make(FileFailure::TooLarge, path, "larger than " + std::to_string(maxBytes) + " bytes"));
    };
    if (static_cast<uint64_t>(status.st_size) > maxBytes) return tooLarge();

    std::string bytes;
    bytes.reserve(static_cast<size_t>(status.st_size));
    char buffer[65536];
    for (;;) {
        // One byte beyond the cap tells a file that grew past it since the fstat from one that ends there.
        const size_t left = maxBytes - bytes.size();
        const size_t room = left >= sizeof buffer ? sizeof buffer : left + 1;
        const ssize_t got = ::read(fd, buffer, room);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return systemFailure(errno, path);
        }
        bytes.append(buffer, static_cast<size_t>(got));
        if (bytes.size() > maxBytes) return tooLarge();
    }
    return bytes;
}

} // namespace file_detail

} // namespace fnd
