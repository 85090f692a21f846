/*
 * Converts between degrees, the unit square of the projection and metres, and brings regions into
 * range. Longitudes go through wrappedLongitude, so both projection directions and the region
 * functions agree at the antimeridian. The functions hold no state.
 */
#include "map/MapGeometry.h"

#include <algorithm>
#include <numbers>

namespace map {

namespace {

constexpr double kEarthRadiusMetres = 6371008.8;
// About one metre of latitude: the closest a map zooms in.
constexpr double kMinimumDelta = 1e-5;

double radians(double degrees) { return degrees * std::numbers::pi / 180; }
double degrees(double radians) { return radians * 180 / std::numbers::pi; }

} // namespace

// The result is at least -180 and below 180: 190 gives -170, -190 gives 170, and 180 itself
// becomes -180.
double wrappedLongitude(double longitude) {
    if (!std::isfinite(longitude)) return 0;
    double wrapped = std::fmod(longitude + 180, 360);
    if (wrapped < 0) wrapped += 360;
    return wrapped - 180;
}

WorldPoint worldPoint(Coordinate coordinate) {
    const double latitude = std::clamp(coordinate.latitude, -kMaximumProjectedLatitude, kMaximumProjectedLatitude);
    const double x = (wrappedLongitude(coordinate.longitude) + 180) / 360;
    const double y = 0.5 - std::log(std::tan(std::numbers::pi / 4 + radians(latitude) / 2)) / (2 * std::numbers::pi);
    // Keeps x below 1, since 1 would be the same meridian as 0, and takes rounding errors off y at
    // the edges.
    return {std::clamp(x, 0.0, std::nextafter(1.0, 0.0)), std::clamp(y, 0.0, 1.0)};
}

Coordinate coordinateOfWorldPoint(WorldPoint point) {
    const double latitude = degrees(2 * std::atan(std::exp((0.5 - point.y) * 2 * std::numbers::pi)) - std::numbers::pi / 2);
    return {latitude, wrappedLongitude(point.x * 360 - 180)};
}

double distanceInMetres(Coordinate from, Coordinate to) {
    const double dLatitude = radians(to.latitude - from.latitude);
    const double dLongitude = radians(to.longitude - from.longitude);
    const double a = std::sin(dLatitude / 2) * std::sin(dLatitude / 2) +
                     std::cos(radians(from.latitude)) * std::cos(radians(to.latitude)) * std::sin(dLongitude / 2) *
                         std::sin(dLongitude / 2);
    // Rounding can lift a just above 1 for opposite points; the max keeps the root real.
    return 2 * kEarthRadiusMetres * std::atan2(std::sqrt(a), std::sqrt(std::max(0.0, 1 - a)));
}

Region regionWithDistances(Coordinate center, double northSouthMetres, double eastWestMetres) {
    // A degree of longitude shrinks with the cosine: at latitude 60 it is 0.5, so 111319 metres
    // span about 2 degrees. The floor avoids a division by zero at the poles, and clampedRegion
    // cuts the huge span to 360.
    const double cosine = std::max(std::cos(radians(center.latitude)), 1e-6);
    return clampedRegion({center,
                          {northSouthMetres / kMetresPerDegreeOfLatitude,
                           eastWestMetres / (kMetresPerDegreeOfLatitude * cosine)}});
}

Region clampedRegion(Region region) {
    Region out = region;
    out.center.latitude = std::isfinite(region.center.latitude) ? std::clamp(region.center.latitude, -90.0, 90.0) : 0;
    out.center.longitude = wrappedLongitude(region.center.longitude);
    // A span that is not finite becomes the widest allowed; zero or a negative one becomes the
    // smallest.
    const auto delta = [](double value, double most) {
        return std::isfinite(value) ? std::clamp(value, kMinimumDelta, most) : most;
    };
    out.span.latitudeDelta = delta(region.span.latitudeDelta, 180);
    out.span.longitudeDelta = delta(region.span.longitudeDelta, 360);
    return out;
}

} // namespace map
