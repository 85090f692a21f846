#include "engine/BackupOperation.h"

#include "engine/ApplicationDataBackupOperations.h"
#include "engine/ArchivableFolderBackupOperation.h"
#include "engine/ArchiveLayout.h"
#include "engine/DataBackupOperation.h"
#include "engine/DebsBackupOperation.h"
#include "engine/FileListBackupOperations.h"
#include "engine/StockAppBackupOperations.h"

#include "contracts/StorageHelperProtocol.h"
#include "core/NotificationNames.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextPieces.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "gui/Application.h"
#include "model/BackupSession.h"
#include "model/CydiaFileManager.h"

#include <algorithm>

namespace tessaly {

namespace {

constexpr char kOperationName[] = "BackupOperation";
constexpr char kStepQueueName[] = "BackupOperation.steps";
constexpr char kStartingFormat[] = "Starting on %@...";
constexpr char kTookFormat[] = "Took: %fs";
constexpr char kStepErrorFormat[] = "%@.error: <%@>";
constexpr char kDone[] = "Done.";
constexpr char kUploadSucceeded[] = "Upload succeeded!";
constexpr char kFailedFormat[] = "%@ failed!";
constexpr char kBackupWord[] = "Backup";
constexpr char kEllipsisFormat[] = "%@...";

constexpr char kProcessingSelectedPackagesKey[] = "PROCESSING_SELECTED_PACKAGES";
constexpr char kCloudBackupUploadedKey[] = "CLOUD_BACKUP_UPLOADED";
constexpr char kUpdatingRestorableBackupKey[] = "UPDATING_RESTORABLE_BACKUP";
constexpr char kDoneMessageKey[] = "DONE_MESSAGE";
constexpr char kOperationCanceledMessageKey[] = "OPERATION_CANCELED_MESSAGE";
constexpr char kCloudUploadFailedKey[] = "CLOUD_UPLOAD_FAILED";

void showNetworkActivity(bool visible) {
    fnd::MainQueue::async([visible] { gui::Application::shared().setNetworkActivityIndicatorVisible(visible); });
}

void postBackupDone() {
    fnd::MainQueue::async([] { fnd::NotificationCenter::shared().post(kBackupDoneNotification); });
}

// The storage engine with nobody registered, so that no earlier caller's selectors are sent.
std::shared_ptr<StorageHelperProtocol> unregisteredEngine() {
    auto engine = Supervisor::sharedSupervisor().currentStorageEngine();
    if (engine) engine->setSuccessSelector(nullptr, nullptr, {});
    return engine;
}

void reloadDefaultBackupDetails(const std::shared_ptr<StorageHelperProtocol>& engine) {
    if (!engine || !engine->respondsToLoadDefaultBackupDetails()) return;
    engine->setSuccessSelector(nullptr, nullptr, {});
    engine->loadDefaultBackupDetails();
}

} // namespace

BackupOperation::BackupOperation() = default;

BackupOperation::~BackupOperation() { removeObservers(); }

bool BackupOperation::decide(Outcome outcome) {
    Outcome undecided = Outcome::Undecided;
    return outcome_.compare_exchange_strong(undecided, outcome);
}

void BackupOperation::observe(const char* name, Outcome outcome) {
    // On the posting thread, so that a decision counts from the post itself (the store posts on this run's thread).
    auto token = fnd::NotificationCenter::shared().addObserver(
        name, weak_from_this(), [this, outcome](const fnd::Notification&) {
            if (decide(outcome) && outcome == Outcome::Failure) cancelSteps();
        });
    std::lock_guard guard(stepsLock_);
    observers_.push_back(token);
}

void BackupOperation::cancelSteps() {
    std::shared_ptr<fnd::OperationQueue> queue;
    {
        std::lock_guard guard(stepsLock_);
        queue = stepQueue_;
    }
    if (queue) queue->cancelAllOperations();
}

void BackupOperation::removeObservers() {
    std::vector<fnd::NotificationCenter::Token> tokens;
    {
        std::lock_guard guard(stepsLock_);
        tokens.swap(observers_);
    }
    for (auto token : tokens) fnd::NotificationCenter::shared().removeObserver(token);
}

void BackupOperation::main() {
    auto& supervisor = Supervisor::sharedSupervisor();
    auto manager = CydiaFileManager::sharedCydiaFileManager();
    FND_LOG(fnd::format(kStartingFormat, supervisor.storageEngineName()));
    setName(kOperationName);
    timing_ = fnd::Clock::shared().wallTime();

    observe(kBackupFailedNotification, Outcome::Failure);
    observe(kBackupSucceededNotification, Outcome::Success);
    observe(kProgressCanceledNotification, Outcome::Failure);

    supervisor.resetCancelStatus();
    supervisor.notifyProgress(std::nullopt, fnd::localizedString(kProcessingSelectedPackagesKey));

    manager->resetOldData();
    session_ = manager->createBackupSession(true);
    manager->storeBackupData();

    timing_ = fnd::Clock::shared().wallTime() - timing_;
    FND_LOG(fnd::format(kTookFormat, timing_));

    const bool cloud = supervisor.isCloudStorage();
    if (cloud && outcome() != Outcome::Failure) {
        supervisor.removeTemporaryFiles();
        supervisor.removeTemporaryFolders();

        auto queue = fnd::OperationQueue::create(kStepQueueName);
        queue->setMaxConcurrentOperationCount(1);
        {
            std::lock_guard guard(stepsLock_);
            stepQueue_ = queue;
        }
        auto token = fnd::NotificationCenter::shared().addObserver(
            kOperationCanceledNotification, weak_from_this(), [this](const fnd::Notification&) { cancelSteps(); });
        {
            std::lock_guard guard(stepsLock_);
            observers_.push_back(token);
        }

        auto sessions = manager->backupSessions().items();
        const auto steps = makeSteps(sessions.empty() ? nullptr : sessions.back());
        for (const auto& step : steps) queue->addOperation(step);
        // A failure decided while the steps were being queued cancelled only those already there.
        if (outcome() == Outcome::Failure) queue->cancelAllOperations();
        queue->waitUntilAllOperationsAreFinished();

        supervisor.removeTemporaryFiles();
        supervisor.removeTemporaryFolders();
        findStepError(steps);
    }

    decide(Outcome::Success);
    if (outcome() == Outcome::Failure) {
        backupFailed();
    } else {
        if (cloud) supervisor.notifyProgress(1.0, fnd::localizedString(kCloudBackupUploadedKey));
        backupSucceeded();
        postBackupDone();
        FND_LOG(kDone);
    }
    removeObservers();
    std::lock_guard guard(stepsLock_);
    stepQueue_.reset();
}

std::vector<std::shared_ptr<DataBackupOperation>>
BackupOperation::makeSteps(const std::shared_ptr<BackupSession>& session) const {
    using namespace archive_layout;
    std::vector<std::shared_ptr<DataBackupOperation>> steps;
    if (session && (!session->applications().empty() ||
                    (!session->archivableFolders().empty() && session->hasAnyArchivableFolderSelected()))) {
        steps.push_back(std::make_shared<CreateApplicationDataFolderOperation>());
    }
    steps.push_back(std::make_shared<DebsBackupOperation>());
    steps.push_back(std::make_shared<PreferencesFileBackupOperation>());
    steps.push_back(std::make_shared<SpringboardFileBackupOperation>());
    steps.push_back(std::make_shared<CalendarBackupOperation>());
    steps.push_back(std::make_shared<ContactsBackupOperation>());
    steps.push_back(std::make_shared<HealthBackupOperation>());
    steps.push_back(std::make_shared<MapsBackupOperation>());
    steps.push_back(std::make_shared<MessagesBackupOperation>());
    steps.push_back(std::make_shared<NotesBackupOperation>());
    steps.push_back(std::make_shared<PhoneBackupOperation>());
    steps.push_back(std::make_shared<SafariBackupOperation>());
    steps.push_back(std::make_shared<PhotosBackupOperation>());
    steps.push_back(std::make_shared<VideosBackupOperation>());
    steps.push_back(std::make_shared<AppStoreAppBackupOperation>());
    steps.push_back(std::make_shared<ArchivableFolderBackupOperation>());
    return steps;
}

void BackupOperation::findStepError(const std::vector<std::shared_ptr<DataBackupOperation>>& steps) {
    for (const auto& step : steps) {
        const std::string error = fnd::trimmed(step->errorMsg());
        if (error.empty()) continue;
        FND_LOG(fnd::format(kStepErrorFormat, step->directoryName(), error));
        decide(Outcome::Failure);
        return;
    }
}

void BackupOperation::backupSucceeded() {
    auto& supervisor = Supervisor::sharedSupervisor();
    auto manager = CydiaFileManager::sharedCydiaFileManager();
    // On the address book the store has set the flag by whether the record was saved.
    if (supervisor.isCloudStorage()) manager->setFSaveDataOk(true);
    FND_LOG(kUploadSucceeded);
    auto engine = unregisteredEngine();
    if (engine) engine->refreshFreeSpace();
    supervisor.backupOrRestoreDone();
    manager->sBackupStatsPackages();
    showNetworkActivity(false);
    manager->rolloverBackups();
    reloadDefaultBackupDetails(engine);
    supervisor.notifyProgress(std::nullopt,
                              fnd::format(kEllipsisFormat, fnd::localizedString(kUpdatingRestorableBackupKey)));
    auto sessions = manager->backupSessions().items();
    if (!sessions.empty()) manager->changeCurrentBackupSessionTo(sessions.back());
    supervisor.notifyProgress(1.0, fnd::localizedString(kDoneMessageKey));
}

void BackupOperation::backupFailed() {
    auto& supervisor = Supervisor::sharedSupervisor();
    auto manager = CydiaFileManager::sharedCydiaFileManager();
    manager->setFSaveDataOk(false);
    showNetworkActivity(false);
    FND_LOG(fnd::format(kFailedFormat, kBackupWord));
    auto engine = unregisteredEngine();
    if (engine) engine->refreshFreeSpace();
    reloadDefaultBackupDetails(engine);

    // Only this run's session goes: a store that already dropped it must not take an earlier one with it.
    if (supervisor.isStorageSameAsDefault() && session_) {
        const bool listed = manager->backupSessions().withItems([&](const auto& items) {
            return std::any_of(items.begin(), items.end(),
                               [&](const auto& item) { return item && item->isEqual(*session_); });
        });
        if (listed) manager->deleteBackupSession(session_);
        if (supervisor.isCloudStorage() && engine) {
            engine->setSuccessSelector(nullptr, nullptr, {});
            engine->deleteBackupSession(session_->sessionDate());
        }
    }
    if (supervisor.isCloudStorage()) {
        // A cancelled step may have left files after the control centre's clean-up.
        supervisor.removeTemporaryFiles();
        supervisor.removeTemporaryFolders();
    }
    const char* key = supervisor.isCanceled() ? kOperationCanceledMessageKey : kCloudUploadFailedKey;
    supervisor.notifyProgress(1.0, fnd::localizedString(key));
    postBackupDone();
}

} // namespace tessaly
