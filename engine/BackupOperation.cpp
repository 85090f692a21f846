#include "engine/BackupOperation.h"

#include "engine/ApplicationDataBackupOperations.h"
#include "engine/ArchivableFolderBackupOperation.h"
#include "engine/ArchiveLayout.h"
#include "engine/DataBackupOperation.h"
#include "engine/DebsBackupOperation.h"
#include "engine/RestoreOperationReport.h"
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
#include "storage/Repeats.h"
#include "storage/StorageLayout.h"

#include <algorithm>
#include <optional>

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
constexpr char kLeftOutGoneKey[] = "BACKUP_LEFT_OUT_GONE";
constexpr char kLeftOutNoDataKey[] = "BACKUP_LEFT_OUT_NO_DATA";
constexpr char kLeftOutNothingChosenKey[] = "BACKUP_LEFT_OUT_NOTHING_CHOSEN";
constexpr char kLeftOutRescanKey[] = "BACKUP_LEFT_OUT_RESCAN";
constexpr char kLeftOutChangedKey[] = "BACKUP_LEFT_OUT_CHANGED";
constexpr char kLeftOutUnreadableKey[] = "BACKUP_LEFT_OUT_UNREADABLE";

void showNetworkActivity(bool visible) {
    fnd::MainQueue::async([visible] { gui::Application::shared().setNetworkActivityIndicatorVisible(visible); });
}

void postBackupDone(BackupRunResult result) {
    fnd::MainQueue::async([result = std::move(result)] {
        fnd::NotificationCenter::shared().post(kBackupDoneNotification, result);
    });
}

// The storage engine with nobody registered, so that no earlier caller's selectors are sent.
std::shared_ptr<StorageHelperProtocol> unregisteredEngine() {
    auto engine = Supervisor::sharedSupervisor().currentStorageEngine();
    if (engine) engine->setSuccessSelector(nullptr, nullptr, {});
    return engine;
}

// The storage lists this device's history files again where it can, so that the sessions kept after the run are the
// ones it holds, whatever another process removed meanwhile.
void reloadDefaultBackupDetails(const std::shared_ptr<StorageHelperProtocol>& engine) {
    if (!engine || !engine->respondsToLoadDefaultBackupDetails()) return;
    engine->setSuccessSelector(nullptr, nullptr, {});
    engine->loadDefaultBackupDetails();
}

} // namespace

std::string leftOutText(const std::vector<LeftOutItem>& items) {
    std::vector<std::string> lines;
    bool gone = false;
    for (const LeftOutItem& item : items) {
        const char* key = kLeftOutNoDataKey;
        if (item.reason == LeftOutItem::Reason::GoneSinceScan) key = kLeftOutGoneKey;
        if (item.reason == LeftOutItem::Reason::NothingChosen) key = kLeftOutNothingChosenKey;
        if (item.reason == LeftOutItem::Reason::ChangedWhileRead) key = kLeftOutChangedKey;
        if (item.reason == LeftOutItem::Reason::Unreadable) key = kLeftOutUnreadableKey;
        gone |= item.reason == LeftOutItem::Reason::GoneSinceScan;
        lines.push_back(fnd::localizedFormat(key, item.name));
    }
    if (gone) lines.push_back(fnd::localizedString(kLeftOutRescanKey));
    return fnd::joined(lines, "\n");
}

BackupOperation::BackupOperation() = default;

BackupOperation::~BackupOperation() { removeObservers(); }

bool BackupOperation::decide(Outcome outcome) {
    Outcome undecided = Outcome::Undecided;
    return outcome_.compare_exchange_strong(undecided, outcome);
}

void BackupOperation::observeCancel() {
    // On the posting thread, so that the cancel counts from the post itself.
    auto token = fnd::NotificationCenter::shared().addObserver(
        kProgressCanceledNotification, weak_from_this(), [this](const fnd::Notification&) {
            if (decide(Outcome::Failure)) {
                cancelSteps();
            } else if (outcome() == Outcome::Success) {
                canceledWhenWhole_ = true;
            }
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

    observeCancel();

    supervisor.resetCancelStatus();
    supervisor.notifyProgress(std::nullopt, fnd::localizedString(kProcessingSelectedPackagesKey));

    manager->resetOldData();
    session_ = manager->createBackupSession(true);
    const bool cloud = supervisor.isCloudStorage();
    if (!session_) {
        // Without a session of its own the run would store into the newest earlier one.
        FND_LOG(kNoSessionMessage);
        setFailureCause(fnd::localizedString(kNoSessionKey));
        decide(Outcome::Failure);
    } else if (!cloud) {
        // The note is the only thing stored, in one save; a note not saved is a failed backup, whatever was posted.
        if (const StoreOutcome stored = manager->storeBackupData(session_); !stored) {
            decide(Outcome::Failure);
            setFailureCause(stored.error().message.value_or(std::string()), true);
        }
    } else {
        manager->removeInterruptedBackupSession();
        if (supervisor.isCanceled()) {
            decide(Outcome::Failure);
        } else if (manager->sessionNeedsDataFolder()) {
            // Recorded before anything is stored, so that a run killed from here on leaves nothing behind.
            manager->markBackupSessionInProgress(session_->sessionDate());
            // The first request of the run: a storage that refuses it says why as an upload would.
            if (const StoreOutcome made = manager->createDirectoryDated(); !made) storeFailed(made.error());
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
            leftOut_.insert(leftOut_.end(), step->leftOut().begin(), step->leftOut().end());
        }

        supervisor.removeTemporaryFiles();
        supervisor.removeTemporaryFolders();

        // Stored last: a session is listed by its history file, so one without it is never offered.
        if (outcome() != Outcome::Failure && !supervisor.isCanceled()) {
            if (const StoreOutcome stored = manager->storeBackupData(session_); !stored) storeFailed(stored.error());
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
        endRun(BackupRunResult{BackupRunResult::Ending::Done, {}, false, {}, leftOut_, canceledWhenWhole_.load()});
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
    const std::string label = dataKindName(step.directoryName());
    // A step that threw stopped half-way, whatever its error text says.
    if (step.failure()) {
        FND_LOG(fnd::format(kStepErrorFormat, step.directoryName(), step.failureText()));
        setFailureCause(fnd::localizedFormat(kPackingFailedKey, label), false, label);
        decide(Outcome::Failure);
        return true;
    }
    const std::string error = fnd::trimmed(step.errorMsg());
    if (error.empty()) return false;
    FND_LOG(fnd::format(kStepErrorFormat, step.directoryName(), error));
    const std::string cause = step.failureCause();
    setFailureCause(cause.empty() ? fnd::localizedFormat(kPackingFailedKey, label) : cause,
                    !cause.empty() && step.failureCauseIsStorage(), label);
    decide(Outcome::Failure);
    return true;
}

void BackupOperation::setFailureCause(const std::string& cause, bool storage, const std::string& kind) {
    std::lock_guard guard(stepsLock_);
    if (!cause_.empty() || !failedKind_.empty()) return;
    cause_ = cause;
    causeIsStorage_ = storage;
    failedKind_ = kind;
}

void BackupOperation::storeFailed(const StoreFailure& failure) {
    decide(Outcome::Failure);
    if (Supervisor::sharedSupervisor().isCanceled()) return;
    StorageAnswer answer;
    answer.answered = failure.storage.has_value();
    answer.failure = failure.storage.value_or(StorageFailure{});
    setFailureCause(storageRefusalCause(answer, Supervisor::sharedSupervisor().currentStorageEngine(), 0), true);
}

bool BackupOperation::deleteFromStorage(fnd::Date sessionDate) {
    auto engine = Supervisor::sharedSupervisor().currentStorageEngine();
    if (!engine) return false;
    const bool removed =
        askStorage(*engine, [&](StorageHelperProtocol& storage) { storage.deleteBackupSession(sessionDate); }).succeeded;
    if (!removed) FND_LOG(fnd::format(kNotRemovedFormat, sessionFolderName(sessionDate)));
    return removed;
}

void BackupOperation::endRun(BackupRunResult result) {
    // Once the run is over a cancel has nothing left to stop; left set, it would make every web storage refuse the
    // history loads that follow, and the screen would find no session.
    result_ = result;
    Supervisor::sharedSupervisor().resetCancelStatus();
    postBackupDone(std::move(result));
}

void BackupOperation::backupSucceeded() {
    auto& supervisor = Supervisor::sharedSupervisor();
    auto manager = CydiaFileManager::sharedCydiaFileManager();
    FND_LOG(kUploadSucceeded);
    auto engine = unregisteredEngine();
    if (engine) engine->refreshFreeSpace();
    supervisor.backupOrRestoreDone();
    manager->sBackupStatsPackages();
    showNetworkActivity(false);
    // The storage is listed again before the session limit is applied: the limit counts what the storage holds now,
    // so a session another device or process removed meanwhile does not make it remove one more that must stay.
    reloadDefaultBackupDetails(engine);
    manager->rolloverBackups();
    manager->keepSessionsTheStorageLists();
    supervisor.notifyProgress(std::nullopt,
                              fnd::format(kEllipsisFormat, fnd::localizedString(kUpdatingRestorableBackupKey)));
    auto sessions = manager->backupSessions().items();
    if (!sessions.empty()) manager->changeCurrentBackupSessionTo(sessions.back());
    supervisor.notifyProgress(1.0, fnd::localizedString(kDoneMessageKey));
}

void BackupOperation::backupFailed() {
    auto& supervisor = Supervisor::sharedSupervisor();
    auto manager = CydiaFileManager::sharedCydiaFileManager();
    showNetworkActivity(false);
    FND_LOG(fnd::format(kFailedFormat, kBackupWord));
    // The clean-up asks the storage for its listing and a removal, which a storage does not answer while the
    // cancellation flag is set: the flag goes here, and the run's own outcome tells the screen it was cancelled.
    const bool canceled = supervisor.isCanceled();
    if (canceled) supervisor.resetCancelStatus();
    // A run that failed on its storage (which stopped answering, or refused) has its clean-up try each request once:
    // the person hears of the failure within seconds of its last try, not after the repeats of every request again.
    // A session left on the storage is removed at the next run, from the record of sessions not removed.
    bool failedOnStorage = false;
    {
        std::lock_guard guard(stepsLock_);
        failedOnStorage = !canceled && (cause_.empty() || causeIsStorage_);
    }
    std::optional<SingleAttempts> once;
    if (failedOnStorage) once.emplace();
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
    once.reset();
    manager->keepSessionsTheStorageLists();
    // The run emptied the restore lists and the new session filled them with its own packages: they describe the
    // session on show again, as before the run.
    if (session_) manager->changeCurrentBackupSessionTo(manager->currentBackupSession());
    // The screen shows why the backup failed; a cancellation says so by itself.
    BackupRunResult result;
    result.ending = canceled ? BackupRunResult::Ending::Canceled : BackupRunResult::Ending::Failed;
    {
        std::lock_guard guard(stepsLock_);
        if (!canceled) result.cause = cause_;
        // A failure without a cause of its own is the storage's: a store or a request it did not answer.
        result.onStorage = cause_.empty() || causeIsStorage_;
        result.kind = failedKind_;
    }
    if (supervisor.isCloudStorage()) {
        // A cancelled step may have left files after the control centre's clean-up.
        supervisor.removeTemporaryFiles();
        supervisor.removeTemporaryFolders();
    }
    const char* key = canceled ? kOperationCanceledMessageKey : kCloudUploadFailedKey;
    supervisor.notifyProgress(1.0, fnd::localizedString(key));
    endRun(std::move(result));
}

} // namespace tessaly
