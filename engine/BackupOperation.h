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
// failure leaves the restore lists describing the session on show. On the address book a note that was not saved
// fails the run.
//
// The steps run one at a time, each judged as soon as it ends: a step that threw or left an error text fails the
// run, and no step after it starts (it would only meet the same storage failure again, and its data would be removed
// with the session). The outcome is decided once: a store that did not take (by its own outcome, never by a
// notification another thread's store may post), "PROGRESS_CANCELED" or a failed step make the run fail, the end of
// the steps and the history file stored make it succeed; the first of them wins (an atomic exchange) and the other
// path never runs. A cancel counts from the moment it is posted and cancels the step queue at once. Both paths then
// run on the run's own thread once the step queue has drained, because their storage calls block and the backend
// serves one operation at a time. Either path ends with "BACKUP_DONE", posted exactly once on the main queue with
// the run's result (BackupRunResult) as its object: the run owns its outcome, and nothing else carries it. The
// run's observers are removed when main() returns.
#include "fnd/text/Date.h"
#include "fnd/threads/NotificationCenter.h"
#include "fnd/threads/Operation.h"
#include "fnd/threads/OperationQueue.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tessaly {

class BackupSession;
class DataBackupOperation;
struct StoreFailure;

// A backup run has ended, whatever its outcome (posted on the main queue, once per run). Object: its
// BackupRunResult.
inline constexpr char kBackupDoneNotification[] = "BACKUP_DONE";

// An item chosen for the backup that the run did not store, and why: the session no longer lists it, so the
// person is told at the end, not left to find a smaller count in the history.
struct LeftOutItem {
    enum class Reason {
        GoneSinceScan, // removed from the phone between the scan and the backup (an application uninstalled, a
                       // folder or one of its chosen items deleted)
        NoData,        // there was nothing of it to archive (an application without data folders, say)
        NothingChosen, // both of an application's data folders were excluded
        ChangedWhileRead, // a file that shrank each time it was read (a database its app was writing)
        Unreadable,    // a path below a chosen folder that could not be read (a name too long to reach, say)
    };
    // As the person knows it: the application's or folder's name, or "<item> of <folder>".
    std::string name;
    Reason reason = Reason::NoData;
};

// The sentences of the end alert that name the items left out, one a line, with what the person can do where a
// scan would show what the phone holds now; empty when nothing was left out.
std::string leftOutText(const std::vector<LeftOutItem>& items);

// How one backup run ended.
struct BackupRunResult {
    enum class Ending { Done, Failed, Canceled };
    Ending ending = Ending::Failed;
    // Why it failed, in words a person reads (what happened and what to do); empty when the run knows no cause.
    std::string cause;
    // Whether the storage failed it (it refused, was full, stopped answering, or a store gave no cause), not the
    // phone (a kind that could not be packed, package files that could not be downloaded): only then does the
    // screen say that the storage could not store the backup.
    bool onStorage = false;
    // The label of the kind the run failed at, as its messages name it; empty when it failed before or after the
    // kinds (the session's folder, its history file).
    std::string kind;
    // The chosen items a run that is done did not store (empty for any other ending).
    std::vector<LeftOutItem> leftOut;
    // A run that is done was asked to cancel once its session was already whole on the storage: it was kept.
    bool canceledWhenWhole = false;
};

class BackupOperation final : public fnd::Operation {
public:
    BackupOperation();
    ~BackupOperation() override;

    // Runs the whole backup; returns when the run has ended.
    void main() override;
    // The success and failure paths; each runs at most once per run, on the run's thread.
    void backupSucceeded();
    void backupFailed();

    // How the run ended, once main() has returned (what "BACKUP_DONE" carried).
    const BackupRunResult& result() const { return result_; }

    // The absolute time at the start of main(); once the session is stored, the seconds the store took.
    double timing() const { return timing_; }
    void setTiming(double timing) { timing_ = timing; }

private:
    enum class Outcome { Undecided, Success, Failure };

    // True when this call decided the outcome.
    bool decide(Outcome outcome);
    Outcome outcome() const { return outcome_.load(); }
    // A cancel of the run: counts from the moment it is posted, on the posting thread.
    void observeCancel();
    void cancelSteps();
    std::vector<std::shared_ptr<DataBackupOperation>> makeSteps(const std::shared_ptr<BackupSession>& session) const;
    // A step that threw, or whose trimmed error text is not empty, decides failure; true when it did.
    bool findStepError(const DataBackupOperation& step);
    void removeObservers();
    // The first cause set is what the user is told.
    void setFailureCause(const std::string& cause, bool storage = false, const std::string& kind = {});
    // A store of this run that did not take: the run fails, with the storage's cause unless it was cancelled.
    void storeFailed(const StoreFailure& failure);
    // The end of every run: the result kept, the cancellation flag cleared, then "BACKUP_DONE" with the result.
    void endRun(BackupRunResult result);
    // The storage's deletion of a session's history file and folder; true when the storage did not refuse it.
    bool deleteFromStorage(fnd::Date sessionDate);

    double timing_ = 0;
    std::atomic<Outcome> outcome_{Outcome::Undecided};
    // A cancel that came after the session was whole; the run goes on to its end and says so.
    std::atomic<bool> canceledWhenWhole_{false};
    // The session this run created: the one the failure path removes, whatever the list holds by then.
    std::shared_ptr<BackupSession> session_;
    std::string cause_;
    bool causeIsStorage_ = false;
    std::string failedKind_;
    // What the steps left out of the session, in step order; only the run's thread touches it.
    std::vector<LeftOutItem> leftOut_;
    BackupRunResult result_;

    mutable std::mutex stepsLock_;
    std::shared_ptr<fnd::OperationQueue> stepQueue_;
    std::vector<fnd::NotificationCenter::Token> observers_;
};

} // namespace tessaly
