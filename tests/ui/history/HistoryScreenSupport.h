#pragma once
// Shared by the history screens' tests: a window with a presenting screen, the program's backend classes, the local
// folder as storage with sessions written the way a backup stores them, and a scripted backend standing in for a
// service that fails or answers nothing.
#include "app/ArchiveClasses.h"
#include "app/StorageBackends.h"
#include "contracts/StorageBackendClass.h"
#include "core/NotificationNames.h"
#include "core/ProgressOverlay.h"
#include "core/Supervisor.h"
#include "fakes/ScriptedStorageHelper.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "fnd/threads/Queue.h"
#include "gui/Driver.h"
#include "gui/NavigationController.h"
#include "gui/ViewController.h"
#include "gui/Window.h"
#include "model/BackupSession.h"
#include "model/CydiaFileManager.h"
#include "storage/local/LocalStorageHelper.h"
#include "storage/StorageLayout.h"
#include "ui/selection/SelectionTexts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace tessaly::testing {

namespace fs = std::filesystem;

// A scripted backend whose history and deletion calls send nothing at all, as some services' backends do.
class SilentStorageHelper : public ScriptedStorageHelper {
public:
    void retrieveRestOfBackupHistory() override {}
    void deleteBackupSession(std::optional<fnd::Date>) override { ++deletions; }
    void setFiles(std::vector<std::string> names) { setExistingFiles(std::move(names)); }
    int deletions = 0;
};

class FixedStorageClass : public StorageBackendClass {
public:
    explicit FixedStorageClass(std::shared_ptr<StorageHelperProtocol> storage) : storage_(std::move(storage)) {}
    std::shared_ptr<StorageHelperProtocol> sharedInstance() const override { return storage_; }

private:
    std::shared_ptr<StorageHelperProtocol> storage_;
};

class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::getenv("TESSALY_DEVICE")) << "the screen tests run inside a simulated device";
        gui::resetForTesting();
        static const bool archiveClasses = (registerProgramArchiveClasses(), true);
        (void)archiveClasses;
        Supervisor& supervisor = Supervisor::sharedSupervisor();
        registerStorageBackendClasses(supervisor);
        supervisor.setHistoryReceiver(manager());
        LocalStorageHelper::createLocalStorageHelper();
        supervisor.setStorageToLocal();
        supervisor.persistStorageType();
        supervisor.resetCancelStatus();
        fs::remove_all(LocalStorageHelper::storageFolder());
        fs::create_directories(LocalStorageHelper::storageFolder());
        manager()->backupSessions().clear();
        manager()->setCurrentBackupSession(nullptr);
        reloadToken_ = fnd::NotificationCenter::shared().addObserver(
            kReloadDataNeededNotification, [this](const fnd::Notification&) { ++reloads_; });
        presenter_ = std::make_shared<gui::ViewController>();
        window_ = gui::Window::create();
        window_->setRootViewController(presenter_);
        window_->makeKeyAndVisible();
        driver_.runUntilIdle();
    }
    void TearDown() override {
        driver_.runUntilIdle();
        fnd::NotificationCenter::shared().removeObserver(reloadToken_);
        manager()->backupSessions().clear();
        manager()->setCurrentBackupSession(nullptr);
        registerStorageBackendClasses(Supervisor::sharedSupervisor());
        Supervisor::sharedSupervisor().setStorageToLocal();
        Supervisor::sharedSupervisor().persistStorageType();
        gui::resetForTesting();
    }

    static std::shared_ptr<CydiaFileManager> manager() { return CydiaFileManager::sharedCydiaFileManager(); }

    // A session `number` hours after a fixed date, with its packages and title.
    static std::shared_ptr<BackupSession> makeSession(int number, std::vector<std::string> packages,
                                                      std::optional<std::string> title = std::nullopt) {
        auto session = std::make_shared<BackupSession>(fnd::Date(800000000.0 + 3600.0 * number));
        session->setTitle(std::move(title));
        std::string raw;
        for (const auto& name : packages) raw += name + "\tcom.example." + name + "\t1.0\tTest\tTweaks\t\n";
        session->setRawData(raw);
        return session;
    }

    // Writes the session's history file and folder into the local folder, as a backup leaves them.
    static void storeLocally(const std::shared_ptr<BackupSession>& session) {
        const fs::path folder = LocalStorageHelper::storageFolder();
        std::ofstream(folder / historyFileName(session->sessionDate())) << CydiaFileManager::historyTextOf(session);
        fs::create_directories(folder / sessionFolderName(session->sessionDate()));
    }

    // Makes a scripted backend the current storage (under the Box type: a file storage with an account).
    template <class Helper> std::shared_ptr<Helper> useScriptedStorage() {
        auto helper = std::make_shared<Helper>();
        Supervisor::sharedSupervisor().setStorageBackendClass(kStorageBox, std::make_shared<FixedStorageClass>(helper));
        Supervisor::sharedSupervisor().setStorageToBox();
        return helper;
    }

    // Presents a screen and lets it settle, its storage work included.
    void present(const std::shared_ptr<gui::ViewController>& screen) {
        presenter_->presentViewController(screen, false);
        settle();
    }
    // Pushes a screen on a navigation controller made the window's root, as the main screen pushes the settings.
    std::shared_ptr<gui::NavigationController> pushOnNavigation(const std::shared_ptr<gui::ViewController>& screen) {
        auto navigation = gui::NavigationController::create(std::make_shared<gui::ViewController>());
        window_->setRootViewController(navigation);
        driver_.runUntilIdle();
        navigation->pushViewController(screen, false);
        settle();
        return navigation;
    }
    void settle() {
        fnd::MainQueue::runUntil([] { return !ProgressOverlay::isActive(); }, 120, 30);
        driver_.runUntilIdle();
        driver_.settle();
    }

    std::shared_ptr<gui::ViewController> presenter_;
    std::shared_ptr<gui::Window> window_;
    gui::Driver driver_;
    // How often the screens asked the main screen to reload.
    int reloads_ = 0;
    fnd::NotificationCenter::Token reloadToken_ = 0;
};

} // namespace tessaly::testing
