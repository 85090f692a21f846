#include "storage/AbstractStorageHelper.h"

#include "core/Alerts.h"
#include "core/Supervisor.h"
#include "storage/Repeats.h"
#include "storage/StorageLayout.h"
#include "fnd/files/File.h"
#include "dev/ShellText.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/text/Format.h"
#include "fnd/threads/MainQueue.h"

#include <algorithm>

namespace tessaly {

namespace {

constexpr char kErrorMessageFormat[] = "errorMessage:%@";
constexpr char kRetrySelectorMissing[] = "Retry selector is NULL!";
constexpr char kCanceledDone[] = "Done!";
constexpr char kNoErrorText[] = "(null)";
constexpr char kAlertTitleKey[] = "WARNING";
constexpr char kCanceledKey[] = "OPERATION_CANCELED_MESSAGE";
constexpr char kExceptionFormat[] = "Operation failed: %@";
constexpr char kInvalidNameFormat[] = "Invalid name <%@>";

} // namespace

// One operation of the calling thread, from its start to its end: counts the nesting and, when the outermost one
// ends, drops the repetition (whose stored body refers to this call's arguments and must not outlive it).
class AbstractStorageHelper::CallScope {
public:
    explicit CallScope(AbstractStorageHelper& helper) : helper_(helper) {
        std::lock_guard guard(helper_.stateLock_);
        Call& call = helper_.callLocked();
        outermost_ = ++call.depth == 1;
        if (outermost_) call.answered = false;
    }
    ~CallScope() {
        std::lock_guard guard(helper_.stateLock_);
        Call& call = helper_.callLocked();
        --call.depth;
        if (outermost_) resetRepetition(call);
        helper_.forgetIdleCallLocked();
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

    bool outermost() const { return outermost_; }

private:
    AbstractStorageHelper& helper_;
    bool outermost_ = false;
};

AbstractStorageHelper::AbstractStorageHelper() { createSemaphore(); }

AbstractStorageHelper::~AbstractStorageHelper() = default;

void AbstractStorageHelper::setSuccessSelector(StorageSelector onSuccess, StorageSelector onFailure,
                                               std::weak_ptr<void> caller) {
    std::lock_guard guard(stateLock_);
    Call& call = callLocked();
    call.registration.onFailure = std::move(onFailure);
    call.registration.onSuccess = std::move(onSuccess);
    call.registration.caller = std::move(caller);
    resetRepetition(call);
    forgetIdleCallLocked();
}

void AbstractStorageHelper::handleOperationCanceled() {
    {
        std::lock_guard guard(stateLock_);
        for (auto& [thread, call] : calls_) {
            if (call.retrySelector) call.canceledWhileWaiting = true;
            resetRepetition(call);
            if (!answersCancellations_) call.registration = {};
        }
        if (!answersCancellations_) std::erase_if(calls_, [](const auto& entry) { return entry.second.depth == 0; });
    }
    FND_LOG(kCanceledDone);
}

std::optional<std::string> AbstractStorageHelper::errorMessage() const {
    if (wrapper_) return wrapper_->errorMessage();
    return errorText_.get();
}

void AbstractStorageHelper::setErrorMessage(std::optional<std::string> message) {
    if (wrapper_) {
        wrapper_->setErrorMessage(std::move(message));
        return;
    }
    errorText_.set(std::move(message));
}

bool AbstractStorageHelper::hasError() const { return errorMessage().has_value(); }

int32_t AbstractStorageHelper::retryCount() const {
    std::lock_guard guard(stateLock_);
    const Call* call = findCallLocked();
    return call ? call->retryCount : 0;
}

void AbstractStorageHelper::setRetryCount(int32_t count) {
    std::lock_guard guard(stateLock_);
    callLocked().retryCount = std::clamp(count, 0, kMaximumRetries);
}

std::shared_ptr<void> AbstractStorageHelper::caller() const {
    std::lock_guard guard(stateLock_);
    const Call* call = findCallLocked();
    return call ? call->registration.caller.lock() : nullptr;
}

void AbstractStorageHelper::runOperation(const std::function<void()>& body) { run(body, false); }

void AbstractStorageHelper::runRepeatableOperation(const std::function<void()>& body) { run(body, true); }

void AbstractStorageHelper::runExclusively(const std::function<void()>& body) {
    std::lock_guard operation(operationLock_);
    body();
}

void AbstractStorageHelper::runConnectionWork(const std::function<void()>& body) {
    std::lock_guard operation(operationLock_);
    body();
    const auto left = errorMessage();
    std::lock_guard guard(stateLock_);
    connectionFailure_ = left;
}

void AbstractStorageHelper::run(const std::function<void()>& body, bool repeatable) {
    // An operation blocks until the storage answers, a repeated one for up to a minute: on the main thread that
    // would freeze the interface, and a service client answering through the main queue would never answer.
    if (fnd::MainQueue::isMainThread()) {
        {
            std::lock_guard guard(stateLock_);
            callLocked().answered = false;
        }
        failWithText(kMainThreadRefusal);
        return;
    }
    CallScope scope(*this);
    if (!scope.outermost()) {
        // The outer operation holds the lock already and deals with what this one throws.
        std::lock_guard operation(operationLock_);
        body();
        return;
    }
    if (answersCancellations_ && isCanceled()) {
        // Sent while the run is cancelled: it answers its failure at once, and no request reaches the storage, so
        // that a caller that reads the failure is never wrong about what is stored.
        beginCallText();
        sendCancellation(endCall());
        return;
    }
    {
        std::lock_guard guard(stateLock_);
        Call& call = callLocked();
        call.canceledWhileWaiting = false;
        if (repeatable) {
            call.retrySelector = body;
            call.repeatDue = false;
        }
    }
    // The call starts with no text of its own, or with what the storage's connection work left it.
    bool first = true;
    while (true) {
        attempt(body, std::exchange(first, false));
        {
            std::lock_guard guard(stateLock_);
            Call& call = callLocked();
            if (!call.repeatDue) return;
            call.repeatDue = false;
        }
        // The lock is free during the wait: other callers' operations run meanwhile.
        const bool waited = waitBeforeRepeat();
        bool over = false;
        bool canceled = !waited;
        {
            // A cancellation (or a registration of this thread) has reset the repetition: the operation is over. It
            // still answers, once, whether or not the cancel flag was cleared again meanwhile.
            std::lock_guard guard(stateLock_);
            const Call& call = callLocked();
            if (call.answered) return;
            canceled = canceled || call.canceledWhileWaiting || isCanceled();
            over = !call.retrySelector;
        }
        if (canceled) {
            if (!answersCancellations_) {
                handleOperationCanceled();
                return;
            }
            sendCancellation(endCall());
            return;
        }
        if (over) break;
    }
    performFailureSelector();
}

void AbstractStorageHelper::attempt(const std::function<void()>& body, bool first) {
    std::string failure;
    {
        std::lock_guard operation(operationLock_);
        if (first) {
            std::optional<std::string> left;
            {
                std::lock_guard guard(stateLock_);
                left = std::exchange(connectionFailure_, std::nullopt);
            }
            beginCallText();
            if (left) setErrorMessage(std::move(left));
        }
        {
            // Each attempt answers for itself.
            std::lock_guard guard(stateLock_);
            callLocked().failure.reset();
        }
        try {
            body();
            return;
        } catch (const std::exception& error) {
            failure = error.what();
        }
    }
    failWithText(fnd::format(kExceptionFormat, failure));
}

void AbstractStorageHelper::beginCallText() {
    if (wrapper_) {
        wrapper_->beginCall();
    } else {
        errorText_.beginCall();
    }
}

void AbstractStorageHelper::failWithText(const std::string& text) {
    FND_LOG(text);
    setErrorMessage(text);
    bool answered = false;
    {
        // Not repeated: what failed this way fails again.
        std::lock_guard guard(stateLock_);
        Call& call = callLocked();
        resetRepetition(call);
        answered = call.answered;
    }
    if (!answered) performFailureSelector(StorageFailure::of(StorageFailureCause::Other, text));
    std::lock_guard guard(stateLock_);
    forgetIdleCallLocked();
}

void AbstractStorageHelper::performSuccessSelector() {
    // A success leaves no failure's text for the backend's alert.
    setErrorMessage(std::nullopt);
    const Registration ending = endCall();
    if (isCanceled()) {
        if (answersCancellations_) sendCancellation(ending);
        return;
    }
    send(ending.onSuccess, ending.caller, StorageResult::none());
    std::lock_guard guard(stateLock_);
    callLocked().registration = {};
}

void AbstractStorageHelper::fail(const std::string& text) {
    FND_LOG(text);
    if (!hasError()) setErrorMessage(text);
    performFailureSelector();
}

void AbstractStorageHelper::fail(const StorageFailure& failure) { performFailureSelector(failure); }

bool AbstractStorageHelper::startWithPlainComponents(GivenNames names) {
    return startWithNamesThatPass(names, dev::isPlainPathComponent);
}

bool AbstractStorageHelper::startWithPlainPaths(GivenNames names) { return startWithNamesThatPass(names, isPlainRelativePath); }

bool AbstractStorageHelper::haveSession(const std::optional<fnd::Date>& sessionDate) {
    if (sessionDate) return true;
    setErrorMessage(kNoSessionGiven);
    fail(StorageFailure::of(StorageFailureCause::Other, kNoSessionGiven));
    return false;
}

bool AbstractStorageHelper::haveLocalFile(const std::string& localPath) {
    if (fnd::isRegularFile(localPath)) return true;
    const std::string text = fnd::format(kDoesNotExistFormat, localPath);
    setErrorMessage(text);
    fail(StorageFailure::of(StorageFailureCause::NotFound, text));
    return false;
}

bool AbstractStorageHelper::startWithNamesThatPass(GivenNames names, bool (*passes)(std::string_view name)) {
    setErrorMessage(std::nullopt);
    for (const auto& name : names) {
        if (!name || passes(*name)) continue;
        const std::string text = fnd::format(kInvalidNameFormat, std::string(*name));
        setErrorMessage(text);
        fail(StorageFailure::of(StorageFailureCause::Refused, text));
        return false;
    }
    return true;
}

void AbstractStorageHelper::performFailureSelector(const StorageFailure& failure) {
    FND_LOG(fnd::format(kErrorMessageFormat, fnd::format("%@ (%@)", failure.logText,
                                                         std::string(storageFailureCauseName(failure.cause)))));
    // The text of the backend's own alert (displayError()) is this failure's.
    if (wrapper_) {
        wrapper_->setFailure(failure.logText, failure.text);
    } else {
        setErrorMessage(failure.text);
    }
    if (answersCancellations_ && isCanceled()) {
        sendCancellation(endCall());
        return;
    }
    bool repeat = false;
    {
        std::lock_guard guard(stateLock_);
        Call& call = callLocked();
        call.failure = failure;
        // Only what may pass later is sent again.
        repeat = call.retrySelector && failure.mayPassLater() && call.retryCount < kMaximumRetries;
    }
    if (repeat) {
        performRetrySelector();
        return;
    }
    sendFinalFailure();
}

void AbstractStorageHelper::performFailureSelector() {
    FND_LOG(fnd::format(kErrorMessageFormat, errorMessage().value_or(kNoErrorText)));
    if (answersCancellations_ && isCanceled()) {
        // What the cancel ended is neither repeated nor shown: the person asked for it.
        sendCancellation(endCall());
        return;
    }
    bool repeat = false;
    bool valued = false;
    {
        std::lock_guard guard(stateLock_);
        const Call& call = callLocked();
        valued = call.failure.has_value();
        repeat = !valued && call.retrySelector && call.retryCount < kMaximumRetries;
    }
    if (repeat) {
        performRetrySelector();
        return;
    }
    sendFinalFailure();
}

void AbstractStorageHelper::sendFinalFailure() {
    const StorageResult answer = failureResult();
    displayError();
    const Registration ending = endCall();
    if (isCanceled()) {
        if (answersCancellations_) sendCancellation(ending);
        return;
    }
    send(ending.onFailure, ending.caller, answer);
}

void AbstractStorageHelper::performFinalFailureSelector() {
    setRetryCount(kMaximumRetries);
    performFailureSelector();
}

void AbstractStorageHelper::sendSuccessSelector(const StorageResult& result) {
    setErrorMessage(std::nullopt);
    Registration current;
    {
        std::lock_guard guard(stateLock_);
        Call& call = callLocked();
        current = call.registration;
        call.answered = true;
    }
    if (isCanceled()) {
        if (answersCancellations_) sendCancellation(current);
        return;
    }
    send(current.onSuccess, current.caller, result);
}

AbstractStorageHelper::Registration AbstractStorageHelper::endCall() {
    std::lock_guard guard(stateLock_);
    Call& call = callLocked();
    resetRepetition(call);
    call.answered = true;
    return std::exchange(call.registration, Registration{});
}

void AbstractStorageHelper::sendCancellation(const Registration& ending) {
    const std::string text = fnd::localizedString(kCanceledKey);
    setErrorMessage(text);
    send(ending.onFailure, ending.caller, StorageResult::failed(StorageFailure::of(StorageFailureCause::Canceled, text)));
}

StorageResult AbstractStorageHelper::failureResult() const {
    {
        std::lock_guard guard(stateLock_);
        if (const Call* call = findCallLocked(); call && call->failure) return StorageResult::failed(*call->failure);
    }
    // The raw text is in the log already (performFailureSelector()).
    const auto raw = errorMessage();
    const auto plain = wrapper_ ? wrapper_->alertMessage() : raw;
    const auto text = plain ? plain : raw;
    return StorageResult::failed(StorageFailure::of(StorageFailureCause::Other, text.value_or(""), raw.value_or("")));
}

void AbstractStorageHelper::performRetrySelector() {
    int32_t count = 0;
    bool stored = false;
    {
        std::lock_guard guard(stateLock_);
        Call& call = callLocked();
        count = ++call.retryCount;
        stored = static_cast<bool>(call.retrySelector);
    }
    if (isCanceled()) {
        // The cancel came between the failure and its repeat: the call answers it here, once.
        if (answersCancellations_) {
            sendCancellation(endCall());
            return;
        }
        handleOperationCanceled();
        return;
    }
    if (!stored) {
        FND_LOG(kRetrySelectorMissing);
        return;
    }
    announceRepeat(count, kMaximumRetries, kRetryDelaySeconds);
    std::lock_guard guard(stateLock_);
    callLocked().repeatDue = true;
}

bool AbstractStorageHelper::waitBeforeRepeat() { return waitUnlessCanceled(kRetryDelaySeconds); }

void AbstractStorageHelper::displayError() {
    if (!wrapper_) return;
    auto message = wrapper_->alertMessage();
    if (!message) return;
    showStorageAlert(errorAlertTitle(), *message);
}

std::string AbstractStorageHelper::errorAlertTitle() const { return fnd::localizedString(kAlertTitleKey); }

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

AbstractStorageHelper::Call& AbstractStorageHelper::callLocked() { return calls_[std::this_thread::get_id()]; }

const AbstractStorageHelper::Call* AbstractStorageHelper::findCallLocked() const {
    const auto found = calls_.find(std::this_thread::get_id());
    return found == calls_.end() ? nullptr : &found->second;
}

void AbstractStorageHelper::forgetIdleCallLocked() {
    const auto found = calls_.find(std::this_thread::get_id());
    if (found == calls_.end()) return;
    const Call& call = found->second;
    const bool registered = call.registration.onSuccess || call.registration.onFailure ||
                            !call.registration.caller.expired();
    if (call.depth == 0 && !registered && !call.retrySelector) calls_.erase(found);
}

void AbstractStorageHelper::resetRepetition(Call& call) {
    call.failure.reset();
    call.retryCount = 0;
    call.retrySelector = nullptr;
    call.repeatDue = false;
}

bool AbstractStorageHelper::isCanceled() { return Supervisor::sharedSupervisor().isCanceled(); }

void AbstractStorageHelper::send(const StorageSelector& selector, const std::weak_ptr<void>& caller,
                                 const StorageResult& result) {
    if (!selector) return;
    // The caller is kept alive while its selector runs; a caller that is gone is not called.
    if (auto alive = caller.lock()) selector(result);
}

} // namespace tessaly
