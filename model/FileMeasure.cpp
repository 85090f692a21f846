/*
 * Measures and reads entries on the device through the fnd file functions, turning their results
 * into optionals, numbers or exceptions. A folder's size comes from measureFolder(), which hands
 * one FolderMeasure by reference down the recursive measureBelow(); anything else counts with its
 * own size. Trouble below the top folder is logged and noted while the walk goes on, whereas a top
 * folder that cannot be listed shows only as `listed` staying false, which measuredSizeAtPath()
 * turns into the sentinel.
 */
#include "model/FileMeasure.h"


#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/values/FormatError.h"
#include "fnd/values/PropertyList.h"

#include <string_view>

namespace tessaly {

namespace {

constexpr char kMeasureErrorFormat[] = "Couldn't get size of <%@>. Error: %@. %@";
constexpr char kSkippedFileFormat[] = "Skipping <%@>: %@";
constexpr char kUnlistable[] = "The folder cannot be listed";
constexpr char kUnexaminable[] = "The entry cannot be examined";
constexpr std::string_view kSkippedFolders[] = {"Caches", "Cookies"};
constexpr std::string_view kFinderFile = ".DS_Store";
constexpr double kBytesPerMiB = 1048576.0;

// Compares whole names and their case, so "caches" or "Caches2" is walked like other folders.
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

namespace {

// The call that lists a folder adds each entry's own size before descending into it, so the size
// of the top folder itself is never counted. With a 1000-byte file and a "Caches" folder of size
// 96 at the top, `bytes` becomes 1096 whatever "Caches" holds.
void measureBelow(const std::string& folder, int depth, FolderMeasure& measure) {
    const fnd::FileResult<std::vector<fnd::FolderEntry>> entries = fnd::listFolderEntries(folder);
    if (!entries) {
        // Removed between its listing and its walk: nothing of it is left to measure or to back up.
        if (entries.error().failure == fnd::FileFailure::NotFound) return;
        // Neither logged nor put in `unreadable` here: measuredSizeAtPath() logs it when it finds
        // `listed` still false.
        if (depth == 0) return;
        FND_LOG(fnd::format(kMeasureErrorFormat, folder, entries.error().text, kUnlistable));
        measure.unreadable.push_back(folder);
        return;
    }
    if (depth == 0) measure.listed = true;
    for (const fnd::FolderEntry& entry : entries.value()) {
        if (entry.name == kFinderFile) continue;
        const std::string path = fnd::joinPath(folder, entry.name);
        const fnd::FileResult<fnd::FileInfo> info = fnd::fileInfo(path);
        if (!info) {
            if (info.error().failure == fnd::FileFailure::NotFound) continue;
            FND_LOG(fnd::format(kMeasureErrorFormat, path, info.error().text, kUnexaminable));
            measure.unreadable.push_back(path);
            continue;
        }
        measure.bytes += info.value().size;
        if (!info.value().isDirectory()) continue;
        // What lies inside the top-level caches is not the application's data; the folders themselves count.
        if (depth == 0 && isSkippedFolderName(entry.name)) continue;
        measureBelow(path, depth + 1, measure);
    }
}

} // namespace

FolderMeasure measureFolder(const std::string& path) {
    FolderMeasure measure;
    measureBelow(path, 0, measure);
    return measure;
}

double measuredSizeAtPath(const std::string& path) {
    // 1572864 bytes give 1.5; an entry that cannot be examined gives 0 without a log line.
    if (!isFolderAtPath(path)) return static_cast<double>(entrySizeAtPath(path).value_or(0)) / kBytesPerMiB;
    const FolderMeasure measure = measureFolder(path);
    // Tells an unlistable folder from an empty one, whose `bytes` is 0 as well; countedSize()
    // later keeps the negative sentinel out of totals.
    if (!measure.listed) {
        FND_LOG(fnd::format(kMeasureErrorFormat, path, kUnlistable, ""));
        return kUnlistableFolderSize;
    }
    return static_cast<double>(measure.bytes) / kBytesPerMiB;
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
    // An unreadable file and an unparsable one both reach the caller as fnd::FormatError, but only
    // the unreadable one is logged here.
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
