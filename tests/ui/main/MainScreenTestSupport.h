/*
 * Puts process-wide state (settings, clock, main queue, supervisor, shared manager, files on disk)
 * back to a known start before each test, then gives the test helpers to drive the real screen. A
 * derived fixture calls this SetUp before its own setup and this TearDown after its own cleanup. A
 * test changes flags or storage first, calls start(), then alternates taps with waits. The waits
 * pump the main queue on a virtual clock, so long delays need not pass in real time.
 */
#pragma once
// The main screen's test fixture: a fresh settings domain, the real shell behind a recording runner that holds
// installs and reboots, the local folder as storage, and the screen at the root of a navigation controller in the
// key window.
#include "app/ArchiveClasses.h"
#include "app/StorageBackends.h"
#include "app/TessalyAppDelegate.h"
#include "tests/app/DeviceShellForTesting.h"
#include "core/DeviceInfo.h"
#include "core/Mirrors.h"
#include "core/NotificationNames.h"
#include "core/PreferenceKeys.h"
#include "core/Supervisor.h"
#include "dev/Battery.h"
#include "dev/RecordingShellRunner.h"
#include "dev/ShellRunner.h"
#include "dev/SimulationFile.h"
#include "fnd/Localization.h"
#include "fnd/settings/Keychain.h"
#include "fnd/settings/Settings.h"
#include "fnd/text/Format.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "fnd/values/PropertyList.h"
#include "gui/AlertView.h"
#include "gui/Application.h"
#include "gui/Device.h"
#include "gui/Driver.h"
#include "gui/NavigationController.h"
#include "gui/NavigationItem.h"
#include "gui/Window.h"
#include "model/CydiaFileManager.h"
#include "storage/local/LocalStorageHelper.h"
#include "ui/main/MainViewController.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace tessaly::testing_main {

namespace fs = std::filesystem;
// Expected texts are built from the looked-up string rather than written out, so a test does not
// depend on one wording.
inline std::string L(const char* key) { return fnd::localizedString(key); }

class MainScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        gui::resetForTesting();
        // The battery the restrictions read is the device file's.
        installDeviceInfoProvider();
        fnd::MainQueue::reset();
        fnd::Clock::useVirtualClock();
        shell_ = testing::deviceShellHoldingChanges();
        dev::setCurrentShellRunner(shell_);

        fnd::Settings::shared().removePersistentDomain();
        TessalyAppDelegate::setupUserDefaults();
        // Stored after the defaults are set up and before refreshPreferences(), so the refresh
        // comes with this choice already in place.
        fnd::Settings::shared().setObject(fnd::Value(false), kSendUsageStatistics);
        TessalyAppDelegate::refreshPreferences();
        auto& supervisor = Supervisor::sharedSupervisor();
        // The supervisor and the manager are shared by all tests in the process, while gtest makes
        // a new fixture for each one. The static flag keeps this wiring to the first SetUp; a test
        // that replaces a backend class has to register the usual ones again itself.
        static bool registered = false;
        if (!registered) {
            registered = true;
            registerProgramArchiveClasses();
            registerStorageBackendClasses(supervisor);
            manager()->setPhotoVideoManager({});
            supervisor.setHistoryReceiver(manager());
            supervisor.setBackupSelectionSource(manager());
        }
        supervisor.setStorageToLocal();
        supervisor.persistStorageType();
        supervisor.resetCancelStatus();
        // The error code overloads report failure here instead of throwing, and a folder or file
        // that is not there is no failure.
        std::error_code ignored;
        fs::remove_all(LocalStorageHelper::storageFolder(), ignored);
        fs::remove(dev::kNetworkFilePath, ignored);
        dev::writeBatteryStatus({dev::BatteryState::Full, 1.0f});
        // The manager outlives the fixture, so sessions, the current session and the key of an
        // earlier test would otherwise still be there.
        manager()->backupSessions().clear();
        manager()->setCurrentBackupSession(nullptr);
        manager()->setEncryptionKey(std::nullopt);
        fAutoScanPkgEnabled = true;
        // These flags are globals, reached through pointers so that the loop writes the originals.
        // They are set after refreshPreferences() so that the values here are the last ones
        // written.
        for (auto* flag : {&fConfirmBackup, &fBackupTitleEnabled, &fBackupDescriptionEnabled, &fEncryptBackupEnabled,
                           &fConfirmRestore, &fPkgFWCompatibilityCheckEnabled, &fUseSameEncryptionKeyEnabled})
            *flag = false;
        fAutobackupRequested = false;
    }
    void TearDown() override {
        // The window goes before the queue and the clock are reset; screen_ keeps its own
        // reference until the fixture is destroyed.
        window_.reset();
        fnd::MainQueue::reset();
        fnd::Clock::useRealClock();
        Supervisor::sharedSupervisor().setStorageToLocal();
        std::error_code ignored;
        fs::remove(dev::kNetworkFilePath, ignored);
    }

    static std::shared_ptr<CydiaFileManager> manager() { return CydiaFileManager::sharedCydiaFileManager(); }

    // The screen at the root of a navigation controller in the key window, with its first load done.
    void start() {
        screen_ = MainViewController::create();
        auto navigation = gui::NavigationController::create(screen_);
        window_ = gui::Window::create(gui::Screen::bounds());
        window_->setRootViewController(navigation);
        window_->makeKeyAndVisible();
        waitForLoad();
        // A fresh storage holds no session yet: the load says so once.
        if (auto alert = alertTagged(MainViewController::kLoadProblemAlert)) driver_.pressAlertButton(0);
    }
    void waitForLoad() {
        // A failed assertion leaves this helper but not its caller, so a test goes on after the
        // failure is recorded.
        ASSERT_TRUE(fnd::MainQueue::runUntil([&] { return !screen_->isLoading(); }, 3600, 120));
        driver_.runUntilIdle();
        driver_.settle();
    }
    void waitForOperation() {
        // Call it once the operation has started: with none running the condition holds at once
        // and nothing is waited for.
        ASSERT_TRUE(fnd::MainQueue::runUntil([&] { return !screen_->isOperationRunning(); }, 36000, 300));
        driver_.runUntilIdle();
        driver_.settle();
    }
    std::shared_ptr<gui::AlertView> alertTagged(int tag) {
        driver_.runUntilIdle();
        auto alert = driver_.frontAlert();
        // An alert with another tag gives null and stays on screen, so a failing test can still
        // read it with takeAlertMessage().
        return alert && alert->tag() == tag ? alert : nullptr;
    }
    // The message of the front alert, which is then answered with its first button.
    std::string takeAlertMessage() {
        driver_.runUntilIdle();
        auto alert = driver_.frontAlert();
        if (!alert) return "(no alert)";
        // Copied before the button is pressed, as the answer may dismiss the alert.
        std::string message = alert->message();
        driver_.pressAlertButton(0);
        return message;
    }
    void tap(const std::shared_ptr<gui::View>& view) {
        driver_.tap(view->viewId());
        driver_.settle();
    }
    void typeIntoAlert(const std::string& text) {
        // Unlike alertTagged(), this does not run the queue first, so the alert has to be in front
        // already.
        auto alert = driver_.frontAlert();
        ASSERT_TRUE(alert);
        driver_.type(alert->textFieldAtIndex(0)->viewId(), text);
    }

    // The same runner the program uses, kept so that a test can add its own handlers, such as one
    // that blocks a backup's first "tar " command.
    std::shared_ptr<dev::RecordingShellRunner> shell_;
    std::shared_ptr<gui::Window> window_;
    std::shared_ptr<MainViewController> screen_;
    gui::Driver driver_;
};

} // namespace tessaly::testing_main
