/*
 * Replaces files and folders by staging the new content beside the target and renaming it into
 * place. The public operations build on the same steps: a sibling name from the temporary suffix,
 * a copy or write into it, then replaceTarget(). Staging beside the target keeps both names in one
 * folder, which lets a plain rename do the last step. When a step fails, the copy and write
 * helpers remove their staged item and answer the first error.
 */
#include "storage/LocalFiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tessaly {

namespace {

constexpr char kTemporarySuffix[] = ".tessaly-XXXXXX";
constexpr mode_t kStoredFileMode = 0644;

std::string errnoText() { return std::strerror(errno); }

// A new empty file beside `target`, opened for writing; its path goes into `path`.
int makeSiblingFile(const std::string& target, std::string& path) {
    path = target + kTemporarySuffix;
    // The call replaces the X's in `path` itself, so the caller gets the real name. The file
    // starts out readable by its owner alone, which is why the writers set the stored mode before
    // the rename.
    return mkostemp(path.data(), O_CLOEXEC);
}

std::optional<std::string> writeAll(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errnoText();
        }
        // write() may take fewer bytes than asked: with 100 bytes to go and 60 written, the next
        // round offers the remaining 40.
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return std::nullopt;
}

// A free name beside `target` (nothing is left under it).
std::optional<std::string> freeSiblingName(const std::string& target, std::string& name) {
    name = target + kTemporarySuffix;
    if (!mkdtemp(name.data())) return errnoText();
    rmdir(name.c_str());
    return std::nullopt;
}

// Puts `staged` at `target` in one rename. Where a folder is involved on either side, what lay at the target is
// moved aside first and put back when the rename fails, so nothing is lost. Answers 0 or the errno of the failure.
int replaceWith(const std::string& staged, const std::string& target) {
    std::error_code ec;
    const auto stagedStatus = fs::symlink_status(staged, ec);
    const auto targetStatus = fs::symlink_status(target, ec);
    // A plain rename does for a free target or when neither side is a folder. It can't put a
    // folder over a file or over a folder with contents, nor a file over a folder, so those cases
    // take the longer way below.
    if (!fs::exists(targetStatus) || (!fs::is_directory(stagedStatus) && !fs::is_directory(targetStatus))) {
        return std::rename(staged.c_str(), target.c_str()) == 0 ? 0 : errno;
    }
    std::string aside;
    if (freeSiblingName(target, aside)) return errno;
    if (std::rename(target.c_str(), aside.c_str()) != 0) return errno;
    if (std::rename(staged.c_str(), target.c_str()) != 0) {
        // Kept before the rename back, which may overwrite errno.
        const int failure = errno;
        std::rename(aside.c_str(), target.c_str());
        return failure;
    }
    // The new item is in place by now, so trouble in clearing the old one does not count as a
    // failure.
    fs::remove_all(aside, ec);
    return 0;
}

std::optional<std::string> replaceTarget(const std::string& staged, const std::string& target) {
    const int failure = replaceWith(staged, target);
    if (failure == 0) return std::nullopt;
    return std::string(std::strerror(failure));
}

std::optional<std::string> copyFileTo(const std::string& source, const std::string& target) {
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errnoText();
    std::string staged;
    const int out = makeSiblingFile(target, staged);
    if (out < 0) {
        const std::string error = errnoText();
        close(in);
        return error;
    }
    std::optional<std::string> error;
    char buffer[1 << 16];
    while (!error) {
        const ssize_t got = read(in, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            error = errnoText();
            break;
        }
        error = writeAll(out, buffer, static_cast<size_t>(got));
    }
    close(in);
    if (!error && fchmod(out, kStoredFileMode) != 0) error = errnoText();
    // close() stands first in the test so that the descriptor is closed after an earlier error
    // too; its own error counts only when there is none yet.
    if (close(out) != 0 && !error) error = errnoText();
    if (!error) error = replaceTarget(staged, target);
    if (error) unlink(staged.c_str());
    return error;
}

std::optional<std::string> copyFolderTo(const std::string& source, const std::string& target) {
    std::string staged = target + kTemporarySuffix;
    if (!mkdtemp(staged.data())) return errnoText();
    std::error_code ec;
    // The staged folder already exists, so the contents of `source` land directly in it and not in
    // a subfolder.
    fs::copy(source, staged, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    std::optional<std::string> error;
    if (ec) error = ec.message();
    if (!error) error = replaceTarget(staged, target);
    if (error) fs::remove_all(staged, ec);
    return error;
}

} // namespace

std::optional<std::string> copyItemReplacing(const std::string& source, const std::string& target) {
    std::error_code ec;
    const auto status = fs::status(source, ec);
    // status() follows links, so a source that is a link to a folder is copied as that folder.
    if (ec) return ec.message();
    return fs::is_directory(status) ? copyFolderTo(source, target) : copyFileTo(source, target);
}

std::optional<std::string> moveItemReplacing(const std::string& source, const std::string& target) {
    std::error_code ec;
    const auto sourceStatus = fs::symlink_status(source, ec);
    if (ec) return ec.message();
    // The rename is tried first; only EXDEV, which means the two paths lie on different file
    // systems, leads on to the copy.
    const int failure = replaceWith(source, target);
    if (failure == 0) return std::nullopt;
    if (failure != EXDEV) return std::string(std::strerror(failure));
    // Another file system: copy without following a link, then remove the source.
    std::optional<std::string> error;
    if (fs::is_symlink(sourceStatus)) {
        std::string staged;
        // Making a link needs a name that is not taken, so a free name is asked for here instead
        // of an opened file.
        error = freeSiblingName(target, staged);
        if (!error) {
            fs::copy_symlink(source, staged, ec);
            error = ec ? std::optional(ec.message()) : replaceTarget(staged, target);
        }
    } else {
        error = copyItemReplacing(source, target);
    }
    if (error) return error;
    // The source goes only once the target is in place. If the removal fails, the caller gets an
    // error although the target already holds the new item.
    fs::remove_all(source, ec);
    if (ec) return ec.message();
    return std::nullopt;
}

std::optional<std::string> writeFileAtomically(const std::string& target, const std::string& bytes) {
    std::string staged;
    const int fd = makeSiblingFile(target, staged);
    if (fd < 0) return errnoText();
    std::optional<std::string> error = writeAll(fd, bytes.data(), bytes.size());
    if (!error && fchmod(fd, kStoredFileMode) != 0) error = errnoText();
    // The bytes are flushed to disk before the rename, so the target's name is not switched to
    // contents still waiting to be written.
    if (!error && fsync(fd) != 0) error = errnoText();
    if (close(fd) != 0 && !error) error = errnoText();
    if (!error) error = replaceTarget(staged, target);
    if (error) unlink(staged.c_str());
    return error;
}

} // namespace tessaly
