#pragma once
// map::MapView: a map as a model. It shows a region of the earth (its centre and span in degrees, on a spherical
// Mercator projection), places one view per annotation at the annotation's point of its bounds, and keeps one
// annotation selected at most. Its delegate hears region changes and selections and makes the annotations' views;
// a drag pans the map and a tap beside the pins ends the selection. Everything is data for the display: pins are
// views, the callout a label. Main thread only.
#include "gui/View.h"
#include "map/Annotation.h"
#include "map/AnnotationView.h"
#include "map/MapGeometry.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace map {

class MapView;

class MapViewDelegate {
public:
    virtual ~MapViewDelegate() = default;
    virtual void mapViewRegionDidChangeAnimated(MapView& mapView, bool animated) { (void)mapView, (void)animated; }
    virtual void mapViewDidSelectAnnotationView(MapView& mapView, AnnotationView& view) { (void)mapView, (void)view; }
    virtual void mapViewDidDeselectAnnotationView(MapView& mapView, AnnotationView& view) {
        (void)mapView, (void)view;
    }
    // The view of an annotation; none gives the map's own view (a dot for the user's location, else a red pin).
    virtual std::shared_ptr<AnnotationView> mapViewViewForAnnotation(MapView& mapView,
                                                                     const std::shared_ptr<Annotation>& annotation) {
        (void)mapView, (void)annotation;
        return nullptr;
    }
};

class MapView : public gui::View {
public:
    static constexpr const char* kUserLocationReuseIdentifier = "userLocation";

    explicit MapView(const gui::Rect& frame = {});
    const char* kind() const override { return "MapView"; }

    void setDelegate(std::weak_ptr<MapViewDelegate> delegate) { delegate_ = std::move(delegate); }

    // The region, kept within what the map can show. A change tells the delegate, an animated one when it ends.
    Region region() const { return region_; }
    void setRegion(Region region, bool animated);
    Coordinate centerCoordinate() const { return region_.center; }
    void setCenterCoordinate(Coordinate center, bool animated);

    // The user's location, from the location source, as an annotation of the map while it is shown and known.
    bool showsUserLocation() const { return showsUserLocation_; }
    void setShowsUserLocation(bool shows);
    std::shared_ptr<UserLocation> userLocation() const { return userLocation_; }
    bool isUserLocationVisible() const;
    // Reads the location source again (the map shows where the device is now).
    void updateUserLocation();

    // The annotations shown, the user's location included while it shows.
    std::vector<std::shared_ptr<Annotation>> annotations() const;
    void addAnnotation(const std::shared_ptr<Annotation>& annotation);
    void addAnnotations(const std::vector<std::shared_ptr<Annotation>>& annotations);
    void removeAnnotation(const std::shared_ptr<Annotation>& annotation);
    void removeAnnotations(const std::vector<std::shared_ptr<Annotation>>& annotations);
    // The view of an annotation on the map, if it has one.
    std::shared_ptr<AnnotationView> viewForAnnotation(const std::shared_ptr<Annotation>& annotation) const;
    // A view of the identifier that no annotation uses now, made ready for reuse.
    std::shared_ptr<AnnotationView> dequeueReusableAnnotationViewWithIdentifier(const std::string& identifier);

    void selectAnnotation(const std::shared_ptr<Annotation>& annotation, bool animated);
    // Selects the annotation a view of the map shows (a tap on the view).
    void selectAnnotationView(const AnnotationView& view, bool animated);
    void deselectAnnotation(const std::shared_ptr<Annotation>& annotation, bool animated);
    std::shared_ptr<Annotation> selectedAnnotation() const { return selected_; }

    // Where a coordinate lies in the map's bounds, and the coordinate under a point.
    gui::Point convertCoordinateToPoint(Coordinate coordinate) const;
    Coordinate convertPointToCoordinate(gui::Point point) const;

    void layoutSubviews() override;
    void touchesBegan(const gui::Touch& touch) override;
    void touchesMoved(const gui::Touch& touch) override;
    void touchesEnded(const gui::Touch& touch) override;
    void touchesCancelled(const gui::Touch& touch) override;
    std::vector<std::string> inputActions() const override { return {"tap"}; }
    std::string summary() const override;
    void describeProperties(gui::Json& properties) const override;

private:
    struct Shown {
        std::shared_ptr<Annotation> annotation;
        std::shared_ptr<AnnotationView> view;
    };
    std::shared_ptr<MapViewDelegate> delegate() const { return delegate_.lock(); }
    void placeView(const Shown& shown) const;
    void regionChanged(bool animated);
    std::vector<Shown>::iterator find(const Annotation* annotation);

    std::weak_ptr<MapViewDelegate> delegate_;
    Region region_;
    bool showsUserLocation_ = false;
    std::shared_ptr<UserLocation> userLocation_;
    std::vector<Shown> shown_;
    std::multimap<std::string, std::shared_ptr<AnnotationView>> reusable_;
    std::shared_ptr<Annotation> selected_;
    std::optional<gui::Point> dragFrom_;
    bool dragged_ = false;
};

} // namespace map
