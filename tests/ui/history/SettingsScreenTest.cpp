// The settings screen as a user drives it: signing in to a service, switching between storages, signing out,
// erasing the local folder and the keep-count dialog; and what leaving it tells the main screen.
#include "HistoryScreenSupport.h"

#include "googledrive/GDriveTestAccount.h"

#include "contracts/ConnectionOrientedStorageHelperProtocol.h"
#include "fnd/Localization.h"
#include "fnd/text/Format.h"
#include "fnd/threads/NotificationCenter.h"
#include "gui/AlertView.h"
#include "gui/NavigationController.h"
#include "gui/TableViewCell.h"
#include "gui/TextField.h"
#include "storage/box/BoxWrapper.h"
#include "ui/main/SettingsViewController.h"
#include "ui/selection/SelectionTexts.h"

#include <gmock/gmock.h>

#include <tuple>

namespace tessaly::testing {
namespace {

// A service account that signs in at once when asked, as the Box backend does once its sign-in page has answered.
class ScriptedAccount : public ScriptedStorageHelper, public ConnectionOrientedStorageHelperProtocol {
public:
    void connect() override {
        ++connects;
        loggedIn_ = true;
        Supervisor::sharedSupervisor().setStorageToBox();
        fnd::MainQueue::async([] { fnd::NotificationCenter::shared().post(kBoxLoginSuccessNotification); });
    }
    void disconnect() override {
        loggedIn_ = false;
        fnd::NotificationCenter::shared().post(kBoxLogoutNotification);
    }
    bool isLoggedIn() const override { return loggedIn_; }
    std::string accountName() const override { return "tester@example.com"; }
    int connects = 0;

private:
    bool loggedIn_ = false;
};

constexpr int kBoxRow = 0;
constexpr int kOptionsSection = 2;

class SettingsScreenTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        screen_ = std::make_shared<SettingsViewController>();
        navigation_ = pushOnNavigation(screen_);
    }

    std::shared_ptr<gui::TableViewCell> cell(int section, int row) {
        auto table = screen_->dataTableView();
        table->reloadData();
        return screen_->cellForRowAtIndexPath(*table, gui::IndexPath::forRow(row, section));
    }
    void tapRow(int section, int row) {
        driver_.tapRow(screen_->dataTableView()->viewId(), gui::IndexPath::forRow(row, section));
        settle();
    }
    void leave() {
        navigation_->popViewController(false);
        settle();
    }
    std::shared_ptr<ScriptedAccount> useAccount() {
        auto account = std::make_shared<ScriptedAccount>();
        Supervisor::sharedSupervisor().setStorageBackendClass(kStorageBox, std::make_shared<FixedStorageClass>(account));
        return account;
    }

    std::shared_ptr<SettingsViewController> screen_;
    std::shared_ptr<gui::NavigationController> navigation_;
};

TEST_F(SettingsScreenTest, SignsInSwitchesAndSignsOutOfAService) {
    auto account = useAccount();
    const int storage = SettingsViewController::kStorageSection;
    EXPECT_EQ(cell(storage, kBoxRow)->textLabel()->text(), fnd::localizedFormat("CLOUD_LOGIN", std::string("Box™")));
    EXPECT_EQ(cell(storage, SettingsViewController::kLocalRow)->accessoryType(),
              gui::TableViewCellAccessoryType::Checkmark);

    // Signed out: the tap starts the sign-in, whose success makes the service current.
    tapRow(storage, kBoxRow);
    EXPECT_EQ(account->connects, 1);
    EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageBox());
    EXPECT_EQ(cell(storage, kBoxRow)->textLabel()->text(), fnd::localizedFormat("CLOUD_LOGOUT", std::string("Box™")));
    EXPECT_EQ(cell(storage, kBoxRow)->detailTextLabel()->text(), "tester@example.com");
    EXPECT_EQ(cell(storage, kBoxRow)->accessoryType(), gui::TableViewCellAccessoryType::Checkmark);

    // To the local folder and back: signed in but not current switches without a dialog or a new sign-in.
    tapRow(storage, SettingsViewController::kLocalRow);
    EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageLocal());
    EXPECT_EQ(cell(storage, kBoxRow)->textLabel()->text(), "Box™");
    tapRow(storage, kBoxRow);
    EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageBox());
    EXPECT_FALSE(driver_.frontAlert());
    EXPECT_EQ(account->connects, 1);

    // Current and signed in: the tap asks to sign out; yes signs out and the local folder becomes current.
    tapRow(storage, kBoxRow);
    ASSERT_TRUE(driver_.frontAlert());
    EXPECT_EQ(driver_.frontAlert()->title(), fnd::localizedFormat("CLOUD_LOGOUT_TITLE", std::string("Box™")));
    driver_.pressAlertButton(1);
    settle();
    EXPECT_FALSE(account->isLoggedIn());
    EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageLocal());

    // The stored storage did not change in the end: leaving posts nothing.
    leave();
    EXPECT_EQ(reloads_, 0);
}

TEST_F(SettingsScreenTest, LeavingAfterAStorageChangeStoresItAndAsksForOneReload) {
    useAccount();
    tapRow(SettingsViewController::kStorageSection, kBoxRow);
    ASSERT_TRUE(Supervisor::sharedSupervisor().isStorageBox());
    leave();
    EXPECT_EQ(reloads_, 1);
    EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageSameAsDefault());
}

TEST_F(SettingsScreenTest, ErasingTheCurrentLocalFolderEmptiesItAndAsksForAReload) {
    const fs::path folder = LocalStorageHelper::storageFolder();
    storeLocally(makeSession(1, {"Kept"}));
    ASSERT_FALSE(fs::is_empty(folder));

    // No keeps everything.
    tapRow(SettingsViewController::kStorageSection, SettingsViewController::kLocalRow);
    ASSERT_TRUE(driver_.frontAlert());
    EXPECT_EQ(driver_.frontAlert()->title(), fnd::localizedString("LOCAL_STORAGE_ERASE_TITLE"));
    driver_.pressAlertButton(0);
    settle();
    EXPECT_FALSE(fs::is_empty(folder));

    tapRow(SettingsViewController::kStorageSection, SettingsViewController::kLocalRow);
    driver_.pressAlertButton(1);
    EXPECT_TRUE(fnd::MainQueue::runUntil([&] { return reloads_ == 1; }, 60, 30));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(SettingsScreenTest, TheKeepCountTakesPlainDecimalNumbersWithinRange) {
    struct Case {
        const char* entry;
        std::optional<int32_t> count;
    };
    for (const Case& c : {Case{" 5 \n", 5}, Case{"0", 0}, Case{"2147483647", 2147483647}, Case{"", std::nullopt},
                          Case{"  ", std::nullopt}, Case{"-1", std::nullopt}, Case{"5a", std::nullopt},
                          Case{"+3", std::nullopt}, Case{"2147483648", std::nullopt},
                          Case{"99999999999999999999", std::nullopt}}) {
        EXPECT_EQ(SettingsViewController::parseKeepCount(c.entry), c.count) << "<" << c.entry << ">";
    }

    // Through the dialog: a good entry becomes the current storage's count, a bad one shows the error and changes
    // nothing; the stored setting follows only when the screen is left.
    Supervisor::sharedSupervisor().setMaximumBackupToKeep(3);
    for (const auto& [entry, expected, refused] :
         std::vector<std::tuple<std::string, uint32_t, bool>>{{" 7 ", 7u, false}, {"x", 7u, true}}) {
        tapRow(kOptionsSection, 0);
        auto alert = driver_.frontAlert();
        ASSERT_TRUE(alert);
        driver_.replaceText(alert->textFieldAtIndex(0)->viewId(), entry);
        driver_.pressAlertButton(1);
        settle();
        EXPECT_EQ(Supervisor::sharedSupervisor().maximumBackupsToKeep(), expected);
        if (refused) {
            ASSERT_TRUE(driver_.frontAlert());
            EXPECT_EQ(driver_.frontAlert()->title(), fnd::localizedString("INVALID_ENTRY"));
            EXPECT_EQ(driver_.frontAlert()->message(), fnd::localizedString("ERROR_MESSAGE_MAX_BACKUP"));
            driver_.pressAlertButton(0);
            settle();
        }
    }
    EXPECT_EQ(cell(kOptionsSection, 0)->detailTextLabel()->text(), "7");
    leave();
    EXPECT_EQ(Supervisor::sharedSupervisor().lowLevelGetNumberPreferencesDataForKey("MaximumBackupsInLocal").asInteger(), 7);
}

TEST_F(SettingsScreenTest, SignsInToGoogleDriveThroughItsPageAndOutAgain) {
    constexpr int kGDriveRow = 3;
    const int storage = SettingsViewController::kStorageSection;
    auto fake = startGDriveFake();
    EXPECT_EQ(cell(storage, kGDriveRow)->textLabel()->text(), fnd::localizedFormat("CLOUD_LOGIN", std::string("GDrive")));

    // The tap creates the backend and starts the sign-in; the service's page answers, the backend makes itself
    // the storage and the table shows the account.
    bool connected = false;
    const auto token = fnd::NotificationCenter::shared().addObserver(
        kGDriveConnectedNotification, [&](const fnd::Notification&) { connected = true; });
    tapRow(storage, kGDriveRow);
    EXPECT_TRUE(fnd::MainQueue::runUntil([&] { return connected; }, 60, 30));
    fnd::NotificationCenter::shared().removeObserver(token);
    settle();
    settleGDriveBackends();
    EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageGDrive());
    EXPECT_EQ(cell(storage, kGDriveRow)->textLabel()->text(), fnd::localizedFormat("CLOUD_LOGOUT", std::string("GDrive")));
    EXPECT_EQ(cell(storage, kGDriveRow)->accessoryType(), gui::TableViewCellAccessoryType::Checkmark);

    tapRow(storage, kGDriveRow);
    ASSERT_TRUE(driver_.frontAlert());
    EXPECT_EQ(driver_.frontAlert()->title(), fnd::localizedFormat("CLOUD_LOGOUT_TITLE", std::string("GDrive")));
    driver_.pressAlertButton(1);
    settle();
    EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageLocal());
    EXPECT_EQ(cell(storage, kGDriveRow)->textLabel()->text(), fnd::localizedFormat("CLOUD_LOGIN", std::string("GDrive")));
    settleGDriveBackends();
}

} // namespace
} // namespace tessaly::testing
