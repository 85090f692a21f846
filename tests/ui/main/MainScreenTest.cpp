// The main screen, headless, over the real data manager, the real shell and the local folder in a fresh device:
// the load, the modes and labels, the restrictions, the dialog chains, a backup and its restore, and the guards
// against double starts.
#include "MainScreenTestSupport.h"

#include "core/Mirrors.h"
#include "core/ProgressOverlay.h"
#include "fnd/files/File.h"
#include "fakes/ScriptedStorageHelper.h"
#include "storage/StorageBackendClasses.h"
#include "storage/ftp/FTPHelper.h"
#include "storage/ftp/FtpServerSettings.h"
#include "storage/StorageLayout.h"

#include <arpa/inet.h>
#include <atomic>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include "ui/main/RunProgress.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace testing_main;

// A storage of the Box type that a test scripts.
std::shared_ptr<testing::ScriptedStorageHelper>& scriptedStorage() {
    static std::shared_ptr<testing::ScriptedStorageHelper> storage;
    return storage;
}
std::shared_ptr<testing::ScriptedStorageHelper> sharedScriptedStorage() { return scriptedStorage(); }
// The bar over a run: each stage reports from 0 again (the package files up to 0.92, then the preference files
// from 0; a step's 1.0, then the next at 0), and the bar only rises, never full before the run has ended.
TEST(RunProgressTest, TheBarRisesOverTheWholeRunWhateverEachStageReports) {
    RunProgress bar;
    const double reports[] = {0, 0.25, 0.92, 0, 0, 0.4, 1.0, 0, 0.5, 0.9999, 0, 0.1};
    double last = 0;
    for (const double report : reports) {
        const double shown = bar.report(report);
        EXPECT_GE(shown, last) << "after a report of " << report;
        EXPECT_LT(shown, 1.0);
        last = shown;
    }
    EXPECT_GT(last, 0.4) << "five stages fill close to half";
    bar.reset();
    EXPECT_DOUBLE_EQ(bar.report(0.5), 0.1) << "a new run starts from nothing";
}

TEST_F(MainScreenTest, LoadShowsNeutralLabelsAndTheModesToggle) {
    start();
    EXPECT_EQ(screen_->lastBackupTitle()->text(), "-");
    EXPECT_EQ(screen_->lastBackupDate()->text(), L("NEVER_BACKUP_LABEL"));
    EXPECT_TRUE(screen_->lastBackupDate()->attributedText()->runs().front().font->isBold());
    EXPECT_EQ(screen_->backupToRestoreTitle()->text().rfind(L("ESTIMATED_SIZE"), 0), 0u);
    EXPECT_TRUE(fBackupMode);

    tap(screen_->backUpButton());
    EXPECT_EQ(screen_->quickLeftButton()->currentTitle(), L("DETAILS_LBL"));
    EXPECT_EQ(screen_->quickRightButton()->currentTitle(), L("BACKUP_TEXT"));
    EXPECT_FALSE(screen_->restoreButton()->isEnabled());
    EXPECT_FALSE(screen_->settingsButton()->isEnabled());
    EXPECT_EQ(screen_->navigationItem()->rightBarButtonItem(), screen_->rightBarButtonItem());

    tap(screen_->backUpButton());
    EXPECT_TRUE(screen_->restoreButton()->isEnabled());
    EXPECT_EQ(screen_->navigationItem()->rightBarButtonItem(), nullptr);
    // Back in neutral the right quick button starts a restore again: with no session there is nothing to restore.
    tap(screen_->quickRightButton());
    EXPECT_EQ(takeAlertMessage(), L("NOTHING_TO_RESTORE"));
    tap(screen_->restoreButton());
    EXPECT_EQ(takeAlertMessage(), L("NOTHING_TO_RESTORE"));
    EXPECT_TRUE(fBackupMode);
    EXPECT_TRUE(screen_->backUpButton()->isEnabled());
}

TEST_F(MainScreenTest, EachRestrictionStopsTheBackupWithItsMessage) {
    start();
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string message;
    };
    const Case cases[] = {
        {"on battery, plugged in required", [] {
             dev::writeBatteryStatus({dev::BatteryState::Unplugged, 0.9f});
             fPluggedInDeviceOnly = true;
         }, L("DEVICE_PLUGGED_IN_MESSAGE")},
        {"battery below the minimum", [] {
             dev::writeBatteryStatus({dev::BatteryState::Unplugged, 0.2f});
             fMinDeviceBatteryLevel = 0.5f;
         }, "The battery is at 20% of a required 50%... plug the device in or charge it first."},
        {"a remote storage without network", [] {
             fnd::writePropertyListFile(dev::kNetworkFilePath, fnd::Value::dictionary({{"Reachability", "none"}}),
                                        fnd::PlistFormat::Xml);
             Supervisor::sharedSupervisor().setStorageToDropbox();
         }, L("CLOUD_STORAGE_ON_3G_ONLY_MESSAGE")},
    };
    for (const auto& c : cases) {
        c.arrange();
        tap(screen_->quickLeftButton());
        EXPECT_EQ(takeAlertMessage(), c.message) << c.what;
        EXPECT_FALSE(screen_->isOperationRunning()) << c.what;
        dev::writeBatteryStatus({dev::BatteryState::Full, 1.0f});
        fPluggedInDeviceOnly = false;
        fMinDeviceBatteryLevel = 0;
        Supervisor::sharedSupervisor().setStorageToLocal();
    }
    // Charging passes whatever the level.
    dev::writeBatteryStatus({dev::BatteryState::Charging, 0.05f});
    fMinDeviceBatteryLevel = 0.5f;
    fConfirmBackup = true;
    tap(screen_->quickLeftButton());
    ASSERT_TRUE(alertTagged(MainViewController::kConfirmBackupAlert));
    driver_.pressAlertButton(L("NO_BUTTON"));
    EXPECT_FALSE(screen_->isOperationRunning());
    fMinDeviceBatteryLevel = 0;
}

TEST_F(MainScreenTest, ABackupFromTheScreenIsShownAndRestoredWithItsPassword) {
    start();
    fBackupTitleEnabled = true;
    fEncryptBackupEnabled = true;
    tap(screen_->quickLeftButton());
    ASSERT_TRUE(alertTagged(MainViewController::kBackupTitleAlert));
    typeIntoAlert("   ");
    driver_.pressAlertButton(L("OK_BUTTON"));
    // The password twice; a different second entry ends the flow and the next attempt asks twice again.
    ASSERT_TRUE(alertTagged(MainViewController::kEncryptionKeyAlert));
    typeIntoAlert("secret");
    driver_.pressAlertButton(L("OK_BUTTON"));
    ASSERT_TRUE(alertTagged(MainViewController::kEncryptionKeyAlert));
    EXPECT_EQ(driver_.frontAlert()->message(), L("ENCRYPTION_KEY_CONFIRM_MESSAGE"));
    typeIntoAlert("other");
    driver_.pressAlertButton(L("OK_BUTTON"));
    EXPECT_EQ(takeAlertMessage(), L("MISMATCH_ENCRYPTION_KEY_MESSAGE"));

    fBackupTitleEnabled = false;
    tap(screen_->quickLeftButton());
    ASSERT_TRUE(alertTagged(MainViewController::kEncryptionKeyAlert));
    EXPECT_EQ(driver_.frontAlert()->message(), L("ENCRYPTION_KEY_MESSAGE"));
    typeIntoAlert("secret");
    driver_.pressAlertButton(L("OK_BUTTON"));
    typeIntoAlert("secret");
    driver_.pressAlertButton(L("OK_BUTTON"));
    EXPECT_TRUE(screen_->isOperationRunning());
    EXPECT_FALSE(screen_->operationProgessText()->isHidden());
    // While it runs the lines tell of the backup being made.
    EXPECT_EQ(screen_->lastBackupTitle()->text(), "Backup");
    EXPECT_NE(screen_->lastBackupDate()->text(), L("NEVER_BACKUP_LABEL"));
    // A second tap meanwhile starts nothing.
    screen_->prepareBackupOperation();
    waitForOperation();
    auto done = alertTagged(MainViewController::kBackupDoneAlert);
    ASSERT_TRUE(done) << takeAlertMessage();
    driver_.pressAlertButton(0);
    ASSERT_EQ(manager()->backupSessions().size(), 1u);
    auto session = manager()->backupSessions().items().back();
    // An encrypted session's title carries the lock sign in front.
    EXPECT_TRUE(session->title() && session->title()->ends_with(" Backup")) << session->title().value_or("");
    EXPECT_TRUE(session->isEncrypted());
    EXPECT_EQ(screen_->lastBackupTitle()->text(), session->title());
    EXPECT_NE(screen_->lastBackupDate()->text(), L("NEVER_BACKUP_LABEL"));
    EXPECT_TRUE(screen_->operationProgessText()->isHidden());
    EXPECT_FALSE(manager()->encryptionKey()) << "the password is not kept after the run";

    // Restore mode: a wrong password starts nothing; the right one with a trailing space does.
    tap(screen_->restoreButton());
    EXPECT_FALSE(fBackupMode);
    const std::string sized = screen_->backupToRestoreTitle()->text();
    screen_->updateBackupSizeLabel();
    EXPECT_EQ(screen_->backupToRestoreTitle()->text(), sized) << "the size is never added twice";
    tap(screen_->quickRightButton());
    ASSERT_TRUE(alertTagged(MainViewController::kEncryptionKeyAlert));
    typeIntoAlert("wrong");
    driver_.pressAlertButton(L("OK_BUTTON"));
    // Said as a wrong password, with a second try at once.
    driver_.runUntilIdle();
    ASSERT_TRUE(alertTagged(MainViewController::kWrongPasswordAlert));
    EXPECT_EQ(driver_.frontAlert()->title(), L("WRONG_PASSWORD_TITLE"));
    EXPECT_EQ(driver_.frontAlert()->message(), L("INVALID_ENCRYPTION_KEY_MESSAGE"));
    EXPECT_FALSE(screen_->isOperationRunning());
    driver_.pressAlertButton(L("TRY_AGAIN_BUTTON"));
    driver_.runUntilIdle();
    ASSERT_TRUE(alertTagged(MainViewController::kEncryptionKeyAlert));
    typeIntoAlert("secret \n");
    driver_.pressAlertButton(L("OK_BUTTON"));
    EXPECT_TRUE(screen_->isOperationRunning());
    // The lines tell of the session being restored, not of an earlier restore.
    EXPECT_EQ(screen_->lastBackupTitle()->text(), session->title());
    EXPECT_TRUE(screen_->lastBackupDate()->text().starts_with(L("LAST_BACKUP_LABEL")))
        << screen_->lastBackupDate()->text();
    waitForOperation();
    auto restored = alertTagged(MainViewController::kRestoreDoneAlert);
    ASSERT_TRUE(restored);
    EXPECT_TRUE(Supervisor::sharedSupervisor().lowLevelGetDatePreferencesDataForKey(kLastRestoreDate).isDate());
    driver_.pressAlertButton(L("REBOOT_BUTTON"));
    bool rebooted = false;
    for (const auto& command : shell_->commands()) rebooted |= command.find("reboot") != std::string::npos;
    EXPECT_TRUE(rebooted) << "the reboot goes through the shell runner";
    EXPECT_TRUE(screen_->backUpButton()->isEnabled());
    EXPECT_TRUE(fBackupMode);
    // Restore mode now tells of that restore.
    tap(screen_->restoreButton());
    EXPECT_EQ(screen_->lastBackupTitle()->text(), session->title());
    EXPECT_TRUE(screen_->lastBackupDate()->text().starts_with(L("LAST_RESTORE_LABEL")))
        << screen_->lastBackupDate()->text();
}

// A restore that could not bring everything back still changed the phone: restore mode tells of it afterwards,
// not "No restore yet".
TEST_F(MainScreenTest, AnIncompleteRestoreIsTheLastRestore) {
    start();
    tap(screen_->quickLeftButton());
    waitForOperation();
    ASSERT_TRUE(alertTagged(MainViewController::kBackupDoneAlert)) << takeAlertMessage();
    driver_.pressAlertButton(0);
    ASSERT_FALSE(manager()->backupSessions().empty());
    const fnd::Date date = manager()->backupSessions().items().back()->sessionDate();
    // The preference files' parts are gone from the storage: that kind cannot come back.
    const std::filesystem::path folder = std::filesystem::path(LocalStorageHelper::storageFolder()) / sessionFolderName(date);
    ASSERT_TRUE(std::filesystem::remove_all(folder / "PREFERENCES") > 0);

    tap(screen_->restoreButton());
    tap(screen_->quickRightButton());
    if (alertTagged(MainViewController::kConfirmRestoreAlert)) driver_.pressAlertButton(L("YES_BUTTON"));
    waitForOperation();
    ASSERT_TRUE(alertTagged(MainViewController::kRestoreIncompleteAlert)) << takeAlertMessage();
    driver_.pressAlertButton(0);
    EXPECT_TRUE(Supervisor::sharedSupervisor().lowLevelGetDatePreferencesDataForKey(kLastRestoreDate).isDate());
    tap(screen_->restoreButton());
    EXPECT_TRUE(screen_->lastBackupDate()->text().starts_with(L("LAST_RESTORE_LABEL")))
        << screen_->lastBackupDate()->text();
}

// The password of a second backup in one run: without "Save encryption key" it is asked once, with the
// confirmation message, and only the first password is taken (a different one ends the flow and the next attempt
// asks twice again); with it the kept password serves without a question.
TEST_F(MainScreenTest, ASecondBackupOfTheRunAsksOnceForTheSamePassword) {
    start();
    fEncryptBackupEnabled = true;
    const auto sealedWith = [&](const std::string& password) {
        auto session = manager()->backupSessions().items().back();
        auto data = manager();
        return session->isEncrypted() &&
               session->isValidEncryptionKey(password, [data](const std::string& typed) {
                   return data->encrypt(typed).value_or(std::string());
               });
    };
    const auto backUp = [&](std::vector<std::string> entries) {
        // A second apart: a session is named by its second.
        fnd::MainQueue::runFor(2);
        tap(screen_->quickLeftButton());
        std::vector<std::string> asked;
        for (const std::string& entry : entries) {
            if (!alertTagged(MainViewController::kEncryptionKeyAlert)) break;
            asked.push_back(driver_.frontAlert()->message());
            typeIntoAlert(entry);
            driver_.pressAlertButton(L("OK_BUTTON"));
        }
        if (screen_->isOperationRunning()) {
            waitForOperation();
            EXPECT_TRUE(alertTagged(MainViewController::kBackupDoneAlert));
            driver_.pressAlertButton(0);
        }
        return asked;
    };
    const std::vector<std::string> first{L("ENCRYPTION_KEY_MESSAGE"), L("ENCRYPTION_KEY_CONFIRM_MESSAGE")};
    const std::vector<std::string> confirmOnly{L("ENCRYPTION_KEY_CONFIRM_MESSAGE")};

    // "Save encryption key" off.
    EXPECT_EQ(backUp({"secret", "secret"}), first);
    ASSERT_EQ(manager()->backupSessions().size(), 1u);
    EXPECT_EQ(backUp({"secret"}), confirmOnly);
    ASSERT_EQ(manager()->backupSessions().size(), 2u);
    EXPECT_TRUE(sealedWith("secret"));
    EXPECT_EQ(backUp({"other"}), confirmOnly);
    EXPECT_EQ(takeAlertMessage(), L("MISMATCH_ENCRYPTION_KEY_MESSAGE"));
    EXPECT_EQ(manager()->backupSessions().size(), 2u) << "a different password starts nothing";
    EXPECT_EQ(backUp({"third", "third"}), first);
    ASSERT_EQ(manager()->backupSessions().size(), 3u);
    EXPECT_TRUE(sealedWith("third"));

    // "Save encryption key" on: the password confirmed once serves the later backups of the run.
    fUseSameEncryptionKeyEnabled = true;
    EXPECT_EQ(backUp({"kept"}), confirmOnly);
    EXPECT_EQ(manager()->backupSessions().size(), 3u) << "only the run's first password is taken";
    EXPECT_EQ(takeAlertMessage(), L("MISMATCH_ENCRYPTION_KEY_MESSAGE"));
    EXPECT_EQ(backUp({"kept", "kept"}), first);
    ASSERT_EQ(manager()->backupSessions().size(), 4u);
    EXPECT_EQ(backUp({}), std::vector<std::string>{});
    ASSERT_EQ(manager()->backupSessions().size(), 5u);
    EXPECT_TRUE(sealedWith("kept"));
    fnd::Keychain::shared().remove(kBackupEncryptionKeyItem);
}

// Cancel on the backup's password dialog, at its first question or at the confirmation, backs up without a password
// and forgets the half-entered one.
TEST_F(MainScreenTest, CancelOnTheBackupPasswordBacksUpWithoutOne) {
    start();
    fEncryptBackupEnabled = true;
    for (const std::vector<std::string>& entries : {std::vector<std::string>{}, std::vector<std::string>{"half"}}) {
        SCOPED_TRACE(entries.size());
        fnd::MainQueue::runFor(2);
        tap(screen_->quickLeftButton());
        for (const std::string& entry : entries) {
            ASSERT_TRUE(alertTagged(MainViewController::kEncryptionKeyAlert));
            typeIntoAlert(entry);
            driver_.pressAlertButton(L("OK_BUTTON"));
        }
        ASSERT_TRUE(alertTagged(MainViewController::kEncryptionKeyAlert));
        driver_.pressAlertButton(L("CANCEL_BUTTON"));
        EXPECT_TRUE(screen_->isOperationRunning());
        waitForOperation();
        ASSERT_TRUE(alertTagged(MainViewController::kBackupDoneAlert)) << takeAlertMessage();
        driver_.pressAlertButton(0);
        EXPECT_FALSE(manager()->backupSessions().items().back()->isEncrypted());
        EXPECT_FALSE(manager()->encryptionKey());
    }
    // The next backup asks from the start.
    tap(screen_->quickLeftButton());
    ASSERT_TRUE(alertTagged(MainViewController::kEncryptionKeyAlert));
    EXPECT_EQ(driver_.frontAlert()->message(), L("ENCRYPTION_KEY_MESSAGE"));
    driver_.pressAlertButton(L("CANCEL_BUTTON"));
    waitForOperation();
    while (driver_.frontAlert()) driver_.pressAlertButton(0);
}

// The system-version question before a restore: "No" keeps of the user's choice only the packages that fit this
// system; it never ticks a package the user left out.
TEST_F(MainScreenTest, TheFirmwareQuestionsNoNarrowsTheChosenPackages) {
    start();
    tap(screen_->quickLeftButton());
    waitForOperation();
    ASSERT_TRUE(alertTagged(MainViewController::kBackupDoneAlert)) << takeAlertMessage();
    driver_.pressAlertButton(0);
    tap(screen_->restoreButton());
    ASSERT_FALSE(fBackupMode);

    const std::string system = Supervisor::sharedSupervisor().deviceSystemVersion();
    std::vector<std::shared_ptr<CydiaFile>> fitting, unfitting;
    for (const auto& package : manager()->oldPackages().items()) {
        (package->isFirmwareCompatible(system) ? fitting : unfitting).push_back(package);
    }
    ASSERT_GE(fitting.size(), 2u);
    for (const auto& package : manager()->oldPackages().items()) package->setRestoreSelected(false);
    fitting[0]->setRestoreSelected(true);
    // A package for other systems, when the device has one, is left out.
    if (!unfitting.empty()) unfitting[0]->setRestoreSelected(true);

    fPkgFWCompatibilityCheckEnabled = true;
    tap(screen_->quickRightButton());
    ASSERT_TRUE(alertTagged(MainViewController::kFirmwareCompatibleAlert));
    driver_.pressAlertButton(L("NO_BUTTON"));
    std::vector<std::string> chosen;
    for (const auto& package : manager()->oldPackages().items()) {
        if (package->isRestoreSelected()) chosen.push_back(package->packageName());
    }
    EXPECT_EQ(chosen, std::vector<std::string>{fitting[0]->packageName()});
    waitForOperation();
    driver_.runUntilIdle();
    while (driver_.frontAlert()) driver_.pressAlertButton(0);
}

TEST_F(MainScreenTest, RepeatedLoadsRunOneAtATime) {
    start();
    int loads = 0;
    auto token = fnd::NotificationCenter::shared().addObserver(kDataLoadedNotification, [&](const fnd::Notification&) { ++loads; });
    screen_->loadData();
    screen_->loadData();
    screen_->reloadAll();
    screen_->loadData();
    waitForLoad();
    waitForLoad();
    fnd::NotificationCenter::shared().removeObserver(token);
    // The first load, then the one reload asked for while it ran.
    EXPECT_EQ(loads, 2);
}

// Loads that run into each other share the one loading overlay: whichever of them showed it last, it goes when the
// last of them is over, and the warning of the load shows.
TEST_F(MainScreenTest, LoadsThatRunIntoEachOtherLeaveNoOverlayAndTheirWarningShows) {
    start();
    auto& supervisor = Supervisor::sharedSupervisor();
    const auto settled = [&] {
        EXPECT_TRUE(fnd::MainQueue::runUntil([&] { return !screen_->isLoading(); }, 3600, 60)) << "a load never ended";
        driver_.runUntilIdle();
        driver_.settle();
    };
    // A reload, the settings asking for one, the screen appearing, a load asked for, and another part of the
    // program reporting a load of its own, all while the first runs.
    screen_->reloadAll();
    screen_->handleReloadDataNeeded();
    screen_->viewDidAppear(false);
    screen_->loadData();
    fnd::NotificationCenter::shared().post(kDataLoadedNotification);
    screen_->loadData();
    settled();
    EXPECT_FALSE(ProgressOverlay::isActive()) << "the overlay outlived the loads";
    EXPECT_EQ(takeAlertMessage(), L("NO_PREVIOUS_BACKUP"));
    while (driver_.frontAlert()) driver_.pressAlertButton(0);

    // On a service, a reload asked for while another runs, and the network gone before they get to load: the
    // warning says so, and the overlay the reloads showed goes.
    scriptedStorage() = std::make_shared<testing::ScriptedStorageHelper>();
    supervisor.setStorageBackendClass(
        kStorageBox, std::make_shared<SharedStorageBackendClass<testing::ScriptedStorageHelper, &sharedScriptedStorage>>());
    supervisor.setStorageToBox();
    screen_->reloadAll();
    screen_->reloadAll();
    fnd::writePropertyListFile(dev::kNetworkFilePath, fnd::Value::dictionary({{"Reachability", "none"}}),
                               fnd::PlistFormat::Xml);
    settled();
    EXPECT_FALSE(ProgressOverlay::isActive()) << "a reload without network left its overlay";
    EXPECT_EQ(takeAlertMessage(), L("NO_INTENET_CONNECTION"));
    registerStorageBackendClasses(supervisor);
    supervisor.setStorageToLocal();
    scriptedStorage().reset();
}

// A return after another screen changed the device's data reloads the storage the last load read: a tap on its
// overlay asks no cancel question, and the warning that load gave is not given again. A reload the person asks for
// offers the cancel and warns as at start.
TEST_F(MainScreenTest, AReturnThatReloadsTheSameStorageAsksNothingAndWarnsOnce) {
    start();
    const auto overlayShown = [] { return fnd::MainQueue::runUntil([] { return ProgressOverlay::isActive(); }); };
    screen_->handleReloadDataNeeded();
    screen_->viewDidAppear(false);
    ASSERT_TRUE(overlayShown());
    EXPECT_FALSE(ProgressOverlay::hasCancelOption());
    tap(ProgressOverlay::currentHUD());
    waitForLoad();
    EXPECT_EQ(takeAlertMessage(), "(no alert)");

    screen_->reloadAll();
    ASSERT_TRUE(overlayShown());
    EXPECT_TRUE(ProgressOverlay::hasCancelOption());
    waitForLoad();
    EXPECT_EQ(takeAlertMessage(), L("NO_PREVIOUS_BACKUP"));
}

// An automatic backup, asked for by a scheduled event's notification or by the setting, runs over a storage that
// holds no backup yet without the load's "no previous backup" warning over it: the run's end alert is the one alert.
TEST_F(MainScreenTest, AnAutomaticBackupRunsWithoutTheLoadsWarningOverIt) {
    struct Case {
        const char* what;
        Mirror<bool>* request;
    };
    const Case cases[] = {{"launched from a notification", &fLaunchedFromNotification},
                          {"the setting on", &fAutobackupRequested}};
    for (const auto& c : cases) {
        std::error_code ignored;
        fs::remove_all(LocalStorageHelper::storageFolder(), ignored);
        manager()->backupSessions().clear();
        manager()->setCurrentBackupSession(nullptr);
        *c.request = true;
        screen_ = MainViewController::create();
        window_ = gui::Window::create(gui::Screen::bounds());
        window_->setRootViewController(gui::NavigationController::create(screen_));
        window_->makeKeyAndVisible();
        waitForLoad();
        EXPECT_FALSE(driver_.frontAlert()) << c.what << ": " << takeAlertMessage();
        // The backup starts a moment after the load, on the screen's own timer: the virtual clock is moved past it.
        fnd::MainQueue::runFor(1);
        ASSERT_TRUE(fnd::MainQueue::runUntil([&] { return screen_->isOperationRunning() || driver_.frontAlert(); }))
            << c.what;
        EXPECT_FALSE(driver_.frontAlert()) << c.what << ": " << takeAlertMessage();
        waitForOperation();
        EXPECT_TRUE(alertTagged(MainViewController::kBackupDoneAlert)) << c.what << ": " << takeAlertMessage();
        while (driver_.frontAlert()) driver_.pressAlertButton(0);
        EXPECT_EQ(manager()->backupSessions().size(), 1u) << c.what;
        fLaunchedFromNotification = false;
        fAutobackupRequested = false;
    }
}

// A backup that fails ends in one alert, "Backup failed": its cause first, then what failed, which names the
// storage as failed only when the storage was what failed. The lists the run rebuilds as it ends raise no warning of
// their own, and nothing else reads the cause before the end alert does.
TEST_F(MainScreenTest, AFailedBackupEndsInOneAlertWithItsCauseFirst) {
    start();
    const std::string storage = Supervisor::sharedSupervisor().storageEngineName();
    struct Case {
        const char* name;
        std::function<void()> breakIt;
        std::string cause;
        std::string failed;
    };
    // apt-get reaches no repository: the package files cannot be downloaded, on a storage that is fine.
    auto offline = std::make_shared<dev::RecordingShellRunner>();
    offline->onCommandContaining("apt-get", [](const std::string& line) {
        const auto start = line.find("1>\"");
        if (start != std::string::npos) {
            const auto end = line.find('"', start + 3);
            (void)fnd::overwriteFile(line.substr(start + 3, end - start - 3), "Err:1 http://repo.example stable InRelease\n"
                                                                        "  Could not resolve 'repo.example'\n");
        }
        return 100;
    });
    for (const char* held : {"reboot", "ifconfig", "dpkg -i"}) offline->onCommandContaining(held, [](auto&) { return 0; });
    offline->setFallback(std::make_shared<dev::SystemShellRunner>());
    const Case cases[] = {
        {"repositories unreachable",
         [&] {
             fBackupDebsEnabled = true;
             dev::setCurrentShellRunner(offline);
         },
         L("BACKUP_REPOSITORIES_UNREACHABLE"), fnd::localizedFormat("BACKUP_NOTHING_STORED_ON", storage)},
        // Where the session's folder would go there is a file.
        {"storage refuses",
         [&] {
             std::error_code ignored;
             fs::remove_all(LocalStorageHelper::storageFolder(), ignored);
             ASSERT_TRUE(fnd::createFile(LocalStorageHelper::storageFolder(), "not a folder").ok());
         },
         "", fnd::format("%@ %@!", L("CLOUD_BACKUP_FAILED"), storage)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.breakIt();
        tap(screen_->quickLeftButton());
        waitForOperation();
        std::vector<std::string> shown;
        for (driver_.runUntilIdle(); driver_.frontAlert(); driver_.runUntilIdle()) {
            shown.push_back(driver_.frontAlert()->title() + ": " + driver_.frontAlert()->message());
            driver_.pressAlertButton(0);
        }
        ASSERT_EQ(shown.size(), 1u) << ::testing::PrintToString(shown);
        const std::string prefix = L("BACKUP_FAILED") + ": ";
        ASSERT_TRUE(shown[0].starts_with(prefix)) << shown[0];
        const std::string message = shown[0].substr(prefix.size());
        EXPECT_TRUE(message.ends_with("\n\n" + c.failed)) << message;
        EXPECT_GT(message.size(), c.failed.size() + 2) << "a cause comes first";
        if (!c.cause.empty()) {
            EXPECT_TRUE(message.starts_with(c.cause)) << message;
        }
        fBackupDebsEnabled = false;
        dev::setCurrentShellRunner(shell_);
        std::error_code ignored;
        fs::remove_all(LocalStorageHelper::storageFolder(), ignored);
    }
    EXPECT_TRUE(manager()->backupSessions().empty()) << "a failed backup leaves no session";
}

// A backup the storage fails ends in one alert that names the cause of the storage's answer (the password, the room,
// the server, the request), whatever else the storage or a load had to say.
TEST_F(MainScreenTest, TheEndAlertOfAFailedBackupNamesTheCauseOfTheStoragesAnswer) {
    start();
    auto& supervisor = Supervisor::sharedSupervisor();
    scriptedStorage() = std::make_shared<testing::ScriptedStorageHelper>();
    supervisor.setStorageBackendClass(
        kStorageBox, std::make_shared<SharedStorageBackendClass<testing::ScriptedStorageHelper, &sharedScriptedStorage>>());
    supervisor.setStorageToBox();
    screen_->reloadAll();
    waitForLoad();
    while (driver_.frontAlert()) driver_.pressAlertButton(0);
    const std::string box = supervisor.storageEngineName();
    struct Case {
        const char* name;
        StorageFailure failure;
        std::string cause;
    };
    const Case cases[] = {
        {"password wrong", StorageFailure::of(StorageFailureCause::SignInRefused, "Sign in again."),
         fnd::localizedFormat("BACKUP_WRONG_PASSWORD", box)},
        {"storage full", StorageFailure::of(StorageFailureCause::StorageFull, "No room."),
         fnd::localizedFormat("BACKUP_STORAGE_FULL", box)},
        {"server lost", StorageFailure::of(StorageFailureCause::NotAnswering, ""),
         fnd::localizedFormat("BACKUP_STORAGE_NOT_ANSWERING", box)},
        {"request refused", StorageFailure::of(StorageFailureCause::Refused, "Box refused a request."),
         fnd::localizedFormat("BACKUP_STORAGE_FAILED", box, "Box refused a request.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scriptedStorage()->failNextWith(c.failure, 1000);
        tap(screen_->quickLeftButton());
        // The storage's room is read first, off the main thread.
        ASSERT_TRUE(fnd::MainQueue::runUntil([&] { return screen_->isOperationRunning(); }, 3600, 60));
        waitForOperation();
        std::vector<std::string> shown;
        for (driver_.runUntilIdle(); driver_.frontAlert(); driver_.runUntilIdle()) {
            shown.push_back(driver_.frontAlert()->title() + ": " + driver_.frontAlert()->message());
            driver_.pressAlertButton(0);
        }
        EXPECT_EQ(shown, std::vector<std::string>{L("BACKUP_FAILED") + ": " + c.cause + "\n\n" +
                                                   fnd::format("%@ %@!", L("CLOUD_BACKUP_FAILED"), box)});
        scriptedStorage()->failNext(0);
    }
    registerStorageBackendClasses(supervisor);
    supervisor.setStorageToLocal();
    scriptedStorage().reset();
}

// The phone's room used up while a run packs a kind, and left so (as another app's data stays): the lists the failed
// run rebuilds as it ends are that run's, even where another screen changed the data before the run (so that the
// rebuild ends past the folder catalogue, after the run's end). They warn of nothing: the run's alert is the one.
TEST_F(MainScreenTest, ARunThatFillsThePhoneEndsInItsOwnAlertAlone) {
    start();
    screen_->handleReloadDataNeeded();
    // The package files cannot be downloaded; meanwhile the Messages data the person chose outgrows the phone.
    auto filling = std::make_shared<dev::RecordingShellRunner>();
    filling->onCommandContaining("apt-get", [](const std::string&) {
        manager()->stockAppChoices().setSize(StockAppKind::Chat, 1e12);
        return 100;
    });
    for (const char* held : {"reboot", "ifconfig", "dpkg -i"}) filling->onCommandContaining(held, [](auto&) { return 0; });
    filling->setFallback(std::make_shared<dev::SystemShellRunner>());
    fBackupDebsEnabled = true;
    manager()->stockAppChoices().setHas(StockAppKind::Chat, true);
    manager()->stockAppChoices().setSize(StockAppKind::Chat, 0.01);
    dev::setCurrentShellRunner(filling);
    tap(screen_->quickLeftButton());
    waitForOperation();
    ASSERT_TRUE(fnd::MainQueue::runUntil([&] { return !screen_->isLoading(); }, 3600, 60));
    std::vector<std::string> shown;
    for (driver_.runUntilIdle(); driver_.frontAlert(); driver_.runUntilIdle()) {
        shown.push_back(driver_.frontAlert()->title() + ": " + driver_.frontAlert()->message());
        driver_.pressAlertButton(0);
    }
    ASSERT_EQ(shown.size(), 1u) << ::testing::PrintToString(shown);
    EXPECT_TRUE(shown[0].starts_with(L("BACKUP_FAILED") + ": ")) << shown[0];
    fBackupDebsEnabled = false;
    dev::setCurrentShellRunner(shell_);
    manager()->stockAppChoices().setHas(StockAppKind::Chat, false);
}

// At start on FTP the screen waits for the FTP connection's own outcome: another call's failure on another thread (a
// keep-alive, a free-space read) does not end the wait as if the connection had failed.
TEST_F(MainScreenTest, TheFtpWaitAtStartIsNotEndedByAnotherCallsFailure) {
    // A server that takes the connection and never greets: the first connection stays under way.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    FtpServerSettings settings;
    settings.host = "127.0.0.1";
    settings.port = std::to_string(ntohs(address.sin_port));
    settings.login = "anna";
    settings.password = "secret";
    settings.store();
    fnd::Settings::shared().setObject(fnd::Value(20.0), kFTPStartupWaitSecondsKey);
    auto& supervisor = Supervisor::sharedSupervisor();
    supervisor.setStorageToFTP();
    supervisor.persistStorageType();

    screen_ = MainViewController::create();
    window_ = gui::Window::create(gui::Screen::bounds());
    window_->setRootViewController(gui::NavigationController::create(screen_));
    window_->makeKeyAndVisible();
    driver_.runUntilIdle();
    ASSERT_TRUE(sharedFTPHelper());
    std::thread([] { sharedFTPHelper()->setErrorMessage(std::string("keep-alive login: connection reset")); }).join();
    fnd::MainQueue::runFor(5);
    EXPECT_FALSE(screen_->isLoading()) << "the wait ended on another call's failure";

    // The connection never answers: the wait ends at its bound, and the load runs.
    std::atomic<bool> loaded{false};
    const auto token = fnd::NotificationCenter::shared().addObserver(
        kDataLoadedNotification, [&](const fnd::Notification&) { loaded = true; });
    ::close(listener);
    fnd::MainQueue::runFor(20);
    EXPECT_TRUE(fnd::MainQueue::runUntil([&] { return loaded.load(); }, 3600, 60));
    fnd::NotificationCenter::shared().removeObserver(token);
    waitForLoad();
    while (driver_.frontAlert()) driver_.pressAlertButton(0);
    supervisor.setStorageToLocal();
    supervisor.persistStorageType();
}

TEST_F(MainScreenTest, NoScanSwitchedOnDisablesTheOperationButtonsUntilOneIs) {
    fAutoScanPkgEnabled = false;
    screen_ = MainViewController::create();
    auto navigation = gui::NavigationController::create(screen_);
    window_ = gui::Window::create(gui::Screen::bounds());
    window_->setRootViewController(navigation);
    window_->makeKeyAndVisible();
    driver_.runUntilIdle();
    ASSERT_TRUE(alertTagged(MainViewController::kNoScansAlert));
    EXPECT_FALSE(screen_->backUpButton()->isEnabled());
    EXPECT_FALSE(screen_->quickLeftButton()->isEnabled());
    EXPECT_TRUE(screen_->settingsButton()->isEnabled());
    driver_.pressAlertButton(L("NO_BUTTON"));
    // The lines say why the buttons do nothing, and where to switch a scan on.
    EXPECT_EQ(screen_->lastBackupTitle()->text(), L("NO_SCANS_TITLE"));
    EXPECT_EQ(screen_->lastBackupDescription()->text(), L("NO_SCANS_HINT"));
    fAutoScanPkgEnabled = true;
    screen_->viewDidAppear(false);
    waitForLoad();
    EXPECT_TRUE(screen_->backUpButton()->isEnabled());
    EXPECT_TRUE(screen_->quickLeftButton()->isEnabled());
}

} // namespace
} // namespace tessaly
