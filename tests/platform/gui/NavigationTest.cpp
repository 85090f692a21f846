// Navigation, tabs, modal presentation and popovers, driven as a user would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "GuiTestSupport.h"
#include "gui/BarButtonItem.h"
#include "gui/Button.h"
#include "gui/Device.h"
#include "gui/NavigationController.h"
#include "gui/NavigationItem.h"
#include "gui/PopoverController.h"
#include "gui/TabBar.h"
#include "gui/TabBarController.h"

using namespace gui;
using guitest::GuiTest;
using guitest::Log;
using guitest::RecordingController;
using guitest::take;
using ::testing::ElementsAre;

namespace {

// A screen with a button that pushes a detail screen and one that presents a help screen.
class MainScreen : public RecordingController {
public:
    using RecordingController::RecordingController;
    // Weak on purpose: a strong pointer here would keep the screen alive after it is popped or
    // dismissed, and its dealloc entry would not be logged.
    std::weak_ptr<ViewController> pushed;
    std::weak_ptr<ViewController> presented;

    void viewDidLoad() override {
        // The base class writes the "viewDidLoad" entry, so leaving out this call would break the
        // expected order in the log.
        RecordingController::viewDidLoad();
        auto details = Button::create(ButtonType::System, {20, 100, 120, 44});
        details->setTitle(std::string("Details"));
        details->addTarget(this, &MainScreen::showDetails, ControlEventTouchUpInside);
        auto help = Button::create(ButtonType::System, {20, 160, 120, 44});
        help->setTitle(std::string("Help"));
        help->addTarget(this, &MainScreen::showHelp, ControlEventTouchUpInside);
        view()->addSubview(details);
        view()->addSubview(help);
    }
    // Once this returns, the navigation stack holds the detail screen and this class has only a
    // weak pointer to it. That is why a pop can release it.
    void showDetails() {
        auto detail = std::make_shared<RecordingController>("Detail", log_);
        pushed = detail;
        navigationController()->pushViewController(detail, true);
    }
    // The request is made on this screen, but the presentation is carried out by the navigation
    // controller around it, as the modal test checks.
    void showHelp() {
        auto help = std::make_shared<RecordingController>("Help", log_);
        presented = help;
        presentViewController(help, true);
    }
};

class NavigationTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        main = std::make_shared<MainScreen>("Main", log);
        nav = NavigationController::create(main);
        show(nav);
        // Throws away what Main logged while it was first shown, so that each test starts from an
        // empty log.
        take(log);
    }
    // Made with the fixture because SetUp hands it to the first screen. Each recording controller
    // shares ownership, so one that dies during teardown still has a list to write to.
    Log log = guitest::makeLog();
    // This strong pointer keeps Main alive through the test, so no "Main.dealloc" turns up in the
    // expected lists.
    std::shared_ptr<MainScreen> main;
    std::shared_ptr<NavigationController> nav;
};

} // namespace

TEST_F(NavigationTest, PushAndPopFollowThePlatformOrderAndReleaseThePoppedScreen) {
    // The tap starts an animated push and returns before it has finished, which is why the first
    // take sees only the loading and the will-calls.
    driver.tap(driver.find<Button>("Details")->viewId());
    // The new screen loads before the old one hears it will go; the did-calls wait for the transition.
    EXPECT_THAT(take(log), ElementsAre("Detail.loadView", "Detail.viewDidLoad", "Main.viewWillDisappear",
                                       "Detail.viewWillAppear"));
    ASSERT_TRUE(driver.settle());
    EXPECT_THAT(take(log), ElementsAre("Main.viewDidDisappear", "Detail.viewDidAppear"));
    EXPECT_EQ(nav->topViewController(), main->pushed.lock());
    EXPECT_EQ(main->pushed.lock()->navigationController(), nav);
    EXPECT_NE(driver.screenText().find("== Detail =="), std::string::npos) << driver.screenText();
    EXPECT_FALSE(driver.isShowing("Details")) << "the main screen's view left the window";

    driver.tapBack(); // titled with the screen below
    EXPECT_THAT(take(log), ElementsAre("Detail.viewWillDisappear", "Main.viewWillAppear"));
    ASSERT_TRUE(driver.settle());
    // The popped screen is let go after both did-calls, so dealloc comes last. An owner left
    // behind, such as a handler holding the screen, would make that entry go missing.
    EXPECT_THAT(take(log), ElementsAre("Detail.viewDidDisappear", "Main.viewDidAppear", "Detail.dealloc"));
    EXPECT_TRUE(main->pushed.expired());
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    // Only the root is left on the stack, and there is nothing below it to go back to.
    EXPECT_EQ(nav->navigationBar()->backButton(), nullptr);
}

TEST_F(NavigationTest, ABackTitleThatCrowdsTheTitleOutBecomesBack) {
    struct Case {
        const char* below;
        const char* title;
        const char* back;
    };
    // "Main" is short enough to stay as the back title beside "Detail". The 24 characters of
    // "Package details and more" are not, so the button falls back to "Back" and the screen's own
    // title stays whole.
    for (const Case& c : {Case{"Main", "Detail", "Main"}, Case{"Package details and more", "Dependencies", "Back"}}) {
        // The back button is named after the screen below, so the title is set there, before the
        // push.
        nav->topViewController()->setTitle(c.below);
        auto detail = std::make_shared<RecordingController>(c.title, log);
        nav->pushViewController(detail, false);
        auto bar = nav->navigationBar();
        EXPECT_EQ(bar->backButton()->title(), c.back) << c.title;
        EXPECT_NE(driver.screenText().find(std::string("== ") + c.title + " =="), std::string::npos);
        // Popping without animation brings the root back to the top at once, which the first line
        // of the next round depends on.
        nav->popViewController(false);
    }
}

// The display draws a bar item's title in the tint it describes: on a bar whose items the program made white, the
// back button is white like the others, not the system blue.
TEST_F(NavigationTest, BarItemsDescribeTheTintOfTheirBar) {
    auto detail = std::make_shared<RecordingController>("Detail", log);
    nav->pushViewController(detail, false);
    auto done = BarButtonItem::withSystemItem(BarButtonSystemItem::Done);
    detail->navigationItem()->setRightBarButtonItem(done);
    auto bar = nav->navigationBar();
    // The right item was set after the push and the loop has not run since, so the bar is laid out
    // by hand before its items are asked for their tint.
    bar->layoutSubviews();
    // Describes one item by itself. Were the tint left out, the lookup would yield null and the
    // conversion to a string would throw, so a missing colour fails the test.
    const auto tintOf = [](const BarButtonItem& item) {
        Json properties;
        item.describeProperties(properties);
        return properties["tintColor"].get<std::string>();
    };
    EXPECT_EQ(tintOf(*bar->backButton()), Color::rgb255(0, 122, 255).hex()) << "the system blue by default";
    bar->setTintColor(Color::whiteColor());
    // The items are the same objects as before and the bar is not laid out again, so the tint must
    // be taken from the bar at the time of describing.
    for (const auto& item : {bar->backButton(), done}) EXPECT_EQ(tintOf(*item), Color::whiteColor().hex());
}

TEST_F(NavigationTest, PushWithoutAnimationCompletesAtOnceAndSwipeBackPops) {
    auto detail = std::make_shared<RecordingController>("Detail", log);
    nav->pushViewController(detail, false);
    // All six calls are there in one take with no settle: without animation the did-calls follow
    // at once, in the same order as in the animated push.
    EXPECT_THAT(take(log), ElementsAre("Detail.loadView", "Detail.viewDidLoad", "Main.viewWillDisappear",
                                       "Detail.viewWillAppear", "Main.viewDidDisappear", "Detail.viewDidAppear"));
    int extraTarget = 0;
    // A gesture passes through several states, so only the end is counted; one swipe must give
    // exactly 1. The added target must not displace the recognizer's own work, as the pop still
    // has to happen.
    nav->interactivePopGestureRecognizer()->addTarget([&](GestureRecognizer& r) {
        if (r.state() == GestureState::Ended) ++extraTarget;
    });
    driver.swipeBack();
    driver.settle();
    EXPECT_EQ(extraTarget, 1);
    EXPECT_EQ(nav->topViewController(), main);
}

TEST_F(NavigationTest, ModalScreenCoversTheStackAndGoesAwayWhenDismissed) {
    driver.tap(driver.find<Button>("Help")->viewId());
    EXPECT_THAT(take(log), ElementsAre("Help.loadView", "Help.viewDidLoad", "Main.viewWillDisappear",
                                       "Help.viewWillAppear"));
    driver.settle();
    EXPECT_THAT(take(log), ElementsAre("Main.viewDidDisappear", "Help.viewDidAppear"));
    // Takes a strong pointer for the checks below. It has to be given up again before the
    // dismissal ends.
    auto help = main->presented.lock();
    ASSERT_TRUE(help);
    EXPECT_EQ(help->presentingViewController(), nav) << "the outermost container presents";
    // Main did not do the presenting itself, yet asking it must find the same screen as asking its
    // navigation controller.
    EXPECT_EQ(main->presentedViewController(), help);
    EXPECT_FALSE(driver.isShowing("Details"));

    // A second presentation while one is on screen is refused, not stacked.
    main->presentViewController(std::make_shared<ViewController>(), false);
    EXPECT_EQ(nav->presentedViewController(), help);

    help->dismissViewController(true);
    // Drops the test's own hold on the screen. Without this line Help would outlive the dismissal
    // and "Help.dealloc" would be missing from the last list.
    help.reset();
    EXPECT_THAT(take(log), ElementsAre("Help.viewWillDisappear", "Main.viewWillAppear"));
    driver.settle();
    EXPECT_THAT(take(log), ElementsAre("Help.viewDidDisappear", "Main.viewDidAppear", "Help.dealloc"));
    EXPECT_TRUE(driver.isShowing("Details"));
}

TEST_F(NavigationTest, ScreenPresentedOverFullScreenLeavesTheOneBeneathInSightAndOnScreen) {
    auto sheet = std::make_shared<RecordingController>("Sheet", log);
    // The style is set before presenting. With it Main gets no disappear calls, in contrast to the
    // modal test above, because its view stays in the window.
    sheet->setModalPresentationStyle(ModalPresentationStyle::OverFullScreen);
    main->presentViewController(sheet, true);
    driver.settle();
    EXPECT_THAT(take(log), ElementsAre("Sheet.loadView", "Sheet.viewDidLoad", "Sheet.viewWillAppear",
                                       "Sheet.viewDidAppear"));
    EXPECT_TRUE(driver.isShowing("Details")) << "the screen beneath stays drawn";

    sheet->dismissViewController(true);
    driver.settle();
    // Main has no entries here either, since it did not leave. There is no "Sheet.dealloc" because
    // the local pointer still owns the sheet.
    EXPECT_THAT(take(log), ElementsAre("Sheet.viewWillDisappear", "Sheet.viewDidDisappear"));
    EXPECT_TRUE(driver.isShowing("Details"));
    EXPECT_EQ(nav->presentedViewController(), nullptr);
}

// Navigation controllers are nested here: the outer one holds the tab bar controller, which holds
// an inner one for each tab. Each level has its own bar.
TEST_F(NavigationTest, TabsAppearOneAtATimeUnderTheirOwnBars) {
    auto tabs = std::make_shared<TabBarController>();
    auto first = std::make_shared<RecordingController>("Apps", log);
    auto second = std::make_shared<RecordingController>("Packages", log);
    first->tabBarItem()->setImage(Image());
    auto firstNav = NavigationController::create(first);
    auto secondNav = NavigationController::create(second);
    tabs->setViewControllers({firstNav, secondNav});
    // The outer bar shows the navigation item of the tab bar controller, not that of the screen
    // inside the tab, so the title and the action button are set there.
    tabs->navigationItem()->setTitle("Apps");
    tabs->navigationItem()->setRightBarButtonItem(BarButtonItem::withSystemItem(BarButtonSystemItem::Action));
    nav->pushViewController(tabs, false);
    // Nothing of Packages is in the list: a tab's screen is not loaded until the tab is selected.
    EXPECT_THAT(take(log), ElementsAre("Main.viewWillDisappear", "Apps.loadView", "Apps.viewDidLoad",
                                       "Apps.viewWillAppear", "Main.viewDidDisappear", "Apps.viewDidAppear"));

    // The tab's own bar sits below the bar of the navigation controller that holds the tab bar controller.
    double outerBottom = nav->navigationBar()->frameInWindow().maxY();
    EXPECT_EQ(firstNav->navigationBar()->frameInWindow().y, outerBottom);
    // The first screen has to clear both bars, so its top guide is the lower edge of the outer bar
    // plus the height of the inner one.
    EXPECT_EQ(first->topLayoutGuideLength(), outerBottom + NavigationBar::height);
    EXPECT_EQ(first->bottomLayoutGuideLength(), TabBar::height);
    EXPECT_NE(driver.screenText().find("[action]"), std::string::npos) << driver.screenText();

    // Tabs count from zero, so this is Packages. The whole change lands in one take without a
    // settle, and as with a push the new screen loads before the old one hears that it will go.
    driver.selectTab(1);
    EXPECT_THAT(take(log), ElementsAre("Packages.loadView", "Packages.viewDidLoad", "Apps.viewWillDisappear",
                                       "Packages.viewWillAppear", "Apps.viewDidDisappear", "Packages.viewDidAppear"));
    EXPECT_EQ(tabs->selectedIndex(), 1);
    EXPECT_EQ(first->tabBarController(), tabs);
}

TEST_F(NavigationTest, PopoverTellsItsDelegateOnlyWhenTheUserDismissesIt) {
    struct Delegate : PopoverControllerDelegate {
        int dismissed = 0;
        void popoverControllerDidDismissPopover(PopoverController&) override { ++dismissed; }
    };
    auto delegate = std::make_shared<Delegate>();
    auto share = BarButtonItem::withSystemItem(BarButtonSystemItem::Action);
    main->navigationItem()->setRightBarButtonItem(share);
    // The button was added after the screen was shown, so the bar is brought up to date before the
    // popover is attached to that button.
    driver.runUntilIdle();
    window->layoutIfNeeded();

    auto content = std::make_shared<RecordingController>("Sheet", log);
    auto popover = PopoverController::create(content);
    popover->setDelegate(delegate);
    popover->presentFromBarButtonItem(share, PopoverArrowAny, true);
    // All four calls arrive without a settle although the popover is animated, and Main gets none,
    // since a popover does not replace the screen below.
    EXPECT_THAT(take(log), ElementsAre("Sheet.loadView", "Sheet.viewDidLoad", "Sheet.viewWillAppear",
                                       "Sheet.viewDidAppear"));
    EXPECT_THROW(driver.tap(driver.find<Button>("Details")->viewId()), DriverError) << "the popover layer takes touches";

    // Dismisses as a user does, which is the one way that raises the delegate's count.
    driver.dismissPopover();
    EXPECT_FALSE(popover->isPopoverVisible());
    EXPECT_EQ(delegate->dismissed, 1);
    EXPECT_THAT(take(log), ElementsAre("Sheet.viewWillDisappear", "Sheet.viewDidDisappear"));

    popover->presentFromBarButtonItem(share, PopoverArrowAny, false);
    // The program closes its own popover here, so the count must stay at 1.
    popover->dismissPopover(false);
    EXPECT_EQ(delegate->dismissed, 1);
    driver.tap(driver.find<Button>("Details")->viewId());
    // The layer is gone and the tap came through: showDetails ran, and the stack keeps the pushed
    // screen alive for the weak pointer to find.
    EXPECT_TRUE(main->pushed.lock());
}
