#include "storage/AbstractStorageHelper.h"

#include "core/Alerts.h"
#include "core/Supervisor.h"
#include "storage/StorageLayout.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/text/Format.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"

#include <algorithm>

namespace tessaly {

namespace {

constexpr char kRetryingFormat[] = "Retrying %d/%d in %ds...";
constexpr char kErrorMessageFormat[] = "errorMessage:%@";
constexpr char kRetrySelectorMissing[] = "Retry selector is NULL!";
constexpr char kCanceledDone[] = "Done!";
constexpr char kNoErrorText[] = "(null)";
constexpr char kAlertTitleKey[] = "WARNING";
// How often a retry wait looks at the cancellation flag.
constexpr double kCancelPollInterval = 0.1;

} // namespace

AbstractStorageHelper::AbstractStorageHelper() { createSemaphore(); }

AbstractStorageHelper::~AbstractStorageHelper() = default;

void AbstractStorageHelper::setSuccessSelector(StorageSelector onSuccess, StorageSelector onFailure,
                                               std::weak_ptr<void> caller) {
    std::lock_guard guard(stateLock_);
    registration_.onFailure = std::move(onFailure);
    registration_.onSuccess = std::move(onSuccess);
    registration_.caller = std::move(caller);
    resetRepetitionLocked();
}

void AbstractStorageHelper::handleOperationCanceled() {
    {
        std::lock_guard guard(stateLock_);
        resetRepetitionLocked();
        takeRegistrationLocked();
    }
    FND_LOG(kCanceledDone);
}

std::optional<std::string> AbstractStorageHelper::errorMessage() const {
    if (wrapper_) return wrapper_->errorMessage();
    std::lock_guard guard(stateLock_);
    return errorMessage_;
}

void AbstractStorageHelper::setErrorMessage(std::optional<std::string> message) {
    if (wrapper_) {
        wrapper_->setErrorMessage(std::move(message));
        return;
    }
    std::lock_guard guard(stateLock_);
    errorMessage_ = std::move(message);
}

bool AbstractStorageHelper::hasError() const { return errorMessage().has_value(); }

int32_t AbstractStorageHelper::retryCount() const {
    std::lock_guard guard(stateLock_);
    return retryCount_;
}

void AbstractStorageHelper::setRetryCount(int32_t count) {
    std::lock_guard guard(stateLock_);
    retryCount_ = std::clamp(count, 0, kMaximumRetries);
}

std::shared_ptr<void> AbstractStorageHelper::caller() const {
    std::lock_guard guard(stateLock_);
    return registration_.caller.lock();
}

void AbstractStorageHelper::runOperation(const std::function<void()>& body) { run(body, false); }

void AbstractStorageHelper::runRepeatableOperation(const std::function<void()>& body) { run(body, true); }

void AbstractStorageHelper::run(const std::function<void()>& body, bool repeatable) {
    std::lock_guard operation(operationLock_);
    // Only the first attempt of an operation stores how to repeat it; an operation nested in a repeatable one
    // leaves the outer one's repetition alone.
    bool armed = false;
    if (repeatable) {
        std::lock_guard guard(stateLock_);
        if (retryCount_ == 0 && !retrySelector_) {
            retrySelector_ = body;
            repeatDue_ = false;
            armed = true;
        }
    }
    body();
    if (!armed) return;
    while (true) {
        {
            std::lock_guard guard(stateLock_);
            if (!repeatDue_) break;
            repeatDue_ = false;
        }
        if (!waitBeforeRepeat()) {
            handleOperationCanceled();
            return;
        }
        std::function<void()> repeat;
        {
            std::lock_guard guard(stateLock_);
            repeat = retrySelector_;
        }
        // A new registration during the wait has reset the repetition: the operation is over.
        if (!repeat || isCanceled()) break;
        repeat();
    }
    // The stored body refers to this call's arguments: it must not outlive the call.
    std::lock_guard guard(stateLock_);
    resetRepetitionLocked();
}

void AbstractStorageHelper::performSuccessSelector() {
    Registration ending;
    {
        std::lock_guard guard(stateLock_);
        resetRepetitionLocked();
        ending = takeRegistrationLocked();
    }
    if (isCanceled()) return;
    send(ending.onSuccess, ending.caller, {});
    std::lock_guard guard(stateLock_);
    takeRegistrationLocked();
}

void AbstractStorageHelper::performFailureSelector() {
    FND_LOG(fnd::format(kErrorMessageFormat, errorMessage().value_or(kNoErrorText)));
    bool repeat = false;
    {
        std::lock_guard guard(stateLock_);
        repeat = retrySelector_ && retryCount_ < kMaximumRetries;
    }
    if (repeat) {
        performRetrySelector();
        return;
    }
    displayError();
    Registration ending;
    {
        std::lock_guard guard(stateLock_);
        resetRepetitionLocked();
        ending = takeRegistrationLocked();
    }
    if (isCanceled()) return;
    send(ending.onFailure, ending.caller, {});
}

void AbstractStorageHelper::sendSuccessSelector(const std::any& object) {
    Registration current;
    {
        std::lock_guard guard(stateLock_);
        current = registration_;
    }
    if (isCanceled()) return;
    send(current.onSuccess, current.caller, object);
}

void AbstractStorageHelper::performRetrySelector() {
    int32_t count = 0;
    bool stored = false;
    {
        std::lock_guard guard(stateLock_);
        count = ++retryCount_;
        stored = static_cast<bool>(retrySelector_);
    }
    if (isCanceled()) {
        handleOperationCanceled();
        return;
    }
    if (!stored) {
        FND_LOG(kRetrySelectorMissing);
        return;
    }
    Supervisor::shared().notifyProgress(std::nullopt,
                                        fnd::format(kRetryingFormat, count, kMaximumRetries, kRetryDelaySeconds));
    std::lock_guard guard(stateLock_);
    repeatDue_ = true;
}

bool AbstractStorageHelper::waitBeforeRepeat() {
    fnd::Clock& clock = fnd::Clock::shared();
    const double deadline = clock.now() + kRetryDelaySeconds;
    const bool onMainThread = fnd::MainQueue::isMainThread();
    while (!isCanceled()) {
        const double now = clock.now();
        if (now >= deadline) return true;
        const double step = std::min(deadline - now, kCancelPollInterval);
        // On the main thread the main queue keeps moving while the operation waits.
        if (onMainThread) {
            fnd::MainQueue::runOnce(step);
        } else {
            clock.sleepUntil(now + step);
        }
    }
    return false;
}

void AbstractStorageHelper::displayError() {
    if (!wrapper_) return;
    auto message = wrapper_->errorMessage();
    if (!message) return;
    showAlert(fnd::localizedString(kAlertTitleKey), *message);
}

void AbstractStorageHelper::createSemaphore() { semaphore_ = std::make_unique<fnd::Semaphore>(0); }

void AbstractStorageHelper::semaphoreWait() { semaphore_->wait(); }

void AbstractStorageHelper::semaphoreSignal() { semaphore_->signal(); }

std::unique_lock<std::recursive_mutex> AbstractStorageHelper::lockLists() const {
    return std::unique_lock(listLock_);
}

std::optional<std::vector<std::string>> AbstractStorageHelper::existingFiles() const {
    std::lock_guard guard(listLock_);
    return existingFiles_;
}

void AbstractStorageHelper::setExistingFiles(std::optional<std::vector<std::string>> names) {
    if (names) std::sort(names->begin(), names->end());
    std::lock_guard guard(listLock_);
    existingFiles_ = std::move(names);
}

void AbstractStorageHelper::addExistingFile(const std::string& name) {
    std::lock_guard guard(listLock_);
    if (existingFiles_) insertHistoryFileName(*existingFiles_, name);
}

void AbstractStorageHelper::removeExistingFile(const std::string& name) {
    std::lock_guard guard(listLock_);
    if (existingFiles_) std::erase(*existingFiles_, name);
}

void AbstractStorageHelper::removeLastExistingFile() {
    std::lock_guard guard(listLock_);
    if (existingFiles_ && !existingFiles_->empty()) existingFiles_->pop_back();
}

std::vector<std::string> AbstractStorageHelper::availableDeviceBackups() const {
    std::lock_guard guard(listLock_);
    return availableDeviceBackups_;
}

void AbstractStorageHelper::setAvailableDeviceBackups(std::vector<std::string> names) {
    std::lock_guard guard(listLock_);
    availableDeviceBackups_ = std::move(names);
}

void AbstractStorageHelper::resetRepetitionLocked() {
    retryCount_ = 0;
    retrySelector_ = nullptr;
    repeatDue_ = false;
}

AbstractStorageHelper::Registration AbstractStorageHelper::takeRegistrationLocked() {
    return std::exchange(registration_, Registration{});
}

bool AbstractStorageHelper::isCanceled() { return Supervisor::shared().isCanceled(); }

void AbstractStorageHelper::send(const StorageSelector& selector, const std::weak_ptr<void>& caller,
                                 const std::any& object) {
    if (!selector) return;
    // The caller is kept alive while its selector runs; a caller that is gone is not called.
    if (auto alive = caller.lock()) selector(object);
}

} // namespace tessaly
