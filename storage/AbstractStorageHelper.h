#pragma once
// AbstractStorageHelper: base of the file-based storage backends. It holds the registered callers with their
// selectors, the service client (`wrapper`), the device folders and this device's history files found on the storage.
//
// A backend runs each interface operation through runOperation(), whose body ends with performSuccessSelector(),
// performFailureSelector(failure) or, for a data result, sendSuccessSelector(result):
//
//     void MyHelper::createDirectoryDated(fnd::Date date) {
//         runOperation([&] {
//             const auto made = client_.makeFolder(sessionFolderName(date));   // fnd::Result<void, StorageFailure>
//             if (made.ok()) performSuccessSelector();
//             else performFailureSelector(made.error());
//         });
//     }
//
// How an answer travels: the failure is a value (StorageFailure: its cause, the plain words, the raw text for the
// log) that the body hands to its ending, and the ending sends it to the caller in its answer
// (StorageResult::failure). Nothing else reaches the caller: no error text, flag or earlier failure of the backend
// decides what an answer says. Registration and operation form one unit per calling thread: setSuccessSelector()
// fills the slot of the thread that calls it and an operation answers the slot of the thread it runs on, so two
// callers on two threads never receive each other's answers.
//
// Repeats are the transport's (storage/Repeats.h: the web request runner, the FTP protocol layer), decided by the
// failure's cause. The base repeats nothing.
//
// The backend's operation lock is held while an operation runs, so it serves one operation at a time. A cancel ends
// the operation with its failure, once, the cancel as its cause and no alert; an operation sent while the cancel flag
// is set answers that failure at once, without touching the storage. Every operation answers exactly once, whenever
// the cancel flag is set or cleared around it.
//
// Alerts: outside a run a failure of a backend with a client shows its own plain words in an alert. While a backup or a
// restore runs (the run holds its storage: Supervisor::isStorageHeldByRun()), no backend shows an alert of its own
// (showStorageAlert()): the run's one end alert names the cause taken from the answer; the log keeps every failed call.
//
// Operations block, so they never run on the main thread: called there, an operation fails at once (error text
// kMainThreadRefusal, a log line, the failure selector) without touching the storage. A std::exception thrown by an
// operation's body ends the operation as a failure with the exception's text.
#include "contracts/StorageHelperProtocol.h"
#include "storage/AbstractStorageWrapper.h"
#include "storage/Repeats.h"

#include "fnd/text/Date.h"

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
    static constexpr char kDeviceFolderChangedText[] =
        "this phone's folder there was renamed or removed while the backup ran (another phone may have taken its "
        "backups over), so the backup is not stored. Look at the device backups on the storage, then back up again.";

    // The failure of a run whose phone's folder, or the session folder the run made in it, is no longer where the
    // run made it: the history file is not stored elsewhere, so no session is listed that this phone cannot restore.
    // `folder` names the folder (its path or id) in the log.
    static StorageFailure deviceFolderChanged(const std::string& folder);

    AbstractStorageHelper();
    ~AbstractStorageHelper() override;
    AbstractStorageHelper(const AbstractStorageHelper&) = delete;
    AbstractStorageHelper& operator=(const AbstractStorageHelper&) = delete;

    // Registers the caller of the calling thread's next operation.
    void setSuccessSelector(StorageSelector onSuccess, StorageSelector onFailure, std::weak_ptr<void> caller) override;

    // Login of the services that need one; nothing here.
    virtual void connect() {}
    virtual void disconnect() {}

    // The text for the backend's own alert (displayError()): the wrapper's when the backend has one, otherwise the
    // backend's own; the latest set by any call. An accessor only: what a call's caller reads is its answer.
    std::optional<std::string> errorMessage() const override;
    void setErrorMessage(std::optional<std::string> message);
    bool hasError() const override;

    std::optional<std::vector<std::string>> existingFiles() const override;
    void removeLastExistingFile() override;
    std::vector<std::string> availableDeviceBackups() const override;

    // Which storage of its type the backend stores on (a server and its folder, an account), for records that belong
    // to one storage alone, such as the session a killed backup left there: what a connected backend names as its
    // account; empty where it does not tell one storage from another.
    virtual std::string storagePlace() const;

    // The caller registered on the calling thread, while it is alive (also the controller that login screens are
    // presented over).
    std::shared_ptr<void> caller() const;
    const std::shared_ptr<AbstractStorageWrapper>& wrapper() const { return wrapper_; }

protected:
    // Runs one interface operation with the backend's lock held. The body ends with one of the endings below.
    void runOperation(const std::function<void()>& body);
    // Runs work with no caller to answer that shares the storage's connection with the operations (a background
    // re-scan), under the operations' lock so that neither sees the other's replies.
    void runExclusively(const std::function<void()>& body);

    // Endings of an operation. A failure is sent as its value, which the answer carries to the caller.
    void performSuccessSelector();
    void performFailureSelector(const StorageFailure& failure);
    // A data result: the success selector with its one object. The registration stays in place.
    void sendSuccessSelector(const StorageResult& result);

    // Ends the operation as a failure with this text (cause Other): logs it and keeps it as the alert's text.
    void fail(const std::string& text);
    // Ends the operation with this failure (its log text logged).
    void fail(const StorageFailure& failure);

    // The start of an operation whose names join its paths on the storage: clears the error text, then ends the
    // operation at the first name that does not pass ("Invalid name <%@>", cause Refused: the same name fails
    // again). Components: one plain path component each; paths: plain components joined by "/". A name not given
    // passes. Whether every name passed.
    using GivenNames = std::initializer_list<std::optional<std::string_view>>;
    bool startWithPlainComponents(GivenNames names);
    bool startWithPlainPaths(GivenNames names);
    // The checks at the top of an operation on a session or a local file: whether it was given (there); if not,
    // the operation ends as a failure ("No backup session given!"; "<path> doesn't exist!", cause NotFound).
    bool haveSession(const std::optional<fnd::Date>& sessionDate);
    bool haveLocalFile(const std::string& localPath);

    // Shows the wrapper's error text in an alert (main queue) titled errorAlertTitle(), for a backend that shows one
    // of its own besides its failure's; nothing without a wrapper or an error, and nothing while a run holds the
    // storage (the text is logged).
    void displayError();
    // The title of that alert: the localised "WARNING" unless the backend has a title of its own.
    virtual std::string errorAlertTitle() const;

    void setWrapper(std::shared_ptr<AbstractStorageWrapper> wrapper) { wrapper_ = std::move(wrapper); }

    // The lists, each change under the lists' lock. A backend that walks a list while it works holds lockLists().
    std::unique_lock<std::recursive_mutex> lockLists() const;
    void setExistingFiles(std::optional<std::vector<std::string>> names);
    // Puts a stored history file into the held list in its place by name (newest last); nothing when no list is held.
    void addExistingFile(const std::string& name);
    void removeExistingFile(const std::string& name);
    void setAvailableDeviceBackups(std::vector<std::string> names);
    // After a device's folder went (`to` none) or was renamed: the device leaves the listed devices, and the new
    // name stands in its place unless it is listed already.
    void renameListedDevice(const std::string& from, const std::optional<std::string>& to);

private:
    struct Registration {
        StorageSelector onSuccess;
        StorageSelector onFailure;
        std::weak_ptr<void> caller;
    };
    // What one calling thread has with this backend: its registration and its running operation.
    struct Call {
        Registration registration;
        // Operations running on the thread; above 1 while one is nested in another.
        int depth = 0;
        // Whether the running operation has sent an answer.
        bool answered = false;
    };
    class CallScope;
    // Proof that stateLock_ is held, asked for by whatever touches calls_.
    using StateGuard = std::lock_guard<std::mutex>;

    void failWithText(const std::string& text);
    bool startWithNamesThatPass(GivenNames names, bool (*passes)(std::string_view name));
    // The end of the calling thread's operation: its registration taken.
    Registration endCall();
    // The failure of an operation that a cancellation ended, to the registration it took.
    void sendCancellation(const Registration& ending);
    // Sends a failure's answer: the alert outside a run, then the failure selector (or the cancel).
    void sendFailure(const StorageFailure& failure);

    // The calling thread's entry; made when missing.
    Call& callLocked(const StateGuard& held);
    const Call* findCallLocked(const StateGuard& held) const;
    // Drops the calling thread's entry when it holds nothing any more.
    void forgetIdleCallLocked(const StateGuard& held);
    static bool isCanceled();
    static void send(const StorageSelector& selector, const std::weak_ptr<void>& caller, const StorageResult& result);

    // Lock order: operationLock_, then stateLock_ or listLock_ (never both: neither is held while the other is
    // taken), then a client's own lock (the client is called with the operation lock held).
    std::recursive_mutex operationLock_;

    mutable std::mutex stateLock_;
    std::map<std::thread::id, Call> calls_;

    // The alert's text of a backend without a wrapper (the local folder, the address book).
    mutable std::mutex textLock_;
    std::optional<std::string> errorText_;

    mutable std::recursive_mutex listLock_;
    std::optional<std::vector<std::string>> existingFiles_;
    std::vector<std::string> availableDeviceBackups_;

    std::shared_ptr<AbstractStorageWrapper> wrapper_;
};

// The storage place of a backend (empty for one that tells none), and whether a record made on `recorded` belongs to
// another storage of the type than `current`: only where both tell their place.
std::string storagePlaceOf(const std::shared_ptr<StorageHelperProtocol>& engine);
bool isOtherStoragePlace(const std::string& recorded, const std::string& current);

} // namespace tessaly
