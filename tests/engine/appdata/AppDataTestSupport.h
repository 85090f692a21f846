#pragma once
// Shared by the application-data and folder tests: the backup run's set-up (the real shell, the local folder behind
// a recorder), the stored session read back as a restore on another device reads it, and steps run off the main
// thread as the run's step queue runs them.
#include "engine/backup/BackupTestSupport.h"
#include "engine/restore/RestoreTestSupport.h"

#include "engine/ApplicationDataBackupOperations.h"
#include "engine/ArchivableFolderBackupOperation.h"
#include "fnd/files/File.h"
#include "model/Application.h"
#include "model/ArchivableFolder.h"

#include <functional>

namespace tessaly::backup_testing {

using tessaly::testing::sh;
using tessaly::testing::treeOf;

class AppDataTest : public BackupTest {
protected:
    void SetUp() override {
        BackupTest::SetUp();
        // As the settings leave it when applications are offered for backup.
        fAutoScanAppStoreAppsEnabled = true;
    }
    void TearDown() override {
        fAutoScanAppStoreAppsEnabled = false;
        manager_->setCurrentBackupSession(nullptr);
        BackupTest::TearDown();
    }

    // The session as its stored history file decodes, made the current one in restore mode.
    std::shared_ptr<BackupSession> decodedSession(const BackupSession& session) {
        const auto text = fnd::readFile(historyFile(session.sessionDate()), 64 << 20);
        if (!text) return nullptr;
        fBackupMode = false;
        auto decoded = CydiaFileManager::decodeHistoryText(text.value(), CydiaFileManager::sessionDecodeContext());
        if (!decoded || decoded.value()->sessions().empty()) return nullptr;
        auto restored = decoded.value()->sessions().front();
        manager_->setCurrentBackupSession(restored);
        return restored;
    }

    // Backs the folders up with the two steps the run queues for them; answers the session.
    std::shared_ptr<BackupSession> backUpFolders(const std::vector<std::shared_ptr<ArchivableFolder>>& folders) {
        auto session = std::make_shared<BackupSession>(fnd::Date(800000000.0));
        for (const auto& folder : folders) session->addArchivableFolder(folder->duplicateForBackup());
        manager_->backupSessions().append(session);
        runStep(std::make_shared<CreateApplicationDataFolderOperation>());
        auto step = std::make_shared<ArchivableFolderBackupOperation>();
        runStep(step);
        EXPECT_EQ(step->errorMsg(), "");
        folderLeftOut_ = step->leftOut();
        return session;
    }
    // What the folder step of the last backUpFolders() left out of its session.
    std::vector<LeftOutItem> folderLeftOut_;

    // The session as a restore on another device reads it, made current, with every folder and every item it lists
    // chosen; `edit` runs on each folder before its items are chosen.
    std::shared_ptr<BackupSession> restoredSessionOf(const std::shared_ptr<BackupSession>& session,
                                                     const std::function<void(ArchivableFolder&)>& edit = {}) {
        fBackupMode = false;
        auto decoded = CydiaFileManager::decodeHistoryText(CydiaFileManager::historyTextOf(session),
                                                           CydiaFileManager::sessionDecodeContext());
        if (!decoded || decoded.value()->sessions().empty()) return nullptr;
        auto restored = decoded.value()->sessions().front();
        for (const auto& folder : restored->archivableFolders()) {
            folder->setSelected(true);
            if (edit) edit(*folder);
            for (const auto& item : folder->contentItems()) item->setSelected(true);
        }
        manager_->setCurrentBackupSession(restored);
        return restored;
    }

    // decodedSession() with its applications tied to the ones installed now, every one chosen for the restore.
    std::shared_ptr<BackupSession> restoredOnThisDevice(const BackupSession& session) {
        auto restored = decodedSession(session);
        if (!restored) return nullptr;
        Application::reloadContainerList();
        manager_->currentApplications().clear();
        manager_->buildListOfApplications();
        for (const auto& application : restored->applications()) application->select();
        return restored;
    }

    // The inventory with only the application `name` chosen for the backup; its Documents folder ("" without one).
    std::string chooseOnlyApplication(const std::string& name) {
        manager_->buildListOfApplications();
        std::string documents;
        for (const auto& application : manager_->currentApplications().items()) {
            if (application->name() == name) {
                application->select();
                documents = application->documentPath().value_or("");
            } else {
                application->deselect();
            }
        }
        return documents;
    }

    static void runStep(const std::shared_ptr<fnd::Operation>& step) {
        auto queue = fnd::OperationQueue::create("test.step");
        queue->setMaxConcurrentOperationCount(1);
        queue->addOperation(step);
        queue->waitUntilAllOperationsAreFinished();
    }
};

} // namespace tessaly::backup_testing
