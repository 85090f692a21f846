#include "map/ClusterAnnotation.h"

#include <algorithm>

namespace map {

ClusterAnnotation::ClusterAnnotation(Coordinate coordinate, std::optional<std::string> title,
                                     std::optional<std::string> subtitle)
    : coordinate_(coordinate), title_(std::move(title)), subtitle_(std::move(subtitle)) {}

ClusterAnnotation::ClusterAnnotation(Members members) : members_(std::move(members)) {
    std::erase(members_, nullptr);
    if (members_.empty()) return;
    // The centre is taken on the projected world, where the members of one group never lie across the
    // antimeridian from each other (the groups are cells of that world).
    double x = 0, y = 0;
    for (const auto& member : members_) {
        const WorldPoint point = worldPoint(member->coordinate());
        x += point.x;
        y += point.y;
    }
    const double count = static_cast<double>(members_.size());
    const Coordinate first = members_.front()->coordinate();
    const bool onePlace = std::all_of(members_.begin(), members_.end(),
                                      [&](const auto& member) { return member->coordinate() == first; });
    // Points at one place stand exactly there: a group of them reaches nowhere, whatever the projection rounds.
    coordinate_ = onePlace ? first : coordinateOfWorldPoint({x / count, y / count});
    if (onePlace) return;
    for (const auto& member : members_)
        radius_ = std::max(radius_, distanceInMetres(coordinate_, member->coordinate()));
}

} // namespace map
