#include "model/FileMeasure.h"


#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/text/Format.h"
#include "fnd/values/FormatError.h"
#include "fnd/values/PropertyList.h"

#include <string_view>

namespace tessaly {

namespace {

constexpr char kMeasureErrorFormat[] = "Couldn't get size of <%@>. Error: %@. %@";
constexpr char kSkippedFileFormat[] = "Skipping <%@>: %@";
constexpr char kUnlistable[] = "The folder cannot be listed";
constexpr std::string_view kSkippedFolders[] = {"Caches", "Cookies"};
constexpr std::string_view kFinderFile = ".DS_Store";
constexpr double kBytesPerMiB = 1048576.0;

bool isSkippedFolderName(std::string_view name) {
    for (std::string_view skipped : kSkippedFolders) {
        if (name == skipped) return true;
    }
    return false;
}

} // namespace

std::optional<uint64_t> entrySizeAtPath(const std::string& path) {
    const fnd::FileResult<fnd::FileInfo> info = fnd::fileInfo(path);
    if (!info) return std::nullopt;
    return info.value().size;
}

bool isFolderAtPath(const std::string& path) { return fnd::isDirectory(path); }

bool isFileAtPath(const std::string& path) { return fnd::isRegularFile(path); }

bool entryExistsAtPath(const std::string& path) { return fnd::fileExists(path); }

double measuredSizeAtPath(const std::string& path) {
    if (!isFolderAtPath(path)) return static_cast<double>(entrySizeAtPath(path).value_or(0)) / kBytesPerMiB;

    uint64_t bytes = 0;
    const fnd::FileResult<void> walked = fnd::walkTree(path, [&](const fnd::TreeEntry& entry) {
        if (entry.relativePath.ends_with(kFinderFile)) return fnd::WalkStep::Continue;
        bytes += entry.info.size;
        // What lies inside the top-level caches is not the application's data; the folders themselves count.
        if (entry.depth == 0 && entry.info.isDirectory() && isSkippedFolderName(entry.relativePath)) {
            return fnd::WalkStep::SkipChildren;
        }
        return fnd::WalkStep::Continue;
    });
    if (!walked) {
        FND_LOG(fnd::format(kMeasureErrorFormat, path, walked.error().text, kUnlistable));
        return kUnlistableFolderSize;
    }
    return static_cast<double>(bytes) / kBytesPerMiB;
}

std::optional<std::string> readFileWithoutFollowingLinks(const std::string& path, std::string* error,
                                                         size_t maxBytes) {
    fnd::FileResult<std::string> bytes = fnd::readFile(path, maxBytes);
    if (!bytes) {
        if (error) *error = bytes.error().text;
        return std::nullopt;
    }
    return std::move(bytes).value();
}

fnd::Value readDevicePropertyList(const std::string& path) {
    std::string error;
    const std::optional<std::string> bytes = readFileWithoutFollowingLinks(path, &error);
    if (!bytes) {
        FND_LOG(fnd::format(kSkippedFileFormat, path, error));
        throw fnd::FormatError(error);
    }
    return fnd::readPropertyList(*bytes);
}

std::optional<fnd::Date> creationDateAtPath(const std::string& path) {
    const fnd::FileResult<fnd::FileInfo> info = fnd::fileInfo(path);
    if (!info) return std::nullopt;
    return fnd::Date::fromUnixTime(info.value().creationTime.value_or(info.value().modificationTime));
}

} // namespace tessaly
