#include "fnd/files/Fifo.h"

#include "fnd/files/FileSupport.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fnd {

using file_detail::systemFailure;

namespace {
constexpr int kPipeBytes = 1 << 20;

// Opens one end of the pipe, waiting for the other. The pipe gets room for a whole piece, so that the writer goes on
// with the next while the reader takes this one (the system's default is 64 KiB; where the system allows less, the
// pipe keeps what it has).
FileResult<int> openEnd(const std::string& path, int flags) {
    int descriptor = -1;
    do {
        descriptor = ::open(path.c_str(), flags | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return systemFailure(errno, path);
    (void)::fcntl(descriptor, F_SETPIPE_SZ, kPipeBytes);
    return descriptor;
}
} // namespace

FileResult<void> createFifo(const std::string& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) return systemFailure(errno, path);
    return {};
}

FileResult<FifoWriter> FifoWriter::open(const std::string& path) {
    FileResult<int> descriptor = openEnd(path, O_WRONLY);
    if (!descriptor) return failure(descriptor.error());
    return FifoWriter(descriptor.value());
}

void FifoWriter::release(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor >= 0) ::close(descriptor);
}

FifoWriter::FifoWriter(FifoWriter&& other) noexcept : descriptor_(other.descriptor_) { other.descriptor_ = -1; }

FifoWriter& FifoWriter::operator=(FifoWriter&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = other.descriptor_;
        other.descriptor_ = -1;
    }
    return *this;
}

FifoWriter::~FifoWriter() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

FifoWriter::Written FifoWriter::writeFile(const std::string& path) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return Written::Failed;
    sigset_t pipe, previous;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &previous);
    Written result = Written::All;
    std::vector<char> buffer;
    while (true) {
        const ssize_t moved = ::splice(file, nullptr, descriptor_, nullptr, kPipeBytes, SPLICE_F_MOVE | SPLICE_F_MORE);
        if (moved == 0) break;
        if (moved > 0) continue;
        if (errno == EINTR) continue;
        if (errno == EPIPE) {
            result = Written::ReaderGone;
            break;
        }
        if (errno != EINVAL && errno != ENOSYS) {
            result = Written::Failed;
            break;
        }
        // A file system that cannot splice: through the program, from where the kernel stopped.
        buffer.resize(kPipeBytes);
        const ssize_t count = ::read(file, buffer.data(), buffer.size());
        if (count == 0) break;
        if (count < 0) {
            if (errno == EINTR) continue;
            result = Written::Failed;
            break;
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        result = write(buffer.data(), static_cast<size_t>(count));
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        if (result != Written::All) break;
    }
    ::close(file);
    if (result == Written::ReaderGone) {
        const timespec none{0, 0};
        (void)sigtimedwait(&pipe, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return result;
}

FifoWriter::Written FifoWriter::write(const char* data, size_t length) {
    // A reader that went away would end the whole process with SIGPIPE; on this thread it only fails the write.
    sigset_t pipe, previous;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &previous);
    Written result = Written::All;
    while (length > 0) {
        const ssize_t written = ::write(descriptor_, data, length);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) {
            result = errno == EPIPE ? Written::ReaderGone : Written::Failed;
            break;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    if (result == Written::ReaderGone) {
        // The SIGPIPE the write raised waits on this thread; it is taken here so that it never arrives later.
        const timespec none{0, 0};
        (void)sigtimedwait(&pipe, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return result;
}

FileResult<FifoReader> FifoReader::open(const std::string& path) {
    FileResult<int> descriptor = openEnd(path, O_RDONLY);
    if (!descriptor) return failure(descriptor.error());
    return FifoReader(descriptor.value());
}

bool FifoReader::release(const std::string& path) {
    // Without a reader in the pipe this open fails (ENXIO) instead of waiting.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return false;
    ::close(descriptor);
    return true;
}

FifoReader::FifoReader(FifoReader&& other) noexcept : descriptor_(other.descriptor_) { other.descriptor_ = -1; }

FifoReader& FifoReader::operator=(FifoReader&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = other.descriptor_;
        other.descriptor_ = -1;
    }
    return *this;
}

FifoReader::~FifoReader() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::optional<size_t> FifoReader::read(char* data, size_t capacity) {
    while (true) {
        const ssize_t got = ::read(descriptor_, data, capacity);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) return std::nullopt;
    }
}

} // namespace fnd
