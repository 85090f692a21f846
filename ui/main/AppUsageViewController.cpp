/*
 * Shows usage points on a clustered map, filtered by kind of operation. viewDidLoad() wires the
 * controls and starts a background load; its result returns on the main queue to showPoints(),
 * which stores it and calls operationChanged() to fill the map. shown_ records that a load has
 * ended and overlayShown_ that this screen's activity overlay is up, and together they decide
 * between the overlay, the words for an empty result and the pins. The cluster controller then
 * asks back for titles, and the map for pin views.
 */
#include "ui/main/AppUsageViewController.h"

#include "ui/main/MainScreenTexts.h"

#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/text/Format.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/Queue.h"
#include "gui/Animation.h"
#include "gui/Device.h"
#include "gui/Target.h"

#include <array>

namespace tessaly {

namespace {

constexpr char kSingleTitleFormat[] = "%@";
constexpr char kOperationsFormat[] = "%lu operations";
constexpr char kKilometreRadiusFormat[] = "%.0fkm radius";
constexpr char kMetreRadiusFormat[] = "%.0fm radius";
constexpr char kCloseTitle[] = "Close";
constexpr char kNothingToShowKey[] = "USAGE_MAP_NOTHING_TO_SHOW";
// The selected index is compared with the enumerators in operationChanged(), so the order of these
// titles must follow theirs.
constexpr std::array<const char*, 4> kSegmentTitles{"All", "Backups", "Restores", "Shares"};
// The platform's ease-out animation curve.
constexpr unsigned kClusterAnimationOptions = 0x20000;
constexpr double kBarHeight = 44;
constexpr double kStatusBarHeight = 20;
constexpr double kMargin = 8;
constexpr double kSelectorHeight = 29;

} // namespace

// The overlay belongs to the shared Supervisor and would outlive a screen destroyed while loading.
AppUsageViewController::~AppUsageViewController() {
    if (overlayShown_) Supervisor::sharedSupervisor().dismissActivityIndicatorView();
}

void AppUsageViewController::loadView() {
    // The layout: a bar with the title and the close control, the map, the choice of operations at the foot.
    const gui::Rect screen = gui::Screen::bounds();
    auto root = std::make_shared<gui::View>(gui::Rect{0, 0, screen.width, screen.height});
    root->setBackgroundColor(gui::Color::whiteColor());
    const double barBottom = kStatusBarHeight + kBarHeight;
    titleLabel_ = std::make_shared<gui::Label>(gui::Rect{80, kStatusBarHeight, screen.width - 160, kBarHeight});
    titleLabel_->setText(kTitle);
    titleLabel_->setTextAlignment(gui::TextAlignment::Center);
    titleLabel_->setFont(gui::Font::boldPreferredFont(gui::TextStyle::Headline));
    closeButton_ = gui::Button::create(gui::ButtonType::System,
                                       {screen.width - 80, kStatusBarHeight, 80 - kMargin, kBarHeight});
    closeButton_->setTitle(kCloseTitle);
    // Laid out from the bottom up, and the map takes what is left. On a 320 by 568 screen the bar
    // ends at 64 and the selector starts at 531, so the map is 531 - 8 - 64 = 459 high.
    const double selectorTop = screen.height - kMargin - kSelectorHeight;
    operationSelector_ = std::make_shared<gui::SegmentedControl>(
        std::vector<std::string>(kSegmentTitles.begin(), kSegmentTitles.end()),
        gui::Rect{kMargin, selectorTop, screen.width - 2 * kMargin, kSelectorHeight});
    operationSelector_->setSelectedSegmentIndex(AllOperations);
    mapView_ = std::make_shared<map::MapView>(
        gui::Rect{0, barBottom, screen.width, selectorTop - kMargin - barBottom});
    mapView_->setAutoresizingMask(gui::FlexibleWidth | gui::FlexibleHeight);
    root->addSubview(mapView_);
    root->addSubview(titleLabel_);
    root->addSubview(closeButton_);
    root->addSubview(operationSelector_);
    // The words lie on a pale panel over the map, with room between them and its edges.
    const gui::Rect mapFrame = mapView_->frame();
    // The middle third of the map: with a map 459 high starting at 64, the panel starts at 217 and
    // is 153 high.
    emptyPanel_ = std::make_shared<gui::View>(
        gui::Rect{2 * kMargin, mapFrame.y + mapFrame.height / 3, mapFrame.width - 4 * kMargin, mapFrame.height / 3});
    emptyPanel_->setBackgroundColor(gui::Color::white(1, 0.85));
    emptyPanel_->setCornerRadius(kMargin);
    // Panel and label start hidden, because nothing is known about the points until a load ends.
    emptyPanel_->setHidden(true);
    emptyLabel_ = std::make_shared<gui::Label>(emptyPanel_->bounds().insetBy(2 * kMargin, kMargin));
    emptyLabel_->setNumberOfLines(0);
    emptyLabel_->setTextAlignment(gui::TextAlignment::Center);
    emptyLabel_->setFont(gui::Font::preferredFont(gui::TextStyle::Body));
    emptyLabel_->setTextColor(gui::Color::blackColor());
    emptyLabel_->setText(fnd::localizedString(kNothingToShowKey));
    emptyLabel_->setHidden(true);
    emptyPanel_->addSubview(emptyLabel_);
    // Added last so that it lies above the map.
    root->addSubview(emptyPanel_);
    setView(root);
}

void AppUsageViewController::viewDidLoad() {
    setTitle(kTitle);
    Supervisor::sharedSupervisor().trackPageview(kTitle);
    points_ = {};
    closeButton_->addTarget(this, &AppUsageViewController::dismiss, gui::ControlEventTouchUpInside);
    operationSelector_->addTarget(this, &AppUsageViewController::operationChanged, gui::ControlEventValueChanged);
    mapView_->setDelegate(std::static_pointer_cast<map::MapViewDelegate>(gui::sharedFrom(this)));
    mapView_->setShowsUserLocation(true);
    // The map's delegate is set before this controller exists, which is why
    // mapViewRegionDidChangeAnimated() tests for null.
    treeController_ = std::make_unique<map::ClusterController>(mapView_);
    treeController_->setDelegate(std::static_pointer_cast<map::ClusterControllerDelegate>(gui::sharedFrom(this)));
    treeController_->setAnimationOptions(kClusterAnimationOptions);
    std::weak_ptr<AppUsageViewController> weak = gui::sharedFrom(this);
    // The folder is looked up now and copied into the job, which holds the screen only weakly: a
    // slow load does not keep a closed screen alive.
    const std::string folder = Supervisor::sharedSupervisor().temporaryDirectory();
    fnd::globalQueue(fnd::QueuePriority::Background).async([weak, folder] { buildAnnotationsFor(weak, folder); });
}

// Loads on the calling thread, unlike viewDidLoad(), though the points still arrive later through
// the main queue.
void AppUsageViewController::buildAnnotations() {
    buildAnnotationsFor(gui::weakFrom(this), Supervisor::sharedSupervisor().temporaryDirectory());
}

void AppUsageViewController::buildAnnotationsFor(std::weak_ptr<AppUsageViewController> screen,
                                                 const std::string& folder) {
    // Static and given just a weak pointer, so the load runs to its end without touching the
    // screen's members.
    UsageMapPoints points = UsageMapData::loadAnnotations(folder);
    // The screen is held only on the main queue, and may be gone by then: its points are dropped with it.
    fnd::MainQueue::async([screen = std::move(screen), points = std::move(points)]() mutable {
        if (auto self = screen.lock()) self->showPoints(std::move(points));
    });
}

void AppUsageViewController::showPoints(UsageMapPoints points) {
    points_ = std::move(points);
    // Must be set before operationChanged(), which keeps the words for an empty result hidden
    // while shown_ is false.
    shown_ = true;
    operationChanged(*operationSelector_);
    // The overlay is down already if the screen disappeared during the load, or was never raised
    // if the points came before it appeared.
    if (overlayShown_) {
        overlayShown_ = false;
        Supervisor::sharedSupervisor().dismissActivityIndicatorView();
    }
}

void AppUsageViewController::viewWillAppear(bool) {
    // Points that are already there need no overlay, and one that is up must not be raised twice.
    // A screen that returns while the load still runs gets its overlay again.
    if (shown_ || overlayShown_) return;
    overlayShown_ = true;
    Supervisor::sharedSupervisor().showActivityIndicatorViewWithMessage(fnd::localizedString(main_screen::kPreparingData), false,
                                                                        view());
}

void AppUsageViewController::viewWillDisappear(bool) {
    // Takes down only the overlay this screen raised. The load goes on, and shown_ is left alone
    // so that viewWillAppear() can tell it has not ended.
    if (overlayShown_) {
        overlayShown_ = false;
        Supervisor::sharedSupervisor().dismissActivityIndicatorView();
    }
}

void AppUsageViewController::dismiss() { dismissViewController(true); }

void AppUsageViewController::operationChanged(gui::SegmentedControl& selector) {
    // A fresh list is built each time, and points_ stays whole for the next choice. With 2
    // backups, no restores and 1 share, "All" gives 3 points, while "Restores" gives none and
    // brings up the words.
    std::vector<std::shared_ptr<map::ClusterAnnotation>> chosen;
    const auto add = [&chosen](const AppUsageAnnotations& list) { chosen.insert(chosen.end(), list.begin(), list.end()); };
    switch (selector.selectedSegmentIndex()) {
    case Backups: add(points_.backups); break;
    case Restores: add(points_.restores); break;
    case Shares: add(points_.shares); break;
    // Takes in "All" and also an index that matches no segment.
    default:
        add(points_.backups);
        add(points_.restores);
        add(points_.shares);
    }
    // Only once the load has ended: before, the overlay says what is awaited.
    emptyLabel_->setHidden(!shown_ || !chosen.empty());
    // The panel follows the label, so an empty pale box never covers the map.
    emptyPanel_->setHidden(emptyLabel_->isHidden());
    treeController_->setAnnotations(std::move(chosen));
    mapView_->updateUserLocation();
    // Without a known user location the map keeps its centre, and the next line sets only the span
    // around the centre the map reports.
    if (auto user = mapView_->userLocation()) mapView_->setCenterCoordinate(user->coordinate(), true);
    mapView_->setRegion({mapView_->region().center, {kOverviewSpan, kOverviewSpan}}, false);
}

void AppUsageViewController::mapViewRegionDidChangeAnimated(map::MapView&, bool) {
    // A new region can change which points belong together, so the groups are worked out again.
    if (treeController_) treeController_->refresh(true);
}

void AppUsageViewController::mapViewDidSelectAnnotationView(map::MapView& mapView, map::AnnotationView& view) {
    auto group = std::dynamic_pointer_cast<map::ClusterAnnotation>(view.annotation());
    // Single pins do not zoom; for them the callout is enough.
    if (!group || !group->isCluster()) return;
    // The new region is a square whose side grows with the group's radius, so a wide group is not
    // cut down to a fixed zoom.
    const double extent = kClusterZoomFactor * group->radius();
    mapView.setRegion(map::regionWithDistances(group->coordinate(), extent, extent), true);
}

std::shared_ptr<map::AnnotationView> AppUsageViewController::mapViewViewForAnnotation(
    map::MapView& mapView, const std::shared_ptr<map::Annotation>& annotation) {
    auto group = std::dynamic_pointer_cast<map::ClusterAnnotation>(annotation);
    // An annotation of another kind gets no pin from here.
    if (!group) return nullptr;
    const bool cluster = group->isCluster();
    // Groups and single points have separate reuse identifiers, so a recycled view comes from its
    // own kind.
    const char* identifier = cluster ? kClusterReuseIdentifier : kPinReuseIdentifier;
    std::shared_ptr<map::Annotation> shown = annotation;
    // A group of one is replaced by its member, so the pin carries the point itself, with its own
    // title and place.
    if (!cluster && !group->annotations().empty()) shown = group->annotations().front();
    auto view = std::dynamic_pointer_cast<map::PinAnnotationView>(mapView.dequeueReusableAnnotationViewWithIdentifier(identifier));
    if (!view) view = std::make_shared<map::PinAnnotationView>(shown, identifier);
    // A recycled view still carries its former annotation, so this is set on both paths.
    view->setAnnotation(shown);
    view->setPinColor(cluster ? map::PinColor::Purple : map::PinColor::Red);
    view->setCanShowCallout(true);
    return view;
}

void AppUsageViewController::clusterControllerWillDisplayAnnotation(map::ClusterController&,
                                                                    map::ClusterAnnotation& group) {
    configureGroup(group);
}

// Runs just before a group is displayed. One member lends the group its own title, or an empty one
// if it has none; otherwise the count is shown, as in "3 operations". With no radius to tell, the
// subtitle is left as it was.
void AppUsageViewController::configureGroup(map::ClusterAnnotation& group) {
    const auto& members = group.annotations();
    if (members.size() == 1) {
        group.setTitle(fnd::format(kSingleTitleFormat, members.front()->title().value_or("")));
    } else {
        group.setTitle(fnd::format(kOperationsFormat, static_cast<uint64_t>(members.size())));
    }
    if (auto subtitle = radiusSubtitle(group.radius())) group.setSubtitle(std::move(subtitle));
}

std::optional<std::string> AppUsageViewController::radiusSubtitle(double radiusMetres) {
    // Written as a negation so that NaN is turned away along with zero and negative radii.
    if (!(radiusMetres > 0)) return std::nullopt;
    // Exactly 1000 still counts as metres. 350 gives "350m radius", 1000 gives "1000m radius" and
    // 1600 is rounded to "2km radius".
    return radiusMetres > 1000 ? fnd::format(kKilometreRadiusFormat, radiusMetres / 1000)
                               : fnd::format(kMetreRadiusFormat, radiusMetres);
}

} // namespace tessaly
