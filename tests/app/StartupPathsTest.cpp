// Inside a device, the program launched as the system launches it, over the real shell and the local folder: the
// start-up paths a person meets before touching anything. A launch from the schedule's notification backs up on its
// own, a history file handed to the program is offered for use, a Dropbox sign-in abandoned at start leaves a local
// folder that takes a backup, and a start without network falls back to the local folder for this run only.
#include "DeviceShellForTesting.h"
#include "LaunchSupport.h"

#include "app/TessalyAppDelegate.h"
#include "core/Mirrors.h"
#include "core/PreferenceKeys.h"
#include "core/ProgressOverlay.h"
#include "core/Supervisor.h"
#include "dev/Process.h"
#include "dev/RecordingShellRunner.h"
#include "dev/ShellRunner.h"
#include "dev/SimulationFile.h"
#include "fnd/Localization.h"
#include "fnd/settings/Settings.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/values/PropertyList.h"
#include "gui/AlertView.h"
#include "gui/Application.h"
#include "gui/Button.h"
#include "gui/Driver.h"
#include "gui/NavigationController.h"
#include "model/BackupSession.h"
#include "model/CydiaFileManager.h"
#include "storage/StorageLayout.h"
#include "storage/local/LocalStorageHelper.h"
#include "ui/main/MainViewController.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace tessaly {
namespace {

std::string L(const char* key) { return fnd::localizedString(key); }

class StartupPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::getenv("TESSALY_DEVICE")) << "runs inside a device only";
        gui::resetForTesting();
        fnd::MainQueue::reset();
        fnd::Clock::useVirtualClock();
        shell_ = testing::deviceShellHoldingChanges();
        previousRunner_ = dev::setCurrentShellRunner(shell_);
        dev::setExitHandler([this](int status) { exits_.push_back(status); });
        auto& settings = fnd::Settings::shared();
        settings.removePersistentDomain();
        TessalyAppDelegate::setupUserDefaults();
        settings.setObject(fnd::Value(false), kSendUsageStatistics);
        settings.setObject(fnd::Value(true), kAutoScanPkgEnabled);
        testing::keepUpdateCheckOnLoopback();
        TessalyAppDelegate::refreshPreferences();
        fAutobackupRequested = false;
        fLaunchedFromNotification = false;
        fReturnedFromBackground = false;
        std::error_code ignored;
        fs::remove_all(LocalStorageHelper::storageFolder(), ignored);
        fs::remove(dev::kNetworkFilePath, ignored);
        manager()->backupSessions().clear();
        manager()->setCurrentBackupSession(nullptr);
        manager()->setDataToImport(std::nullopt);
    }
    void TearDown() override {
        ProgressOverlay::cleanup();
        gui::resetForTesting();
        fnd::MainQueue::reset();
        fnd::Clock::useRealClock();
        dev::setExitHandler({});
        dev::setCurrentShellRunner(previousRunner_);
        std::error_code ignored;
        fs::remove(dev::kNetworkFilePath, ignored);
        Supervisor::sharedSupervisor().setStorageToLocal();
        fnd::Settings::shared().removePersistentDomain();
    }

    static std::shared_ptr<CydiaFileManager> manager() { return CydiaFileManager::sharedCydiaFileManager(); }
    // The storage stored as the person's choice, and current as at a start.
    static void storeStorageType(StorageType type) {
        fnd::Settings::shared().setObject(fnd::Value(type), kCurrentStorageType);
        Supervisor::sharedSupervisor().resetStorageToDefault();
    }
    static void cutTheNetwork() {
        fnd::writePropertyListFile(dev::kNetworkFilePath, fnd::Value::dictionary({{"Reachability", "none"}}),
                                   fnd::PlistFormat::Xml);
    }

    // Launches the program and waits for its first load to end.
    void launch(const gui::LaunchOptions& options = {}) {
        delegate_ = TessalyAppDelegate::create();
        ASSERT_TRUE(gui::Application::shared().launch(delegate_, options));
        screen_ = std::dynamic_pointer_cast<MainViewController>(delegate_->viewController());
        ASSERT_TRUE(screen_);
        waitForLoad();
    }
    void waitForLoad() {
        ASSERT_TRUE(fnd::MainQueue::runUntil([&] { return !screen_->isLoading() && !ProgressOverlay::isActive(); },
                                             3600, 120));
        driver_.runUntilIdle();
        driver_.settle();
    }
    // The tags of the alerts on show and waiting, front first.
    std::vector<int> alertTags() {
        driver_.runUntilIdle();
        std::vector<int> tags;
        for (const auto& dialog : gui::Application::shared().queuedDialogs()) {
            if (auto alert = std::dynamic_pointer_cast<gui::AlertView>(dialog)) tags.push_back(alert->tag());
        }
        return tags;
    }
    void answer(int tag, const std::string& button) {
        auto alert = driver_.frontAlert();
        ASSERT_TRUE(alert && alert->tag() == tag) << "expected the alert tagged " << tag;
        driver_.pressAlertButton(button);
        driver_.settle();
    }
    // A backup from the quick button, its questions answered Yes (the title and description left empty), to its
    // end; the alert that ends it is left on show.
    void backUp() {
        driver_.tap(screen_->quickLeftButton()->viewId());
        const int chain[] = {MainViewController::kConfirmBackupAlert, MainViewController::kBackupTitleAlert,
                             MainViewController::kBackupDescriptionAlert};
        for (int tag : chain) {
            auto alert = driver_.frontAlert();
            if (alert && alert->tag() == tag) driver_.pressAlertButton(1);
        }
        ASSERT_TRUE(screen_->isOperationRunning());
        ASSERT_TRUE(fnd::MainQueue::runUntil([&] { return !screen_->isOperationRunning(); }, 36000, 300));
        driver_.runUntilIdle();
    }
    // The session history files in this device's folder of the local storage.
    static std::vector<std::string> localHistoryFiles() {
        std::vector<std::string> names;
        const fs::path folder = LocalStorageHelper::storageFolder();
        if (!fs::is_directory(folder)) return names;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.path().extension() == kHistoryFileExtension) names.push_back(entry.path().filename().string());
        }
        return names;
    }

    std::shared_ptr<dev::RecordingShellRunner> shell_;
    std::shared_ptr<dev::ShellRunner> previousRunner_;
    std::vector<int> exits_;
    std::shared_ptr<TessalyAppDelegate> delegate_;
    std::shared_ptr<MainViewController> screen_;
    gui::Driver driver_;
};

TEST_F(StartupPathsTest, ALaunchFromTheScheduleNotificationBacksUpOnItsOwn) {
    gui::LaunchOptions options;
    options.localNotification = gui::LocalNotification{};
    options.localNotification->alertBody = "Time for the scheduled backup";
    launch(options);
    // That nothing was backed up yet goes to the log, not over the backup; 0.3 s after the load the backup starts
    // without a question, and its end alert is the one alert.
    EXPECT_FALSE(screen_->isOperationRunning());
    fnd::MainQueue::runFor(0.3);
    ASSERT_TRUE(fnd::MainQueue::runUntil(
        [&] { return !screen_->isOperationRunning() && !manager()->backupSessions().empty(); }, 36000, 300));
    EXPECT_EQ(alertTags(), (std::vector<int>{MainViewController::kBackupDoneAlert}))
        << "no dialog of the backup's chain, and no warning of the load over it";
    ASSERT_EQ(manager()->backupSessions().size(), 1u);
    EXPECT_EQ(manager()->backupSessions().items().back()->title(), "Autobackup");
    EXPECT_EQ(localHistoryFiles().size(), 1u);
    EXPECT_FALSE(fLaunchedFromNotification) << "once per launch";
    EXPECT_EQ(screen_->lastBackupTitle()->text(), "Autobackup");
}

TEST_F(StartupPathsTest, AHistoryFileHandedToTheProgramIsOfferedAndBecomesTheSessionToRestore) {
    // The program's classes are registered before anything is encoded.
    (void)TessalyAppDelegate::create();
    auto session = std::make_shared<BackupSession>(fnd::Date(800000000.0));
    session->setTitle(std::string("From the other phone"));
    session->setRawData("tweak\tcom.example.tweak\t1.0\tTest\tTweaks\t\n");
    const std::string path = "/var/mobile/Documents/Handed.tessarc";
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << CydiaFileManager::historyTextOf(session);

    gui::LaunchOptions options;
    options.url = "file://" + path;
    launch(options);
    EXPECT_EQ(alertTags(), std::vector<int>{MainViewController::kImportDataAlert})
        << "the question replaces the load's own warning";
    EXPECT_EQ(driver_.frontAlert()->message(), L("USE_IMPORTED_DATA_MESSAGE"));
    answer(MainViewController::kImportDataAlert, L("YES_BUTTON"));
    waitForLoad();
    auto current = manager()->currentBackupSession();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->sessionDate(), session->sessionDate());
    EXPECT_EQ(manager()->backupSessions().size(), 1u);
    EXPECT_FALSE(fBackupMode) << "the imported session is the one a restore takes";
    EXPECT_FALSE(manager()->dataToImport());
    EXPECT_FALSE(fs::exists(path)) << "the file handed in has been read";
}

TEST_F(StartupPathsTest, ADropboxSignInAbandonedAtStartLeavesALocalFolderThatTakesABackup) {
    storeStorageType(kStorageDropbox);
    delegate_ = TessalyAppDelegate::create();
    ASSERT_TRUE(gui::Application::shared().launch(delegate_, {}));
    screen_ = std::dynamic_pointer_cast<MainViewController>(delegate_->viewController());
    driver_.runUntilIdle();
    driver_.settle();
    // The Dropbox page comes over the main screen; the person leaves it with its cancel key.
    auto cancel = driver_.find<gui::Button>(L("CANCEL_BUTTON"));
    driver_.tap(cancel->viewId());
    driver_.settle();
    waitForLoad();
    auto& supervisor = Supervisor::sharedSupervisor();
    EXPECT_TRUE(supervisor.isStorageLocal());
    EXPECT_TRUE(supervisor.isStorageSameAsDefault()) << "the local folder is stored as the storage";
    // The load from the local folder has run: it tells that nothing is backed up there yet.
    EXPECT_EQ(alertTags(), std::vector<int>{MainViewController::kLoadProblemAlert});
    answer(MainViewController::kLoadProblemAlert, L("OK_BUTTON"));
    backUp();
    EXPECT_EQ(alertTags(), std::vector<int>{MainViewController::kBackupDoneAlert});
    EXPECT_EQ(localHistoryFiles().size(), 1u);
}

TEST_F(StartupPathsTest, WithoutNetworkAServiceGivesWayToTheLocalFolderForThisRunOnly) {
    storeStorageType(kStorageDropbox);
    cutTheNetwork();
    launch();
    auto& supervisor = Supervisor::sharedSupervisor();
    const auto tags = alertTags();
    ASSERT_FALSE(tags.empty());
    EXPECT_EQ(tags.front(), MainViewController::kLocalStorageFallbackAlert);
    EXPECT_EQ(driver_.frontAlert()->message(), L("DEFAULTING_TO_LOCALSTORAGE_ALERT"));
    EXPECT_TRUE(supervisor.isStorageLocal());
    EXPECT_EQ(fnd::Settings::shared().objectForKey(kCurrentStorageType).asInteger(), kStorageDropbox)
        << "the stored storage stays";
    answer(MainViewController::kLocalStorageFallbackAlert, L("OK_BUTTON"));
    while (auto alert = driver_.frontAlert()) driver_.pressAlertButton(0);
    backUp();
    EXPECT_EQ(alertTags(), std::vector<int>{MainViewController::kBackupDoneAlert});
    EXPECT_EQ(localHistoryFiles().size(), 1u);
}

} // namespace
} // namespace tessaly
