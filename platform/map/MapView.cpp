/*
 * Turns a region into a window of the projected world and places each annotation's view by it. A
 * change of region stores the clamped region, lays the views out again and then tells the
 * delegate. The list of annotation and view pairs is the record of what is on the map; removed
 * views go to a pool by identifier, from which later annotations draw. Selection is a pointer to
 * one of the listed annotations, cleared before the delegate hears of its end. Drags rewrite the
 * region directly and report it once, when the touch ends or is cancelled.
 */
#include "map/MapView.h"

#include "gui/Animation.h"
#include "gui/Target.h"
#include "map/LocationSource.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace map {

namespace {

// Views kept for reuse, per identifier: enough for a screen of pins.
constexpr size_t kMaximumReusableViews = 64;
constexpr double kUserLocationSize = 14;
// A touch that moves less than this is a tap, not a drag.
constexpr double kDragThreshold = 4;

// The part of the projected world a region covers: its centre, width and top and bottom edges.
struct WorldWindow {
    double centerX = 0;
    double width = 1;
    double top = 0;
    double bottom = 1;
};

// The edges come from worldPoint, which cuts latitudes to the projected range. The whole world,
// centre 0 and span 180, has edges at 90 and -90 and so gives top 0 and bottom 1.
WorldWindow windowOf(const Region& region) {
    WorldWindow window;
    window.centerX = worldPoint(region.center).x;
    window.width = region.span.longitudeDelta / 360;
    window.top = worldPoint({region.center.latitude + region.span.latitudeDelta / 2, 0}).y;
    window.bottom = worldPoint({region.center.latitude - region.span.latitudeDelta / 2, 0}).y;
    // Near a pole both edges can be cut to the same latitude, as with centre 90 and span 5. The
    // tiny height keeps convertCoordinateToPoint from dividing by zero.
    if (window.bottom - window.top < 1e-12) window.bottom = window.top + 1e-12;
    return window;
}

double wrappedWorldOffset(double dx) {
    dx = std::fmod(dx + 0.5, 1.0);
    if (dx < 0) dx += 1;
    return dx - 0.5;
}

gui::Json coordinateJson(Coordinate at) { return {{"latitude", at.latitude}, {"longitude", at.longitude}}; }

class UserLocationView : public AnnotationView {
public:
    explicit UserLocationView(std::shared_ptr<Annotation> annotation)
        : AnnotationView(std::move(annotation), MapView::kUserLocationReuseIdentifier) {
        setFrame({0, 0, kUserLocationSize, kUserLocationSize});
        setCornerRadius(kUserLocationSize / 2);
        setBorderWidth(2);
        setBorderColor(gui::Color::whiteColor());
        setBackgroundColor(gui::Color::rgb255(0, 122, 255));
    }
    const char* kind() const override { return "UserLocationView"; }
};

} // namespace

MapView::MapView(const gui::Rect& frame) : gui::View(frame) {
    region_ = clampedRegion({{0, 0}, {180, 360}});
    setClipsToBounds(true);
    setBackgroundColor(gui::Color::rgb255(170, 211, 223));
}

// The views stand at their new places before this returns, animated or not; only the delegate's
// call waits for the animation to end. It is called even if the region is the same as before.
void MapView::setRegion(Region region, bool animated) {
    region_ = clampedRegion(region);
    setNeedsLayout();
    layoutIfNeeded();
    if (!animated) {
        regionChanged(false);
        return;
    }
    // The map may be gone when the animation ends, so the completion holds it weakly.
    auto weak = gui::weakFrom(this);
    gui::Animation::animate(gui::Animation::transitionDuration, [] {}, [weak](bool) {
        if (auto self = weak.lock()) self->regionChanged(true);
    });
}

void MapView::setCenterCoordinate(Coordinate center, bool animated) {
    setRegion({center, region_.span}, animated);
}

void MapView::regionChanged(bool animated) {
    if (auto d = delegate()) d->mapViewRegionDidChangeAnimated(*this, animated);
}

void MapView::setShowsUserLocation(bool shows) {
    showsUserLocation_ = shows;
    updateUserLocation();
}

// Brings the user's annotation in line with the switch and the source: it is removed when hidden
// or unknown, added when first known, and otherwise moved. Moving keeps the same object, so its
// view and any selection of it survive.
void MapView::updateUserLocation() {
    const auto location = showsUserLocation_ ? LocationSource::shared().currentLocation() : std::nullopt;
    if (!location) {
        if (userLocation_) removeAnnotation(userLocation_);
        userLocation_.reset();
        return;
    }
    if (!userLocation_) {
        // Set before the annotation is added, so a delegate asked for its view already finds it in
        // userLocation().
        userLocation_ = std::make_shared<UserLocation>(*location);
        addAnnotation(userLocation_);
        return;
    }
    userLocation_->setCoordinate(*location);
    setNeedsLayout();
    layoutIfNeeded();
}

bool MapView::isUserLocationVisible() const {
    if (!userLocation_) return false;
    return bounds().contains(convertCoordinateToPoint(userLocation_->coordinate()));
}

std::vector<std::shared_ptr<Annotation>> MapView::annotations() const {
    std::vector<std::shared_ptr<Annotation>> out;
    out.reserve(shown_.size());
    for (const auto& shown : shown_) out.push_back(shown.annotation);
    return out;
}

std::vector<MapView::Shown>::iterator MapView::find(const Annotation* annotation) {
    return std::find_if(shown_.begin(), shown_.end(),
                        [annotation](const Shown& shown) { return shown.annotation.get() == annotation; });
}

// Identity is the pointer, not the coordinate: the same object is added once, while two objects at
// one place get two views. The delegate's view comes first, then the map's own.
void MapView::addAnnotation(const std::shared_ptr<Annotation>& annotation) {
    if (!annotation || find(annotation.get()) != shown_.end()) return;
    std::shared_ptr<AnnotationView> view;
    if (auto d = delegate()) view = d->mapViewViewForAnnotation(*this, annotation);
    if (!view) {
        if (std::dynamic_pointer_cast<UserLocation>(annotation)) {
            view = std::make_shared<UserLocationView>(annotation);
        } else {
            view = dequeueReusableAnnotationViewWithIdentifier("pin");
            if (!view) view = std::make_shared<PinAnnotationView>(annotation, "pin");
            // A view from the pool was made for another annotation, so it must be given this one
            // before placeView and display.
            view->setAnnotation(annotation);
        }
    }
    addSubview(view);
    shown_.push_back({annotation, view});
    placeView(shown_.back());
}

void MapView::addAnnotations(const std::vector<std::shared_ptr<Annotation>>& annotations) {
    for (const auto& annotation : annotations) addAnnotation(annotation);
}

void MapView::removeAnnotation(const std::shared_ptr<Annotation>& given) {
    const std::shared_ptr<Annotation> annotation = given;
    if (!annotation) return;
    const auto at = find(annotation.get());
    if (at == shown_.end()) return;
    // The selection ends here without a deselect call to the delegate.
    if (selected_ == annotation) selected_.reset();
    // The pair is moved out before the erase, which would otherwise drop the list's hold on the
    // view while it is still needed below.
    Shown shown = std::move(*at);
    shown_.erase(at);
    shown.view->removeFromSuperview();
    shown.view->prepareForReuse();
    // The limit counts views of this identifier only; one beyond it is not kept by the pool.
    if (reusable_.count(shown.view->reuseIdentifier()) < kMaximumReusableViews)
        reusable_.emplace(shown.view->reuseIdentifier(), shown.view);
}

void MapView::removeAnnotations(const std::vector<std::shared_ptr<Annotation>>& annotations) {
    for (const auto& annotation : annotations) removeAnnotation(annotation);
}

std::shared_ptr<AnnotationView> MapView::viewForAnnotation(const std::shared_ptr<Annotation>& annotation) const {
    const auto at = std::find_if(shown_.begin(), shown_.end(),
                                 [&](const Shown& shown) { return shown.annotation == annotation; });
    return at == shown_.end() ? nullptr : at->view;
}

std::shared_ptr<AnnotationView> MapView::dequeueReusableAnnotationViewWithIdentifier(const std::string& identifier) {
    const auto at = reusable_.find(identifier);
    if (at == reusable_.end()) return nullptr;
    auto view = at->second;
    // Taken out of the pool, so that no second annotation can be given the same view.
    reusable_.erase(at);
    view->prepareForReuse();
    return view;
}

void MapView::selectAnnotation(const std::shared_ptr<Annotation>& annotation, bool animated) {
    if (!annotation || annotation == selected_) return;
    // The old selection ends first, so the delegate hears the deselection before the new
    // selection. This happens even when the new annotation turns out to have no view on the map,
    // and then nothing is selected.
    if (selected_) deselectAnnotation(selected_, animated);
    auto view = viewForAnnotation(annotation);
    if (!view) return;
    selected_ = annotation;
    view->setSelected(true);
    bringSubviewToFront(*view);
    // The delegate may move the map, which can take this view away: it is held until the call returns.
    if (auto d = delegate()) d->mapViewDidSelectAnnotationView(*this, *view);
}

void MapView::selectAnnotationView(const AnnotationView& view, bool animated) {
    const auto at = std::find_if(shown_.begin(), shown_.end(),
                                 [&](const Shown& shown) { return shown.view.get() == &view; });
    if (at != shown_.end()) selectAnnotation(at->annotation, animated);
}

void MapView::deselectAnnotation(const std::shared_ptr<Annotation>& given, bool animated) {
    (void)animated;
    // A copy: the caller may pass the selection itself, which is cleared below.
    const std::shared_ptr<Annotation> annotation = given;
    if (!annotation || annotation != selected_) return;
    // Cleared before the delegate is called, so it sees no selection and may select another
    // annotation from within the call.
    selected_.reset();
    if (auto view = viewForAnnotation(annotation)) {
        view->setSelected(false);
        if (auto d = delegate()) d->mapViewDidDeselectAnnotationView(*this, *view);
    }
}

// Scales the offset from the window's centre across and from its top edge down. With the whole
// world in a box of 256 by 256 at the origin, latitude 0 and longitude 90 lie at x 0.75 and y 0.5,
// which gives the point (192, 128).
gui::Point MapView::convertCoordinateToPoint(Coordinate coordinate) const {
    const WorldWindow window = windowOf(region_);
    const WorldPoint at = worldPoint(coordinate);
    const gui::Rect box = bounds();
    return {box.x + box.width / 2 + wrappedWorldOffset(at.x - window.centerX) / window.width * box.width,
            box.y + (at.y - window.top) / (window.bottom - window.top) * box.height};
}

Coordinate MapView::convertPointToCoordinate(gui::Point point) const {
    const WorldWindow window = windowOf(region_);
    const gui::Rect box = bounds();
    // A map without a size yet counts as one point wide or high, which avoids a division by zero.
    const double width = box.width > 0 ? box.width : 1;
    const double height = box.height > 0 ? box.height : 1;
    double x = window.centerX + (point.x - box.x - width / 2) / width * window.width;
    // Wraps across the antimeridian: with centre 170 and span 40, the right edge is at about
    // 1.028, becomes 0.028 and gives longitude -170.
    x -= std::floor(x);
    const double y = std::clamp(window.top + (point.y - box.y) / height * (window.bottom - window.top), 0.0, 1.0);
    return coordinateOfWorldPoint({x, y});
}

// Hiding goes by the coordinate's own point, not by the view's shifted centre, so a view is hidden
// once its place is off the map even if its picture would still reach in.
void MapView::placeView(const Shown& shown) const {
    const gui::Point at = convertCoordinateToPoint(shown.annotation->coordinate());
    const gui::Point offset = shown.view->centerOffset();
    shown.view->setCenter({at.x + offset.x, at.y + offset.y});
    // A view off the map is not shown, so that nobody taps a pin they cannot see.
    shown.view->setHidden(!bounds().insetBy(-1, -1).contains(at));
}

void MapView::layoutSubviews() {
    for (const auto& shown : shown_) placeView(shown);
}

void MapView::touchesBegan(const gui::Touch& touch) {
    dragFrom_ = touch.windowLocation;
    dragged_ = false;
}

void MapView::touchesMoved(const gui::Touch& touch) {
    if (!dragFrom_) return;
    const double dx = touch.windowLocation.x - dragFrom_->x;
    const double dy = touch.windowLocation.y - dragFrom_->y;
    // Until the threshold is passed dragFrom_ stays put, so small moves add up: two moves of 3
    // points the same way pan by 6 at the second. After that every move counts, however small.
    if (!dragged_ && std::hypot(dx, dy) < kDragThreshold) return;
    dragged_ = true;
    const gui::Rect box = bounds();
    // The place under the finger stays under it.
    const Coordinate center = convertPointToCoordinate({box.midX() - dx, box.midY() - dy});
    dragFrom_ = touch.windowLocation;
    // Set without setRegion, so that the delegate is not called at every move.
    region_ = clampedRegion({center, region_.span});
    setNeedsLayout();
    layoutIfNeeded();
}

void MapView::touchesEnded(const gui::Touch& touch) {
    (void)touch;
    // The touch state is reset before the delegate is called, so a call that comes back into the
    // map finds no drag under way.
    const bool dragged = dragged_;
    dragFrom_.reset();
    dragged_ = false;
    if (dragged) {
        regionChanged(false);
    } else if (selected_) {
        deselectAnnotation(selected_, true);
    }
}

void MapView::touchesCancelled(const gui::Touch& touch) {
    (void)touch;
    // A cancelled drag has already moved the region, so it is still reported; a cancelled tap
    // leaves the selection alone.
    if (dragged_) regionChanged(false);
    dragFrom_.reset();
    dragged_ = false;
}

std::string MapView::summary() const {
    size_t visible = 0;
    for (const auto& shown : shown_)
        if (!shown.view->isHidden()) ++visible;
    return "Map (" + std::to_string(visible) + (visible == 1 ? " pin)" : " pins)");
}

void MapView::describeProperties(gui::Json& properties) const {
    gui::View::describeProperties(properties);
    properties["region"] = {{"center", coordinateJson(region_.center)},
                            {"span", {{"latitudeDelta", region_.span.latitudeDelta},
                                      {"longitudeDelta", region_.span.longitudeDelta}}}};
    properties["showsUserLocation"] = showsUserLocation_;
    if (userLocation_) properties["userLocation"] = coordinateJson(userLocation_->coordinate());
    // Counts hidden views and the user's location too, while summary() counts only the views in
    // sight.
    properties["annotationCount"] = shown_.size();
    if (selected_) {
        if (auto title = selected_->title()) properties["selectedTitle"] = *title;
        properties["selectedCoordinate"] = coordinateJson(selected_->coordinate());
    }
}

} // namespace map
