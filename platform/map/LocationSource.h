#pragma once
// map::LocationSource: where the device is, for the maps that show it. The simulated device has no receiver, so
// the place is unknown until someone (a test, the display) tells it. Safe from any thread.
#include "map/MapGeometry.h"

#include <optional>

namespace map {

class LocationSource {
public:
    static LocationSource& shared();
    std::optional<Coordinate> currentLocation() const;
    // None: the place is not known. An invalid coordinate is not taken.
    void setCurrentLocation(std::optional<Coordinate> location);

private:
    LocationSource() = default;
};

} // namespace map
