#pragma once
// InputFileStream, OutputFileStream: the standard streams on a file, opened close-on-exec, so that no command the
// program starts inherits them (the library's own file streams open without it). Used as std::ifstream and
// std::ofstream are.
#include <ext/stdio_filebuf.h>

#include <cstddef>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

namespace fnd {

namespace file_detail {
using StreamBuffer = __gnu_cxx::stdio_filebuf<char>;
// The file opened for the stream's modes (in; out with trunc or app) close-on-exec, and its buffer; a buffer of no
// file when it cannot be opened (false then). `bufferBytes` of 1 writes each call straight through.
bool openStreamBuffer(std::unique_ptr<StreamBuffer>& buffer, const std::string& path, std::ios::openmode mode,
                      size_t bufferBytes);
} // namespace file_detail

class InputFileStream : public std::istream {
public:
    InputFileStream();
    explicit InputFileStream(const std::string& path, std::ios::openmode mode = std::ios::binary);
    // Opens `path` for reading; with std::ios::ate the position starts at the end. Sets failbit when it cannot.
    void open(const std::string& path, std::ios::openmode mode = std::ios::binary);
    bool is_open() const { return buffer_->is_open(); }
    void close();

private:
    std::unique_ptr<file_detail::StreamBuffer> buffer_;
};

class OutputFileStream : public std::ostream {
public:
    OutputFileStream();
    explicit OutputFileStream(const std::string& path, std::ios::openmode mode = std::ios::binary | std::ios::trunc);
    // Opens `path` for writing, made when missing: emptied first with std::ios::trunc, written at its end with
    // std::ios::app. `bufferBytes` of 1 writes each call straight through. Sets failbit when it cannot.
    void open(const std::string& path, std::ios::openmode mode = std::ios::binary | std::ios::trunc,
              size_t bufferBytes = BUFSIZ);
    bool is_open() const { return buffer_->is_open(); }
    // Flushes and closes; sets failbit when what was written could not all reach the file.
    void close();

private:
    std::unique_ptr<file_detail::StreamBuffer> buffer_;
};

} // namespace fnd
