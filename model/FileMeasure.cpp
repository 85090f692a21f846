#include "model/FileMeasure.h"

#include "model/TextPieces.h"

#include "fnd/Log.h"
#include "fnd/text/Format.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tessaly {

namespace {

constexpr char kMeasureErrorFormat[] = "Couldn't get size of <%@>. Error: %@. %@";
constexpr std::string_view kSkippedFolders[] = {"Caches", "Cookies"};
constexpr std::string_view kFinderFile = ".DS_Store";

bool isSkippedTopFolder(const fs::path& relative) {
    auto first = relative.begin();
    if (first == relative.end() || std::next(first) != relative.end()) return false;
    for (std::string_view name : kSkippedFolders) {
        if (first->native() == name) return true;
    }
    return false;
}

} // namespace

std::optional<uint64_t> entrySizeAtPath(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<uint64_t>(info.st_size);
}

bool isFolderAtPath(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec));
}

bool isFileAtPath(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

bool entryExistsAtPath(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

double measuredSizeAtPath(const std::string& path) {
    if (!isFolderAtPath(path)) return static_cast<double>(entrySizeAtPath(path).value_or(0)) / 1048576.0;

    std::error_code ec;
    fs::recursive_directory_iterator walk(path, fs::directory_options::none, ec);
    uint64_t bytes = 0;
    for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
        const fs::path& entry = walk->path();
        if (endsWith(entry.native(), kFinderFile)) continue;
        if (auto size = entrySizeAtPath(entry.native())) {
            bytes += *size;
        } else {
            FND_LOG(fnd::format(kMeasureErrorFormat, entry.native(), "not found", "skipped"));
        }
        // What lies inside the top-level caches is not the application's data; the folders themselves count.
        if (walk.depth() == 0 && isSkippedTopFolder(entry.lexically_relative(path))) walk.disable_recursion_pending();
    }
    if (ec) {
        FND_LOG(fnd::format(kMeasureErrorFormat, path, ec.message(), "The folder cannot be listed"));
        return kUnlistableFolderSize;
    }
    return static_cast<double>(bytes) / 1048576.0;
}

std::optional<std::string> readFileWithoutFollowingLinks(const std::string& path, std::string* error) {
    auto fail = [&](int code) -> std::optional<std::string> {
        if (error) *error = std::strerror(code);
        return std::nullopt;
    };
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return fail(errno);
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int code = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        close(fd);
        return fail(code);
    }
    std::string bytes;
    bytes.reserve(static_cast<size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            close(fd);
            return fail(code);
        }
        bytes.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return bytes;
}

std::optional<fnd::Date> creationDateAtPath(const std::string& path) {
    struct statx info {};
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) != 0) return std::nullopt;
    const bool hasBirthTime = (info.stx_mask & STATX_BTIME) && (info.stx_btime.tv_sec != 0 || info.stx_btime.tv_nsec != 0);
    const auto& stamp = hasBirthTime ? info.stx_btime : info.stx_mtime;
    return fnd::Date::fromUnixTime(static_cast<double>(stamp.tv_sec) + stamp.tv_nsec / 1e9);
}

} // namespace tessaly
