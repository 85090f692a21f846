#pragma once
// Pieces the file operations share: an owned descriptor, errno-safe writing, random names, stat to FileInfo.
#include "fnd/files/FileError.h"
#include "fnd/files/FileInfo.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace fnd::file_detail {

// Closes its descriptor when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    // Closes now and answers the errno of a failed close (0 when it worked).
    int close();

private:
    int fd_;
};

// The whole of `bytes`, resuming after interruptions and short writes; 0 or the errno.
int writeAll(int fd, std::string_view bytes);

// Six characters of [A-Za-z0-9] from the system's random source.
std::string randomName();

// Opens a regular file without following a link or waiting on a FIFO (O_NONBLOCK while the type is checked),
// then in blocking mode. `access` is O_RDONLY or O_WRONLY; `status` receives the file's stat.
FileResult<Descriptor> openRegularFile(const std::string& path, int access, struct stat& status);

// The whole content of the open regular file `fd` whose stat is `status`; TooLarge past `maxBytes`.
FileResult<std::string> readOpenFile(int fd, const struct stat& status, size_t maxBytes, const std::string& path);

FileInfo infoOf(const struct stat& status);
FileKind kindOf(unsigned mode);

Failure<FileError> systemFailure(int code, const std::string& path);

} // namespace fnd::file_detail
