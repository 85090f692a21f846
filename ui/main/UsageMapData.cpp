/*
 * Supplies the points of the usage map, sorted into backups, restores and shares, from three
 * archive files in a given folder or else from the network. loadAnnotations is the way through: it
 * takes the cache while that is fresh and complete, and otherwise downloads a text, turns its
 * lines into points and writes the cache anew. Nothing is kept in memory between calls, so those
 * files are the only shared state. Cache files that cannot be read or written are logged and lead
 * to a new download or a later one, not to an error for the caller.
 */
#include "ui/main/UsageMapData.h"

#include "core/MakerEndpoints.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/threads/Clock.h"
#include "net/HttpClient.h"
#include "net/NetworkActivity.h"

#include <array>
#include <charconv>
#include <cmath>
#include <utility>

namespace tessaly {

namespace {

constexpr char kNoAttributesFormat[] = "Could get attributes of <%@>! Error: %@";
constexpr char kDownloadFailedFormat[] = "Could not download the usage map data: %@";
constexpr char kUnreadableCacheFormat[] = "The usage map cache <%@> is not usable: %@";
constexpr char kUnwritableCacheFormat[] = "Could not write the usage map cache <%@>: %@";
// Seconds from 1970 to 2001, between the file system's dates and the clock's.
constexpr double kSecondsFrom1970To2001 = 978307200;
constexpr uint64_t kMaximumAnswerBytes = uint64_t{8} << 20;
constexpr size_t kMaximumCacheBytes = size_t{32} << 20;
constexpr size_t kShortestPointText = 11;

// The files of the cache with their lists, the backups' first: its date stands for the cache's.
std::array<std::pair<const char*, AppUsageAnnotations UsageMapPoints::*>, 3> cacheFiles() {
    // Reading and writing walk this same table of member pointers, so a file cannot be paired with
    // one list when written and another when read.
    return {{{UsageMapData::kBackupCacheFile, &UsageMapPoints::backups},
             {UsageMapData::kRestoreCacheFile, &UsageMapPoints::restores},
             {UsageMapData::kShareCacheFile, &UsageMapPoints::shares}}};
}

// A text without the separator comes back whole: with ':' both "a:50.25" and "50.25" give "50.25".
std::string_view afterLast(std::string_view text, char separator) {
    const size_t at = text.rfind(separator);
    return at == std::string_view::npos ? text : text.substr(at + 1);
}

// A number as the platform's text-to-float reading takes it: leading blanks skipped, as much of a number as the
// text starts with, 0 when it starts with none.
float leadingFloat(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                             text.front() == '\r'))
        text.remove_prefix(1);
    // std::from_chars accepts neither leading blanks nor a plus sign, so both are taken off first.
    // " +12.5}" gives 12.5, as reading stops at the brace. A number too large for a float gives 0.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    float value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    return error == std::errc() ? value : 0.0f;
}

// Takes a point from one line, or null when the line holds none. From
// p={"k":"x","a":50.25,"b":14.5}; the part after the last '=' loses its first character and its
// last two, the commas split the rest into three fields, and what follows the last colon of each
// gives the kind x and the coordinate 50.25, 14.5. Fields after the third are ignored.
std::shared_ptr<AppUsageAnnotation> pointOfLine(std::string_view line) {
    std::string_view text = afterLast(line, '=');
    if (text.size() < kShortestPointText) return nullptr;
    text = text.substr(1, text.size() - 3);
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
        const size_t comma = text.find(',', start);
        fields.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (fields.size() < 3) return nullptr;
    std::string kind;
    for (const char c : afterLast(fields[0], ':'))
        if (c != '"') kind += c;
    const map::Coordinate at{leadingFloat(afterLast(fields[1], ':')), leadingFloat(afterLast(fields[2], ':'))};
    if (!at.isValid()) return nullptr;
    return std::make_shared<AppUsageAnnotation>(at, std::move(kind));
}

std::optional<AppUsageAnnotations> readCacheFile(const std::string& path) {
    auto bytes = fnd::readFile(path, kMaximumCacheBytes);
    if (!bytes) {
        FND_LOG(fnd::format(kUnreadableCacheFormat, path, bytes.error().text));
        return std::nullopt;
    }
    try {
        // Room for every point a whole download can hold, and no deeper than a list of points goes.
        fnd::ArchiveLimits limits;
        limits.maxBytes = kMaximumCacheBytes;
        // 2,097,152 objects, against an answer of at most 8,388,608 bytes in which a point takes
        // no fewer than 11 characters.
        limits.maxObjects = size_t{1} << 21;
        limits.maxDepth = 8;
        const fnd::ArchiveObject root =
            fnd::KeyedUnarchiver::unarchiveObjectWithData(bytes.value(), {AppUsageAnnotation::kClassName}, limits);
        if (!root.isArray()) throw fnd::FormatError("the archive holds no list");
        AppUsageAnnotations points;
        points.reserve(root.elements().size());
        for (const fnd::ArchiveObject& element : root.elements()) {
            auto point = element.as<AppUsageAnnotation>();
            // One element of another kind spoils the whole list; it is not skipped, since a
            // damaged cache can simply be downloaded again.
            if (!point) throw fnd::FormatError("the list holds something other than points");
            points.push_back(std::move(point));
        }
        return points;
    } catch (const fnd::FormatError& error) {
        FND_LOG(fnd::format(kUnreadableCacheFormat, path, error.what()));
        return std::nullopt;
    }
}

} // namespace

std::optional<std::string> UsageMapData::downloadAnnotationData() {
    const auto url = makerEndpointURL(kUsageMapServerKey, kDefaultUsageMapServer, kUsageMapPath);
    if (!url) return std::nullopt;
    net::HttpRequest request;
    request.url = *url;
    request.maximumBodyBytes = kMaximumAnswerBytes;
    net::HttpResponse response;
    {
        // Lives only in this block, so the activity ends with the exchange and does not last
        // through the handling of the answer.
        const net::NetworkActivity activity;
        response = net::HttpClient::perform(request);
    }
    if (!response.succeeded()) {
        // A server that answered is logged by its HTTP status, a request that got no answer by its
        // error text.
        FND_LOG(fnd::format(kDownloadFailedFormat, response.answered() ? fnd::format("HTTP %ld", response.status)
                                                                       : response.error));
        return std::nullopt;
    }
    return std::move(response.body);
}

UsageMapPoints UsageMapData::parseAnnotationData(std::string_view text) {
    UsageMapPoints points;
    // The start may equal the size: after a final line break one empty line is left, which yields
    // no point and ends the loop.
    for (size_t start = 0; start <= text.size();) {
        const size_t end = text.find('\n', start);
        const std::string_view line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (auto point = pointOfLine(line)) {
            const std::string kind = point->title().value_or("");
            // A point whose kind is none of these three goes into no list and is dropped.
            if (kind == AppUsageAnnotation::kBackupKind) points.backups.push_back(std::move(point));
            else if (kind == AppUsageAnnotation::kRestoreKind) points.restores.push_back(std::move(point));
            else if (kind == AppUsageAnnotation::kShareKind) points.shares.push_back(std::move(point));
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return points;
}

bool UsageMapData::isCacheFresh(const std::string& folder) {
    const std::string path = fnd::joinPath(folder, cacheFiles()[0].first);
    auto info = fnd::fileInfo(path);
    if (!info) {
        FND_LOG(fnd::format(kNoAttributesFormat, path, info.error().text));
        return false;
    }
    if (!info.value().isRegularFile()) return false;
    // The files are written whole and never changed, so where the file system keeps no birth date the last
    // change is the same moment.
    const double created = info.value().creationTime.value_or(info.value().modificationTime);
    // Written as a negation so that a date that is not a number is refused along with zero and
    // negative ones.
    if (!(created > 0)) return false;
    // File dates count from 1970 and the clock from 2001, so a clock reading of 0 corresponds to
    // the file date 978,307,200.
    const double now = fnd::Clock::shared().wallTime() + kSecondsFrom1970To2001;
    // The distance counts in both directions: a file dated ten seconds ahead is as fresh as one
    // ten seconds old, and one dated far ahead is stale instead of staying fresh until the clock
    // reaches it.
    return std::trunc(std::abs(now - created)) < kCacheLifetime;
}

std::optional<UsageMapPoints> UsageMapData::readCache(const std::string& folder) {
    if (!isCacheFresh(folder)) return std::nullopt;
    UsageMapPoints points;
    for (const auto& [name, list] : cacheFiles()) {
        auto read = readCacheFile(fnd::joinPath(folder, name));
        // One unusable list discards those already read, so the map does not show one kind of
        // point without the others.
        if (!read) return std::nullopt;
        points.*list = std::move(*read);
    }
    return points;
}

bool UsageMapData::writeCache(const std::string& folder, const UsageMapPoints& points) {
    bool written = true;
    for (const auto& [name, list] : cacheFiles()) {
        const std::string path = fnd::joinPath(folder, name);
        std::string bytes;
        try {
            bytes = fnd::KeyedArchiver::archivedDataWithRootObject(fnd::ArchiveObject::arrayOf(points.*list));
        } catch (const fnd::FormatError& error) {
            FND_LOG(fnd::format(kUnwritableCacheFormat, path, error.what()));
            written = false;
            // The remaining files are still tried; the result is true only if all of them were
            // written.
            continue;
        }
        // A new file renamed into place: a reader sees the old cache or the new, and nobody's file is written
        // through a name planted in the folder.
        if (auto done = fnd::writeFileAtomically(path, bytes); !done) {
            FND_LOG(fnd::format(kUnwritableCacheFormat, path, done.error().text));
            written = false;
        }
    }
    return written;
}

UsageMapPoints UsageMapData::loadAnnotations(const std::string& folder) {
    if (auto cached = readCache(folder)) return std::move(*cached);
    const auto text = downloadAnnotationData();
    // After a failed download nothing is written, so the next call tries the network again. A
    // failed write below does not matter to the caller, who gets the parsed points either way.
    if (!text) return {};
    UsageMapPoints points = parseAnnotationData(*text);
    writeCache(folder, points);
    return points;
}

} // namespace tessaly
