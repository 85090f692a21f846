// Exclusive creates, in-place overwrites and atomic replacement of files.
#include "fnd/files/AtomicFileWriter.h"
#include "fnd/files/File.h"
#include "fnd/files/FileSupport.h"
#include "fnd/files/Path.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace fnd {

using file_detail::Descriptor;
using file_detail::systemFailure;

namespace {

// O_EXCL refuses a name that is taken in whatever way, even by a dangling link, so a successful
// open means that this call made the file.
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
// Random names are six characters of 62; a hundred collisions in a row mean something else is wrong.
constexpr int kNameAttempts = 100;
constexpr char kTemporaryMarker[] = ".tmp-";

// The process's umask would otherwise narrow a mode asked for explicitly.
int createExclusively(const std::string& path, uint32_t mode, Descriptor& fd) {
    fd = Descriptor(::open(path.c_str(), kCreateFlags, static_cast<mode_t>(mode & 07777)));
    if (!fd.valid()) return errno;
    if (::fchmod(fd.get(), static_cast<mode_t>(mode & 07777)) != 0) {
        // Kept at once, because the close and the unlink below may set errno anew.
        const int code = errno;
        fd.close();
        ::unlink(path.c_str());
        return code;
    }
    return 0;
}

} // namespace

FileResult<void> createFile(const std::string& path, std::string_view bytes, uint32_t mode) {
    Descriptor fd;
    // A name already taken ends here, before the unlink further down, which therefore removes only
    // a file made by this call.
    if (const int code = createExclusively(path, mode, fd)) return systemFailure(code, path);
    int code = file_detail::writeAll(fd.get(), bytes);
    // The close runs whatever the write gave, and its own error counts only when the write had
    // none: the first failure is the one reported.
    if (const int closed = fd.close(); code == 0) code = closed;
    if (code != 0) {
        ::unlink(path.c_str());
        return systemFailure(code, path);
    }
    return {};
}

// Keeps the file itself, and with it its owner, mode and other hard links, where
// writeFileAtomically puts a new file under the name. The old content is gone from the truncation
// on, so a failure after it leaves the file empty or partly written.
FileResult<void> overwriteFile(const std::string& path, std::string_view bytes) {
    struct stat status {};
    FND_TRY_ASSIGN(Descriptor fd, file_detail::openRegularFile(path, O_WRONLY, status));
    if (::ftruncate(fd.get(), 0) != 0) return systemFailure(errno, path);
    int code = file_detail::writeAll(fd.get(), bytes);
    if (const int closed = fd.close(); code == 0) code = closed;
    if (code != 0) return systemFailure(code, path);
    return {};
}

FileResult<void> writeFileAtomically(const std::string& path, std::string_view bytes, uint32_t mode) {
    FND_TRY_ASSIGN(AtomicFileWriter writer, AtomicFileWriter::begin(path, mode));
    // A failed write returns from here without a commit; the writer's destructor then removes the
    // temporary file and the target stays as it was.
    FND_TRY(writer.write(bytes));
    return writer.commit();
}

FileResult<std::string> createUniqueFile(const std::string& prefix, std::string_view suffix, uint32_t mode) {
    for (int attempt = 0;; ++attempt) {
        std::string path = prefix + file_detail::randomName() + std::string(suffix);
        Descriptor fd;
        const int code = createExclusively(path, mode, fd);
        if (code == 0) return path;
        // Only a taken name is worth another try; other errors end the loop at once. The hundredth
        // collision comes with attempt 99, where 99 + 1 reaches the limit.
        if (code != EEXIST || attempt + 1 >= kNameAttempts) return systemFailure(code, path);
    }
}

FileResult<std::string> createUniqueFolder(const std::string& prefix) {
    for (int attempt = 0;; ++attempt) {
        std::string path = prefix + file_detail::randomName();
        // mkdir fails with EEXIST on a taken name, so a folder returned here is new. No chmod
        // follows, so the umask still applies to its mode.
        if (::mkdir(path.c_str(), kPrivateFolderMode) == 0) return path;
        if (errno != EEXIST || attempt + 1 >= kNameAttempts) return systemFailure(errno, path);
    }
}

// --- AtomicFileWriter --------------------------------------------------------------------------------------------

FileResult<AtomicFileWriter> AtomicFileWriter::begin(const std::string& target, uint32_t mode) {
    const std::string folder = deletingLastPathComponent(target);
    // The temporary file lies beside the target because rename cannot cross file systems. For
    // "/a/b.txt" the stem is "/a/.b.txt.tmp-", and the random name follows it.
    const std::string stem = joinPath(folder, "." + lastPathComponent(target) + kTemporaryMarker);
    for (int attempt = 0;; ++attempt) {
        std::string path = stem + file_detail::randomName();
        Descriptor fd;
        const int code = createExclusively(path, mode, fd);
        // From here on the writer owns the raw descriptor, and with it the duty to remove the
        // temporary file.
        if (code == 0) return AtomicFileWriter(target, std::move(path), fd.release());
        if (code != EEXIST || attempt + 1 >= kNameAttempts) return systemFailure(code, target);
    }
}

AtomicFileWriter::AtomicFileWriter(std::string target, std::string temporaryPath, int descriptor)
    : target_(std::move(target)), temporaryPath_(std::move(temporaryPath)), descriptor_(descriptor) {}

// The -1 left behind marks the source as finished, so its destructor neither closes the descriptor
// nor unlinks the file that now belongs to this writer.
AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : target_(std::move(other.target_)), temporaryPath_(std::move(other.temporaryPath_)),
      descriptor_(std::exchange(other.descriptor_, -1)) {}

AtomicFileWriter& AtomicFileWriter::operator=(AtomicFileWriter&& other) noexcept {
    if (this != &other) {
        // An unfinished file of this writer's own goes first; once the members are overwritten
        // nothing would know its name or descriptor.
        discard();
        target_ = std::move(other.target_);
        temporaryPath_ = std::move(other.temporaryPath_);
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

AtomicFileWriter::~AtomicFileWriter() { discard(); }

// A descriptor of -1 means finished: committed, discarded or moved from. Only an unfinished writer
// still has a temporary file to remove, so calling this again does nothing.
void AtomicFileWriter::discard() {
    if (descriptor_ < 0) return;
    Descriptor(std::exchange(descriptor_, -1)).close();
    ::unlink(temporaryPath_.c_str());
}

// May be called several times before commit; each call goes on where the last one ended. An error
// does not finish the writer, so after one the caller must drop it and not commit.
FileResult<void> AtomicFileWriter::write(std::string_view bytes) {
    if (descriptor_ < 0) return failure(FileError::make(FileFailure::IoError, target_, "the writer is finished"));
    if (const int code = file_detail::writeAll(descriptor_, bytes)) return systemFailure(code, temporaryPath_);
    return {};
}

FileResult<void> AtomicFileWriter::commit() {
    if (descriptor_ < 0) return failure(FileError::make(FileFailure::IoError, target_, "the writer is finished"));
    // Taken out of the member first, so the writer is finished whether or not the commit succeeds,
    // and the destructor leaves the names alone.
    Descriptor fd(std::exchange(descriptor_, -1));
    // The data must be on the disk before the rename; otherwise a power loss could leave the
    // target's name on a file whose content never arrived.
    int code = ::fsync(fd.get()) == 0 ? 0 : errno;
    if (const int closed = fd.close(); code == 0) code = closed;
    // The rename swaps the name in one step: whoever opens the target finds the whole old file or
    // the whole new one. It is skipped after an earlier error, so the old file then stays.
    if (code == 0 && ::rename(temporaryPath_.c_str(), target_.c_str()) != 0) code = errno;
    if (code != 0) {
        ::unlink(temporaryPath_.c_str());
        return systemFailure(code, target_);
    }
    // The rename itself survives a power loss only once the folder is on the disk too; a failure here loses nothing.
    std::string folder = deletingLastPathComponent(target_);
    // A target without a slash, such as "b.txt", lies in the working directory, and open() refuses
    // an empty name.
    if (folder.empty()) folder = ".";
    if (Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.valid()) ::fsync(dir.get());
    return {};
}

// --- Putting what was written on the disk (used by the local store) --------------------------------------------

namespace {

// A plain file or a folder opened for reading without following a link or waiting on a FIFO.
FileResult<Descriptor> openToSync(const std::string& path, bool folderToo) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ELOOP) return failure(FileError::make(FileFailure::IsLink, path, "a link, not synced"));
        return systemFailure(errno, path);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return systemFailure(errno, path);
    // Judged on the open descriptor, so the entry checked is the one that gets synced, even if its
    // name changes hands meanwhile.
    if (!S_ISREG(status.st_mode) && !(folderToo && S_ISDIR(status.st_mode))) {
        return failure(FileError::make(FileFailure::NotRegularFile, path, "neither a file nor a folder"));
    }
    return fd;
}

} // namespace

FileResult<void> startWriteOut(const std::string& path) {
    FND_TRY_ASSIGN(Descriptor fd, openToSync(path, false));
    // A length of 0 reaches to the end of the file. The flag only starts the writing of changed
    // pages and does not wait for it, so success here does not mean the data will outlast a power
    // loss; syncToDisk is for that.
    if (::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE) != 0) return systemFailure(errno, path);
    return {};
}

// Waits until the disk has the data. Folders are accepted too, since a new or renamed entry lasts
// only once its folder is synced.
FileResult<void> syncToDisk(const std::string& path) {
    FND_TRY_ASSIGN(Descriptor fd, openToSync(path, true));
    if (::fsync(fd.get()) != 0) return systemFailure(errno, path);
    return {};
}

} // namespace fnd
