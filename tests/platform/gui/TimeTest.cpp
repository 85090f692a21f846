// What waits for the clock: animation completions, the notice bar's own dismissal, the overlay's fade.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "gui/Animation.h"
#include "gui/Button.h"
#include "gui/NoticeBar.h"
#include "gui/ProgressOverlayView.h"

using namespace gui;
using guitest::GuiTest;

using TimeTest = GuiTest;

TEST_F(TimeTest, AnimationCompletesOnlyAfterTheClockHasAdvanced) {
    auto button = std::make_shared<View>(Rect(100, 400, 80, 80));
    showViews({button});
    std::vector<bool> completions;
    Animation::animate(0.8, [&] { button->setTransform(button->transform().scaledBy(0.8, 0.8)); },
                       [&](bool finished) { completions.push_back(finished); });
    // The change is the model at once: frame scaled about the centre.
    EXPECT_EQ(button->frame(), Rect(108, 408, 64, 64));
    driver.runUntilIdle();
    driver.advance(0.79);
    EXPECT_TRUE(completions.empty());
    EXPECT_EQ(Animation::runningCount(), 1u);
    driver.advance(0.02);
    EXPECT_THAT(completions, ::testing::ElementsAre(true));
    EXPECT_EQ(Animation::runningCount(), 0u);

    // A zero-length animation still completes on a later pass of the main queue, not inside the call.
    bool done = false;
    Animation::animate(0, {}, [&](bool) { done = true; });
    EXPECT_FALSE(done);
    driver.runUntilIdle();
    EXPECT_TRUE(done);
}

TEST_F(TimeTest, NoticeBarDismissesItselfAfterItsDelayUnlessShownAgain) {
    auto host = std::make_shared<View>(Rect(0, 100, 375, 400));
    showViews({host});
    auto bar = NoticeBar::create(host, "Total: 12Mb", false, NoticeBarPosition::Bottom);
    EXPECT_FALSE(bar->isShowing());
    EXPECT_EQ(bar->frame(), Rect(0, 400 - NoticeBar::height, 375, NoticeBar::height));

    bar->showAndDismissAfter(2.0);
    driver.advance(1.9);
    EXPECT_TRUE(bar->isShowing());
    EXPECT_NE(driver.screenText().find("(notice \"Total: 12Mb\")"), std::string::npos) << driver.screenText();
    driver.advance(0.2);
    EXPECT_FALSE(bar->isShowing());
    driver.settle();
    EXPECT_TRUE(bar->isHidden());

    // A new notice while one waits to go: the earlier dismissal does not cut the new one short.
    bar->showAndDismissAfter(2.0);
    driver.advance(1.5);
    bar->setText("Total: 20Mb");
    bar->showAndDismissAfter(2.0);
    driver.advance(1.0);
    EXPECT_TRUE(bar->isShowing());
    driver.advance(1.1);
    EXPECT_FALSE(bar->isShowing());
}

TEST_F(TimeTest, OverlayTakesTapsAndHidesWithItsCompletionAfterTheFade) {
    struct Delegate : ProgressOverlayDelegate {
        int hidden = 0;
        void hudWasHidden(ProgressOverlayView&) override { ++hidden; }
    };
    auto behind = Button::create(ButtonType::System, {20, 300, 100, 44});
    behind->setTitle(std::string("BACKUP_TEXT"));
    auto screen = showViews({behind});
    auto overlay = ProgressOverlayView::showOnView(screen->view(), true);
    auto delegate = std::make_shared<Delegate>();
    overlay->setDelegate(delegate);
    overlay->setLabelText("SCANNING_ALL_PACKAGES");
    overlay->setDetailsLabelText("PLEASE_WAIT_OR_CANCEL");
    int taps = 0;
    overlay->setTapHandler([&](ProgressOverlayView&) { ++taps; });

    EXPECT_THROW(driver.tap(behind->viewId()), DriverError) << "the overlay covers the screen";
    driver.tap(driver.find<ProgressOverlayView>("SCANNING_ALL_PACKAGES")->viewId());
    EXPECT_EQ(taps, 1);

    bool completed = false;
    overlay->hideWithCompletion(true, [&] { completed = true; });
    driver.runUntilIdle();
    EXPECT_FALSE(completed);
    driver.settle();
    EXPECT_TRUE(completed);
    EXPECT_EQ(delegate->hidden, 1);
    EXPECT_TRUE(overlay->isHidden());

    // Shown again while fading out: the earlier hide does not take it away.
    overlay->show(false);
    overlay->hide(true);
    overlay->show(false);
    driver.settle();
    EXPECT_TRUE(overlay->isShowing());
    EXPECT_FALSE(overlay->isHidden());
    EXPECT_EQ(delegate->hidden, 1);
}
