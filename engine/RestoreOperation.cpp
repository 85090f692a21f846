#include "engine/RestoreOperation.h"

#include "engine/AppStoreAppsRestoreOperation.h"
#include "engine/ArchivableFolderRestoreOperation.h"
#include "engine/IndexedDataRestoreOperation.h"
#include "engine/PackageToolEnvironment.h"
#include "engine/PackagesRestoreOperation.h"
#include "engine/PhotoVideoManager.h"
#include "engine/RestoreOperationReport.h"
#include "engine/RestoreProgress.h"
#include "engine/SourcesRestoreOperation.h"

#include "contracts/ConnectionOrientedStorageHelperProtocol.h"
#include "contracts/StorageHelperProtocol.h"
#include "core/NotificationNames.h"
#include "core/PreferenceKeys.h"
#include "core/Supervisor.h"
#include "dev/ShellText.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/DateFormatter.h"
#include "fnd/text/Format.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "fnd/threads/OperationQueue.h"
#include "fnd/threads/Queue.h"
#include "fnd/threads/Semaphore.h"
#include "model/BackupSession.h"
#include "model/CydiaFileManager.h"
#include "net/NetworkActivity.h"

#include <algorithm>

namespace tessaly {

namespace {

constexpr char kOperationName[] = "RestoreOperation";
constexpr char kStepQueueName[] = "RestoreSteps";
constexpr char kCloudPrepareRestoreKey[] = "CLOUD_PREPARE_RESTORE";
constexpr char kCloudPrepareFormat[] = "%@ %@...";
constexpr char kCleaningUpKey[] = "CLEANING_UP_MESSAGE";
constexpr char kCleaningUpFormat[] = "%@...";
constexpr char kDoneKey[] = "DONE_MESSAGE";
constexpr char kTookFormat[] = "Took: %fs";
// Read from /dev/null: a question of apt-get ends the command instead of waiting for an answer nobody gives.
constexpr char kCleanUpCommand[] =
    "apt-get purge; apt-get autoremove; apt-get check; apt-get clean; apt-get autoclean";
constexpr char kNoInputFormat[] = "(%@) < /dev/null";
// One command for every path: chown goes on past a path that is missing, so the paths need no process each.
constexpr char kChownFormat[] = "chown -R %@%@";
constexpr char kQuotedOperandFormat[] = " \"%@\"";
constexpr char kCompleteText[] = "Every chosen item was restored";
constexpr char kIncompleteFormat[] = "The restore is not complete (cancelled: %d):\n%@";
// A restore in progress, as a backup's is recorded: the storage and the session's date.
constexpr char kRestoreInProgressKey[] = "RestoreInProgress";
constexpr char kInProgressStorageKey[] = "StorageType";
constexpr char kInProgressDateKey[] = "SessionDate";
constexpr char kInterruptedRestoreKey[] = "RESTORE_INTERRUPTED_MESSAGE";
constexpr char kInterruptedRestoreOfKey[] = "RESTORE_INTERRUPTED_OF_MESSAGE";
constexpr char kStepThrewFormat[] = "%@ stopped on an error: %@";
constexpr char kPackagesItemKey[] = "RESTORE_LOG_PACKAGES";
constexpr char kNotMobilesPlaceFormat[] = "<%@> is no place of the mobile user's: its owner stays as it is";
constexpr char kInvalidOwnerFormat[] = "The setting \"%@\" names no user and group; using %@";


// The stock apps' folders, given back to their user after every restore whether or not it touched them.
constexpr const char* kOwnedPaths[] = {
    "/var/mobile/Library/Calendar",
    "/var/mobile/Library/SMS",
    "/var/mobile/Library/AddressBook",
    "/var/mobile/Library/Health",
    "/var/mobile/Library/Maps",
    "/var/mobile/Library/Notes",
    "/var/mobile/Media/DCIM",
    "/var/mobile/Media/PhotoData",
    "/var/mobile/Library/Safari",
    "/var/mobile/Media/SHSH",
    "/var/mobile/Library/Keyboard/UserDictionaryWordKeyPairs.plist",
    "/var/mobile/Library/Keyboard/CoreDataUbiquitySupport",
    "/var/mobile/Library/Keyboard/UserDictionary.sqlite",
};

bool isAccountName(std::string_view name) {
    if (name.empty() || name.size() > 32 || !((name[0] >= 'a' && name[0] <= 'z') || name[0] == '_')) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

} // namespace

RestoreOperation::RestoreOperation() : fnd::Operation(kOperationName) {}

RestoreOperation::~RestoreOperation() = default;

std::string RestoreOperation::mobileOwner() {
    const std::optional<std::string> stored =
        Supervisor::sharedSupervisor().lowLevelGetStringPreferencesDataForKey(kMobileOwner);
    if (!stored) return kDefaultMobileOwner;
    const size_t colon = stored->find(':');
    if (colon != std::string::npos && isAccountName(std::string_view(*stored).substr(0, colon)) &&
        isAccountName(std::string_view(*stored).substr(colon + 1))) {
        return *stored;
    }
    FND_LOG(fnd::format(kInvalidOwnerFormat, kMobileOwner, kDefaultMobileOwner));
    return kDefaultMobileOwner;
}

void RestoreOperation::giveToMobileUser(const std::vector<std::string>& paths) {
    std::string operands;
    for (const std::string& path : paths) {
        if (!isMobileUsersPlace(path)) {
            FND_LOG(fnd::format(kNotMobilesPlaceFormat, path));
            continue;
        }
        operands += fnd::format(kQuotedOperandFormat, dev::shellQuoteDouble(path));
    }
    if (operands.empty()) return;
    Supervisor::sharedSupervisor().systemExecute(fnd::format(kChownFormat, mobileOwner(), operands));
}

std::vector<std::shared_ptr<fnd::Operation>> RestoreOperation::steps() const {
    return steps_;
}

std::vector<std::shared_ptr<fnd::Operation>> RestoreOperation::makeSteps() {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    std::vector<std::shared_ptr<fnd::Operation>> steps{std::make_shared<SourcesRestoreOperation>(),
                                                       std::make_shared<PackagesRestoreOperation>()};
    if (!supervisor.isCloudStorage()) return steps;
    auto connected = std::dynamic_pointer_cast<ConnectionOrientedStorageHelperProtocol>(currentStorageEngine_);
    if (connected && connected->respondsToPreloadFileRef() && backupSession_) {
        supervisor.notifyProgress(std::nullopt, fnd::format(kCloudPrepareFormat,
                                                            fnd::localizedString(kCloudPrepareRestoreKey),
                                                            supervisor.storageEngineName()));
        connected->preloadFileRefUsingDate(backupSession_->sessionDate());
    }
    if (backupSession_ && backupSession_->hasAppDataIndexed()) {
        steps.push_back(std::make_shared<IndexedDataRestoreOperation>());
    }
    steps.push_back(std::make_shared<AppStoreAppsRestoreOperation>());
    steps.push_back(std::make_shared<ArchivableFolderRestoreOperation>());
    return steps;
}

void RestoreOperation::main() {
    setName(kOperationName);
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    backupSession_ = CydiaFileManager::sharedCydiaFileManager()->currentBackupSession();
    fIsFinished_ = false;
    timing_ = fnd::Clock::shared().now();
    supervisor.resetCancelStatus();
    // The bar is of the whole run from here to "Done".
    const ProgressShare whole;
    whole.fill(0.0, std::string());
    currentStorageEngine_ = supervisor.currentStorageEngine();
    if (supervisor.isCloudStorage() && !supervisor.isStorageLocal()) {
        networkActivity_ = std::make_unique<net::NetworkActivity>();
    }

    markRestoreInProgress();
    steps_ = makeSteps();
    const std::vector<ProgressShare> shares = shareOutProgress();
    auto queue = fnd::OperationQueue::create(kStepQueueName);
    queue->setMaxConcurrentOperationCount(1);
    std::weak_ptr<fnd::OperationQueue> weakQueue = queue;
    auto& center = fnd::NotificationCenter::shared();
    const auto canceled = center.addObserverOnMainQueue(kOperationCanceledNotification, [weakQueue](const auto&) {
        if (auto steps = weakQueue.lock()) steps->cancelAllOperations();
    });
    auto report = std::make_shared<RestoreOperationReport>();
    // One step at a time, so that a storage that stopped answering is not asked again by every step after it.
    size_t ran = 0;
    for (; ran < steps_.size(); ++ran) {
        if (supervisor.isCanceled() || !report->storageCause.empty()) break;
        shares[ran].enter();
        queue->addOperation(steps_[ran]);
        queue->waitUntilAllOperationsAreFinished();
        collectStep(*steps_[ran], *report);
    }
    center.removeObserver(canceled);
    report->canceled = supervisor.isCanceled();
    if (report->canceled) noteCanceled(ran, *report);
    // What the steps not started would have restored was never asked for.
    if (!report->storageCause.empty()) {
        for (size_t i = ran; i < steps_.size(); ++i) noteUnfinished(*steps_[i], {}, RestoreReason::StorageLost, *report);
        FND_LOG(report->storageCause);
    }
    FND_LOG(report->isComplete() ? std::string(kCompleteText)
                                 : fnd::format(kIncompleteFormat, report->canceled ? 1 : 0, report->problemLines()));
    report_ = report;
    // The report keeps the cancel; left set, the flag would make every web storage refuse the loads that follow.
    supervisor.resetCancelStatus();

    supervisor.notifyProgress(std::nullopt, fnd::format(kCleaningUpFormat, fnd::localizedString(kCleaningUpKey)));
    startCleanUp();
    timing_ = fnd::Clock::shared().now() - timing_;
    FND_LOG(fnd::format(kTookFormat, timing_));
    // The sound, the vibration and the calendar entry say that the restore is done: only a whole one is.
    if (report->isComplete()) supervisor.backupOrRestoreDone();
    whole.fill(1.0, fnd::localizedString(kDoneKey));
    supervisor.endProgressShares();
    CydiaFileManager::sharedCydiaFileManager()->sRestoreStatsPackages();
    // The temporary folder is emptied before the screen hears of the end: a backup started at once must not have
    // its files removed under it.
    finish();
    endRestoreInProgress();
    // A cancel that came while the run cleaned up found nothing left to stop: the restore says so at its end, and
    // the flag goes, as above.
    if (supervisor.isCanceled()) {
        report->canceledWhenDone = !report->canceled;
        supervisor.resetCancelStatus();
    }
    fnd::MainQueue::async([report = std::shared_ptr<const RestoreOperationReport>(report)] {
        fnd::NotificationCenter::shared().post(kRestoreDoneNotification, report);
    });
}

std::vector<ProgressShare> RestoreOperation::shareOutProgress() {
    // Each step fills a share of the bar by what it has to fetch and unpack; a step that weighs nothing (nothing
    // chosen for it) fills none.
    std::vector<double> weights;
    for (const auto& step : steps_) {
        const auto* sharing = dynamic_cast<const ProgressSharingStep*>(step.get());
        weights.push_back(sharing ? sharing->plannedWeight() : 0.0);
    }
    const std::vector<ProgressShare> shares = ProgressShare().dividedBy(weights);
    for (size_t i = 0; i < steps_.size(); ++i) {
        if (auto* sharing = dynamic_cast<ProgressSharingStep*>(steps_[i].get())) sharing->setProgressShare(shares[i]);
    }
    return shares;
}

namespace {

// What a step restores, as the restore's choices list it; none for the package step, whose items are packages.
std::optional<RestoreItemKind> kindOfStep(const fnd::Operation& step) {
    if (dynamic_cast<const SourcesRestoreOperation*>(&step)) return RestoreItemKind::Repository;
    if (dynamic_cast<const IndexedDataRestoreOperation*>(&step)) return RestoreItemKind::Data;
    if (dynamic_cast<const AppStoreAppsRestoreOperation*>(&step)) return RestoreItemKind::Application;
    if (dynamic_cast<const ArchivableFolderRestoreOperation*>(&step)) return RestoreItemKind::Folder;
    return std::nullopt;
}

void addProblem(RestoreOperationReport& report, const std::string& item, RestoreReason reason) {
    if (!report.hasProblemWith(item)) report.problems.push_back({item, reason});
}

} // namespace

void RestoreOperation::collectStep(const fnd::Operation& step, RestoreOperationReport& report) {
    const auto* restoreStep = dynamic_cast<const DataRestoreOperation*>(&step);
    if (!restoreStep) return;
    if (!restoreStep->errorMsg().empty()) FND_LOG(step.name() + ": " + restoreStep->errorMsg());
    for (RestoreProblem& problem : restoreStep->problems()) report.problems.push_back(std::move(problem));
    if (const auto* packages = dynamic_cast<const PackagesRestoreOperation*>(&step)) packages->addNoticesTo(report);
    if (const auto* sources = dynamic_cast<const SourcesRestoreOperation*>(&step)) sources->addNoticesTo(report);
    // A step that threw stopped where it was: that item and every one it had still to restore did not come back.
    if (step.failure()) {
        FND_LOG(fnd::format(kStepThrewFormat, step.name(), step.failureText()));
        noteUnfinished(step, restoreStep->restoringItem(), RestoreReason::StepFailed, report);
    }
    if (const std::string cause = restoreStep->storageCause(); !cause.empty()) {
        noteUnfinished(step, restoreStep->restoringItem(), RestoreReason::StorageLost, report);
        if (report.storageCause.empty()) report.storageCause = cause;
    }
}

std::vector<std::string> RestoreOperation::unfinishedItems(const fnd::Operation& step,
                                                          const std::string& stoppedAt) const {
    std::vector<std::string> items;
    const auto add = [&items](const std::string& item) {
        if (std::find(items.begin(), items.end(), item) == items.end()) items.push_back(item);
    };
    const std::optional<RestoreItemKind> kind = kindOfStep(step);
    if (!kind) {
        // The package step names its packages itself; one that stopped is noted as a whole.
        if (dynamic_cast<const PackagesRestoreOperation*>(&step)) add(fnd::localizedString(kPackagesItemKey));
        return items;
    }
    if (*kind == RestoreItemKind::Repository) {
        add(fnd::localizedString(kRepositoriesRestoreItemKey));
        return items;
    }
    // The item it stopped at, whatever the choices list.
    if (!stoppedAt.empty()) add(stoppedAt);
    if (!backupSession_) return items;
    const std::vector<RestoreItem> choices = restoreChoices(*backupSession_, true);
    // The items of the step in the order it takes them, from the one it stopped at (all of them when it stopped
    // before the first).
    bool reached = stoppedAt.empty() || std::none_of(choices.begin(), choices.end(), [&](const RestoreItem& item) {
        return item.kind == *kind && item.name == stoppedAt;
    });
    for (const RestoreItem& item : choices) {
        if (item.kind != *kind) continue;
        if (item.name == stoppedAt) reached = true;
        if (reached) add(item.name);
    }
    // The albums come back with the photo and video kinds; only Safari comes after them.
    if (*kind != RestoreItemKind::Data || stoppedAt == stockAppName(StockAppKind::Safari)) return items;
    for (const RestoreItem& item : choices) {
        if (item.kind == RestoreItemKind::Album) add(item.name);
    }
    return items;
}

void RestoreOperation::noteUnfinished(const fnd::Operation& step, const std::string& stoppedAt, RestoreReason reason,
                                      RestoreOperationReport& report) const {
    for (const std::string& item : unfinishedItems(step, stoppedAt)) addProblem(report, item, reason);
}

void RestoreOperation::noteCanceled(size_t ran, RestoreOperationReport& report) const {
    const auto note = [&report](const std::vector<std::string>& items) {
        for (const std::string& item : items) {
            const bool noted = std::find(report.canceledItems.begin(), report.canceledItems.end(), item) !=
                               report.canceledItems.end();
            if (!noted && !report.hasProblemWith(item)) report.canceledItems.push_back(item);
        }
    };
    // The step the cancel met stopped at the item it was on (before its first, where it names none); what it had
    // restored before that came back.
    if (ran > 0) {
        const auto* met = dynamic_cast<const DataRestoreOperation*>(steps_[ran - 1].get());
        note(unfinishedItems(*steps_[ran - 1], met ? met->restoringItem() : std::string()));
    }
    for (size_t i = ran; i < steps_.size(); ++i) note(unfinishedItems(*steps_[i], {}));
}

std::atomic<bool> RestoreOperation::runningHere_{false};

void RestoreOperation::markRestoreInProgress() {
    runningHere_ = true;
    fnd::Dictionary mark;
    mark.set(kInProgressStorageKey,
             fnd::Value(static_cast<int64_t>(Supervisor::sharedSupervisor().currentStorageType())));
    if (backupSession_) {
        mark.set(kInProgressDateKey, fnd::Value::date(backupSession_->sessionDate().timeIntervalSinceReferenceDate()));
    }
    Supervisor::sharedSupervisor().lowLevelStorePreferencesData(fnd::Value(std::move(mark)), kRestoreInProgressKey);
}

void RestoreOperation::endRestoreInProgress() {
    Supervisor::sharedSupervisor().lowLevelStorePreferencesData(fnd::Value(), kRestoreInProgressKey);
    runningHere_ = false;
}

std::optional<std::string> RestoreOperation::takeInterruptedRestoreNotice() {
    if (runningHere_) return std::nullopt;
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const std::optional<fnd::Dictionary> mark = supervisor.lowLevelGetDictionaryPreferencesDataForKey(kRestoreInProgressKey);
    if (!mark) return std::nullopt;
    supervisor.lowLevelStorePreferencesData(fnd::Value(), kRestoreInProgressKey);
    const fnd::Value& date = (*mark)[kInProgressDateKey];
    if (!date.isDate()) return fnd::localizedString(kInterruptedRestoreKey);
    return fnd::localizedFormat(kInterruptedRestoreOfKey,
                                fnd::DateFormatter::withFormat(fnd::displayDateFormat).stringFromDate(fnd::Date(date.asDate())));
}

void RestoreOperation::startCleanUp() {
    auto done = std::make_shared<fnd::Semaphore>(0);
    cleanUpDone_ = done;
    fnd::globalQueue(fnd::QueuePriority::Background).async([done] {
        Supervisor::sharedSupervisor().systemExecute(
            inPackageToolEnvironment(fnd::format(kNoInputFormat, kCleanUpCommand)));
        done->signal();
    });
}

void RestoreOperation::waitForCleanUpForTesting() {
    if (!cleanUpDone_) return;
    cleanUpDone_->wait();
    cleanUpDone_->signal();
}

void RestoreOperation::finish() {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    if (supervisor.isCloudStorage() && currentStorageEngine_) currentStorageEngine_->setSuccessSelector({}, {}, {});
    networkActivity_.reset();
    giveToMobileUser(std::vector<std::string>(std::begin(kOwnedPaths), std::end(kOwnedPaths)));
    // The album imports read their files from the temporary folders until their last save has answered.
    PhotoVideoManager::waitForAlbumImports();
    supervisor.removeTemporaryFiles();
    supervisor.removeTemporaryFolders();
    fIsFinished_ = true;
}

} // namespace tessaly
