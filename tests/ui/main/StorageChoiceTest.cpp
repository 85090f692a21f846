// The storage the person picks in the settings is the one backups go to: a service left for the local folder is let
// go with the settings screen, its keep-alive and foreground refresh no longer reach anything, and a backup running
// meanwhile keeps the storage it started on from its first step to its history file. Through the main screen, the
// settings screen and the OneDrive fake.
#include "MainScreenTestSupport.h"

#include "onedrive/OneDriveTestAccount.h"

#include "gui/TableView.h"
#include "storage/StorageLayout.h"
#include "storage/onedrive/SkyDriveHelper.h"
#include "storage/onedrive/SkyDriveWrapper.h"
#include "ui/main/MainScreenRoutes.h"
#include "ui/main/SettingsViewController.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tessaly {
namespace {

using namespace testing_main;

constexpr int kOneDriveRow = 5;
// The OneDrive client's keep-alive interval.
constexpr double kKeepAliveSeconds = 1200;

class StorageChoiceTest : public MainScreenTest {
protected:
    void SetUp() override {
        MainScreenTest::SetUp();
        fake_ = testing::startOneDriveFake();
        // As the composition root wires them.
        SkyDriveHelper::setSignInPresenter([] { return SettingsViewController::signInHostView(); });
        MainScreenRoutes::shared().settings = [] { return std::make_shared<SettingsViewController>(); };
    }
    void TearDown() override {
        release();
        fAutoScanOtherOptionsEnabled = false;
        MainScreenRoutes::shared().settings = {};
        MainScreenTest::TearDown();
        fake_.reset();
    }

    std::shared_ptr<SettingsViewController> openSettings() {
        tap(screen_->settingsButton());
        driver_.runUntilIdle();
        auto settings = std::dynamic_pointer_cast<SettingsViewController>(
            screen_->navigationController()->topViewController());
        EXPECT_TRUE(settings);
        return settings;
    }
    void tapStorageRow(const std::shared_ptr<SettingsViewController>& settings, int row) {
        driver_.tapRow(settings->dataTableView()->viewId(),
                       gui::IndexPath::forRow(row, SettingsViewController::kStorageSection));
        driver_.runUntilIdle();
        driver_.settle();
    }

    // The backup's first command of `needle` waits, on the run's thread, until the test lets it go.
    void holdFirstCommandContaining(const std::string& needle) {
        shell_->onCommandContaining(needle, [this](const std::string& command) {
            {
                std::unique_lock lock(mutex_);
                if (!held_) {
                    held_ = true;
                    changed_.notify_all();
                    changed_.wait(lock, [this] { return released_; });
                }
            }
            return dev::SystemShellRunner().run(command);
        });
    }
    bool waitUntilHeld() {
        return fnd::MainQueue::runUntil([this] {
            std::lock_guard lock(mutex_);
            return held_;
        }, 3600, 120);
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

    std::unique_ptr<testing::OneDriveServiceFake> fake_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
};

TEST_F(StorageChoiceTest, AServiceLeftInTheSettingsNeverTakesOverARunningBackup) {
    fAutoScanOtherOptionsEnabled = true;
    start();
    auto& supervisor = Supervisor::sharedSupervisor();

    // OneDrive, signed in through its pages over the settings screen, then the local folder again.
    auto settings = openSettings();
    ASSERT_TRUE(settings);
    tapStorageRow(settings, kOneDriveRow);
    ASSERT_TRUE(fnd::MainQueue::runUntil(
        [] { return sharedSkyDriveHelper() && sharedSkyDriveHelper()->isLoggedIn(); }, 3600, 60));
    sharedSkyDriveHelper()->client()->waitForTokenWork();
    driver_.runUntilIdle();
    ASSERT_TRUE(supervisor.isStorageSkyDrive());
    std::weak_ptr<SkyDriveHelper> onedrive = sharedSkyDriveHelper();
    tapStorageRow(settings, SettingsViewController::kLocalRow);
    ASSERT_TRUE(supervisor.isStorageLocal());

    // Leaving the settings lets the service's backend go, its timers and observers with it.
    screen_->navigationController()->popViewController(false);
    settings.reset();
    driver_.runUntilIdle();
    driver_.settle();
    EXPECT_FALSE(onedrive.lock()) << "the backend of a storage the person left lives on";
    EXPECT_FALSE(sharedSkyDriveHelper());

    // A backup, and while it runs the keep-alive tick and a return to the foreground.
    holdFirstCommandContaining("tar ");
    tap(screen_->quickLeftButton());
    ASSERT_TRUE(screen_->isOperationRunning());
    ASSERT_TRUE(waitUntilHeld()) << "the backup never reached a step that packs files";
    fnd::MainQueue::runFor(kKeepAliveSeconds + 1);
    fnd::NotificationCenter::shared().post(gui::Application::willEnterForegroundNotification);
    driver_.runUntilIdle();
    EXPECT_TRUE(supervisor.isStorageLocal());
    EXPECT_TRUE(supervisor.isStorageHeldByRun());
    release();
    waitForOperation();
    auto done = alertTagged(MainViewController::kBackupDoneAlert);
    ASSERT_TRUE(done) << takeAlertMessage();
    EXPECT_NE(done->message().find(supervisor.storageEngineName()), std::string::npos) << done->message();
    driver_.pressAlertButton(0);
    EXPECT_TRUE(supervisor.isStorageLocal());
    // The run's last step is over a moment after the screen hears of its end.
    EXPECT_TRUE(fnd::MainQueue::runUntil([&] { return !supervisor.isStorageHeldByRun(); }, 60, 30))
        << "the hold ends with the run";

    // The whole session is in the local folder: its history file and its folder with the packed files.
    ASSERT_EQ(manager()->backupSessions().size(), 1u);
    const std::string name = sessionDateFormatter().stringFromDate(
        manager()->backupSessions().items().back()->sessionDate());
    const fs::path folder = LocalStorageHelper::storageFolder();
    EXPECT_TRUE(fs::exists(folder / historyFileName(manager()->backupSessions().items().back()->sessionDate())));
    ASSERT_TRUE(fs::is_directory(folder / name));
    EXPECT_FALSE(fs::is_empty(folder / name));
    // And nothing of it on OneDrive.
    EXPECT_EQ(fake_->childNames(testing::onedriveDeviceFolderPath()), std::vector<std::string>{});
}

// While a run holds the storage, a change asked for by a backend (a sign-in's success, a refresh's failure, a
// fall-back) is refused; once it is over the person's choice works again.
TEST_F(StorageChoiceTest, NoStorageChangeReachesARunUntilItEnds) {
    auto& supervisor = Supervisor::sharedSupervisor();
    supervisor.setStorageToLocal();
    const auto local = supervisor.currentStorageEngine();
    {
        const auto hold = supervisor.holdStorageForRun();
        supervisor.setStorageToSkyDrive();
        supervisor.setStorageToDropbox();
        EXPECT_TRUE(supervisor.isStorageLocal());
        // The run keeps its backend even when the local folder's is made anew.
        LocalStorageHelper::createLocalStorageHelper();
        EXPECT_EQ(supervisor.currentStorageEngine(), local);
        fnd::Settings::shared().setObject(fnd::Value(int64_t{kStorageSkyDrive}), kCurrentStorageType);
        supervisor.resetStorageToDefault();
        EXPECT_TRUE(supervisor.isStorageLocal());
    }
    EXPECT_FALSE(supervisor.isStorageHeldByRun());
    EXPECT_NE(supervisor.currentStorageEngine(), local);
    supervisor.setStorageToSkyDrive();
    EXPECT_TRUE(supervisor.isStorageSkyDrive());
    supervisor.setStorageToLocal();
}

} // namespace
} // namespace tessaly
