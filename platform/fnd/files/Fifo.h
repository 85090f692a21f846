#pragma once
// Fifo: a named pipe through which the program itself feeds a command it starts (the command reads the pipe's path
// as its input file), or reads what a command writes (the command writes into the pipe's path), so that a stage the
// program does in-process needs no process and no stored copy of its output.
#include "fnd/files/FileError.h"

#include <cstddef>
#include <optional>
#include <string>

namespace fnd {

// A new named pipe at `path` (mode 0600); Exists when something lies there.
FileResult<void> createFifo(const std::string& path);

// The writing end of a named pipe. Writes never raise SIGPIPE: a reader that has gone is told by the answer.
class FifoWriter {
public:
    enum class Written { All, ReaderGone, Failed };

    // Blocks until a reader opens the pipe at `path` (or release() lets it go).
    static FileResult<FifoWriter> open(const std::string& path);
    // Lets an open() that waits for a reader that will never come return: the pipe is opened for reading and closed
    // at once, so that the writer finds its reader gone.
    static void release(const std::string& path);

    FifoWriter(FifoWriter&& other) noexcept;
    FifoWriter& operator=(FifoWriter&& other) noexcept;
    FifoWriter(const FifoWriter&) = delete;
    FifoWriter& operator=(const FifoWriter&) = delete;
    ~FifoWriter();

    // Writes all of `data`, waiting while the reader is behind.
    Written write(const char* data, size_t length);
    // Writes the whole file at `path` as it is, moved by the kernel from the file into the pipe where it can be
    // (no copy through the program); Failed when the file cannot be read.
    Written writeFile(const std::string& path);

private:
    explicit FifoWriter(int descriptor) : descriptor_(descriptor) {}
    int descriptor_ = -1;
};

// The reading end of a named pipe.
class FifoReader {
public:
    // Blocks until a writer opens the pipe at `path` (or release() lets it go).
    static FileResult<FifoReader> open(const std::string& path);
    // Lets an open() that waits for a writer that will never come return: the pipe is opened for writing and closed
    // at once, so that the reader finds the stream ended. False when no reader was waiting yet (the call may come
    // before the reader's open(): a caller repeats it until that open() has returned).
    static bool release(const std::string& path);

    FifoReader(FifoReader&& other) noexcept;
    FifoReader& operator=(FifoReader&& other) noexcept;
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;
    // Closing before the end makes the writer's next write fail (a command gets SIGPIPE).
    ~FifoReader();

    // Up to `capacity` bytes, waiting for the writer; 0 once every writer has closed the pipe, none on a failure.
    std::optional<size_t> read(char* data, size_t capacity);

private:
    explicit FifoReader(int descriptor) : descriptor_(descriptor) {}
    int descriptor_ = -1;
};

} // namespace fnd
