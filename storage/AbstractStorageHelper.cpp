/*
 * Runs storage operations one at a time and hands each outcome to the selectors that the calling
 * thread registered. A registration waits in calls_ under the thread's id; runOperation() counts
 * the nesting, takes the operation lock and runs the body, whose ending fetches the registration
 * and sends the answer. The cancel flag is read before an outermost body starts and again at each
 * ending, so work that finished can still be answered as cancelled. Selectors are called with
 * stateLock_ released, which lets them register the next operation. The lists of files and devices
 * are separate state under their own lock.
 */
#include "storage/AbstractStorageHelper.h"

#include "contracts/ConnectionOrientedStorageHelperProtocol.h"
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

constexpr char kRunFolderMovedFormat[] = "The folder <%@> this run stored into is no longer where the run made it";

constexpr char kErrorMessageFormat[] = "errorMessage:%@";
constexpr char kFailureLogFormat[] = "%@ (%@)";
constexpr char kAlertTitleKey[] = "WARNING";
constexpr char kExceptionFormat[] = "Operation failed: %@";
constexpr char kInvalidNameFormat[] = "Invalid name <%@>";

} // namespace

// One operation of the calling thread, from its start to its end: counts the nesting.
class AbstractStorageHelper::CallScope {
public:
    // Only the outermost operation clears the answered mark. A nested one must leave it alone, or
    // the record that the outer operation has already answered would be lost.
    explicit CallScope(AbstractStorageHelper& helper) : helper_(helper) {
        StateGuard held(helper_.stateLock_);
        Call& call = helper_.callLocked(held);
        // Increments first, then compares: the first operation takes depth from 0 to 1 and is
        // outermost, one nested in it goes from 1 to 2 and is not.
        outermost_ = ++call.depth == 1;
        if (outermost_) call.answered = false;
    }
    // Also runs when a body throws, so the depth stays balanced. The entry is certain to exist
    // here, because forgetIdleCallLocked() keeps it while depth is above 0.
    ~CallScope() {
        StateGuard held(helper_.stateLock_);
        --helper_.callLocked(held).depth;
        helper_.forgetIdleCallLocked(held);
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

    bool outermost() const { return outermost_; }

private:
    AbstractStorageHelper& helper_;
    bool outermost_ = false;
};

AbstractStorageHelper::AbstractStorageHelper() = default;

AbstractStorageHelper::~AbstractStorageHelper() = default;

// Replaces whatever the thread had registered before. Registering empty selectors with no caller
// therefore clears the slot, and the entry goes too unless an operation is running.
void AbstractStorageHelper::setSuccessSelector(StorageSelector onSuccess, StorageSelector onFailure,
                                               std::weak_ptr<void> caller) {
    StateGuard held(stateLock_);
    Call& call = callLocked(held);
    call.registration.onFailure = std::move(onFailure);
    call.registration.onSuccess = std::move(onSuccess);
    call.registration.caller = std::move(caller);
    forgetIdleCallLocked(held);
}

std::optional<std::string> AbstractStorageHelper::errorMessage() const {
    if (wrapper_) return wrapper_->errorMessage();
    std::lock_guard guard(textLock_);
    return errorText_;
}

void AbstractStorageHelper::setErrorMessage(std::optional<std::string> message) {
    if (wrapper_) {
        wrapper_->setErrorMessage(std::move(message));
        return;
    }
    std::lock_guard guard(textLock_);
    errorText_ = std::move(message);
}

bool AbstractStorageHelper::hasError() const { return errorMessage().has_value(); }

// Gives null once an ending has taken the registration, even if the caller object still lives. The
// lookup does not create an entry.
std::shared_ptr<void> AbstractStorageHelper::caller() const {
    StateGuard held(stateLock_);
    const Call* call = findCallLocked(held);
    return call ? call->registration.caller.lock() : nullptr;
}

// The lock is recursive, so the body may itself start operations on this thread. Nothing is
// counted or answered here, and an exception passes on to whoever called.
void AbstractStorageHelper::runExclusively(const std::function<void()>& body) {
    std::lock_guard operation(operationLock_);
    body();
}

void AbstractStorageHelper::runOperation(const std::function<void()>& body) {
    // An operation blocks until the storage answers: on the main thread that would freeze the interface, and a
    // service client answering through the main queue would never answer.
    if (fnd::MainQueue::isMainThread()) {
        {
            // No CallScope exists on this path, so the mark is cleared by hand. An entry that
            // outlived a data result still says answered, and the refusal would then be sent to
            // nobody.
            StateGuard held(stateLock_);
            callLocked(held).answered = false;
        }
        failWithText(kMainThreadRefusal);
        return;
    }
    // Declared before the operation lock, so it is destroyed after it: the thread's entry lasts
    // until the failure for a thrown exception has been sent.
    CallScope scope(*this);
    std::string thrown;
    {
        std::lock_guard operation(operationLock_);
        if (!scope.outermost()) {
            // The outer operation deals with what this one throws.
            body();
            return;
        }
        // Checked with the operation lock held, so a cancel that arrives while this thread waits
        // for its turn is still noticed before the body starts.
        if (isCanceled()) {
            // Sent while the run is cancelled: it answers its failure at once, and no request reaches the storage,
            // so that a caller that reads the failure is never wrong about what is stored.
            sendCancellation(endCall());
            return;
        }
        // The alert's text starts empty for each operation; a failure sets it again.
        if (wrapper_) {
            wrapper_->beginCall();
        } else {
            setErrorMessage(std::nullopt);
        }
        try {
            body();
            return;
        } catch (const std::exception& error) {
            // Only the text is kept here. The failure is sent after the block closes, when this
            // scope's operation lock has been released.
            thrown = error.what();
        }
    }
    failWithText(fnd::format(kExceptionFormat, thrown));
}

// Ends an operation whose body did not end it properly. If an answer went out before the
// exception, for example when the selector itself threw, only the log and the alert's text change
// and no second answer is sent.
void AbstractStorageHelper::failWithText(const std::string& text) {
    FND_LOG(text);
    setErrorMessage(text);
    bool answered = false;
    {
        StateGuard held(stateLock_);
        answered = callLocked(held).answered;
    }
    if (!answered) performFailureSelector(StorageFailure::of(StorageFailureCause::Other, text));
    // On the main thread no CallScope will clean up, and the lookup above may have just created an
    // entry. Within runOperation()'s scope depth is still 1, so this leaves the entry to the
    // destructor.
    StateGuard held(stateLock_);
    forgetIdleCallLocked(held);
}

void AbstractStorageHelper::performSuccessSelector() {
    // A success leaves no failure's text for the backend's alert.
    setErrorMessage(std::nullopt);
    // The registration is taken before the selector runs. Taking it afterwards would wipe out a
    // registration the selector makes for a following operation.
    const Registration ending = endCall();
    if (isCanceled()) {
        sendCancellation(ending);
        return;
    }
    send(ending.onSuccess, ending.caller, StorageResult::none());
}

void AbstractStorageHelper::fail(const std::string& text) {
    FND_LOG(text);
    setErrorMessage(text);
    performFailureSelector(StorageFailure::of(StorageFailureCause::Other, text));
}

void AbstractStorageHelper::fail(const StorageFailure& failure) { performFailureSelector(failure); }

bool AbstractStorageHelper::startWithPlainComponents(GivenNames names) {
    return startWithNamesThatPass(names, dev::isPlainPathComponent);
}

bool AbstractStorageHelper::startWithPlainPaths(GivenNames names) { return startWithNamesThatPass(names, isPlainRelativePath); }

// Casts sideways from this base to an interface that the concrete backend may or may not also
// implement; the cast gives null when it does not.
std::string AbstractStorageHelper::storagePlace() const {
    const auto* connected = dynamic_cast<const ConnectionOrientedStorageHelperProtocol*>(this);
    return connected ? connected->accountName() : std::string();
}

// A null engine is allowed: the cast of a null pointer is null, so the place comes back empty.
std::string storagePlaceOf(const std::shared_ptr<StorageHelperProtocol>& engine) {
    const auto* helper = dynamic_cast<const AbstractStorageHelper*>(engine.get());
    return helper ? helper->storagePlace() : std::string();
}

// An unknown place counts as no difference: "a" against "b" is true, but "" against "b" is false.
bool isOtherStoragePlace(const std::string& recorded, const std::string& current) {
    return !recorded.empty() && !current.empty() && recorded != current;
}

StorageFailure AbstractStorageHelper::deviceFolderChanged(const std::string& folder) {
    return StorageFailure::of(StorageFailureCause::NotFound, kDeviceFolderChangedText,
                              fnd::format(kRunFolderMovedFormat, folder));
}

// When this returns false the failure has already been sent, so the operation's body must return
// without calling another ending. The same holds for haveLocalFile() and the checks on names.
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

// Stops at the first name that fails, so one answer is sent however many names are bad. An empty
// list passes.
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

// The log line carries the raw text followed by the cause's name in brackets, while the alert's
// text takes the plain words. A client is given both.
void AbstractStorageHelper::performFailureSelector(const StorageFailure& failure) {
    FND_LOG(fnd::format(kErrorMessageFormat, fnd::format(kFailureLogFormat, failure.logText,
                                                         std::string(storageFailureCauseName(failure.cause)))));
    // The text of the backend's own alert (displayError()) is this failure's.
    if (wrapper_) {
        wrapper_->setFailure(failure.logText, failure.text);
    } else {
        setErrorMessage(failure.text);
    }
    sendFailure(failure);
}

// Takes the registration first, so it is used up whether the answer turns out to be the failure or
// the cancel. A failure with empty text is answered without an alert.
void AbstractStorageHelper::sendFailure(const StorageFailure& failure) {
    const Registration ending = endCall();
    // What the cancel ended is neither shown nor answered as anything but the cancel: the person asked for it.
    if (isCanceled()) {
        sendCancellation(ending);
        return;
    }
    // The alert says what the answer says: this call's own failure, whatever another thread set in the client since.
    if (wrapper_ && !failure.text.empty()) showStorageAlert(errorAlertTitle(), failure.text);
    send(ending.onFailure, ending.caller, StorageResult::failed(failure));
}

void AbstractStorageHelper::sendSuccessSelector(const StorageResult& result) {
    setErrorMessage(std::nullopt);
    Registration current;
    {
        StateGuard held(stateLock_);
        Call& call = callLocked(held);
        // Copied, not taken, so the same selectors can receive further results or a later ending.
        // The entry therefore outlives the operation until the registration is replaced or taken.
        current = call.registration;
        // Keeps failWithText() from adding a failure if the body throws after this result.
        call.answered = true;
    }
    if (isCanceled()) {
        sendCancellation(current);
        return;
    }
    send(current.onSuccess, current.caller, result);
}

// Marks the answer and empties the slot under one hold of the lock. A second ending in the same
// operation gets an empty registration, for which send() does nothing, unless a new one was made
// in between.
AbstractStorageHelper::Registration AbstractStorageHelper::endCall() {
    StateGuard held(stateLock_);
    Call& call = callLocked(held);
    call.answered = true;
    return std::exchange(call.registration, Registration{});
}

// Uses the failure selector even when the operation itself succeeded, and replaces the alert's
// text with the cancel's. No alert is shown from here.
void AbstractStorageHelper::sendCancellation(const Registration& ending) {
    const StorageFailure canceled = canceledStorageFailure();
    setErrorMessage(canceled.text);
    send(ending.onFailure, ending.caller, StorageResult::failed(canceled));
}

void AbstractStorageHelper::displayError() {
    if (!wrapper_) return;
    auto message = wrapper_->alertMessage();
    if (!message) return;
    showStorageAlert(errorAlertTitle(), *message);
}

std::string AbstractStorageHelper::errorAlertTitle() const { return fnd::localizedString(kAlertTitleKey); }

// The lists stay locked for as long as the caller keeps the returned object. The mutex is
// recursive, so the holder can still call the list methods below on the same thread.
std::unique_lock<std::recursive_mutex> AbstractStorageHelper::lockLists() const {
    return std::unique_lock(listLock_);
}

// Returns a copy, which later changes do not touch. No value means that no list is held, which
// differs from a held list that is empty.
std::optional<std::vector<std::string>> AbstractStorageHelper::existingFiles() const {
    std::lock_guard guard(listLock_);
    return existingFiles_;
}

void AbstractStorageHelper::setExistingFiles(std::optional<std::vector<std::string>> names) {
    // removeLastExistingFile() depends on this order: it drops the last element, which is the
    // greatest by name. Sorting before the lock keeps the hold short.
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

// With A and B listed, A to C gives C, B; A to B leaves only B; A to none also leaves B. Renaming
// an unlisted X to C appends it, giving A, B, C.
void AbstractStorageHelper::renameListedDevice(const std::string& from, const std::optional<std::string>& to) {
    // Without this return an unchanged name would be found as listed already and the device would
    // be erased.
    if (to == from) return;
    std::lock_guard guard(listLock_);
    auto& devices = availableDeviceBackups_;
    const bool listedAlready = to && std::find(devices.begin(), devices.end(), *to) != devices.end();
    if (to && !listedAlready) {
        const auto at = std::find(devices.begin(), devices.end(), from);
        if (at != devices.end()) {
            *at = *to;
            return;
        }
        devices.push_back(*to);
        return;
    }
    std::erase(devices, from);
}

// Creates an empty entry for a thread that has none, so a caller outside a CallScope should follow
// up with forgetIdleCallLocked().
AbstractStorageHelper::Call& AbstractStorageHelper::callLocked(const StateGuard&) {
    return calls_[std::this_thread::get_id()];
}

const AbstractStorageHelper::Call* AbstractStorageHelper::findCallLocked(const StateGuard&) const {
    const auto found = calls_.find(std::this_thread::get_id());
    return found == calls_.end() ? nullptr : &found->second;
}

// Without this, calls_ would keep an entry for every thread that ever used the backend, and a new
// thread given a reused id could inherit an old registration. A living caller alone is enough to
// keep the entry, since caller() reads it.
void AbstractStorageHelper::forgetIdleCallLocked(const StateGuard&) {
    const auto found = calls_.find(std::this_thread::get_id());
    if (found == calls_.end()) return;
    const Call& call = found->second;
    const bool registered = call.registration.onSuccess || call.registration.onFailure ||
                            !call.registration.caller.expired();
    if (call.depth == 0 && !registered) calls_.erase(found);
}

bool AbstractStorageHelper::isCanceled() { return Supervisor::sharedSupervisor().isCanceled(); }

// A registration made without a caller is never answered, even if its selectors are set, because
// locking an empty weak pointer gives null.
void AbstractStorageHelper::send(const StorageSelector& selector, const std::weak_ptr<void>& caller,
                                 const StorageResult& result) {
    if (!selector) return;
    // The caller is kept alive while its selector runs; a caller that is gone is not called.
    if (auto alive = caller.lock()) selector(result);
}

} // namespace tessaly
