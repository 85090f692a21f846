#include "engine/BackupOperation.h"

#include "engine/ApplicationDataBackupOperations.h"
#include "engine/ArchivableFolderBackupOperation.h"
#include "engine/ArchiveLayout.h"
#include "engine/DataBackupOperation.h"
#include "engine/DebsBackupOperation.h"
#include "engine/FileListBackupOperations.h"
#include "engine/StorageRefusalCause.h"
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
#include "model/StorageAnswer.h"
#include "storage/StorageLayout.h"

#include <algorithm>
#include <thread>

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
constexpr char kNoSessionKey[] = "BACKUP_NO_SESSION";
constexpr char kPackingFailedKey[] = "BACKUP_PACKING_FAILED";
constexpr char kNoSessionMessage[] = "No session to back up into; nothing is stored";
constexpr char kNotRemovedFormat[] = "<%@> could not be removed from the storage";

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

void BackupOperation::observe(const char* name, Outcome outcome, bool ownStoreOnly) {
    // On the posting thread, so that a decision counts from the post itself (the store posts on this run's thread).
    auto token = fnd::NotificationCenter::shared().addObserver(
        name, weak_from_this(), [this, outcome, ownStoreOnly](const fnd::Notification&) {
            // The data manager posts the store's outcome on the thread that asked for the store: a store that
            // another thread asked for (an upload of a session from the history screen) is not this run's.
            if (ownStoreOnly && std::this_thread::get_id() != runThread_) return;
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

    runThread_ = std::this_thread::get_id();
    observe(kBackupFailedNotification, Outcome::Failure, true);
    observe(kBackupSucceededNotification, Outcome::Success, true);
    observe(kProgressCanceledNotification, Outcome::Failure, false);

    supervisor.resetCancelStatus();
    supervisor.notifyProgress(std::nullopt, fnd::localizedString(kProcessingSelectedPackagesKey));

    manager->resetOldData();
    // A cause is this run's own: an earlier run's the screen did not show is no longer true.
    manager->setErrorMsg(std::nullopt);
    session_ = manager->createBackupSession(true);
    const bool cloud = supervisor.isCloudStorage();
    if (!session_) {
        // Without a session of its own the run would store into the newest earlier one.
        FND_LOG(kNoSessionMessage);
        setFailureCause(fnd::localizedString(kNoSessionKey));
        decide(Outcome::Failure);
    } else if (!cloud) {
        // The note is the only thing stored, in one save; a note not saved is a failed backup, whatever was posted.
        if (!manager->storeBackupData(session_)) decide(Outcome::Failure);
    } else {
        manager->removeInterruptedBackupSession();
        if (supervisor.isCanceled()) {
            decide(Outcome::Failure);
        } else if (manager->sessionNeedsDataFolder()) {
            // Recorded before anything is stored, so that a run killed from here on leaves nothing behind.
            manager->markBackupSessionInProgress(session_->sessionDate());
            manager->createDirectoryDated();
            // The first request of the run: a storage that refuses it says why as an upload would.
            if (outcome() == Outcome::Failure && !supervisor.isCanceled()) {
                setFailureCause(storageRefusalCause(supervisor.currentStorageEngine(), 0), true);
            }
        }
    }

    timing_ = fnd::Clock::shared().wallTime() - timing_;
    FND_LOG(fnd::format(kTookFormat, timing_));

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

        // One step at a time, each judged as soon as it has ended: a failed step fails the whole run, so the steps
        // after it would only fail on the same storage again (each with its own repeats) and be removed with the
        // session.
        for (const auto& step : makeSteps(session_)) {
            if (outcome() == Outcome::Failure || supervisor.isCanceled()) break;
            queue->addOperation(step);
            queue->waitUntilAllOperationsAreFinished();
            if (findStepError(*step)) break;
        }

        supervisor.removeTemporaryFiles();
        supervisor.removeTemporaryFolders();

        // Stored last: a session is listed by its history file, so one without it is never offered.
        if (outcome() != Outcome::Failure && !supervisor.isCanceled()) {
            manager->storeBackupData(session_);
            if (outcome() == Outcome::Failure) {
                setFailureCause(storageRefusalCause(supervisor.currentStorageEngine(), 0), true);
            }
        } else {
            decide(Outcome::Failure);
        }
    }

    decide(Outcome::Success);
    if (outcome() == Outcome::Failure) {
        backupFailed();
    } else {
        if (session_) manager->endBackupSessionInProgress(session_->sessionDate(), true);
        if (cloud) supervisor.notifyProgress(1.0, fnd::localizedString(kCloudBackupUploadedKey));
        backupSucceeded();
        endRun();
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

bool BackupOperation::findStepError(const DataBackupOperation& step) {
    const std::string label = archive_layout::kindLabel(step.directoryName());
    // A step that threw stopped half-way, whatever its error text says.
    if (step.failure()) {
        FND_LOG(fnd::format(kStepErrorFormat, step.directoryName(), step.failureText()));
        setFailureCause(fnd::localizedFormat(kPackingFailedKey, label));
        decide(Outcome::Failure);
        return true;
    }
    const std::string error = fnd::trimmed(step.errorMsg());
    if (error.empty()) return false;
    FND_LOG(fnd::format(kStepErrorFormat, step.directoryName(), error));
    const std::string cause = step.failureCause();
    setFailureCause(cause.empty() ? fnd::localizedFormat(kPackingFailedKey, label) : cause,
                    !cause.empty() && step.failureCauseIsStorage());
    decide(Outcome::Failure);
    return true;
}

void BackupOperation::setFailureCause(const std::string& cause, bool storage) {
    std::lock_guard guard(stepsLock_);
    if (!cause_.empty()) return;
    cause_ = cause;
    causeIsStorage_ = storage;
}

bool BackupOperation::deleteFromStorage(fnd::Date sessionDate) {
    auto engine = Supervisor::sharedSupervisor().currentStorageEngine();
    if (!engine) return false;
    const bool removed =
        askStorage(*engine, [&](StorageHelperProtocol& storage) { storage.deleteBackupSession(sessionDate); }).succeeded;
    if (!removed) FND_LOG(fnd::format(kNotRemovedFormat, sessionFolderName(sessionDate)));
    return removed;
}

std::atomic<bool> BackupOperation::lastRunCanceled_{false};
std::atomic<bool> BackupOperation::lastRunFailedOnStorage_{true};

void BackupOperation::endRun() {
    // Once the run is over a cancel has nothing left to stop; left set, it would make every web storage refuse the
    // history loads that follow, and the screen would find no session.
    Supervisor::sharedSupervisor().resetCancelStatus();
    postBackupDone();
}

void BackupOperation::backupSucceeded() {
    auto& supervisor = Supervisor::sharedSupervisor();
    auto manager = CydiaFileManager::sharedCydiaFileManager();
    lastRunCanceled_ = false;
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
    // The clean-up asks the storage for its listing and a removal, which a storage does not answer while the
    // cancellation flag is set: the flag goes here, and the run's own outcome tells the screen it was cancelled.
    const bool canceled = supervisor.isCanceled();
    if (canceled) supervisor.resetCancelStatus();
    lastRunCanceled_ = canceled;
    auto engine = unregisteredEngine();
    if (engine) engine->refreshFreeSpace();
    reloadDefaultBackupDetails(engine);

    // Only this run's session goes: a store that already dropped it must not take an earlier one with it. It goes
    // on every storage, the default one or one switched to for this run: a failed session is never offered.
    bool removed = false;
    if (session_) {
        const bool listed = manager->backupSessions().withItems([&](const auto& items) {
            return std::any_of(items.begin(), items.end(),
                               [&](const auto& item) { return item && item->isEqual(*session_); });
        });
        if (listed) manager->deleteBackupSession(session_);
        // Through the storage's own deletion, on every storage; a deletion that failed is tried again at the next
        // start or backup, as for a run that was killed.
        removed = supervisor.isCloudStorage() && engine && deleteFromStorage(session_->sessionDate());
    }
    if (session_) manager->endBackupSessionInProgress(session_->sessionDate(), removed);
    // The run emptied the restore lists and the new session filled them with its own packages: they describe the
    // session on show again, as before the run.
    if (session_) {
        // The cause of this failure is what the screen tells, not what rebuilding the lists would say.
        const auto error = manager->errorMsg();
        manager->changeCurrentBackupSessionTo(manager->currentBackupSession());
        manager->setErrorMsg(error);
    }
    // The screen shows why the backup failed; a cancellation says so by itself.
    std::string cause;
    {
        std::lock_guard guard(stepsLock_);
        cause = cause_;
        // A failure without a cause of its own is the storage's: a store or a request it did not answer.
        lastRunFailedOnStorage_ = cause_.empty() || causeIsStorage_;
    }
    if (!canceled && !cause.empty() && !manager->errorMsg()) manager->setErrorMsg(cause);
    if (supervisor.isCloudStorage()) {
        // A cancelled step may have left files after the control centre's clean-up.
        supervisor.removeTemporaryFiles();
        supervisor.removeTemporaryFolders();
    }
    const char* key = canceled ? kOperationCanceledMessageKey : kCloudUploadFailedKey;
    supervisor.notifyProgress(1.0, fnd::localizedString(key));
    endRun();
}

} // namespace tessaly
