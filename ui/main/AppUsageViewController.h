#pragma once
// AppUsageViewController: a map of where the program's users have made backups, restores and data shares. The
// points come from the usage endpoint or its 15-minute cache (loaded on a background queue), are clustered on the
// map, and a segmented control picks all of them or one kind. A tap on a cluster zooms in on it. Presented
// modally by the share manager's "App Usage" activity; main thread only.
#include "gui/Button.h"
#include "gui/Label.h"
#include "gui/SegmentedControl.h"
#include "gui/ViewController.h"
#include "map/ClusterController.h"
#include "map/MapView.h"
#include "ui/main/UsageMapData.h"

#include <memory>
#include <string>

namespace tessaly {

class AppUsageViewController : public gui::ViewController,
                               public map::MapViewDelegate,
                               public map::ClusterControllerDelegate {
public:
    static constexpr const char* kTitle = "App Usage";
    static constexpr const char* kClusterReuseIdentifier = "cluster";
    static constexpr const char* kPinReuseIdentifier = "pin";
    // The span, in degrees each way, that a choice of operations shows around the user.
    static constexpr double kOverviewSpan = 100;
    // A cluster's zoom shows this many times its radius from edge to edge.
    static constexpr double kClusterZoomFactor = 2.5;
    enum Segment { AllOperations = 0, Backups = 1, Restores = 2, Shares = 3 };

    AppUsageViewController() = default;
    ~AppUsageViewController() override;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void dismiss();

    // Fills the three lists from the cache or the endpoint (blocking; the screen starts it on a background queue)
    // and then shows the chosen operations on the main queue.
    void buildAnnotations();
    static std::optional<std::string> downloadAnnotationData() { return UsageMapData::downloadAnnotationData(); }
    void operationChanged(gui::SegmentedControl& selector);

    void mapViewRegionDidChangeAnimated(map::MapView& mapView, bool animated) override;
    void mapViewDidSelectAnnotationView(map::MapView& mapView, map::AnnotationView& view) override;
    std::shared_ptr<map::AnnotationView> mapViewViewForAnnotation(
        map::MapView& mapView, const std::shared_ptr<map::Annotation>& annotation) override;
    void clusterControllerWillDisplayAnnotation(map::ClusterController& controller,
                                                map::ClusterAnnotation& group) override;

    // The title and subtitle a group shows: its one member's title or "%lu operations", and its radius.
    static void configureGroup(map::ClusterAnnotation& group);
    // "%.0fkm radius" above 1000 metres, "%.0fm radius" up to it, none for no radius.
    static std::optional<std::string> radiusSubtitle(double radiusMetres);

    std::shared_ptr<map::MapView> mapView() const { return mapView_; }
    std::shared_ptr<gui::SegmentedControl> operationSelector() const { return operationSelector_; }
    std::shared_ptr<gui::Button> closeButton() const { return closeButton_; }
    // Over the map while the chosen operations have no point to show: says so, in place of an empty map.
    std::shared_ptr<gui::Label> emptyLabel() const { return emptyLabel_; }
    map::ClusterController* treeController() const { return treeController_.get(); }
    const AppUsageAnnotations& backupAnnotations() const { return points_.backups; }
    const AppUsageAnnotations& restoreAnnotations() const { return points_.restores; }
    const AppUsageAnnotations& shareAnnotations() const { return points_.shares; }
    // Whether the points have been shown (the load has ended).
    bool hasShownAnnotations() const { return shown_; }

private:
    static void buildAnnotationsFor(std::weak_ptr<AppUsageViewController> screen, const std::string& folder);
    void showPoints(UsageMapPoints points);

    std::shared_ptr<map::MapView> mapView_;
    std::shared_ptr<gui::SegmentedControl> operationSelector_;
    std::shared_ptr<gui::Button> closeButton_;
    std::shared_ptr<gui::Label> titleLabel_;
    std::shared_ptr<gui::Label> emptyLabel_;
    std::shared_ptr<gui::View> emptyPanel_;
    std::unique_ptr<map::ClusterController> treeController_;
    UsageMapPoints points_;
    bool shown_ = false;
    bool overlayShown_ = false;
};

} // namespace tessaly
