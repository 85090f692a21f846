// The program's side of the killed-device test, run inside the device as the program runs there:
//
//   engine_killed_device_driver prepare              the local folder made, as at the program's first start
//   engine_killed_device_driver backup plain|encrypted
//       a backup of the Notes to the local folder (the test kills the whole device while it stores the session)
//   engine_killed_device_driver restart
//       the start after the kill: the settings the killed run left, the start's load of the newest session from the
//       local folder (and its clean-up of a session that was never listed); prints "listed" and the session's folder
//       and restores its notes when one is listed, "not listed" otherwise
//
// Exit status 0 when the step ran to its end, 1 otherwise.
#include "app/ArchiveClasses.h"
#include "core/Mirrors.h"
#include "core/Supervisor.h"
#include "dev/RecordingShellRunner.h"
#include "dev/ShellRunner.h"
#include "engine/BackupOperation.h"
#include "engine/RestoreOperation.h"
#include "fnd/settings/Settings.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/OperationQueue.h"
#include "gui/Application.h"
#include "model/BackupSession.h"
#include "model/CydiaFileManager.h"
#include "storage/local/LocalStorageBackendClass.h"
#include "storage/local/LocalStorageHelper.h"
#include "storage/StorageLayout.h"

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace tessaly;

constexpr char kBackupInProgressKey[] = "BackupInProgress";

std::shared_ptr<CydiaFileManager> start(bool freshSettings) {
    fnd::MainQueue::reset();
    gui::Application::shared().resetForTesting();
    if (freshSettings) fnd::Settings::shared().removePersistentDomain();
    registerProgramArchiveClasses();
    auto shell = std::make_shared<dev::RecordingShellRunner>();
    // The package-cache clean-up of the data manager and of the restore would rewrite the device's packages.
    shell->onCommandContaining("apt-get", [](const std::string&) { return 0; });
    shell->setFallback(std::make_shared<dev::SystemShellRunner>());
    dev::setCurrentShellRunner(shell);
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    supervisor.setStorageBackendClass(kStorageLocal, std::make_shared<LocalStorageBackendClass>());
    LocalStorageHelper::createLocalStorageHelper();
    supervisor.setStorageToLocal();
    supervisor.persistStorageType();
    auto manager = CydiaFileManager::sharedCydiaFileManager();
    supervisor.setHistoryReceiver(manager);
    supervisor.setBackupSelectionSource(manager);
    for (int kind = 0; kind < kStockAppKindCount; ++kind) {
        manager->stockAppChoices().setHas(StockAppKind(kind), kind == int(StockAppKind::Notes));
    }
    fAutoScanStockAppsEnabled = true;
    fBackupMode = true;
    return manager;
}

int backUp(bool encrypted) {
    auto manager = start(true);
    manager->setEncryptionKey(encrypted ? std::optional<std::string>("a password") : std::nullopt);
    fEncryptBackupEnabled = encrypted;
    auto queue = fnd::OperationQueue::create("killed.backup");
    queue->setMaxConcurrentOperationCount(1);
    auto operation = std::make_shared<BackupOperation>();
    queue->addOperation(operation);
    if (!fnd::MainQueue::runUntil([&] { return operation->isFinished(); }, 36000, 300)) return 1;
    fnd::MainQueue::runUntilIdle();
    std::printf("the backup ended\n");
    return 0;
}

int startAgainAndRestore() {
    auto manager = start(false);
    // The main screen's load, on a worker, and the start's clean-up of a run that did not end.
    fAutoScanPkgEnabled = true;
    std::thread([&] { manager->loadPackages(); }).join();
    fAutoScanPkgEnabled = false;
    if (!fnd::MainQueue::runUntil(
            [] { return !Supervisor::sharedSupervisor().lowLevelKeyExists(kBackupInProgressKey); }, 120, 300)) {
        std::printf("the start did not settle the killed run\n");
        return 1;
    }
    fnd::MainQueue::runUntilIdle();
    const auto sessions = manager->backupSessions().items();
    if (sessions.empty()) {
        std::printf("not listed\n");
        return 0;
    }
    // The newest listed session, with its notes chosen, as the restore screen leaves it.
    const std::shared_ptr<BackupSession> session = sessions.back();
    std::printf("listed %s\n", sessionFolderName(session->sessionDate()).c_str());
    std::fflush(stdout);
    session->setHasNotesData(true);
    manager->setCurrentBackupSession(session);
    auto operation = std::make_shared<RestoreOperation>();
    auto queue = fnd::OperationQueue::create("killed.restore");
    queue->addOperation(operation);
    queue->waitUntilAllOperationsAreFinished();
    operation->waitForCleanUpForTesting();
    fnd::MainQueue::runUntilIdle();
    return operation->isFinished() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string step = argc > 1 ? argv[1] : "";
    if (step == "prepare") {
        start(true);
        return 0;
    }
    if (step == "backup" && argc == 3) return backUp(std::string(argv[2]) == "encrypted");
    if (step == "restart") return startAgainAndRestore();
    std::fprintf(stderr, "usage: engine_killed_device_driver prepare | backup plain|encrypted | restart\n");
    return 2;
}
