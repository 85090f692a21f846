#pragma once
// BackupOperation: one backup from start to end. The main screen puts it on a serial queue of its own and returns;
// main() then has the data manager create and store the new session and, on every storage but the address book,
// runs the backup steps one at a time on a private step queue and waits for them.
//
// On every storage but the address book the session's history file is the last thing stored: the dated folder comes
// first, then the data, then the history file, so that a session that is listed is whole. Until then the session is
// recorded in the settings as in progress; a failed or cancelled run removes what it stored through the storage's own
// deletion, once the cancellation flag is cleared (a storage answers nothing while it is set), and the record goes
// only when the storage answered that the removal was done. Otherwise the next start or backup removes it, as it
// removes what a killed run left (see CydiaFileManager::removeInterruptedBackupSession). A storage call that got no
// answer has failed. A run without a session of its own (no password token could be made) stores nothing at all. A
// failure leaves its cause, in words a user reads, as the data manager's error text, and leaves the restore lists
// describing the session on show. On the address book a note that was not saved fails the run.
//
// The steps run one at a time, each judged as soon as it ends: a step that threw or left an error text fails the
// run, and no step after it starts (it would only meet the same storage failure again, and its data would be removed
// with the session). The outcome is decided once: "BACKUP_FAILED", "PROGRESS_CANCELED" or a failed step make the run
// fail, "BACKUP_SUCCEEDED" or the end of the steps make it succeed; the first of them wins (an atomic exchange) and
// the other path never runs. The two store notifications count only when posted on the run's own thread, where its
// store posts them: another thread's store (an upload from the history screen) is not this run's. A decision counts from the moment its notification is posted, on the posting thread, and a
// failure cancels the step queue at once. Both paths then run on the run's own thread once the step queue has
// drained, because their storage calls block and the backend serves one operation at a time. Either path ends
// with "BACKUP_DONE", posted exactly once on the main queue. The run's observers are removed when main() returns.
#include "fnd/text/Date.h"
#include "fnd/threads/NotificationCenter.h"
#include "fnd/threads/Operation.h"
#include "fnd/threads/OperationQueue.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaly {

class BackupSession;
class DataBackupOperation;

// No object: a backup run has ended, whatever its outcome (posted on the main queue, once per run).
inline constexpr char kBackupDoneNotification[] = "BACKUP_DONE";

class BackupOperation final : public fnd::Operation {
public:
    BackupOperation();
    ~BackupOperation() override;

    // Runs the whole backup; returns when the run has ended.
    void main() override;
    // The success and failure paths; each runs at most once per run, on the run's thread.
    void backupSucceeded();
    void backupFailed();

    // Whether the last run that ended was ended by a cancel. A run clears the cancellation flag once it is over, so
    // that the storage serves the loads that follow; the screen reads this at "BACKUP_DONE" instead.
    static bool lastRunCanceled() { return lastRunCanceled_.load(); }
    // Whether the last run that failed failed on the storage (it refused, or stopped answering, or gave no cause),
    // not on the phone (a kind that could not be packed, package files that could not be downloaded): the screen
    // says the storage could not store the backup only then.
    static bool lastRunFailedOnStorage() { return lastRunFailedOnStorage_.load(); }

    // The absolute time at the start of main(); once the session is stored, the seconds the store took.
    double timing() const { return timing_; }
    void setTiming(double timing) { timing_ = timing; }

private:
    enum class Outcome { Undecided, Success, Failure };

    // True when this call decided the outcome.
    bool decide(Outcome outcome);
    Outcome outcome() const { return outcome_.load(); }
    // `ownStoreOnly`: only a post on the run's own thread counts (the store's outcome of this run's own store).
    void observe(const char* name, Outcome outcome, bool ownStoreOnly);
    void cancelSteps();
    std::vector<std::shared_ptr<DataBackupOperation>> makeSteps(const std::shared_ptr<BackupSession>& session) const;
    // A step that threw, or whose trimmed error text is not empty, decides failure; true when it did.
    bool findStepError(const DataBackupOperation& step);
    void removeObservers();
    // The first cause set is what the user is told.
    void setFailureCause(const std::string& cause, bool storage = false);
    // The end of every run: the cancellation flag cleared, then "BACKUP_DONE".
    static void endRun();
    // The storage's deletion of a session's history file and folder; true when the storage did not refuse it.
    bool deleteFromStorage(fnd::Date sessionDate);

    static std::atomic<bool> lastRunCanceled_;
    static std::atomic<bool> lastRunFailedOnStorage_;

    double timing_ = 0;
    std::atomic<Outcome> outcome_{Outcome::Undecided};
    // The thread main() runs on; set before any observer is registered.
    std::thread::id runThread_;
    // The session this run created: the one the failure path removes, whatever the list holds by then.
    std::shared_ptr<BackupSession> session_;
    std::string cause_;
    bool causeIsStorage_ = false;

    mutable std::mutex stepsLock_;
    std::shared_ptr<fnd::OperationQueue> stepQueue_;
    std::vector<fnd::NotificationCenter::Token> observers_;
};

} // namespace tessaly
