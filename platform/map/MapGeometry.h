#pragma once
// Places on the earth and parts of the map: coordinates, spans and regions in degrees, the square world of the
// map's projection (spherical Mercator, x and y from 0 to 1), and distances in metres.
#include <cmath>

namespace map {

struct Coordinate {
    double latitude = 0;
    double longitude = 0;
    // Latitude from -90 to 90 and longitude from -180 to 180 (a NaN is neither).
    bool isValid() const {
        return latitude >= -90 && latitude <= 90 && longitude >= -180 && longitude <= 180;
    }
    friend bool operator==(const Coordinate&, const Coordinate&) = default;
};

struct Span {
    double latitudeDelta = 0;
    double longitudeDelta = 0;
    friend bool operator==(const Span&, const Span&) = default;
};

struct Region {
    Coordinate center;
    Span span;
    friend bool operator==(const Region&, const Region&) = default;
};

// A point of the projected world: x grows east from the antimeridian, y grows south from the top edge.
struct WorldPoint {
    double x = 0;
    double y = 0;
};

// The projection stops short of the poles, where it would never end.
inline constexpr double kMaximumProjectedLatitude = 85.0511287798066;
inline constexpr double kMetresPerDegreeOfLatitude = 111319.49079327357;

WorldPoint worldPoint(Coordinate coordinate);
Coordinate coordinateOfWorldPoint(WorldPoint point);
// The great-circle distance.
double distanceInMetres(Coordinate from, Coordinate to);
// A region centred on `center` that reaches the given distances from north to south and from east to west.
Region regionWithDistances(Coordinate center, double northSouthMetres, double eastWestMetres);
// The same region kept within what a map can show: the centre valid, the spans above zero and within the world.
Region clampedRegion(Region region);
// A longitude brought back into -180 ... 180.
double wrappedLongitude(double longitude);

} // namespace map
