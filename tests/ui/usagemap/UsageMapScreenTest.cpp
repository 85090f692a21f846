// The usage map as a user meets it: the share sheet's "App Usage" opens it, the overlay shows while the points
// load, the points appear clustered around the user, the choice of operations changes what is pinned, and a tap
// on a cluster zooms in until its points stand apart.
#include "UsageMapTestSupport.h"

#include "ui/main/AppUsageViewController.h"
#include "ui/main/ShareManager.h"

#include "fnd/Localization.h"

#include "core/ProgressOverlay.h"
#include "fnd/threads/MainQueue.h"
#include "gui/ActivityViewController.h"
#include "gui/Window.h"
#include "map/LocationSource.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace tessaly {
namespace {

using usagemap_testing::pointLine;

class UsageMapScreenTest : public usagemap_testing::UsageMapTest {
protected:
    void SetUp() override {
        UsageMapTest::SetUp();
        // Three backups around Paris, a restore in New York, a share in Sydney.
        answer(pointLine("BACKUP", 48.85, 2.35) + "\n" + pointLine("BACKUP", 48.80, 2.13) + "\n" +
               pointLine("BACKUP", 48.94, 2.36) + "\n" + pointLine("RESTORE", 40.71, -74.0) + "\n" +
               pointLine("SHARE_DATA", -33.87, 151.21) + "\n");
        map::LocationSource::shared().setCurrentLocation(map::Coordinate{40, -30});
        window_ = gui::Window::create();
        presenter_ = std::make_shared<gui::ViewController>();
        window_->setRootViewController(presenter_);
        window_->makeKeyAndVisible();
        driver_.runUntilIdle();
    }
    void TearDown() override {
        sheet_.reset();
        presenter_.reset();
        window_.reset();
        map::LocationSource::shared().setCurrentLocation(std::nullopt);
        UsageMapTest::TearDown();
    }
    // Opens the share sheet and picks "App Usage", as a user would; answers the screen it presents.
    std::shared_ptr<AppUsageViewController> openFromTheSheet() {
        auto share = ShareManager::shared();
        sheet_ = std::make_shared<gui::ActivityViewController>(fnd::Value(), share->activities());
        sheet_->setCompletionHandler([this](const std::string& type, bool completed) {
            finished_.push_back(type + (completed ? ":done" : ":not done"));
        });
        presenter_->presentViewController(sheet_, false);
        driver_.settle();
        const auto offered = sheet_->availableActivities();
        const auto at = std::find(offered.begin(), offered.end(), share->usageMapActivity());
        EXPECT_NE(at, offered.end());
        if (at == offered.end()) return nullptr;
        sheet_->userChoose(static_cast<size_t>(at - offered.begin()));
        driver_.settle();
        return std::dynamic_pointer_cast<AppUsageViewController>(presenter_->presentedViewController());
    }
    void waitForPoints(AppUsageViewController& screen) {
        ASSERT_TRUE(fnd::MainQueue::runUntil([&] { return screen.hasShownAnnotations(); }, 3600, 30));
        driver_.settle();
    }
    // The groups pinned in sight: their titles, and their member counts.
    static std::vector<std::string> pinned(const AppUsageViewController& screen) {
        std::vector<std::string> titles;
        for (const auto& group : screen.treeController()->shownGroups()) {
            auto view = screen.mapView()->viewForAnnotation(group);
            if (view && !view->isHidden()) titles.push_back(group->title().value_or("?"));
        }
        return titles;
    }

    std::shared_ptr<gui::Window> window_;
    std::shared_ptr<gui::ViewController> presenter_;
    std::shared_ptr<gui::ActivityViewController> sheet_;
    std::vector<std::string> finished_;
};

TEST_F(UsageMapScreenTest, AppUsageOpensTheMapWhichShowsTheOperationsClusteredAroundTheUser) {
    // The answer waits a moment, so that the overlay can be seen while the points load.
    server_->injectStall("GET", kUsageMapPath, 0.5);
    auto screen = openFromTheSheet();
    ASSERT_TRUE(screen);
    EXPECT_THAT(finished_, ::testing::ElementsAre("share.AppUsage:done"));
    EXPECT_EQ(screen->title(), "App Usage");
    driver_.runUntilIdle();
    EXPECT_TRUE(ProgressOverlay::isActive());
    waitForPoints(*screen);
    EXPECT_FALSE(ProgressOverlay::isActive());

    EXPECT_EQ(screen->backupAnnotations().size(), 3u);
    EXPECT_EQ(screen->restoreAnnotations().size(), 1u);
    EXPECT_EQ(screen->shareAnnotations().size(), 1u);
    const map::Region region = screen->mapView()->region();
    EXPECT_NEAR(region.center.latitude, 40, 1e-9);
    EXPECT_NEAR(region.center.longitude, -30, 1e-9);
    EXPECT_EQ(region.span, (map::Span{100, 100}));
    // Sydney is out of sight; Paris's three make one purple cluster, New York a red pin of its own.
    EXPECT_THAT(pinned(*screen), ::testing::UnorderedElementsAre("3 operations", "RESTORE"));
    for (const auto& group : screen->treeController()->shownGroups()) {
        auto pin = std::dynamic_pointer_cast<map::PinAnnotationView>(screen->mapView()->viewForAnnotation(group));
        ASSERT_TRUE(pin);
        EXPECT_EQ(pin->pinColor(), group->isCluster() ? map::PinColor::Purple : map::PinColor::Red);
        EXPECT_EQ(pin->reuseIdentifier(), group->isCluster() ? "cluster" : "pin");
        if (group->isCluster()) {
            EXPECT_THAT(group->subtitle().value_or(""), ::testing::MatchesRegex("[0-9]+km radius"));
        } else {
            EXPECT_FALSE(group->subtitle());
        }
    }

    // The close control takes the map away.
    driver_.tap(screen->closeButton()->viewId());
    driver_.settle();
    EXPECT_FALSE(presenter_->presentedViewController());
}

TEST_F(UsageMapScreenTest, TheChoiceOfOperationsPinsOnlyThatKindAndATapOnAClusterZoomsIntoIt) {
    auto screen = openFromTheSheet();
    ASSERT_TRUE(screen);
    waitForPoints(*screen);
    const auto selector = screen->operationSelector();
    const struct {
        int segment;
        std::vector<std::string> pins;
        size_t points;
    } choices[] = {
        {AppUsageViewController::Restores, {"RESTORE"}, 1},
        {AppUsageViewController::Shares, {}, 1},
        {AppUsageViewController::AllOperations, {"3 operations", "RESTORE"}, 5},
        {AppUsageViewController::Backups, {"3 operations"}, 3},
    };
    for (const auto& choice : choices) {
        driver_.selectSegment(selector->viewId(), choice.segment);
        driver_.settle();
        EXPECT_THAT(pinned(*screen), ::testing::UnorderedElementsAreArray(choice.pins)) << choice.segment;
        EXPECT_EQ(screen->treeController()->allAnnotations().size(), choice.points) << choice.segment;
        EXPECT_TRUE(screen->emptyLabel()->isHidden()) << "points to show: no word over them";
    }

    // A tap on the cluster zooms to 2.5 times its radius around it; there the three points stand apart.
    const auto cluster = screen->treeController()->shownGroups().at(0);
    const double radius = cluster->radius();
    driver_.tap(screen->mapView()->viewForAnnotation(cluster)->viewId());
    driver_.settle();
    const map::Region zoomed = screen->mapView()->region();
    EXPECT_NEAR(zoomed.center.latitude, cluster->coordinate().latitude, 1e-9);
    EXPECT_NEAR(zoomed.span.latitudeDelta * map::kMetresPerDegreeOfLatitude, 2.5 * radius, 1);
    EXPECT_EQ(pinned(*screen), (std::vector<std::string>{"BACKUP", "BACKUP", "BACKUP"}));

    // A tap on a single point only opens its callout.
    const auto single = screen->treeController()->shownGroups().at(0);
    auto pin = screen->mapView()->viewForAnnotation(single);
    driver_.tap(pin->viewId());
    driver_.settle();
    EXPECT_EQ(screen->mapView()->region(), zoomed);
    ASSERT_TRUE(pin->calloutLabel());
    EXPECT_EQ(pin->calloutLabel()->text(), "BACKUP");
}

TEST(UsageMapGroupTest, TheRadiusReadsInMetresUpToAKilometreAndInWholeKilometresAbove) {
    const struct {
        double radius;
        std::optional<std::string> subtitle;
    } cases[] = {{0, std::nullopt},         {12.4, "12m radius"},   {999.6, "1000m radius"},
                 {1000, "1000m radius"},    {1000.1, "1km radius"}, {2400, "2km radius"},
                 {2600, "3km radius"},      {-1, std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(AppUsageViewController::radiusSubtitle(c.radius), c.subtitle) << c.radius;
}

// A map with nothing to show says so, in words, rather than leaving an empty map; points that come back take the
// words away again.
TEST_F(UsageMapScreenTest, NothingToShowIsSaidOverTheMap) {
    answer("", 503);
    auto screen = openFromTheSheet();
    ASSERT_TRUE(screen);
    waitForPoints(*screen);
    EXPECT_TRUE(screen->treeController()->allAnnotations().empty());
    EXPECT_FALSE(screen->emptyLabel()->isHidden());
    EXPECT_EQ(screen->emptyLabel()->text(), fnd::localizedString("USAGE_MAP_NOTHING_TO_SHOW"));
    EXPECT_FALSE(ProgressOverlay::isActive());
}

} // namespace
} // namespace tessaly
