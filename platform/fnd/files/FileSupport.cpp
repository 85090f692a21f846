/*
 * Holds the low-level steps under the file operations. Descriptor ties an open file to one owner,
 * so early returns close it. openRegularFile builds on that and also hands back the stat it
 * checked, which readOpenFile needs for its size test. Errors travel as plain errno values from
 * close and writeAll, and as FileError from the functions that know a path.
 */
#include "fnd/files/FileSupport.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace fnd::file_detail {

// Without the self test, assigning an object to itself would close the very file it should keep.
Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

Descriptor::~Descriptor() { close(); }

// Gives up ownership: the caller must close the result, and this object becomes invalid.
int Descriptor::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

// Can be called repeatedly, since release empties the object first and a second call answers 0.
// The destructor drops the result, so code that must know about a failed close calls this itself.
int Descriptor::close() {
    if (fd_ < 0) return 0;
    // Linux frees the descriptor even when close reports EINTR; closing again could hit another thread's file.
    const int result = ::close(release());
    return result == 0 || errno == EINTR ? 0 : errno;
}

int writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A write that makes no progress and sets no error would loop forever, so it is reported
        // as EIO.
        if (written == 0) return EIO;
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return 0;
}

std::string randomName() {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6] = {};
    size_t got = 0;
    while (got < sizeof random) {
        const ssize_t n = getrandom(random + got, sizeof random - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    std::string name;
    // sizeof counts the terminating zero, hence the minus one: of 62 characters, byte 61 picks 9
    // and byte 62 wraps round to A.
    for (unsigned char byte : random) name += alphabet[byte % (sizeof alphabet - 1)];
    return name;
}

FileResult<Descriptor> openRegularFile(const std::string& path, int access, struct stat& status) {
    Descriptor fd(::open(path.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return systemFailure(errno, path);
    if (::fstat(fd.get(), &status) != 0) return systemFailure(errno, path);
    if (!S_ISREG(status.st_mode)) return failure(FileError::make(FileFailure::NotRegularFile, path, "not a regular file"));
    const int flags = ::fcntl(fd.get(), F_GETFL);
    // O_NONBLOCK was needed only so that the open could not hang on a FIFO; clearing just that bit
    // keeps the other status flags.
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return systemFailure(errno, path);
    return fd;
}

FileKind kindOf(unsigned mode) {
    switch (mode & S_IFMT) {
    case S_IFREG: return FileKind::Regular;
    case S_IFDIR: return FileKind::Directory;
    case S_IFLNK: return FileKind::Symlink;
    case S_IFIFO: return FileKind::Fifo;
    case S_IFCHR: return FileKind::CharacterDevice;
    case S_IFBLK: return FileKind::BlockDevice;
    case S_IFSOCK: return FileKind::Socket;
    default: return FileKind::Unknown;
    }
}

// creationTime stays empty because struct stat has no birth time.
FileInfo infoOf(const struct stat& status) {
    FileInfo info;
    info.kind = kindOf(status.st_mode);
    info.size = static_cast<uint64_t>(status.st_size);
    info.permissions = status.st_mode & 07777;
    info.owner = status.st_uid;
    info.group = status.st_gid;
    info.modificationTime = static_cast<double>(status.st_mtim.tv_sec) + static_cast<double>(status.st_mtim.tv_nsec) / 1e9;
    return info;
}

Failure<FileError> systemFailure(int code, const std::string& path) {
    return failure(FileError::fromSystem(code, path));
}

} // namespace fnd::file_detail
