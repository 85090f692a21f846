/*
 * Keeps one location for the whole process behind a mutex; readers get a copy, so a later write
 * cannot change it under them.
 */
#include "map/LocationSource.h"

#include <mutex>

namespace map {

namespace {

std::mutex& lock() {
    static std::mutex mutex;
    return mutex;
}

std::optional<Coordinate>& stored() {
    static std::optional<Coordinate> location;
    return location;
}

} // namespace

LocationSource& LocationSource::shared() {
    static LocationSource source;
    return source;
}

std::optional<Coordinate> LocationSource::currentLocation() const {
    std::lock_guard guard(lock());
    return stored();
}

void LocationSource::setCurrentLocation(std::optional<Coordinate> location) {
    std::lock_guard guard(lock());
    // An invalid coordinate clears the stored place instead of leaving the old one.
    stored() = location && location->isValid() ? location : std::nullopt;
}

} // namespace map
