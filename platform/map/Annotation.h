#pragma once
// map::Annotation: something shown at a place of the map, with a title and a subtitle for its callout; and
// map::UserLocation, the annotation of where the device is.
#include "map/MapGeometry.h"

#include <optional>
#include <string>

namespace map {

class Annotation {
public:
    virtual ~Annotation() = default;
    virtual Coordinate coordinate() const = 0;
    virtual std::optional<std::string> title() const { return std::nullopt; }
    virtual std::optional<std::string> subtitle() const { return std::nullopt; }
};

class UserLocation : public Annotation {
public:
    static constexpr const char* kTitle = "Current Location";
    explicit UserLocation(Coordinate coordinate) : coordinate_(coordinate) {}
    Coordinate coordinate() const override { return coordinate_; }
    void setCoordinate(Coordinate coordinate) { coordinate_ = coordinate; }
    std::optional<std::string> title() const override { return kTitle; }

private:
    Coordinate coordinate_;
};

} // namespace map
