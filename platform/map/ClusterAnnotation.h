#pragma once
// map::ClusterAnnotation: the clustering's annotation type. A point to cluster is one with no members; a group that
// the clustering shows holds its member points, stands at their centre and knows how far the farthest lies (its
// radius in metres). A group of more than one member is a cluster.
#include "map/Annotation.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace map {

class ClusterAnnotation : public Annotation {
public:
    using Members = std::vector<std::shared_ptr<ClusterAnnotation>>;

    ClusterAnnotation() = default;
    ClusterAnnotation(Coordinate coordinate, std::optional<std::string> title,
                      std::optional<std::string> subtitle = std::nullopt);
    // A group at the centre of its members.
    explicit ClusterAnnotation(Members members);

    Coordinate coordinate() const override { return coordinate_; }
    void setCoordinate(Coordinate coordinate) { coordinate_ = coordinate; }
    std::optional<std::string> title() const override { return title_; }
    void setTitle(std::optional<std::string> title) { title_ = std::move(title); }
    std::optional<std::string> subtitle() const override { return subtitle_; }
    void setSubtitle(std::optional<std::string> subtitle) { subtitle_ = std::move(subtitle); }

    // Metres from the centre to the farthest member; 0 for a point or a group of one.
    double radius() const { return radius_; }
    const Members& annotations() const { return members_; }
    bool isCluster() const { return members_.size() > 1; }

private:
    Coordinate coordinate_;
    std::optional<std::string> title_;
    std::optional<std::string> subtitle_;
    double radius_ = 0;
    Members members_;
};

} // namespace map
