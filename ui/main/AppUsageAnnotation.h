#pragma once
// AppUsageAnnotation: one place where a user of the program made a backup, a restore or a data share, as the
// usage map clusters and the cache files keep it. Archived as "AppUsageAnnotation" with "title", "subtitle",
// "latitude" and "longitude"; a reader takes it back only with all four.
#include "fnd/values/KeyedArchive.h"
#include "map/ClusterAnnotation.h"

#include <memory>
#include <optional>
#include <string>

namespace tessaly {

class AppUsageAnnotation : public map::ClusterAnnotation, public fnd::Archivable {
public:
    static constexpr const char* kClassName = "AppUsageAnnotation";
    static constexpr const char* kBackupKind = "BACKUP";
    static constexpr const char* kRestoreKind = "RESTORE";
    static constexpr const char* kShareKind = "SHARE_DATA";

    AppUsageAnnotation(map::Coordinate coordinate, std::optional<std::string> title,
                       std::optional<std::string> subtitle = std::nullopt);
    // A group of points, titled "%lu occurrences" with their number.
    explicit AppUsageAnnotation(Members members);
};

// Registers the class with the keyed archive (the composition root calls it with the program's other classes).
void registerAppUsageAnnotationClass();

} // namespace tessaly
