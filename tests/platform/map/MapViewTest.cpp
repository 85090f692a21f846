// The map view with the clustering on it, as a user sees it: the groups in sight as pins at their places, a tap
// on a pin opening its callout, a tap beside the pins closing it, and the delegate hearing each step.
#include "map/ClusterController.h"
#include "map/LocationSource.h"
#include "map/MapView.h"

#include "gui/Driver.h"
#include "gui/Label.h"
#include "gui/ViewController.h"
#include "gui/Window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace map {
namespace {

// One object listens to both the map and the clustering. The titles it gives to groups are the
// ones that later appear on pins, in callouts and in its own log, so the log reads "select 1 here"
// and not "select Berlin".
class RecordingDelegate : public MapViewDelegate, public ClusterControllerDelegate {
public:
    void mapViewRegionDidChangeAnimated(MapView&, bool animated) override {
        log.push_back(animated ? "region animated" : "region");
    }
    void mapViewDidSelectAnnotationView(MapView&, AnnotationView& view) override {
        log.push_back("select " + view.annotation()->title().value_or(""));
    }
    void mapViewDidDeselectAnnotationView(MapView&, AnnotationView& view) override {
        log.push_back("deselect " + view.annotation()->title().value_or(""));
    }
    // Sets the texts from the group's members, so the tests can read the size of a group from its
    // pin. front() needs at least one member, which a group has by the way it is formed.
    void clusterControllerWillDisplayAnnotation(ClusterController&, ClusterAnnotation& group) override {
        group.setTitle(std::to_string(group.annotations().size()) + " here");
        group.setSubtitle("near " + group.annotations().front()->title().value_or(""));
    }
    // Entries stand in the order of the calls. A test that compares the whole log clears it first
    // if its own preparation has caused entries.
    std::vector<std::string> log;
};

class MapViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        gui::resetForTesting();
        // The location source is shared by the whole process, so a location left by another test
        // would otherwise carry over into this one.
        LocationSource::shared().setCurrentLocation(std::nullopt);
        window_ = gui::Window::create();
        // The width of 320 puts the middle of the map at x = 160, which the position checks rely
        // on. The top edge at 40 makes map coordinates differ from those of the view around it.
        mapView_ = std::make_shared<MapView>(gui::Rect{0, 40, 320, 400});
        screen_ = std::make_shared<gui::ViewController>();
        screen_->view()->addSubview(mapView_);
        window_->setRootViewController(screen_);
        window_->makeKeyAndVisible();
        delegate_ = std::make_shared<RecordingDelegate>();
        mapView_->setDelegate(delegate_);
        controller_ = std::make_unique<ClusterController>(mapView_);
        controller_->setDelegate(delegate_);
        driver_.runUntilIdle();
    }
    void TearDown() override {
        // The controller goes while the map view and the gui state are still in place. Left to the
        // fixture's destructor, it would go only after the reset below.
        controller_.reset();
        gui::resetForTesting();
    }
    // Follows the order of the map's annotations and passes over those that have no view or a
    // hidden one, so an index into the result counts visible pins only.
    std::vector<std::shared_ptr<AnnotationView>> visiblePins() const {
        std::vector<std::shared_ptr<AnnotationView>> pins;
        for (const auto& annotation : mapView_->annotations()) {
            auto view = mapView_->viewForAnnotation(annotation);
            if (view && !view->isHidden()) pins.push_back(view);
        }
        return pins;
    }

    std::shared_ptr<gui::Window> window_;
    std::shared_ptr<gui::ViewController> screen_;
    std::shared_ptr<MapView> mapView_;
    std::shared_ptr<RecordingDelegate> delegate_;
    std::unique_ptr<ClusterController> controller_;
    gui::Driver driver_;
};

TEST_F(MapViewTest, OnlyTheGroupsInSightArePinnedWhereTheirPlacesAre) {
    // Europe at zoom level 4: the French towns make one group, Berlin its own; America is out of sight.
    mapView_->setRegion({{49, 8}, {20, 20}}, false);
    // The region is set beforehand because it decides both the zoom level and what is in sight. It
    // spans longitudes -2 to 18, which takes in Paris, Lyon and Berlin but not New York at -74.
    controller_->setAnnotations({std::make_shared<ClusterAnnotation>(Coordinate{48.85, 2.35}, "Paris"),
                                 std::make_shared<ClusterAnnotation>(Coordinate{45.76, 4.84}, "Lyon"),
                                 std::make_shared<ClusterAnnotation>(Coordinate{52.52, 13.40}, "Berlin"),
                                 std::make_shared<ClusterAnnotation>(Coordinate{40.71, -74.0}, "NewYork")});
    const auto pins = visiblePins();
    ASSERT_EQ(pins.size(), 2u);
    ASSERT_EQ(controller_->shownGroups().size(), 2u);
    // Berlin comes first because groups run from north to south. The French group is therefore
    // index 1, both here and in shownGroups().
    EXPECT_EQ(pins[0]->annotation()->title(), "1 here");
    EXPECT_EQ(pins[1]->annotation()->title(), "2 here");
    // West of the centre lies left of the middle, north above it.
    const gui::Point france = mapView_->convertCoordinateToPoint(controller_->shownGroups()[1]->coordinate());
    const gui::Point berlin = mapView_->convertCoordinateToPoint({52.52, 13.40});
    EXPECT_LT(france.x, 160);
    EXPECT_GT(berlin.x, 160);
    // The y axis points down, so the more northern Berlin has the smaller y.
    EXPECT_LT(berlin.y, france.y);
    EXPECT_TRUE(mapView_->bounds().contains(france));

    // Zoomed out to the whole world, America comes into sight, and Europe is one group.
    mapView_->setRegion({{20, 0}, {180, 360}}, false);
    // Regroups for the new region within the call, so the pins can be read without running the
    // driver. At this scale New York's cell lies west of the European one in the same row, which
    // puts "1 here" before "3 here".
    controller_->refresh(false);
    std::vector<std::string> titles;
    for (const auto& pin : visiblePins()) titles.push_back(pin->annotation()->title().value_or(""));
    EXPECT_EQ(titles, (std::vector<std::string>{"1 here", "3 here"}));
}

TEST_F(MapViewTest, ATapOnAPinOpensItsCalloutAndATapBesideThePinsClosesIt) {
    mapView_->setRegion({{49, 8}, {20, 20}}, false);
    controller_->setAnnotations({std::make_shared<ClusterAnnotation>(Coordinate{52.52, 13.40}, "Berlin")});
    for (const auto& view : visiblePins()) view->setCanShowCallout(true);
    // Drops what setRegion has logged, so the comparison at the end covers the two taps alone.
    delegate_->log.clear();
    const auto pin = visiblePins().at(0);
    driver_.tap(pin->viewId());
    EXPECT_TRUE(pin->isSelected());
    ASSERT_TRUE(pin->calloutLabel());
    EXPECT_EQ(pin->calloutLabel()->text(), "1 here\nnear Berlin");
    // What is selected is the group itself, not the Berlin annotation inside it.
    EXPECT_EQ(mapView_->selectedAnnotation(), controller_->shownGroups()[0]);

    // The point is given in the map's own coordinates, near its lower left corner. Berlin lies
    // north-east of the region's centre, so its pin is in the upper right, well away from the tap.
    driver_.tapAt(mapView_->convertRect({10, 380, 1, 1}, nullptr).origin());
    EXPECT_FALSE(pin->isSelected());
    EXPECT_FALSE(pin->calloutLabel());
    EXPECT_EQ(delegate_->log, (std::vector<std::string>{"select 1 here", "deselect 1 here"}));
}

TEST_F(MapViewTest, TheRegionStaysWithinTheWorldAndAnAnimatedChangeIsToldWhenItEnds) {
    // Each value is out of range on purpose. Latitude 120 is cut to 90, longitude 540 wraps by two
    // full turns to -180, the latitude span of 500 is cut to 180, and the longitude span of 0 must
    // become positive.
    mapView_->setRegion({{120, 540}, {500, 0}}, true);
    const Region region = mapView_->region();
    EXPECT_EQ(region.center.latitude, 90);
    EXPECT_EQ(region.center.longitude, -180);
    EXPECT_EQ(region.span.latitudeDelta, 180);
    EXPECT_GT(region.span.longitudeDelta, 0);
    // region() already gives the new values while the delegate has heard nothing. The entry
    // appears only once the driver has let the animation finish.
    EXPECT_TRUE(delegate_->log.empty());
    driver_.settle();
    EXPECT_EQ(delegate_->log, (std::vector<std::string>{"region animated"}));
}

TEST_F(MapViewTest, TheUserLocationShowsOnlyWhenTheDeviceKnowsIt) {
    mapView_->setShowsUserLocation(true);
    // Showing the location is switched on, yet there is no annotation for it until the source has
    // a position.
    EXPECT_FALSE(mapView_->userLocation());
    LocationSource::shared().setCurrentLocation(Coordinate{48.85, 2.35});
    mapView_->updateUserLocation();
    ASSERT_TRUE(mapView_->userLocation());
    // The user location counts among the map's annotations. The controller was given no points in
    // this test, so it is the only one.
    EXPECT_EQ(mapView_->annotations().size(), 1u);
    mapView_->setShowsUserLocation(false);
    EXPECT_TRUE(mapView_->annotations().empty());
    LocationSource::shared().setCurrentLocation(std::nullopt);
}

} // namespace
} // namespace map
