/*
 * Reads a range of a file by opening it for each call and repeating pread until the buffer is
 * full, the file ends or an error comes.
 */
#include "photos/FileReader.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace photos {

ReadResult SystemFileReader::read(const std::string& path, int64_t offset, std::span<uint8_t> buffer) {
    if (offset < 0) return {0, EINVAL};
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {0, errno};
    ReadResult result;
    while (result.count < buffer.size()) {
        const ssize_t got = ::pread(fd, buffer.data() + result.count, buffer.size() - result.count,
                                    static_cast<off_t>(offset + static_cast<int64_t>(result.count)));
        if (got < 0) {
            // A signal interrupted the call before any byte came, so trying again loses nothing.
            if (errno == EINTR) continue;
            // Bytes read before the error stay counted, so count and error can both be nonzero.
            result.error = errno;
            break;
        }
        if (got == 0) break;
        result.count += static_cast<size_t>(got);
    }
    ::close(fd);
    return result;
}

} // namespace photos
