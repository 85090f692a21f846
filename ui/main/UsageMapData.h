#pragma once
// UsageMapData: the points of the usage map. They come as text from the maker's usage endpoint (its host the
// setting "UsageMapServer"), one point a line, and are kept for 15 minutes in three keyed archives of the
// program's temporary folder, one per kind. A failed download is not kept; a cache with a file missing or not
// readable as a list of points counts as stale. Blocking: run it on a background queue.
#include "ui/main/AppUsageAnnotation.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

inline constexpr char kUsageMapServerKey[] = "UsageMapServer";
inline constexpr char kDefaultUsageMapServer[] = "www.ondrevo.com";
inline constexpr char kUsageMapPath[] = "/maps/tessaly/tessaly_data.php";

using AppUsageAnnotations = std::vector<std::shared_ptr<AppUsageAnnotation>>;

struct UsageMapPoints {
    AppUsageAnnotations backups;
    AppUsageAnnotations restores;
    AppUsageAnnotations shares;
    friend bool operator==(const UsageMapPoints&, const UsageMapPoints&) = default;
};

class UsageMapData {
public:
    static constexpr const char* kBackupCacheFile = "backup_mapdata.bin";
    static constexpr const char* kRestoreCacheFile = "restore_mapdata.bin";
    static constexpr const char* kShareCacheFile = "share_mapdata.bin";
    // Seconds a cache is used after it was made.
    static constexpr double kCacheLifetime = 900;

    // The endpoint's text, or none when it cannot be had (no answer, an error status, an untrusted server).
    static std::optional<std::string> downloadAnnotationData();
    // The points of the endpoint's text, each line a point of its kind; malformed lines are skipped.
    static UsageMapPoints parseAnnotationData(std::string_view text);

    // Whether the cache in `folder` is young enough to use (judged by the backups' file).
    static bool isCacheFresh(const std::string& folder);
    // The three lists of the cache; none when it is stale, a file is missing or one does not decode.
    static std::optional<UsageMapPoints> readCache(const std::string& folder);
    // Writes the three files, each whole or not at all; false when one could not be written.
    static bool writeCache(const std::string& folder, const UsageMapPoints& points);

    // The points from a fresh cache, else from the endpoint (kept in the cache when the download worked).
    static UsageMapPoints loadAnnotations(const std::string& folder);
};

} // namespace tessaly
