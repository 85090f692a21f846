#pragma once
// AbstractStorageHelper: base of the file-based storage backends. It holds the registered callers with their
// selectors, the repetition of failed operations, the service client (`wrapper`), the device folders and this
// device's history files found on the storage, and a semaphore for backends around callback-based clients.
//
// A backend runs each interface operation through runOperation() (or runRepeatableOperation()), whose body ends with
// performSuccessSelector(), performFailureSelector() or, for a data result, sendSuccessSelector(result):
//
//     void MyHelper::createDirectoryDated(fnd::Date date) {
//         runRepeatableOperation([&] {
//             if (client_.makeFolder(sessionFolderName(date))) performSuccessSelector();
//             else performFailureSelector();
//         });
//     }
//
// Registration, operation and error text form one unit per calling thread: setSuccessSelector() fills the slot of
// the thread that calls it, an operation answers the slot of the thread it runs on, and the error text it sets is
// that thread's (CallErrorText). Callers register and then send the operation from the same thread (operations block
// it anyway), so two callers on two threads never receive each other's answers, and work on another thread (a
// free-space read on its own queue, a keep-alive login) never changes what this call's caller reads. Each operation
// starts with no error text of its own; a failure sends the calling thread's text with its answer
// (StorageResult::errorText), in plain words (the wrapper's alertMessage()), the raw text logged.
//
// The backend's operation lock is held while an attempt runs, so it serves one attempt at a time; it is released
// during the waits between attempts, so other callers go on meanwhile. A repeatable operation that fails is tried
// again on the calling thread, up to 10 times and 5 seconds apart (waiting on the shared clock, with the progress
// text "Retrying %d/%d in %ds..."); a cancellation ends the wait and the operation answers its failure once, with the
// cancel as its text. An operation sent while the cancel flag is set answers that failure at once, without touching
// the storage. Every operation answers exactly once, whenever the cancel flag is set or cleared around it.
//
// Alerts: outside a run the final failure shows the client's error in an alert (displayError()). While a backup or a
// restore runs (the run holds its storage: Supervisor::isStorageHeldByRun()), no backend shows an alert of its own
// (showStorageAlert()): the run stops at the first failure that cannot pass and its one end alert names the cause,
// taken from the failure answer's text; the log keeps every failed call.
//
// Operations block, so they never run on the main thread: called there, an operation fails at once (error text
// kMainThreadRefusal, a log line, the failure selector) without touching the storage. A std::exception thrown by an
// operation's body ends the operation as a failure with the exception's text; no repetition is left behind.
#include "contracts/StorageHelperProtocol.h"
#include "storage/AbstractStorageWrapper.h"
#include "storage/CallErrorText.h"
#include "storage/Repeats.h"

#include "fnd/text/Date.h"

#include "fnd/threads/Semaphore.h"

#include <atomic>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace tessaly {

class AbstractStorageHelper : public virtual StorageHelperProtocol {
public:
    static constexpr int32_t kMaximumRetries = kStorageMaximumRetries;
    static constexpr int32_t kRetryDelaySeconds = kStorageRetryDelaySeconds;
    static constexpr char kNoSessionGiven[] = "No backup session given!";
    static constexpr char kDoesNotExistFormat[] = "<%@> doesn't exist!";
    static constexpr char kMainThreadRefusal[] = "Storage operations must not run on the main thread!";

    AbstractStorageHelper();
    ~AbstractStorageHelper() override;
    AbstractStorageHelper(const AbstractStorageHelper&) = delete;
    AbstractStorageHelper& operator=(const AbstractStorageHelper&) = delete;

    // Registers the caller of the calling thread's next operation.
    void setSuccessSelector(StorageSelector onSuccess, StorageSelector onFailure, std::weak_ptr<void> caller) override;

    // Login of the services that need one; nothing here.
    virtual void connect() {}
    virtual void disconnect() {}

    // Resets every repetition and empties every registration: the running operations answer nothing more. On a
    // backend that answers cancellations the registrations stay, so that each running operation answers its cancel.
    void handleOperationCanceled();

    // The calling thread's error text (see CallErrorText): the wrapper's when the backend has one, otherwise the
    // backend's own. None: no error.
    std::optional<std::string> errorMessage() const override;
    void setErrorMessage(std::optional<std::string> message);
    bool hasError() const override;

    std::optional<std::vector<std::string>> existingFiles() const override;
    void removeLastExistingFile() override;
    std::vector<std::string> availableDeviceBackups() const override;

    // Whether an operation that a cancellation ended answers its failure (see answerCancellations()).
    bool answersCancellations() const { return answersCancellations_; }

    // Repetitions made of the calling thread's current operation.
    int32_t retryCount() const;
    // The caller registered on the calling thread, while it is alive (also the controller that login screens are
    // presented over).
    std::shared_ptr<void> caller() const;
    const std::shared_ptr<AbstractStorageWrapper>& wrapper() const { return wrapper_; }

protected:
    // Runs one interface operation with the backend's lock held. The body ends with one of the endings below.
    void runOperation(const std::function<void()>& body);
    // The same for an operation that is repeated when it fails. Nested in another operation it is not repeated on
    // its own: its failure repeats the outer operation when that one is repeatable.
    void runRepeatableOperation(const std::function<void()>& body);
    // Runs work with no caller to answer that shares the storage's connection with the operations (a background
    // re-scan), under the operations' lock so that neither sees the other's replies.
    void runExclusively(const std::function<void()>& body);
    // The same for work whose failure is the storage connection's state (a scan of the storage, on whatever thread
    // it ran): the error text it leaves is handed to the next operation, which starts with it.
    void runConnectionWork(const std::function<void()>& body);

    // Endings of an operation. A failure is sent as its value: its cause decides whether a repeatable operation is
    // tried again (only what may pass later is), and the answer carries it to the caller.
    void performSuccessSelector();
    void performFailureSelector(const StorageFailure& failure);
    // The older endings, which take the failure from the wrapper's error text (cause Other) and repeat a repeatable
    // operation whatever failed; they go once every backend sends its failure as a value.
    void performFailureSelector();
    void performFinalFailureSelector();
    // A data result: the success selector with its one object. The registration stays in place.
    void sendSuccessSelector(const StorageResult& result);

    // Ends the operation as a failure: logs the text and keeps it as the error text unless the client's says more.
    void fail(const std::string& text);
    // Ends the operation with this failure (its log text logged).
    void fail(const StorageFailure& failure);

    // The start of an operation whose names join its paths on the storage: clears the error text, then ends the
    // operation at the first name that does not pass ("Invalid name <%@>", never repeated: the same name fails
    // again). Components: one plain path component each; paths: plain components joined by "/". A name not given
    // passes. Whether every name passed.
    using GivenNames = std::initializer_list<std::optional<std::string_view>>;
    bool startWithPlainComponents(GivenNames names);
    bool startWithPlainPaths(GivenNames names);
    // The checks at the top of an operation on a session or a local file: whether it was given (there); if not,
    // the operation ends as a failure ("No backup session given!", "<path> doesn't exist!"), never repeated: the
    // same call fails again.
    bool haveSession(const std::optional<fnd::Date>& sessionDate);
    bool haveLocalFile(const std::string& localPath);

    // Shows the wrapper's error text in an alert (main queue) titled errorAlertTitle(); nothing without a wrapper
    // or an error, and nothing while a run holds the storage (the text is logged).
    void displayError();
    // The title of that alert: the localised "WARNING" unless the backend has a title of its own.
    virtual std::string errorAlertTitle() const;
    // A backend that wants to stop repeating (a nested operation) sets the count to the maximum first.
    void setRetryCount(int32_t count);
    // From now on an operation that ends while the cancellation flag is set answers its failure once, with the
    // cancel as its error text and without an alert, where it would otherwise answer nothing: a caller never has to
    // read silence as an outcome.
    void answerCancellations() { answersCancellations_ = true; }

    void createSemaphore();
    void semaphoreWait();
    void semaphoreSignal();

    void setWrapper(std::shared_ptr<AbstractStorageWrapper> wrapper) { wrapper_ = std::move(wrapper); }

    // The lists, each change under the lists' lock. A backend that walks a list while it works holds lockLists().
    std::unique_lock<std::recursive_mutex> lockLists() const;
    void setExistingFiles(std::optional<std::vector<std::string>> names);
    // Puts a stored history file into the held list in its place by name (newest last); nothing when no list is held.
    void addExistingFile(const std::string& name);
    void removeExistingFile(const std::string& name);
    void setAvailableDeviceBackups(std::vector<std::string> names);

private:
    struct Registration {
        StorageSelector onSuccess;
        StorageSelector onFailure;
        std::weak_ptr<void> caller;
    };
    // What one calling thread has with this backend: its registration and the repetition of its operation.
    struct Call {
        Registration registration;
        int32_t retryCount = 0;
        std::function<void()> retrySelector;
        bool repeatDue = false;
        // Operations running on the thread; above 1 while one is nested in another.
        int depth = 0;
        // Whether the running operation has sent an answer.
        bool answered = false;
        // A cancellation reset the repetition while it waited.
        bool canceledWhileWaiting = false;
        // The running operation's last failure, when it was sent as a value: what a repetition that ends answers.
        std::optional<StorageFailure> failure;
    };
    class CallScope;

    void run(const std::function<void()>& body, bool repeatable);
    // One attempt under the operation lock; an exception of the body becomes the final failure.
    // The first attempt of a call starts the calling thread's error text with what connection work left.
    void attempt(const std::function<void()>& body, bool first);
    void failWithText(const std::string& text);
    // The calling thread starts a call: its error text is its own and empty (CallErrorText::beginCall()).
    void beginCallText();
    bool startWithNamesThatPass(GivenNames names, bool (*passes)(std::string_view name));
    void performRetrySelector();
    // The end of the calling thread's operation: its repetition reset, its registration taken.
    Registration endCall();
    // The failure of an operation that a cancellation ended, to the registration it took.
    void sendCancellation(const Registration& ending);
    // Waits the delay before a repeat; false when a cancellation ended the wait.
    bool waitBeforeRepeat();

    // The calling thread's entry; made when missing. stateLock_ held.
    Call& callLocked();
    const Call* findCallLocked() const;
    // Drops the calling thread's entry when it holds nothing any more. stateLock_ held.
    void forgetIdleCallLocked();
    static void resetRepetition(Call& call);
    static bool isCanceled();
    static void send(const StorageSelector& selector, const std::weak_ptr<void>& caller, const StorageResult& result);
    // The calling thread's failure as its answer carries it: the value the operation failed with, or else one made of
    // the error texts (the plain text, the raw one logged).
    StorageResult failureResult() const;
    // Sends the failure's final answer: the alert outside a run, then the failure selector (or the cancel).
    void sendFinalFailure();

    std::recursive_mutex operationLock_;

    mutable std::mutex stateLock_;
    std::map<std::thread::id, Call> calls_;
    // The text that connection work left for the next operation.
    std::optional<std::string> connectionFailure_;
    CallErrorText errorText_;

    mutable std::recursive_mutex listLock_;
    std::optional<std::vector<std::string>> existingFiles_;
    std::vector<std::string> availableDeviceBackups_;

    std::shared_ptr<AbstractStorageWrapper> wrapper_;
    std::unique_ptr<fnd::Semaphore> semaphore_;
    std::atomic<bool> answersCancellations_{false};
};

} // namespace tessaly
