// The core's alerts as the screen shows them, and a hold that keeps one thread's alerts back for its caller.
#include "CoreTestSupport.h"

#include "core/Alerts.h"
#include "gui/AlertView.h"
#include "gui/Driver.h"
#include "gui/ViewController.h"
#include "gui/Window.h"

#include <thread>

namespace tessaly {
namespace {

class AlertsTest : public testing::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        gui::resetForTesting();
        window_ = gui::Window::create();
        window_->setRootViewController(std::make_shared<gui::ViewController>());
        window_->makeKeyAndVisible();
        driver_.runUntilIdle();
    }
    // The messages of the alerts on show, answered one after the other.
    std::vector<std::string> shownMessages() {
        std::vector<std::string> shown;
        driver_.runUntilIdle();
        while (auto alert = driver_.frontAlert()) {
            shown.push_back(alert->message());
            driver_.pressAlertButton(0);
            driver_.runUntilIdle();
        }
        return shown;
    }

    std::shared_ptr<gui::Window> window_;
    gui::Driver driver_;
};

TEST_F(AlertsTest, AHoldKeepsBackOnlyTheAlertsOfItsOwnThreadWhileItLives) {
    const auto held = std::make_shared<HeldAlerts>();
    bool dismissed = false;
    std::thread worker([&] {
        {
            HoldAlerts hold(held);
            showAlert("Warning", "held back", [&] { dismissed = true; });
            // Another thread's alert meanwhile is no business of this hold.
            std::thread([] { showAlert("Warning", "from elsewhere"); }).join();
        }
        showAlert("Warning", "after the hold");
    });
    worker.join();
    EXPECT_FALSE(held->empty());
    EXPECT_EQ(shownMessages(), (std::vector<std::string>{"from elsewhere", "after the hold"}));
    EXPECT_TRUE(dismissed) << "what waits for the dismissal goes on";
}

} // namespace
} // namespace tessaly
