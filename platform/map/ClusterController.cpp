/*
 * Groups points by the grid cell of the projected world they fall in, and shows one annotation for
 * each group on a map view. A refresh derives the zoom level from the map's region and width,
 * clusters the whole list of points at that level, keeps the groups in or near the region and
 * swaps them for the ones shown before. shown_ records what this controller put on the map, so
 * that it takes away nothing else.
 */
#include "map/ClusterController.h"

#include "gui/Animation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>

namespace map {

namespace {

// Cells of the projected world per side at a zoom level.
double cellsPerSide(int zoomLevel) {
    // Each level doubles the cells on a side: if a tile is 4 cells wide, level 3 has 4 * 8 = 32.
    return std::ldexp(ClusterController::kTileSize / ClusterController::kCellSize, zoomLevel);
}

uint64_t cellIndex(double fraction, double cells) {
    // A fraction of exactly 1 would give an index past the end: with 4 cells, 0.3 gives 1 and 1.0
    // gives 4, clamped to 3. Clamping comes before the cast, as a negative double has no defined
    // value as an unsigned integer.
    const double index = std::floor(fraction * cells);
    return static_cast<uint64_t>(std::clamp(index, 0.0, cells - 1));
}

// Whether a group lies in the region's part of the world, widened by `margin` (a fraction of the world).
bool inSight(const Region& region, Coordinate at, double margin) {
    const WorldPoint center = worldPoint(region.center);
    const WorldPoint point = worldPoint(at);
    // Degrees over 360 give the region's share of the world, and half of that is the reach to each
    // side: 90 degrees give 0.125. From 0.5 on, the region goes all the way round and the test of
    // x is left out.
    const double halfWidth = region.span.longitudeDelta / 720 + margin;
    if (halfWidth < 0.5) {
        // Takes the shorter way round the world. For a centre at 0.95 and a point at 0.05, fmod
        // gives -0.4, adding 1 makes 0.6, and the distance is 0.1.
        double dx = std::fmod(point.x - center.x + 0.5, 1.0);
        if (dx < 0) dx += 1;
        if (std::abs(dx - 0.5) > halfWidth) return false;
    }
    const double top = worldPoint({region.center.latitude + region.span.latitudeDelta / 2, 0}).y - margin;
    const double bottom = worldPoint({region.center.latitude - region.span.latitudeDelta / 2, 0}).y + margin;
    return point.y >= top && point.y <= bottom;
}

} // namespace

ClusterController::ClusterController(std::shared_ptr<MapView> mapView) : mapView_(mapView) {}

ClusterController::~ClusterController() {
    if (auto view = mapView()) {
        view->removeAnnotations(std::vector<std::shared_ptr<Annotation>>(shown_.begin(), shown_.end()));
    }
}

int ClusterController::zoomLevel(const Region& region, double widthPoints) {
    const double span = region.span.longitudeDelta;
    // Written as a negation so that NaN is caught as well as zero and negative values.
    if (!(span > 0) || !(widthPoints > 0)) return 0;
    // A span of 90 degrees on a view 4 tiles wide gives 360 / 90 * 4 = 16, which is level 4. A
    // tiny span can push the quotient to infinity, which the next line turns into the highest
    // level before the cast.
    const double level = std::floor(std::log2(360 / span * widthPoints / kTileSize));
    if (!std::isfinite(level)) return level > 0 ? kMaximumZoomLevel : 0;
    return static_cast<int>(std::clamp(level, 0.0, static_cast<double>(kMaximumZoomLevel)));
}

std::vector<std::shared_ptr<ClusterAnnotation>> ClusterController::cluster(
    const std::vector<std::shared_ptr<ClusterAnnotation>>& points, int zoomLevel) {
    const double cells = cellsPerSide(std::clamp(zoomLevel, 0, kMaximumZoomLevel));
    // Row first, so that the groups come from north-west to south-east.
    std::map<std::pair<uint64_t, uint64_t>, ClusterAnnotation::Members> byCell;
    for (const auto& point : points) {
        if (!point || !point->coordinate().isValid()) continue;
        const WorldPoint at = worldPoint(point->coordinate());
        byCell[{cellIndex(at.y, cells), cellIndex(at.x, cells)}].push_back(point);
    }
    std::vector<std::shared_ptr<ClusterAnnotation>> groups;
    groups.reserve(byCell.size());
    // A cell exists only once a point has been put in it, so no group is empty. A lone point is
    // wrapped in a group of one too.
    for (auto& [cell, members] : byCell) groups.push_back(std::make_shared<ClusterAnnotation>(std::move(members)));
    return groups;
}

void ClusterController::setAnnotations(std::vector<std::shared_ptr<ClusterAnnotation>> points) {
    std::erase(points, nullptr);
    points_ = std::move(points);
    refresh(false);
}

void ClusterController::refresh(bool animated) {
    auto view = mapView();
    if (!view) return;
    const Region region = view->region();
    const int level = zoomLevel(region, view->bounds().width);
    // A group's centre can lie outside the region while a member is inside. Both are in the same
    // cell, so one cell of margin keeps such a group.
    const double margin = 1 / cellsPerSide(level);
    std::vector<std::shared_ptr<ClusterAnnotation>> groups;
    for (auto& group : cluster(points_, level))
        if (inSight(region, group->coordinate(), margin)) groups.push_back(std::move(group));

    // The delegate hears of the groups before the map gets them, so what it sets on a group is in
    // place by then.
    auto delegate = delegate_.lock();
    if (delegate)
        for (const auto& group : groups) delegate->clusterControllerWillDisplayAnnotation(*this, *group);

    // The old groups go before the new ones come, so that a view can be reused at once.
    view->removeAnnotations(std::vector<std::shared_ptr<Annotation>>(shown_.begin(), shown_.end()));
    shown_ = std::move(groups);
    view->addAnnotations(std::vector<std::shared_ptr<Annotation>>(shown_.begin(), shown_.end()));
    if (!animated) return;
    std::vector<std::shared_ptr<AnnotationView>> views;
    for (const auto& group : shown_)
        if (auto shown = view->viewForAnnotation(group)) views.push_back(std::move(shown));
    for (const auto& shown : views) shown->setAlpha(0);
    // The block holds its own copy of the list, so the views stay alive until the fade has run,
    // even if another refresh replaces shown_ meanwhile.
    gui::Animation::animate(gui::Animation::fadeDuration, 0, animationOptions_, [views] {
        for (const auto& shown : views) shown->setAlpha(1);
    });
}

} // namespace map
