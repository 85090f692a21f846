#pragma once
// map::ClusterController: groups the points given to it into the annotations a map view shows. The world of the
// map's projection is cut into square cells of 64 points at the map's zoom level; the points of one cell make one
// group at their centre, so a point is in exactly one group and a group never reaches across two cells. Only the
// groups in sight (and one cell around) go on the map. The delegate configures each group before it is shown.
// Main thread only, like the map view.
#include "map/ClusterAnnotation.h"
#include "map/MapView.h"

#include <memory>
#include <vector>

namespace map {

class ClusterController;

class ClusterControllerDelegate {
public:
    virtual ~ClusterControllerDelegate() = default;
    virtual void clusterControllerWillDisplayAnnotation(ClusterController& controller, ClusterAnnotation& group) {
        (void)controller, (void)group;
    }
};

class ClusterController {
public:
    static constexpr double kCellSize = 64;
    static constexpr double kTileSize = 256;
    static constexpr int kMaximumZoomLevel = 20;

    explicit ClusterController(std::shared_ptr<MapView> mapView);
    ~ClusterController();
    ClusterController(const ClusterController&) = delete;
    ClusterController& operator=(const ClusterController&) = delete;

    std::shared_ptr<MapView> mapView() const { return mapView_.lock(); }
    void setDelegate(std::weak_ptr<ClusterControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    // The gui animation options of a re-clustering that animates.
    unsigned animationOptions() const { return animationOptions_; }
    void setAnimationOptions(unsigned options) { animationOptions_ = options; }

    // The points to cluster (null entries are left out); they are grouped and shown at once.
    void setAnnotations(std::vector<std::shared_ptr<ClusterAnnotation>> points);
    const std::vector<std::shared_ptr<ClusterAnnotation>>& allAnnotations() const { return points_; }
    // Groups the points again for the map's present region; an animated pass fades the new groups in.
    void refresh(bool animated);
    // The groups on the map now.
    const std::vector<std::shared_ptr<ClusterAnnotation>>& shownGroups() const { return shown_; }

    // The zoom level of a region shown `widthPoints` wide: 0 shows the whole world on one 256-point tile, and each
    // level doubles the scale. Cut to a whole level, from 0 to the maximum.
    static int zoomLevel(const Region& region, double widthPoints);
    // The groups of the points at a zoom level, cell by cell from north-west to south-east; the members of a group
    // keep the order of the points.
    static std::vector<std::shared_ptr<ClusterAnnotation>> cluster(
        const std::vector<std::shared_ptr<ClusterAnnotation>>& points, int zoomLevel);

private:
    std::weak_ptr<MapView> mapView_;
    std::weak_ptr<ClusterControllerDelegate> delegate_;
    unsigned animationOptions_ = 0;
    std::vector<std::shared_ptr<ClusterAnnotation>> points_;
    std::vector<std::shared_ptr<ClusterAnnotation>> shown_;
};

} // namespace map
