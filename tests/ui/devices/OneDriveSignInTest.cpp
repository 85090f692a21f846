// The settings screen's OneDrive sign-in through the OneDrive fake: the backend lays its sign-in page over the
// settings screen (the host view the settings screen hands out), the fake's pages answer in that web view, and
// signing out makes the local folder current again.
#include "HistoryScreenSupport.h"

#include "onedrive/OneDriveTestAccount.h"

#include "fnd/Localization.h"
#include "fnd/text/Format.h"
#include "fnd/threads/NotificationCenter.h"
#include "gui/AlertView.h"
#include "gui/NavigationController.h"
#include "gui/TableViewCell.h"
#include "ui/main/SettingsViewController.h"

namespace tessaly::testing {
namespace {

// Row of OneDrive within kStorageSection. Reading the row and tapping it both use this index, so
// it has to follow the order in which the settings table lists its storages.
constexpr int kOneDriveRow = 5;

class OneDriveSignInTest : public ScreenTest {
protected:
    // The base set-up comes first: it resets the GUI and makes the local folder current, so the
    // settings screen created here starts out signed out. The presenter looks up the host view
    // when it is called, so it can be set before any screen exists.
    void SetUp() override {
        ScreenTest::SetUp();
        fake_ = startOneDriveFake();
        // As the composition root wires it.
        SkyDriveHelper::setSignInPresenter([] { return SettingsViewController::signInHostView(); });
        screen_ = std::make_shared<SettingsViewController>();
        navigation_ = pushOnNavigation(screen_);
    }
    // The base tear-down still runs pending main-queue work, so the fake is kept until that has
    // finished.
    void TearDown() override {
        ScreenTest::TearDown();
        fake_.reset();
    }
    // Reloads the table and then asks the screen for the cell itself, so the text reflects the
    // storage state at the time of the call.
    std::string rowText() {
        auto table = screen_->dataTableView();
        table->reloadData();
        const auto path = gui::IndexPath::forRow(kOneDriveRow, SettingsViewController::kStorageSection);
        return screen_->cellForRowAtIndexPath(*table, path)->textLabel()->text();
    }
    void tapRow() {
        driver_.tapRow(screen_->dataTableView()->viewId(),
                       gui::IndexPath::forRow(kOneDriveRow, SettingsViewController::kStorageSection));
        settle();
    }

    std::unique_ptr<OneDriveServiceFake> fake_;
    std::shared_ptr<SettingsViewController> screen_;
    std::shared_ptr<gui::NavigationController> navigation_;
};

TEST_F(OneDriveSignInTest, SignsInOverTheSettingsScreenAndOutAgain) {
    EXPECT_EQ(rowText(), fnd::localizedFormat("CLOUD_LOGIN", std::string("OneDrive™")));
    EXPECT_FALSE(SettingsViewController::signInHostView());

    // Empty until either notification arrives. The wait below therefore ends on a failed sign-in
    // as well, and the later check for true tells the two apart.
    std::optional<bool> signedIn;
    const auto yes = fnd::NotificationCenter::shared().addObserver(
        kSkyDriveLoginSuccessNotification, [&](const fnd::Notification&) { signedIn = true; });
    const auto no = fnd::NotificationCenter::shared().addObserver(
        kSkyDriveLoginFailedNotification, [&](const fnd::Notification&) { signedIn = false; });
    tapRow();
    EXPECT_EQ(SettingsViewController::signInHostView(), screen_->view());
    EXPECT_TRUE(fnd::MainQueue::runUntil([&] { return signedIn.has_value(); }, 3600, 30));
    // Both observers write to a local variable by reference, so they must not outlive this test
    // body.
    fnd::NotificationCenter::shared().removeObserver(yes);
    fnd::NotificationCenter::shared().removeObserver(no);
    settle();
    auto helper = sharedSkyDriveHelper();
    ASSERT_TRUE(helper);
    helper->client()->waitForTokenWork();
    EXPECT_EQ(signedIn, true);
    EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageSkyDrive());
    EXPECT_EQ(rowText(), fnd::localizedFormat("CLOUD_LOGOUT", std::string("OneDrive™")));

    tapRow();
    ASSERT_TRUE(driver_.frontAlert());
    EXPECT_EQ(driver_.frontAlert()->title(), fnd::localizedFormat("CLOUD_LOGOUT_TITLE", std::string("OneDrive™")));
    driver_.pressAlertButton(1);
    settle();
    EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageLocal());
    EXPECT_EQ(rowText(), fnd::localizedFormat("CLOUD_LOGIN", std::string("OneDrive™")));

    // A settings screen that is gone hosts nothing.
    navigation_->popViewController(false);
    // The fixture holds its own reference, which would keep the screen alive after the pop.
    screen_.reset();
    settle();
    EXPECT_FALSE(SettingsViewController::signInHostView());
}

} // namespace
} // namespace tessaly::testing
