// Progress reports, status lines, the overlay and the cancellation handshake, as the screens see them.
#include "CoreTestSupport.h"

#include "core/NotificationNames.h"
#include "core/ProgressOverlay.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "gui/AlertView.h"
#include "gui/Application.h"
#include "gui/Driver.h"
#include "gui/ViewController.h"
#include "gui/Window.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace tessaly {
namespace {

using testing::NotificationLog;

// Drives a real Supervisor and its overlay inside a window with one empty screen, and watches the
// notifications, labels and alerts that come out. Reports and taps put work on the main queue, so
// a test calls the supervisor, runs the queue through the driver or MainQueue, and then looks at
// the result. The current overlay is shared state reached through static calls, which is why it is
// cleaned up before the supervisor goes and the gui state is reset around each test. A cancel
// passes from a tap to a question, and from its Yes button to the notifications and the canceled
// flag.
class ProgressTest : public testing::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        gui::resetForTesting();
        supervisor_ = std::make_unique<Supervisor>();
        screen_ = std::make_shared<gui::ViewController>();
        window_ = gui::Window::create();
        window_->setRootViewController(screen_);
        window_->makeKeyAndVisible();
        driver_.runUntilIdle();
    }
    void TearDown() override {
        ProgressOverlay::cleanup();
        supervisor_.reset();
        gui::resetForTesting();
        CoreTest::TearDown();
    }

    std::shared_ptr<ProgressOverlay> overlay() { return ProgressOverlay::currentHUD(); }
    // An overlay must be showing, since its view id is read without a check.
    void tapOverlay() { driver_.tap(overlay()->viewId()); }

    std::unique_ptr<Supervisor> supervisor_;
    std::shared_ptr<gui::ViewController> screen_;
    std::shared_ptr<gui::Window> window_;
    gui::Driver driver_;
};

TEST_F(ProgressTest, ReportsFromAnyThreadArriveOnTheMainThreadTextFirst) {
    NotificationLog log({kUpdateProgressNotification, kUpdateProgressTextNotification});
    std::thread worker([this] {
        supervisor_->notifyProgress(0.25, std::string("Packing"));
        supervisor_->notifyProgress(0.5, std::nullopt);
        supervisor_->notifyProgress(std::nullopt, std::string("Uploading"));
        supervisor_->notifyProgress(std::nullopt, std::nullopt);
    });
    // Joining first means that the reports have all been made while the main queue has not run
    // yet, so the empty log below proves that they wait there.
    worker.join();
    EXPECT_TRUE(log.entries().empty()) << "nothing is posted off the main thread";
    EXPECT_EQ(supervisor_->progressMessage(), "");

    fnd::MainQueue::runFor(1);
    // The first report carries both values and posts its text before its fraction. The last one
    // carries neither and posts nothing, so four reports give four entries.
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"UPDATE_PROGRESS_TEXT:Packing", "UPDATE_PROGRESS:0.250000",
                                                       "UPDATE_PROGRESS:0.500000", "UPDATE_PROGRESS_TEXT:Uploading"}));
    EXPECT_EQ(supervisor_->progressMessage(), "Uploading");
}

// A run that weighs its whole work beforehand: what is reported within a share fills that share of the run and no
// more (a transfer that starts again from 0 included), the bar never falls, and once the shares end the fractions
// are a stage's again.
TEST_F(ProgressTest, FractionsReportedWithinAShareFillThatShareOfTheRun) {
    NotificationLog log({kUpdateProgressNotification});
    supervisor_->notifyProgressShare(0.2, 0.6);
    // In the share from 0.2 to 0.6, a fraction of 0.5 lands at 0.2 + 0.5 * 0.4 = 0.4. The 0.0
    // would land at 0.2, but the bar holds at 0.4, and 1.5 is cut to the share's end, 0.6.
    for (const double fraction : {0.5, 0.0, 1.5}) supervisor_->notifyProgress(fraction, std::nullopt);
    supervisor_->notifyProgressShare(0.6, 1.0);
    // The second share starts where the first ended: 0.6 + 0.25 * 0.4 = 0.7.
    supervisor_->notifyProgress(0.25, std::nullopt);
    fnd::MainQueue::runFor(1);
    EXPECT_TRUE(supervisor_->isProgressOfWholeRun());
    supervisor_->endProgressShares();
    // Once the shares have ended, a fraction passes through unscaled and may be lower than the
    // last one: 0.1 follows 0.7.
    supervisor_->notifyProgress(0.1, std::nullopt);
    fnd::MainQueue::runFor(1);
    EXPECT_FALSE(supervisor_->isProgressOfWholeRun());
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"UPDATE_PROGRESS:0.400000", "UPDATE_PROGRESS:0.400000",
                                                       "UPDATE_PROGRESS:0.600000", "UPDATE_PROGRESS:0.700000",
                                                       "UPDATE_PROGRESS:0.100000"}));
}

TEST_F(ProgressTest, StatusLineGetsThePleaseWaitSuffixOnce) {
    NotificationLog log({kUpdateProgressTextNotification});
    const std::string pleaseWait = fnd::localizedString("PLEASE_WAIT");
    supervisor_->showProgressViewWithMessage("Loading", true, nullptr);
    // This message already ends in the suffix, so it must come out unchanged, the same as the bare
    // text above. Both entries are in the log without a run of the queue.
    supervisor_->showProgressViewWithMessage("Loading\n" + pleaseWait + "...", false, nullptr);
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"UPDATE_PROGRESS_TEXT:Loading\n" + pleaseWait + "...",
                                                       "UPDATE_PROGRESS_TEXT:Loading\n" + pleaseWait + "..."}));
    EXPECT_EQ(supervisor_->progressMessage(), "") << "a status line is not a progress report";
}

TEST_F(ProgressTest, OverlayWithoutCancelIgnoresTaps) {
    supervisor_->showActivityIndicatorViewWithMessage("Loading data", false, screen_->view());
    driver_.runUntilIdle();
    ASSERT_TRUE(overlay());
    EXPECT_TRUE(ProgressOverlay::isActive());
    EXPECT_EQ(overlay()->labelText(), "Loading data");
    // The details line tells the user whether a tap can cancel: without that option it asks for
    // patience only.
    EXPECT_EQ(overlay()->detailsLabelText(), fnd::localizedString("PLEASE_WAIT"));
    EXPECT_TRUE(overlay()->isDescendantOf(*screen_->view()));

    tapOverlay();
    driver_.runUntilIdle();
    EXPECT_EQ(driver_.frontAlert(), nullptr);

    supervisor_->dismissActivityIndicatorView();
    driver_.runUntilIdle();
    EXPECT_EQ(overlay(), nullptr);
    EXPECT_FALSE(ProgressOverlay::isActive());
}

TEST_F(ProgressTest, ShowingAgainOnlyChangesTheTextsAndKeepsTheCancelOptionInForce) {
    supervisor_->showActivityIndicatorViewWithMessage("Backing up", true, screen_->view());
    driver_.runUntilIdle();
    auto first = overlay();
    auto otherView = std::make_shared<gui::View>(gui::Rect{0, 0, 50, 50});
    screen_->view()->addSubview(otherView);
    // Both the different view and the false for cancelling are ignored while an overlay is up. It
    // stays in the first view, takes the new label, and still offers the cancel that the first
    // call allowed.
    supervisor_->showActivityIndicatorViewWithMessage("Uploading", false, otherView);
    driver_.runUntilIdle();
    EXPECT_EQ(overlay(), first);
    EXPECT_FALSE(overlay()->isDescendantOf(*otherView));
    EXPECT_EQ(overlay()->labelText(), "Uploading");
    EXPECT_TRUE(ProgressOverlay::hasCancelOption());
    EXPECT_EQ(overlay()->detailsLabelText(), fnd::localizedString("PLEASE_WAIT_OR_CANCEL"));
}

TEST_F(ProgressTest, AnsweringNoLeavesEverythingRunningAndOnlyOneQuestionIsAsked) {
    NotificationLog log({kProgressCanceledNotification, kOperationCanceledNotification});
    supervisor_->showActivityIndicatorViewWithMessage("Backing up", true, screen_->view());
    driver_.runUntilIdle();
    // Two taps before the question comes up.
    driver_.setRunsQueueAfterInput(false);
    // With the queue held back, both taps arrive before the question can appear, so the second one
    // meets an overlay that has a question pending but not yet visible.
    tapOverlay();
    tapOverlay();
    driver_.setRunsQueueAfterInput(true);
    driver_.runUntilIdle();
    ASSERT_NE(driver_.frontAlert(), nullptr);
    EXPECT_EQ(driver_.frontAlert()->title(), fnd::localizedString("PROGRESS_CANCEL_TITLE"));
    EXPECT_EQ(gui::Application::shared().queuedDialogs().size(), 1u) << "a second tap asks nothing more";

    driver_.pressAlertButton(fnd::localizedString("NO_BUTTON"));
    EXPECT_TRUE(log.entries().empty());
    EXPECT_TRUE(ProgressOverlay::isActive());
    EXPECT_FALSE(supervisor_->isCanceled());

    // A No must clear the pending state as well, or the overlay would stay deaf to taps for the
    // rest of the work.
    tapOverlay();
    EXPECT_NE(driver_.frontAlert(), nullptr) << "after the answer the overlay asks again";
}

TEST_F(ProgressTest, AnsweringYesCancelsOnceAndEmptiesTheTemporaryFolder) {
    const std::string temporary = supervisor_->temporaryDirectory();
    // One plain file and one nested folder, because the cancel has to remove whole trees and not
    // just files.
    testing::writeFile(temporary + "/PREFERENCES-000", "part");
    fs::create_directories(temporary + "/Photos/album");
    NotificationLog log({kProgressCanceledNotification, kOperationCanceledNotification});

    supervisor_->showActivityIndicatorViewWithMessage("Backing up", true, screen_->view());
    driver_.runUntilIdle();
    tapOverlay();
    driver_.pressAlertButton(fnd::localizedString("YES_BUTTON"));
    // Settling lets the fade of the overlay run to its end, which the check for a missing overlay
    // below depends on.
    driver_.settle();

    // The order of the two notifications is left open, but each must come exactly once.
    EXPECT_THAT(log.entries(), ::testing::UnorderedElementsAre("PROGRESS_CANCELED", "OPERATION_CANCELED"));
    EXPECT_TRUE(supervisor_->isCanceled());
    EXPECT_FALSE(fs::exists(temporary + "/PREFERENCES-000"));
    EXPECT_FALSE(fs::exists(temporary + "/Photos"));
    EXPECT_FALSE(ProgressOverlay::isActive());
    EXPECT_EQ(overlay(), nullptr) << "the overlay is gone once its fade has ended";

    // The canceled flag outlives the overlay and stays set until it is reset here, so new work
    // needs this call before it relies on the flag.
    supervisor_->resetCancelStatus();
    EXPECT_FALSE(supervisor_->isCanceled());
}

TEST_F(ProgressTest, AHideFinishingLateDoesNotRemoveANewOverlay) {
    supervisor_->showActivityIndicatorViewWithMessage("First", true, screen_->view());
    driver_.runUntilIdle();
    // Holding the first overlay keeps its address from being reused, so the comparison with the
    // third one further down cannot be fooled.
    auto first = overlay();
    tapOverlay();
    driver_.pressAlertButton(fnd::localizedString("YES_BUTTON"));
    // While the first one fades out, the work shows its overlay again.
    supervisor_->showActivityIndicatorViewWithMessage("Second", false, screen_->view());
    driver_.runUntilIdle();
    // Settling gives the first overlay's fade time to finish. Its completion must leave the second
    // text up and showing.
    driver_.settle();
    ASSERT_NE(overlay(), nullptr);
    EXPECT_TRUE(ProgressOverlay::isActive());
    EXPECT_EQ(overlay()->labelText(), "Second");
    EXPECT_TRUE(overlay()->isShowing());

    // A fresh overlay after a cleanup is not removed by the old one's late hide either.
    supervisor_->dismissActivityIndicatorView();
    // Shown straight after the dismissal, with no run of the queue between, so that leftovers of
    // the earlier hide meet the new overlay.
    supervisor_->showActivityIndicatorViewWithMessage("Third", false, screen_->view());
    driver_.settle();
    ASSERT_NE(overlay(), nullptr);
    EXPECT_NE(overlay(), first);
    EXPECT_EQ(overlay()->labelText(), "Third");
    EXPECT_TRUE(overlay()->isDescendantOf(*screen_->view()));
}

TEST_F(ProgressTest, ACancelAnsweredAfterTheWorkEndedDoesNothing) {
    NotificationLog log({kProgressCanceledNotification});
    supervisor_->showActivityIndicatorViewWithMessage("Backing up", true, screen_->view());
    driver_.runUntilIdle();
    tapOverlay();
    // The work ends while the question is still on its way. The alert comes up all the same and
    // can be answered, but by then its Yes has nothing left to cancel.
    supervisor_->dismissActivityIndicatorView();
    driver_.runUntilIdle();
    driver_.pressAlertButton(fnd::localizedString("YES_BUTTON"));
    EXPECT_TRUE(log.entries().empty());
    EXPECT_FALSE(supervisor_->isCanceled());
}

} // namespace
} // namespace tessaly
