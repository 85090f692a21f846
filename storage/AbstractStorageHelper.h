#pragma once
// AbstractStorageHelper: base of the file-based storage backends. It holds the registered caller with its two
// selectors, the repetition of failed operations, the service client (`wrapper`), the device folders and this
// device's history files found on the storage, and a semaphore for backends around callback-based clients.
//
// A backend runs each interface operation through runOperation() (or runRepeatableOperation()), whose body ends with
// performSuccessSelector(), performFailureSelector() or, for a data result, sendSuccessSelector(object):
//
//     void MyHelper::createDirectoryDated(fnd::Date date) {
//         runRepeatableOperation([&] {
//             if (client_.makeFolder(sessionFolderName(date))) performSuccessSelector();
//             else performFailureSelector();
//         });
//     }
//
// The backend's own lock is held for the whole operation, so it serves one at a time. A repeatable operation that
// fails is tried again on the calling thread, up to 10 times and 5 seconds apart (waiting on the shared clock, with
// the progress text "Retrying %d/%d in %ds..."); a cancellation ends the wait and the operation without an answer.
// The final failure shows the client's error in an alert and sends the failure selector once.
#include "storage/AbstractStorageWrapper.h"
#include "storage/StorageHelperProtocol.h"

#include "fnd/threads/Semaphore.h"

#include <mutex>

namespace tessaly {

class AbstractStorageHelper : public virtual StorageHelperProtocol {
public:
    static constexpr int32_t kMaximumRetries = 10;
    static constexpr int32_t kRetryDelaySeconds = 5;

    AbstractStorageHelper();
    ~AbstractStorageHelper() override;
    AbstractStorageHelper(const AbstractStorageHelper&) = delete;
    AbstractStorageHelper& operator=(const AbstractStorageHelper&) = delete;

    void setSuccessSelector(StorageSelector onSuccess, StorageSelector onFailure, std::weak_ptr<void> caller) override;

    // Login of the services that need one; nothing here.
    virtual void connect() {}
    virtual void disconnect() {}

    // Resets the repetition and empties the registration: the running operation answers nothing more.
    void handleOperationCanceled();

    // The last error text: the wrapper's when the backend has one, otherwise the backend's own. None: no error.
    std::optional<std::string> errorMessage() const;
    void setErrorMessage(std::optional<std::string> message);
    bool hasError() const override;

    std::optional<std::vector<std::string>> existingFiles() const override;
    void removeLastExistingFile() override;
    std::vector<std::string> availableDeviceBackups() const override;

    int32_t retryCount() const;
    // The registered caller, while it is alive (also the controller that login screens are presented over).
    std::shared_ptr<void> caller() const;
    const std::shared_ptr<AbstractStorageWrapper>& wrapper() const { return wrapper_; }

protected:
    // Runs one interface operation with the backend's lock held. The body ends with one of the endings below.
    void runOperation(const std::function<void()>& body);
    // The same for an operation that is repeated when it fails.
    void runRepeatableOperation(const std::function<void()>& body);

    // Endings of an operation.
    void performSuccessSelector();
    void performFailureSelector();
    // A data result: the success selector with its one object. The registration stays in place.
    void sendSuccessSelector(const std::any& object);

    // Shows the wrapper's error text in an alert (main queue); nothing without a wrapper or an error.
    void displayError();
    // The operation that set itself up for repetition is run again by runRepeatableOperation; a backend that wants to
    // stop repeating (a nested operation) sets the count to the maximum first.
    void setRetryCount(int32_t count);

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

    void run(const std::function<void()>& body, bool repeatable);
    void performRetrySelector();
    // Waits the delay before a repeat; false when a cancellation ended the wait.
    bool waitBeforeRepeat();
    void resetRepetitionLocked();
    Registration takeRegistrationLocked();
    static bool isCanceled();
    static void send(const StorageSelector& selector, const std::weak_ptr<void>& caller, const std::any& object);

    std::recursive_mutex operationLock_;

    mutable std::mutex stateLock_;
    Registration registration_;
    int32_t retryCount_ = 0;
    std::function<void()> retrySelector_;
    bool repeatDue_ = false;
    std::optional<std::string> errorMessage_;

    mutable std::recursive_mutex listLock_;
    std::optional<std::vector<std::string>> existingFiles_;
    std::vector<std::string> availableDeviceBackups_;

    std::shared_ptr<AbstractStorageWrapper> wrapper_;
    std::unique_ptr<fnd::Semaphore> semaphore_;
};

} // namespace tessaly
