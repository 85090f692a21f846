#pragma once
// RestoreOperation: one restore of the data manager's current session. The main screen puts it on a queue of its
// own; it runs the restore steps one at a time on a second queue (repositories, packages and, on every storage but
// the address book, the data kinds, the applications' data and the archivable folders), then starts the clean-up of
// the package caches in the background, posts "RESTORE_DONE" and gives the stock apps' folders back to their user.
// Every step's problems and a cancel are collected into the run's own report, handed to the main screen once with
// "RESTORE_DONE" (its object), whose end alert and restore log show it; only a restore that brought back everything chosen plays the
// end-of-operation feedback. The steps run one at a time: one that threw has what it had still to restore reported,
// and a storage that stopped answering ends the run (the report keeps its cause, and names every chosen item not
// asked for). While it runs the restore is recorded in the settings, so that one a killed program left unfinished
// is told at the next start (takeInterruptedRestoreNotice()). Its bar is of the whole run: each step fills a share of
// it by what it has to fetch and unpack (engine/RestoreProgress.h), and it is full at "Done".
#include "engine/RestoreProgress.h"

#include "fnd/threads/Operation.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fnd {
class OperationQueue;
class Semaphore;
} // namespace fnd

namespace net {
class NetworkActivity;
}

namespace tessaly {

class BackupSession;
class RestoreOperationReport;
class StorageHelperProtocol;
enum class RestoreReason;

// Posted once on the main queue when a restore has ended. Object: the run's report
// (std::shared_ptr<const RestoreOperationReport>).
inline constexpr char kRestoreDoneNotification[] = "RESTORE_DONE";

class RestoreOperation : public fnd::Operation {
public:
    // "user:group" that gets restored folders back: the setting "MobileOwner", or "mobile:mobile" when it is unset
    // or names anything but two account names (it lands on a command line).
    static std::string mobileOwner();
    // Gives `paths` with everything below them to that user, in one command; a missing path is passed over, and so
    // is one outside the mobile user's places (isMobileUsersPlace()), which stays its owner's.
    static void giveToMobileUser(const std::vector<std::string>& paths);

    RestoreOperation();
    ~RestoreOperation() override;

    void main() override;
    // The last stage: ownership, clean-up, the finished state.
    void finish();
    // Whether the run has finished (set at the end of finish()).
    bool isFinished() const { return fIsFinished_.load(std::memory_order_relaxed); }

    double timing() const { return timing_; }
    void setTiming(double seconds) { timing_ = seconds; }
    const std::shared_ptr<BackupSession>& backupSession() const { return backupSession_; }
    void setBackupSession(std::shared_ptr<BackupSession> session) { backupSession_ = std::move(session); }
    const std::shared_ptr<StorageHelperProtocol>& currentStorageEngine() const { return currentStorageEngine_; }
    void setCurrentStorageEngine(std::shared_ptr<StorageHelperProtocol> engine) {
        currentStorageEngine_ = std::move(engine);
    }

    // The steps of the run, in the order they are queued; filled by main().
    std::vector<std::shared_ptr<fnd::Operation>> steps() const;
    // The run's report, once main() has collected it; none before.
    std::shared_ptr<const RestoreOperationReport> report() const { return report_; }
    // Blocks until the package-cache clean-up that main() started has ended.
    void waitForCleanUpForTesting();

    // The restore this process runs, or one a killed process left: recorded in the settings while it runs.
    // The words that tell the person a restore was stopped before it ended (the program was closed or the phone
    // restarted), so that files may be cut short and the backup is to be restored again; the record goes once it
    // was read. None when no restore was left unfinished, and while this process runs one.
    static std::optional<std::string> takeInterruptedRestoreNotice();

private:
    std::vector<std::shared_ptr<fnd::Operation>> makeSteps();
    // Gives each step its share of the run's bar, by the weight of its work; the shares, in the steps' order.
    std::vector<ProgressShare> shareOutProgress();
    void startCleanUp();
    // Takes the step's problems into the report; a step that threw or whose storage stopped answering has the
    // chosen items it had not restored yet noted.
    void collectStep(const fnd::Operation& step, RestoreOperationReport& report);
    // The chosen items of `step` from `stoppedAt` on (all of them when it is empty), as the report names them.
    std::vector<std::string> unfinishedItems(const fnd::Operation& step, const std::string& stoppedAt) const;
    // Notes for `reason` the chosen items of `step` from `stoppedAt` on.
    void noteUnfinished(const fnd::Operation& step, const std::string& stoppedAt, RestoreReason reason,
                        RestoreOperationReport& report) const;
    // Notes as left undone by a cancel what the step `ran` - 1 (the one the cancel met) had not restored yet and every
    // item of the steps from `ran` on.
    void noteCanceled(size_t ran, RestoreOperationReport& report) const;
    void markRestoreInProgress();
    void endRestoreInProgress();

    std::atomic<bool> fIsFinished_{false};
    double timing_ = 0;
    std::shared_ptr<BackupSession> backupSession_;
    std::shared_ptr<StorageHelperProtocol> currentStorageEngine_;
    std::vector<std::shared_ptr<fnd::Operation>> steps_;
    std::unique_ptr<net::NetworkActivity> networkActivity_;
    std::shared_ptr<fnd::Semaphore> cleanUpDone_;
    std::shared_ptr<const RestoreOperationReport> report_;
    // A restore of this process is under way: its own record is no interrupted one.
    static std::atomic<bool> runningHere_;
};

} // namespace tessaly
