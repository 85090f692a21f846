/*
 * Builds usage points, single or grouped, and teaches the keyed archive to write and read them.
 * The encoder and decoder registered here share one set of keys, and the decoder throws a
 * FormatError instead of returning a partly filled point.
 */
#include "ui/main/AppUsageAnnotation.h"

#include "fnd/text/Format.h"

#include <array>
#include <cstdint>

namespace tessaly {

namespace {

constexpr char kOccurrencesFormat[] = "%lu occurrences";
// These keys are part of the cache file format: if one is renamed, the decoder refuses files
// written under the old name.
constexpr char kTitleKey[] = "title";
constexpr char kSubtitleKey[] = "subtitle";
constexpr char kLatitudeKey[] = "latitude";
constexpr char kLongitudeKey[] = "longitude";
// The clustering package's annotation type, above the program's in the archive's class chain.
constexpr char kClusterAnnotationClassName[] = "ClusterAnnotation";

} // namespace

AppUsageAnnotation::AppUsageAnnotation(map::Coordinate coordinate, std::optional<std::string> title,
                                       std::optional<std::string> subtitle)
    : map::ClusterAnnotation(coordinate, std::move(title), std::move(subtitle)) {}

AppUsageAnnotation::AppUsageAnnotation(Members members) : map::ClusterAnnotation(std::move(members)) {
    // The members have already been moved into the base class, so the count comes from
    // annotations(): three points give "3 occurrences". The cast gives the format an integer of
    // fixed width.
    setTitle(fnd::format(kOccurrencesFormat, static_cast<uint64_t>(annotations().size())));
}

void registerAppUsageAnnotationClass() {
    // The class name and its chain of parents identify the type in the archive, so both must stay
    // as existing files have them.
    fnd::ArchiveRegistry::shared().registerClass<AppUsageAnnotation>(
        AppUsageAnnotation::kClassName, {kClusterAnnotationClassName, "NSObject"},
        [](const AppUsageAnnotation& point, fnd::KeyedEncoder& coder) {
            coder.encodeString(point.title(), kTitleKey);
            coder.encodeString(point.subtitle(), kSubtitleKey);
            coder.encodeDouble(point.coordinate().latitude, kLatitudeKey);
            coder.encodeDouble(point.coordinate().longitude, kLongitudeKey);
        },
        [](fnd::KeyedDecoder& coder) {
            // A cache file is outside input: a point without all its keys, or at no place on earth, is refused.
            for (const char* key : std::array{kTitleKey, kSubtitleKey, kLatitudeKey, kLongitudeKey}) {
                // Presence is checked before any decoding, so the error names the first missing
                // key.
                if (!coder.containsValueForKey(key))
                    throw fnd::FormatError(std::string(AppUsageAnnotation::kClassName) + " lacks " + key);
            }
            const map::Coordinate at{coder.decodeDoubleForKey(kLatitudeKey), coder.decodeDoubleForKey(kLongitudeKey)};
            // Having both numbers is not enough; the pair must also form a valid coordinate before
            // a point is made.
            if (!at.isValid()) throw fnd::FormatError(std::string(AppUsageAnnotation::kClassName) + " has no valid place");
            return std::make_shared<AppUsageAnnotation>(at, coder.decodeStringForKey(kTitleKey),
                                                        coder.decodeStringForKey(kSubtitleKey));
        });
}

} // namespace tessaly
