/*
 * Keeps an FTP session for the configured server and turns what the server answers into storage
 * results: lists of devices and history files on success, a StorageFailure with text for the user
 * otherwise. A scan enters through startIfCurrent() or resetAll() and runs in connect(), which
 * checks the settings, lists the root folder and then lists this device's own folder. The settings
 * and the session have a lock each, and neither is held while a login runs, so a cancel can abort
 * the session from another thread. When a listing fails for another reason than a cancel, the
 * settings are forgotten in memory and, if FTP is current, the run goes on with local storage.
 */
#include "storage/ftp/FTPWrapper.h"

#include "core/NotificationNames.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/files/Path.h"
#include "fnd/settings/Settings.h"
#include "fnd/text/Format.h"
#include "fnd/threads/NotificationCenter.h"
#include "storage/DeviceFolderName.h"
#include "storage/StorageLayout.h"
#include "storage/ftp/FtpKeys.h"
#include "storage/ftp/protocol/FtpListing.h"
#include "storage/ftp/protocol/FtpReply.h"
#include "storage/local/LocalStorageHelper.h"
#include "storage/web/WebTexts.h"

#include <algorithm>

namespace tessaly {

namespace {

constexpr char kInvalidHostKey[] = "FTP_INVALID_HOST";
constexpr char kInvalidLoginKey[] = "FTP_INVALID_LOGIN";
constexpr char kInvalidPasswordKey[] = "FTP_INVALID_PASSWORD";
constexpr char kInvalidPortKey[] = "FTP_INVALID_PORT";
constexpr char kAccountNameFormat[] = "ftp://%@";
constexpr char kDescriptionFormat[] = "ftp://%@@%@:%@%@ {%@}";
constexpr char kPassive[] = "PASV";
constexpr char kActive[] = "NON-PASV";
constexpr char kNoValue[] = "(null)";
constexpr char kConnectingFormat[] = "Connecting to <%@>...";
constexpr char kConnectedFormat[] = "Connected to <%@>!";
constexpr char kConnectFailedFormat[] = "Failed to connect to <%@>...";
constexpr char kErrorFormat[] = "error: %@";
constexpr char kDisconnectingFormat[] = "Disconnecting from <%@>...";
constexpr char kDisconnectedFormat[] = "Disconnected from <%@>!";
constexpr char kRootMissingFormat[] = "<%@> doesn't exist yet: no backup stored";
constexpr char kErrorMessageFormat[] = "errorMessage:%@";
// Unlike the web backends' text it names the rename's result too.
constexpr char kMigrationResultFormat[] = "FAILED to migrate from data directory from %@ to %@. Result:%@.Error: %@!";
constexpr char kFailed[] = "NO";
constexpr char kNoPresenter[] = "No FTP login screen to present";
constexpr char kWaitingKey[] = "FTP_WAITING_FOR_SERVER";
constexpr char kUntrustedKey[] = "FTP_ERROR_UNTRUSTED";
constexpr char kLoginRefusedKey[] = "FTP_ERROR_LOGIN_REFUSED";
constexpr char kUnreachableKey[] = "FTP_ERROR_UNREACHABLE";
constexpr char kNoAnswerKey[] = "FTP_ERROR_NO_ANSWER";
constexpr char kCanceledKey[] = "FTP_ERROR_CANCELED";
constexpr char kRefusedKey[] = "FTP_ERROR_REFUSED";
constexpr char kFullKey[] = "FTP_ERROR_FULL";
constexpr char kNotFoundKey[] = "STORAGE_ITEM_NOT_FOUND";
constexpr char kServerNameFormat[] = "The FTP server %@";
constexpr char kNoHostLog[] = "No FTP server set up: nothing to connect to";
constexpr char kScanCanceledFormat[] = "Scan canceled, to be made again: %@";
constexpr size_t kShownHostLength = 48;

// A function-local static is built on first use, and C++ makes that thread-safe, so the presenter
// can be set during start-up whatever the order in which other statics are built.
std::mutex& presenterLock() {
    static std::mutex lock;
    return lock;
}

// Shared by all wrappers. It hands out a bare reference, so the caller must hold presenterLock()
// for as long as it uses it.
FTPWrapper::LoginScreenPresenter& presenter() {
    static FTPWrapper::LoginScreenPresenter presenter;
    return presenter;
}

// Treats empty text as not given, so that later checks need to test only whether a value is there.
std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    return text;
}

// Several kinds fold into one cause: Unreachable, NoAnswer and Stalled all become NotAnswering.
// Code that branches on the cause cannot tell them apart; the text chosen in failureOf() is finer.
// The switch has no default, so a compiler can warn when a new kind is not handled.
StorageFailureCause causeOf(ftp::FailureKind kind) {
    switch (kind) {
    case ftp::FailureKind::LoginRefused: return StorageFailureCause::SignInRefused;
    case ftp::FailureKind::StorageFull: return StorageFailureCause::StorageFull;
    case ftp::FailureKind::Missing: return StorageFailureCause::NotFound;
    case ftp::FailureKind::Unreachable:
    case ftp::FailureKind::NoAnswer:
    case ftp::FailureKind::Stalled: return StorageFailureCause::NotAnswering;
    case ftp::FailureKind::Canceled: return StorageFailureCause::Canceled;
    case ftp::FailureKind::Untrusted:
    case ftp::FailureKind::Refused: return StorageFailureCause::Refused;
    case ftp::FailureKind::Other: break;
    }
    return StorageFailureCause::Other;
}

} // namespace

// Loads the stored server but does not connect. The observer needs a weak pointer to the finished
// object, which is why this is a factory and not part of the constructor.
std::shared_ptr<FTPWrapper> FTPWrapper::createIdle() {
    auto wrapper = std::make_shared<FTPWrapper>(FtpServerSettings::loadStored());
    std::weak_ptr<FTPWrapper> weak = wrapper;
    // The callback holds the wrapper weakly. A strong pointer would keep it alive for as long as
    // it is subscribed, and the destructor that removes the observer would not run.
    wrapper->canceledObserver_ = fnd::NotificationCenter::shared().addObserver(
        kOperationCanceledNotification, std::weak_ptr<const void>(wrapper), [weak](const fnd::Notification&) {
            if (auto self = weak.lock()) self->handleOperationCanceled();
        });
    return wrapper;
}

FTPWrapper::FTPWrapper(FtpServerSettings settings)
    : settings_(std::move(settings)), transferBar_(std::make_shared<FtpTransferBar>()) {}

FTPWrapper::~FTPWrapper() {
    if (canceledObserver_) fnd::NotificationCenter::shared().removeObserver(canceledObserver_);
    disconnect();
}

// Has three results: an empty optional when another storage is current, a scan when FTP answered,
// and a failure otherwise.
FtpOutcome<std::optional<FtpScan>> FTPWrapper::startIfCurrent() {
    // A scan that does not come to connect() was not cancelled either.
    scanCanceled_ = false;
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    // Another storage is current: its choice is not this client's to change.
    if (!supervisor.isStorageFTP()) return std::optional<FtpScan>();
    // connect() makes the same check but only returns the refusal. It is made here first so that a
    // run with unusable settings also moves to local storage.
    if (const auto refused = credentialsRefusal()) {
        fallBackToLocal(*refused);
        return fnd::failure(*refused);
    }
    FND_TRY_ASSIGN(FtpScan scan, connect());
    return std::optional(std::move(scan));
}

// Returns a copy made under the lock, so a caller reads host, port and login of one moment even if
// another thread replaces them meanwhile.
FtpServerSettings FTPWrapper::settings() const {
    std::lock_guard guard(settingsLock_);
    return settings_;
}

std::string FTPWrapper::ftpRootDirectory() const { return FtpServerSettings::normalizedRoot(settings().rootDirectory); }

std::string FTPWrapper::ftpHomeDirectory() const {
    return settings().homeDirectory(Supervisor::sharedSupervisor().deviceName());
}

// Builds the session's settings from one snapshot. Values not given become empty strings, so
// callers check the host before they come here, as session() does.
ftp::SessionSettings FTPWrapper::sessionSettings() const {
    const FtpServerSettings server = settings();
    ftp::SessionSettings session;
    session.host = server.host.value_or("");
    session.port = server.portNumber();
    session.user = server.login.value_or("");
    session.password = server.password.value_or("");
    session.passive = server.passive;
    session.useTLS = server.useTLS;
    session.trustedCAFile = Supervisor::sharedSupervisor().lowLevelGetStringPreferencesDataForKey(kFTPTrustedCAFile).value_or("");
    const fnd::Value timeout = Supervisor::sharedSupervisor().lowLevelGetNumberPreferencesDataForKey(kFTPTimeout);
    // A stored value that is no number or is below 1 is ignored and the session's default stays:
    // 0.5 changes nothing, 30 gives 30 seconds.
    if (timeout.isNumber() && timeout.asReal() >= 1) session.stallTimeoutSeconds = timeout.asReal();
    return session;
}

// More than a check: it tidies the settings in place and, on a refusal, forgets them through
// clearCredentials(). Only the first problem is reported, in the order host, login, password,
// port. With a host and a login of "", the login becomes nullopt and kInvalidLoginKey is the
// refusal. A port that is not given is accepted, an empty password is not.
std::optional<StorageFailure> FTPWrapper::credentialsRefusal() {
    std::optional<std::string> missing;
    std::optional<std::string> badPort;
    {
        // The guard's block ends before clearCredentials() is called, because that takes the same
        // lock.
        std::lock_guard guard(settingsLock_);
        for (auto* value : {&settings_.host, &settings_.port, &settings_.login, &settings_.password,
                            &settings_.rootDirectory}) {
            *value = nonEmpty(*value);
        }
        settings_.rootDirectory = FtpServerSettings::normalizedRoot(settings_.rootDirectory);
        if (!settings_.host) {
            missing = kInvalidHostKey;
        } else if (!settings_.login) {
            missing = kInvalidLoginKey;
        } else if (!settings_.password) {
            missing = kInvalidPasswordKey;
        } else if (settings_.port && !FtpServerSettings::isValidPort(*settings_.port)) {
            // A port that names none would be taken as 21 without a word.
            badPort = settings_.port;
        }
    }
    if (!missing && !badPort) return std::nullopt;
    // The settings' own refusals are plain words already; no server was asked.
    const std::string refusal = badPort ? fnd::localizedFormat(kInvalidPortKey, *badPort) : fnd::localizedString(*missing);
    setErrorMessage(refusal);
    clearCredentials();
    return StorageFailure::of(StorageFailureCause::Refused, refusal);
}

// Empties the settings in memory and ends the session. The order matters: storeCredentials()
// writes whatever settings() holds then, so when another storage is current the stored server is
// overwritten with empty settings.
void FTPWrapper::clearCredentials() {
    {
        std::lock_guard guard(settingsLock_);
        settings_ = FtpServerSettings{};
    }
    disconnect();
    // While FTP is current the stored server stays: this run only stops using it.
    if (!Supervisor::sharedSupervisor().isStorageFTP()) storeCredentials();
}

// Replaces the settings in memory, including any not yet stored. An open session is left alone and
// keeps the settings it was made with.
void FTPWrapper::loadCredentials() {
    std::lock_guard guard(settingsLock_);
    settings_ = FtpServerSettings::loadStored();
}

void FTPWrapper::storeCredentials() { settings().store(); }

// That a session is there is not enough: session() stores it before the login has succeeded, so
// its connection is asked too.
bool FTPWrapper::isLoggedIn() const {
    std::lock_guard guard(sessionLock_);
    return session_ && session_->isConnected();
}

std::string FTPWrapper::accountName() const { return fnd::format(kAccountNameFormat, settings().host.value_or("")); }

// Leaves the password out; resetAll() writes this text to the log.
std::string FTPWrapper::description() const {
    const FtpServerSettings server = settings();
    return fnd::format(kDescriptionFormat, server.login.value_or(kNoValue), server.host.value_or(kNoValue),
                       server.port.value_or(kNoValue), ftpHomeDirectory(), server.passive ? kPassive : kActive);
}

// Takes the session out under the lock but releases it after the lock is free, so closing it
// cannot hold up a cancel or isLoggedIn(). A second call finds no session and only clears the
// flag.
void FTPWrapper::disconnect() {
    signedIn_ = false;
    SessionPtr session;
    {
        std::lock_guard guard(sessionLock_);
        session = std::move(session_);
    }
    if (!session) return;
    // Copied because the session may be destroyed by the reset below, while the last log line
    // still needs the name.
    const std::string host = session->settings().host;
    FND_LOG(fnd::format(kDisconnectingFormat, host));
    // An operation still running on it keeps it until it ends; the last holder closes it (QUIT).
    session.reset();
    FND_LOG(fnd::format(kDisconnectedFormat, host));
}

// Loading first brings back a server that an earlier failed scan had forgotten in memory but left
// in the store.
FtpOutcome<FtpScan> FTPWrapper::resetAll() {
    loadCredentials();
    FND_LOG(description());
    return connect();
}

// Returns the kept session if there is one, without asking about its connection, and otherwise
// makes one and logs in. A failed login leaves no session behind, so the next call starts anew.
FtpOutcome<FTPWrapper::SessionPtr> FTPWrapper::session() {
    {
        std::lock_guard guard(sessionLock_);
        if (session_) return session_;
    }
    // Settings forgotten after a failed scan, or never given: there is no server to connect to.
    if (!settings().host) {
        FND_LOG(kNoHostLog);
        const std::string refusal = fnd::localizedString(kInvalidHostKey);
        setErrorMessage(refusal);
        return fnd::failure(StorageFailure::of(StorageFailureCause::Refused, refusal));
    }
    auto session = std::make_shared<ftp::Session>(sessionSettings());
    const std::string host = session->settings().host;
    std::weak_ptr<FtpTransferBar> bar = transferBar_;
    // The handler captures the host and a weak pointer to the bar, not the wrapper: an operation
    // may keep the session alive after the wrapper is gone. Seconds are cut to whole ones, so 12.7
    // shows as 12.
    session->setWaitingHandler([host, bar](double seconds) {
        const std::string text = fnd::localizedFormat(kWaitingKey, host, static_cast<int64_t>(seconds));
        if (const auto shown = bar.lock()) shown->showWaiting();
        Supervisor::sharedSupervisor().notifyProgress(std::nullopt, text);
    });
    {
        // Held while it logs in, so that a cancel stops the login too.
        std::lock_guard guard(sessionLock_);
        session_ = session;
    }
    FND_LOG(fnd::format(kConnectingFormat, host));
    // Runs without sessionLock_, since handleOperationCanceled() needs that lock to abort a login
    // that is under way.
    if (auto opened = session->open(); !opened.ok()) {
        FND_LOG(fnd::format(kConnectFailedFormat, host));
        {
            std::lock_guard guard(sessionLock_);
            // While the login ran, disconnect() may have taken this session away and another may
            // have been stored. Only the one that failed here is dropped.
            if (session_ == session) session_.reset();
        }
        return fnd::failure(failed(opened.error()));
    }
    FND_LOG(fnd::format(kConnectedFormat, host));
    signedIn_ = true;
    return session;
}

// Keeps the raw report as the error message and returns the failure made from it. alertMessage()
// and tellsStorageFull() work from that raw report later, so it must not be replaced with the
// localized text.
StorageFailure FTPWrapper::failed(const std::string& report) {
    setErrorMessage(report);
    FND_LOG(fnd::format(kErrorFormat, report));
    return failureOf(report);
}

// No report means success: the old error is cleared and no callback is called.
void FTPWrapper::terminateFTPServer(const std::optional<std::string>& failureReport, const FailureBlock& onFailure) {
    if (!failureReport) {
        setErrorMessage(std::nullopt);
        return;
    }
    const StorageFailure failure = failed(*failureReport);
    if (onFailure) onFailure(failure);
}

// On failure the stored error message is left as it is, because the step that failed has its own
// way to record it, as session() does through failed(). Either callback may be empty.
void FTPWrapper::finish(const FtpOutcome<FTPResult>& outcome, const SuccessBlock& onSuccess,
                        const FailureBlock& onFailure) {
    if (!outcome.ok()) {
        if (onFailure) onFailure(outcome.error());
        return;
    }
    setErrorMessage(std::nullopt);
    if (onSuccess) onSuccess(outcome.value());
}

void FTPWrapper::connectTo(const FtpServerSettings& server, const SuccessBlock& onSuccess,
                           const FailureBlock& onFailure) {
    {
        // Everything is taken from `server` except its root folder: the root this client already
        // had is put back.
        std::lock_guard guard(settingsLock_);
        const std::optional<std::string> root = settings_.rootDirectory;
        settings_ = server;
        settings_.rootDirectory = root;
    }
    // Without this, session() would hand back the open session to the previous server and the new
    // one would not be tried.
    disconnect();
    if (const auto refused = credentialsRefusal()) {
        if (onFailure) onFailure(*refused);
        return;
    }
    auto opened = session();
    if (!opened.ok()) {
        if (onFailure) onFailure(opened.error());
        return;
    }
    setErrorMessage(std::nullopt);
    if (onSuccess) onSuccess({});
}

// A success with an empty scan means that the server answered and nothing is stored there yet.
// Refused settings are returned without a move to local storage, which startIfCurrent() does
// itself.
FtpOutcome<FtpScan> FTPWrapper::connect() {
    scanCanceled_ = false;
    // Comes before the settings check, so a scan stopped by a cancel still in force does not clear
    // them.
    if (!beginOperation()) return fnd::failure(endCanceledScan(canceledStorageFailure()));
    if (const auto refused = credentialsRefusal()) return fnd::failure(*refused);
    auto root = listRoot();
    if (!root.ok()) {
        FND_LOG(fnd::format(kErrorMessageFormat, root.error().logText));
        // A listing the person cancelled says nothing about the server.
        if (root.error().cause == StorageFailureCause::Canceled || Supervisor::sharedSupervisor().isCanceled()) {
            return fnd::failure(endCanceledScan(root.error()));
        }
        fallBackToLocal(root.error());
        return fnd::failure(root.error());
    }
    FtpScan scan;
    // Without a root nothing is stored from any device yet: the folders are made by the first store.
    if (!root.value()) return scan;
    // Must come before the history is read: devicesOf() may rename an old folder to this device's
    // name, and the next step lists the folder of that name.
    scan.devices = devicesOf(*root.value());
    auto history = reloadDeviceBackupHistory();
    if (!history.ok()) {
        // An aborted transfer can also end with another cause, such as a lost connection, so the
        // supervisor's cancel state is asked as well.
        if (history.error().cause == StorageFailureCause::Canceled || Supervisor::sharedSupervisor().isCanceled()) {
            return fnd::failure(endCanceledScan(history.error()));
        }
        fallBackToLocal(history.error());
        return fnd::failure(history.error());
    }
    scan.historyFiles = std::move(history).value();
    return scan;
}

// Called once a cancel is established. Settings and storage stay untouched, so the scan can be
// made again. A NotAnswering failure that came with a cancel is logged with its own text but
// returned as a cancel, so callers see one cause.
StorageFailure FTPWrapper::endCanceledScan(const StorageFailure& failure) {
    FND_LOG(fnd::format(kScanCanceledFormat, failure.logText));
    scanCanceled_ = true;
    return failure.cause == StorageFailureCause::Canceled ? failure : canceledStorageFailure();
}

// Tells three cases apart: the entries, an empty optional for a root that does not exist, and a
// failure. The missing root also clears the error message, or alertMessage() would report a
// problem where there is none.
FtpOutcome<std::optional<std::vector<ftp::ListEntry>>> FTPWrapper::listRoot() {
    const std::string root = ftpRootDirectory();
    auto listed = listing(root);
    if (listed.ok()) return std::optional(std::move(listed).value());
    // The server's own answer says the folder is not there: no device has stored anything here yet.
    if (listed.error().cause != StorageFailureCause::NotFound) return fnd::failure(listed.error());
    FND_LOG(fnd::format(kRootMissingFormat, root));
    setErrorMessage(std::nullopt);
    return std::optional<std::vector<ftp::ListEntry>>();
}

// Moves this run to local storage after a failure. `failure` already carries its text with the
// host's name in it, which could not be filled in once the settings are cleared.
void FTPWrapper::fallBackToLocal(const StorageFailure& failure) {
    const std::optional<std::string> error = errorMessage();
    // Must stay ahead of supervisor.fallBackToLocal(): clearCredentials() spares the stored server
    // only while isStorageFTP() holds.
    clearCredentials();
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    if (supervisor.isStorageFTP()) {
        // The run goes on with the local folder: its backend must be there to answer.
        if (!sharedLocalStorageHelper()) LocalStorageHelper::createLocalStorageHelper();
        supervisor.fallBackToLocal(failure.text);
    }
    // Puts back the report saved at the start, so that the reason for the fallback can still be
    // shown whatever the steps between did to it.
    setErrorMessage(error);
}

// Classifies a raw report and picks cause and text separately: a Stalled report gets the cause
// NotAnswering and the text of kNoAnswerKey with the host filled in. It changes no state, and the
// host is the one set at the time of the call.
StorageFailure FTPWrapper::failureOf(const std::string& report) const {
    // A host typed overlong would make the message as long: its start names it well enough.
    std::string host = settings().host.value_or("");
    // The length is counted in bytes: a host of 60 bytes is shown as its first 48 and "...", 51 in
    // all, while one of exactly 48 stays whole.
    if (host.size() > kShownHostLength) host = host.substr(0, kShownHostLength) + "...";
    const ftp::FailureKind kind = ftp::failureKind(report);
    const auto with = [&](const char* key) {
        return StorageFailure::of(causeOf(kind), fnd::localizedFormat(key, host), report);
    };
    switch (kind) {
    case ftp::FailureKind::LoginRefused: return with(kLoginRefusedKey);
    case ftp::FailureKind::StorageFull: return with(kFullKey);
    case ftp::FailureKind::Missing:
        // This text takes a whole phrase, not a bare host: for "nas" the argument is "The FTP
        // server nas".
        return StorageFailure::of(StorageFailureCause::NotFound,
                                  fnd::localizedFormat(kNotFoundKey, fnd::format(kServerNameFormat, host)), report);
    case ftp::FailureKind::Unreachable: return with(kUnreachableKey);
    case ftp::FailureKind::NoAnswer:
    case ftp::FailureKind::Stalled: return with(kNoAnswerKey);
    case ftp::FailureKind::Untrusted: return with(kUntrustedKey);
    case ftp::FailureKind::Canceled: return with(kCanceledKey);
    case ftp::FailureKind::Refused: return with(kRefusedKey);
    case ftp::FailureKind::Other: break;
    }
    // No server spoke: the session's and the settings' own refusals say what to do in their own words.
    return StorageFailure::of(StorageFailureCause::Other, report);
}

// With no error stored it classifies an empty report, so alertMessage() checks for one first.
std::string FTPWrapper::plainErrorMessage() const { return failureOf(errorMessage().value_or("")).text; }

std::optional<std::string> FTPWrapper::alertMessage() const {
    if (!errorMessage()) return std::nullopt;
    return plainErrorMessage();
}

// Asks the raw report, not the text for the user, which changes with the language.
bool FTPWrapper::tellsStorageFull() const {
    const std::optional<std::string> report = errorMessage();
    return report && ftp::tellsStorageFull(*report);
}

// Called before an operation. The cancel state is checked before resume(), or a session just
// aborted would be set going again. Having no session yet is fine, as session() makes one when
// needed.
bool FTPWrapper::beginOperation() {
    // A cancel that is still in force stops this operation too: the session stays aborted.
    if (Supervisor::sharedSupervisor().isCanceled()) return false;
    std::lock_guard guard(sessionLock_);
    if (session_) session_->resume();
    return true;
}

// Turns the root's folders into device names in the order of the listing, leaving out plain files.
// It can change the server: a folder named by the device's identifier may be renamed on the way.
std::vector<std::string> FTPWrapper::devicesOf(const std::vector<ftp::ListEntry>& entries) {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const std::string& deviceUID = supervisor.deviceUID();
    const std::string& deviceName = supervisor.deviceName();
    const std::string ownFolder = deviceFolderName(deviceName);
    std::vector<std::string> devices;
    // The whole list is searched beforehand because the device's own folder may come after the one
    // named by its identifier.
    const bool deviceFolderExists = std::any_of(entries.begin(), entries.end(), [&](const ftp::ListEntry& entry) {
        return entry.isDirectory && entry.name == ownFolder;
    });
    for (const ftp::ListEntry& entry : entries) {
        if (!entry.isDirectory) continue;
        // A folder named by the device's identifier was made by an earlier version: it becomes the device's folder,
        // unless the device has one by its name already.
        if (entry.name == deviceUID && !deviceFolderExists && deviceUID != ownFolder) {
            FND_LOG(fnd::format(kMigratingFormat, deviceUID, deviceName));
            bool renamed = false;
            std::string why;
            // Both callbacks write to locals by reference and the results are read right after the
            // call, so renameRootDirectory() must have called one of them before it returns.
            renameRootDirectory(
                deviceUID, deviceName, [&](const FTPResult&) { renamed = true; },
                [&](const StorageFailure& failure) { why = failure.logText; });
            if (renamed) {
                devices.push_back(deviceName);
                FND_LOG(fnd::format(kMigratedFormat, deviceUID, deviceName));
            } else {
                FND_LOG(fnd::format(kMigrationResultFormat, deviceUID, deviceName, kFailed, why));
            }
            // After a failed rename the folder is in the list under neither name; the others are
            // still gone through.
            continue;
        }
        devices.push_back(deviceNameOfFolder(entry.name));
    }
    return devices;
}

// Keeps plain files with a history file's name, leaving out links and folders. The sort makes the
// result independent of the server's order and compares characters, not numbers: "b10" comes
// before "b9".
std::vector<std::string> FTPWrapper::historyFilesOf(const std::vector<ftp::ListEntry>& entries) {
    std::vector<std::string> names;
    for (const ftp::ListEntry& entry : entries) {
        if (!entry.isDirectory && !entry.isSymlink && isHistoryFileName(entry.name)) names.push_back(entry.name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Reads only the device list. Unlike connect() it returns a failure as it is, without forgetting
// the settings or changing the storage; an old folder may still be renamed by devicesOf().
FtpOutcome<std::vector<std::string>> FTPWrapper::reloadAvailableDeviceBackup() {
    // A missing root (no device has stored anything here yet) is an empty list, not a broken server.
    auto root = listRoot();
    if (!root.ok()) return fnd::failure(root.error());
    if (!root.value()) return std::vector<std::string>{};
    return devicesOf(*root.value());
}

// A missing device folder counts as an empty history, so connect() succeeds for a device that has
// not stored anything. Other failures go back to the caller, which decides about a fallback.
FtpOutcome<std::vector<std::string>> FTPWrapper::reloadDeviceBackupHistory() {
    auto listed = listing(ftpHomeDirectory());
    if (listed.ok()) return historyFilesOf(listed.value());
    // This device has stored nothing yet, or its folder went: it comes again with the next backup.
    if (listed.error().cause == StorageFailureCause::NotFound) {
        setErrorMessage(std::nullopt);
        return std::vector<std::string>{};
    }
    return fnd::failure(listed.error());
}

// The lock keeps disconnect() from taking the session away during the abort. The aborted session
// stays stored, and beginOperation() resumes it once the cancel is no longer in force.
void FTPWrapper::handleOperationCanceled() {
    std::lock_guard guard(sessionLock_);
    if (!session_) return;
    session_->abort();
    FND_LOG(kOperationCanceledText);
}

// Replaces the presenter for all wrappers. Setting an empty one makes linkFromController() log and
// return.
void FTPWrapper::setLoginScreenPresenter(LoginScreenPresenter screenPresenter) {
    std::lock_guard guard(presenterLock());
    presenter() = std::move(screenPresenter);
}

// The presenter is copied under the lock and called after its release, so it may itself set a new
// presenter without a deadlock.
void FTPWrapper::linkFromController(const std::shared_ptr<gui::ViewController>& controller) {
    LoginScreenPresenter present;
    {
        std::lock_guard guard(presenterLock());
        present = presenter();
    }
    if (!present) {
        FND_LOG(kNoPresenter);
        return;
    }
    present(controller);
}

} // namespace tessaly
