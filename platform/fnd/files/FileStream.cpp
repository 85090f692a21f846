/*
 * Opens files by descriptor, which allows close-on-exec, and puts the standard stream classes on
 * top. Both streams share openStreamBuffer, which always leaves them a buffer, with or without a
 * file. Each open then attaches that buffer and only afterwards records a failure, because rdbuf
 * clears the state flags.
 */
#include "fnd/files/FileStream.h"

#include <fcntl.h>
#include <unistd.h>

namespace fnd {

namespace file_detail {

// Replacing the buffer closes the file it held, even if the new open then fails. The stream still
// points to the old buffer until the caller calls rdbuf, so that must follow at once.
bool openStreamBuffer(std::unique_ptr<StreamBuffer>& buffer, const std::string& path, std::ios::openmode mode,
                      size_t bufferBytes) {
    // A stream always has a buffer: without one it could never be in a good state.
    buffer = std::make_unique<StreamBuffer>();
    int flags = O_CLOEXEC;
    if (mode & std::ios::out) {
        flags |= ((mode & std::ios::in) ? O_RDWR : O_WRONLY) | O_CREAT;
        // app wins when trunc is also given, so existing content is kept. With neither, writing
        // starts at the beginning over the old content.
        if (mode & std::ios::app) flags |= O_APPEND;
        else if (mode & std::ios::trunc) flags |= O_TRUNC;
    } else {
        flags |= O_RDONLY;
    }
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return false;
    // The buffer owns the descriptor from here on and closes it with itself.
    auto opened = std::make_unique<StreamBuffer>(fd, mode & ~std::ios::ate, bufferBytes);
    if (!opened->is_open()) {
        ::close(fd);
        return false;
    }
    // The descriptor constructor does no seeking, so ate is carried out here. If the seek fails,
    // `opened` closes the file and the caller keeps the empty buffer.
    if ((mode & std::ios::ate) && opened->pubseekoff(0, std::ios::end, mode) == std::streampos(-1)) return false;
    buffer = std::move(opened);
    return true;
}

} // namespace file_detail

// The base is built before buffer_ exists, hence the null buffer first and the real one attached
// in the body.
InputFileStream::InputFileStream()
    : std::istream(nullptr), buffer_(std::make_unique<file_detail::StreamBuffer>()) {
    rdbuf(buffer_.get());
}

InputFileStream::InputFileStream(const std::string& path, std::ios::openmode mode) : std::istream(nullptr) {
    open(path, mode);
}

void InputFileStream::open(const std::string& path, std::ios::openmode mode) {
    const bool opened = file_detail::openStreamBuffer(buffer_, path, mode | std::ios::in, BUFSIZ);
    rdbuf(buffer_.get());
    if (!opened) setstate(std::ios::failbit);
}

void InputFileStream::close() {
    if (!buffer_->close()) setstate(std::ios::failbit);
}

OutputFileStream::OutputFileStream()
    : std::ostream(nullptr), buffer_(std::make_unique<file_detail::StreamBuffer>()) {
    rdbuf(buffer_.get());
}

OutputFileStream::OutputFileStream(const std::string& path, std::ios::openmode mode) : std::ostream(nullptr) {
    open(path, mode);
}

void OutputFileStream::open(const std::string& path, std::ios::openmode mode, size_t bufferBytes) {
    const bool opened = file_detail::openStreamBuffer(buffer_, path, mode | std::ios::out, bufferBytes);
    rdbuf(buffer_.get());
    if (!opened) setstate(std::ios::failbit);
}

void OutputFileStream::close() {
    if (!buffer_->close()) setstate(std::ios::failbit);
}

} // namespace fnd
