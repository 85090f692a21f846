#include "storage/ftp/FTPWrapper.h"

#include "core/NotificationNames.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/files/Path.h"
#include "fnd/settings/Settings.h"
#include "fnd/text/Format.h"
#include "fnd/threads/NotificationCenter.h"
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
constexpr char kMissingFolderReply[] = "No such file or directory";
constexpr char kRootMissingFormat[] = "<%@> doesn't exist yet: no backup stored";
constexpr char kHomeCreatedFormat[] = "<%@> created!";
constexpr char kHomeNotCreatedFormat[] = "Couldn't create <%@>";
constexpr char kResultFormat[] = "result:%@ | errorMessage:%@";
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
constexpr char kNoHostLog[] = "No FTP server set up: nothing to connect to";
constexpr char kCanceledMessageKey[] = "OPERATION_CANCELED_MESSAGE";
constexpr char kScanCanceledFormat[] = "Scan canceled, to be made again: %@";
constexpr size_t kShownHostLength = 48;

// The words of libcurl and of the session in a report, and what a person reads for them.
struct PlainCause {
    std::vector<const char*> words;
    const char* key;
};

const std::vector<PlainCause>& plainCauses() {
    static const std::vector<PlainCause> causes = {
        {{"is not trusted"}, kUntrustedKey},
        {{"Server reply: 530", "Access denied: 530", "Login denied"}, kLoginRefusedKey},
        {{"Transfer aborted"}, kCanceledKey},
        {{"Couldn't connect", "Could not connect", "Couldn't resolve", "Connection refused", "Invalid host name",
          "Failed to connect", "Address family not supported", "Bad access", "bad/illegal format", "resolve host"},
         kUnreachableKey},
        {{"Timeout", "timed out", "too slow", "Operation timed", "Failure when receiving", "Send failure",
          "Server returned nothing", "Connection died", "Weird server reply", "response reading failed",
          "Recv failure", "Connection reset"},
         kNoAnswerKey},
    };
    return causes;
}

std::mutex& presenterLock() {
    static std::mutex lock;
    return lock;
}

FTPWrapper::LoginScreenPresenter& presenter() {
    static FTPWrapper::LoginScreenPresenter presenter;
    return presenter;
}

std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    return text;
}

} // namespace

std::shared_ptr<FTPWrapper> FTPWrapper::createIdle() {
    auto wrapper = std::make_shared<FTPWrapper>(FtpServerSettings::loadStored());
    std::weak_ptr<FTPWrapper> weak = wrapper;
    wrapper->canceledObserver_ = fnd::NotificationCenter::shared().addObserver(
        kOperationCanceledNotification, std::weak_ptr<const void>(wrapper), [weak](const fnd::Notification&) {
            if (auto self = weak.lock()) self->handleOperationCanceled();
        });
    return wrapper;
}

std::shared_ptr<FTPWrapper> FTPWrapper::create() {
    auto wrapper = createIdle();
    wrapper->startIfCurrent();
    return wrapper;
}

FTPWrapper::FTPWrapper(FtpServerSettings settings)
    : settings_(std::move(settings)), transferBar_(std::make_shared<FtpTransferBar>()) {}

FTPWrapper::~FTPWrapper() {
    if (canceledObserver_) fnd::NotificationCenter::shared().removeObserver(canceledObserver_);
    disconnect();
}

void FTPWrapper::startIfCurrent() {
    // A scan that does not come to connect() was not cancelled either.
    scanCanceled_ = false;
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    // Another storage is current: its choice is not this client's to change.
    if (!supervisor.isStorageFTP()) return;
    if (credentialsValidated()) {
        connect();
        return;
    }
    fallBackToLocal(std::nullopt);
}

FtpServerSettings FTPWrapper::settings() const {
    std::lock_guard guard(settingsLock_);
    return settings_;
}

std::string FTPWrapper::ftpRootDirectory() const { return FtpServerSettings::normalizedRoot(settings().rootDirectory); }

std::string FTPWrapper::ftpHomeDirectory() const {
    return settings().homeDirectory(Supervisor::sharedSupervisor().deviceName());
}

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
    if (timeout.isNumber() && timeout.asReal() >= 1) session.stallTimeoutSeconds = timeout.asReal();
    return session;
}

bool FTPWrapper::credentialsValidated() {
    std::optional<std::string> missing;
    std::optional<std::string> badPort;
    {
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
    if (!missing && !badPort) return true;
    const std::string refusal = badPort ? fnd::localizedFormat(kInvalidPortKey, *badPort) : fnd::localizedString(*missing);
    {
        std::lock_guard guard(settingsLock_);
        plainRefusal_ = refusal;
    }
    setErrorMessage(refusal);
    clearCredentials();
    return false;
}

void FTPWrapper::clearCredentials() {
    {
        std::lock_guard guard(settingsLock_);
        settings_ = FtpServerSettings{};
    }
    disconnect();
    // While FTP is current the stored server stays: this run only stops using it.
    if (!Supervisor::sharedSupervisor().isStorageFTP()) storeCredentials();
}

void FTPWrapper::loadCredentials() {
    std::lock_guard guard(settingsLock_);
    settings_ = FtpServerSettings::loadStored();
}

void FTPWrapper::storeCredentials() { settings().store(); }

bool FTPWrapper::isLoggedIn() const {
    std::lock_guard guard(sessionLock_);
    return session_ && session_->isConnected();
}

std::string FTPWrapper::accountName() const { return fnd::format(kAccountNameFormat, settings().host.value_or("")); }

std::string FTPWrapper::description() const {
    const FtpServerSettings server = settings();
    return fnd::format(kDescriptionFormat, server.login.value_or(kNoValue), server.host.value_or(kNoValue),
                       server.port.value_or(kNoValue), ftpHomeDirectory(), server.passive ? kPassive : kActive);
}

void FTPWrapper::disconnect() {
    signedIn_ = false;
    SessionPtr session;
    {
        std::lock_guard guard(sessionLock_);
        session = std::move(session_);
    }
    if (!session) return;
    const std::string host = session->settings().host;
    FND_LOG(fnd::format(kDisconnectingFormat, host));
    // An operation still running on it keeps it until it ends; the last holder closes it (QUIT).
    session.reset();
    FND_LOG(fnd::format(kDisconnectedFormat, host));
}

void FTPWrapper::resetAll() {
    initialized_ = false;
    loadCredentials();
    {
        auto lists = lockLists();
        availableDeviceBackups_.clear();
        existingFiles_.reset();
    }
    FND_LOG(description());
    connect();
}

FTPWrapper::SessionPtr FTPWrapper::initializeFTPServer(const FailureBlock& onFailure) {
    {
        std::lock_guard guard(sessionLock_);
        if (session_) return session_;
    }
    // Settings forgotten after a failed scan, or never given: there is no server to connect to.
    if (!settings().host) {
        FND_LOG(kNoHostLog);
        {
            std::lock_guard guard(settingsLock_);
            plainRefusal_ = fnd::localizedString(kInvalidHostKey);
        }
        terminateFTPServer(fnd::localizedString(kInvalidHostKey), onFailure);
        return nullptr;
    }
    auto session = std::make_shared<ftp::Session>(sessionSettings());
    const std::string host = session->settings().host;
    std::weak_ptr<FtpTransferBar> bar = transferBar_;
    session->setWaitingHandler([host, bar](double seconds) {
        const std::string text = fnd::localizedFormat(kWaitingKey, host, static_cast<int64_t>(seconds));
        if (const auto shown = bar.lock()) shown->showWaiting(text);
        Supervisor::sharedSupervisor().notifyProgress(std::nullopt, text);
    });
    {
        // Held while it logs in, so that a cancel stops the login too.
        std::lock_guard guard(sessionLock_);
        session_ = session;
    }
    FND_LOG(fnd::format(kConnectingFormat, host));
    if (auto opened = session->open(); !opened.ok()) {
        FND_LOG(fnd::format(kConnectFailedFormat, host));
        {
            std::lock_guard guard(sessionLock_);
            if (session_ == session) session_.reset();
        }
        terminateFTPServer(opened.error(), onFailure);
        return nullptr;
    }
    FND_LOG(fnd::format(kConnectedFormat, host));
    signedIn_ = true;
    return session;
}

void FTPWrapper::terminateFTPServer(const std::optional<std::string>& failureReport, const FailureBlock& onFailure) {
    if (!failureReport) {
        setErrorMessage(std::nullopt);
        return;
    }
    setErrorMessage(*failureReport);
    FND_LOG(fnd::format(kErrorFormat, *failureReport));
    if (onFailure) onFailure(*failureReport);
}

void FTPWrapper::connectTo(const FtpServerSettings& server, const SuccessBlock& onSuccess,
                           const FailureBlock& onFailure) {
    {
        std::lock_guard guard(settingsLock_);
        const std::optional<std::string> root = settings_.rootDirectory;
        settings_ = server;
        settings_.rootDirectory = root;
    }
    disconnect();
    if (!credentialsValidated()) {
        if (onFailure) onFailure(std::nullopt);
        return;
    }
    if (initializeFTPServer(nullptr) && isLoggedIn()) {
        setErrorMessage(std::nullopt);
        if (onSuccess) onSuccess({});
        return;
    }
    if (onFailure) onFailure(std::nullopt);
}

void FTPWrapper::connect() {
    scanCanceled_ = false;
    if (!beginOperation()) {
        setErrorMessage(fnd::localizedString(kCanceledMessageKey));
        endCanceledScan();
        return;
    }
    if (!credentialsValidated()) return;
    std::vector<ftp::ListEntry> entries;
    const RootListing listed = listRoot(entries);
    if (listed == RootListing::Failed) {
        FND_LOG(fnd::format(kErrorMessageFormat, errorMessage().value_or("")));
        // A listing the person cancelled says nothing about the server.
        if (wasCanceled()) endCanceledScan();
        else fallBackToLocal(std::nullopt);
        return;
    }
    processAvailableDevicesBackup(entries);
    if (errorMessage()) return;
    // Without a root nothing is stored from any device yet: the folders are made by the first store.
    if (listed == RootListing::Missing) {
        processExistingBackupFiles({});
    } else if (!scanDeviceBackupHistory()) {
        if (wasCanceled()) endCanceledScan();
        else fallBackToLocal(kFailed);
    }
}

void FTPWrapper::endCanceledScan() {
    // The error text stays, so that whoever waits for the scans stops waiting.
    FND_LOG(fnd::format(kScanCanceledFormat, errorMessage().value_or(kNoValue)));
    scanCanceled_ = true;
}

FTPWrapper::RootListing FTPWrapper::listRoot(std::vector<ftp::ListEntry>& entries) {
    const std::string root = ftpRootDirectory();
    bool listed = false;
    listDirectory(
        root,
        [&](const FTPResult& result) {
            listed = true;
            entries = result.entries;
        },
        nullptr);
    if (listed) return RootListing::Listed;
    if (errorMessage().value_or("").find(kMissingFolderReply) == std::string::npos) return RootListing::Failed;
    FND_LOG(fnd::format(kRootMissingFormat, root));
    setErrorMessage(std::nullopt);
    entries.clear();
    return RootListing::Missing;
}

void FTPWrapper::fallBackToLocal(const std::optional<std::string>& result) {
    if (result) FND_LOG(fnd::format(kResultFormat, *result, errorMessage().value_or(kNoValue)));
    // The failure's text stays, so that whoever waits for the scans stops waiting.
    const std::optional<std::string> error = errorMessage();
    const std::string cause = plainErrorMessage();
    clearCredentials();
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    if (supervisor.isStorageFTP()) {
        // The run goes on with the local folder: its backend must be there to answer.
        if (!sharedLocalStorageHelper()) LocalStorageHelper::createLocalStorageHelper();
        supervisor.fallBackToLocal(cause);
    }
    setErrorMessage(error);
}

std::string FTPWrapper::plainErrorMessage() const {
    const std::string report = errorMessage().value_or("");
    // The settings' own refusals are plain already.
    {
        std::lock_guard guard(settingsLock_);
        if (plainRefusal_ && report == *plainRefusal_) return report;
    }
    // A host typed overlong would make the message as long: its start names it well enough.
    std::string host = settings().host.value_or("");
    if (host.size() > kShownHostLength) host = host.substr(0, kShownHostLength) + "...";
    if (ftp::tellsStorageFull(report)) return fnd::localizedFormat(kFullKey, host);
    for (const PlainCause& cause : plainCauses()) {
        for (const char* word : cause.words) {
            if (report.find(word) != std::string::npos) return fnd::localizedFormat(cause.key, host);
        }
    }
    // Already plain: the session's own refusals that say what to do.
    if (report.find("needs passive mode") != std::string::npos) return report;
    return fnd::localizedFormat(kRefusedKey, host);
}

std::optional<std::string> FTPWrapper::alertMessage() const {
    if (!errorMessage()) return std::nullopt;
    return plainErrorMessage();
}

bool FTPWrapper::tellsStorageFull() const {
    const std::optional<std::string> report = errorMessage();
    return report && ftp::tellsStorageFull(*report);
}

bool FTPWrapper::lastRequestStalled() const {
    std::lock_guard guard(sessionLock_);
    return session_ && session_->lastRequestStalled();
}

bool FTPWrapper::beginOperation() {
    // A cancel that is still in force stops this operation too: the session stays aborted.
    if (Supervisor::sharedSupervisor().isCanceled()) return false;
    std::lock_guard guard(sessionLock_);
    canceled_ = false;
    if (session_) session_->resume();
    return true;
}

bool FTPWrapper::wasCanceled() const {
    if (canceled_ || Supervisor::sharedSupervisor().isCanceled()) return true;
    std::lock_guard guard(sessionLock_);
    return session_ && session_->isAborted();
}

void FTPWrapper::processAvailableDevicesBackup(const std::vector<ftp::ListEntry>& entries) {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const std::string& deviceUID = supervisor.deviceUID();
    const std::string& deviceName = supervisor.deviceName();
    std::vector<std::string> folders;
    const bool deviceFolderExists = std::any_of(entries.begin(), entries.end(), [&](const ftp::ListEntry& entry) {
        return entry.isDirectory && entry.name == deviceName;
    });
    for (const ftp::ListEntry& entry : entries) {
        if (!entry.isDirectory) continue;
        // A folder named by the device's identifier was made by an earlier version: it becomes the device's folder,
        // unless the device has one by its name already.
        if (entry.name == deviceUID && !deviceFolderExists && deviceUID != deviceName) {
            FND_LOG(fnd::format(kMigratingFormat, deviceUID, deviceName));
            bool renamed = false;
            renameRootDirectory(deviceUID, deviceName, [&](const FTPResult&) { renamed = true; }, nullptr);
            if (renamed) {
                folders.push_back(deviceName);
                FND_LOG(fnd::format(kMigratedFormat, deviceUID, deviceName));
            } else {
                FND_LOG(fnd::format(kMigrationResultFormat, deviceUID, deviceName, kFailed,
                                    errorMessage().value_or(kNoValue)));
            }
            continue;
        }
        folders.push_back(entry.name);
    }
    auto lists = lockLists();
    availableDeviceBackups_ = folders;
}

bool FTPWrapper::homeDirectoryIsMissing() {
    const std::string deviceName = Supervisor::sharedSupervisor().deviceName();
    std::vector<ftp::ListEntry> entries;
    switch (listRoot(entries)) {
    case RootListing::Listed:
        return std::none_of(entries.begin(), entries.end(), [&](const ftp::ListEntry& entry) {
            return entry.isDirectory && entry.name == deviceName;
        });
    case RootListing::Missing: return true;
    case RootListing::Failed: return false;
    }
    return false;
}

std::optional<std::string> FTPWrapper::ensureHomeDirectory() {
    const std::string deviceName = Supervisor::sharedSupervisor().deviceName();
    {
        auto lists = lockLists();
        if (std::find(availableDeviceBackups_.begin(), availableDeviceBackups_.end(), deviceName) !=
            availableDeviceBackups_.end()) {
            return std::nullopt;
        }
    }
    bool created = false;
    createFolderWithParents(ftpHomeDirectory(), [&](const FTPResult&) { created = true; }, nullptr);
    if (!created) return errorMessage().value_or(fnd::format(kHomeNotCreatedFormat, ftpHomeDirectory()));
    FND_LOG(fnd::format(kHomeCreatedFormat, ftpHomeDirectory()));
    addDeviceFolder(deviceName);
    return std::nullopt;
}

void FTPWrapper::forgetDeviceFolder(const std::string& name) {
    auto lists = lockLists();
    std::erase(availableDeviceBackups_, name);
    if (name == Supervisor::sharedSupervisor().deviceName() && existingFiles_) existingFiles_->clear();
}

void FTPWrapper::addDeviceFolder(const std::string& name) {
    auto lists = lockLists();
    if (std::find(availableDeviceBackups_.begin(), availableDeviceBackups_.end(), name) ==
        availableDeviceBackups_.end()) {
        availableDeviceBackups_.push_back(name);
    }
}

bool FTPWrapper::reloadDeviceBackupHistory() {
    // A failure here is an operation's: it keeps its error text and never changes the storage the person chose.
    if (scanDeviceBackupHistory()) return true;
    FND_LOG(fnd::format(kResultFormat, kFailed, errorMessage().value_or(kNoValue)));
    return false;
}

bool FTPWrapper::scanDeviceBackupHistory() {
    bool listed = false;
    listDirectory(
        ftpHomeDirectory(),
        [&](const FTPResult& result) {
            listed = true;
            processExistingBackupFiles(result.entries);
        },
        nullptr);
    if (listed) return true;
    // This device has stored nothing yet: its folder comes with the first backup.
    const std::optional<std::string> failure = errorMessage();
    if (homeDirectoryIsMissing()) {
        setErrorMessage(std::nullopt);
        processExistingBackupFiles({});
        return true;
    }
    if (!errorMessage()) setErrorMessage(failure);
    return false;
}

void FTPWrapper::processExistingBackupFiles(const std::vector<ftp::ListEntry>& entries) {
    std::vector<std::string> names;
    for (const ftp::ListEntry& entry : entries) {
        if (!entry.isDirectory && !entry.isSymlink && isHistoryFileName(entry.name)) names.push_back(entry.name);
    }
    setExistingFiles(std::move(names));
    initialized_ = true;
}

void FTPWrapper::handleOperationCanceled() {
    std::lock_guard guard(sessionLock_);
    canceled_ = true;
    if (!session_) return;
    session_->abort();
    FND_LOG(kOperationCanceledText);
}

void FTPWrapper::setLoginScreenPresenter(LoginScreenPresenter screenPresenter) {
    std::lock_guard guard(presenterLock());
    presenter() = std::move(screenPresenter);
}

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

std::vector<std::string> FTPWrapper::availableDeviceBackups() const {
    auto lists = lockLists();
    return availableDeviceBackups_;
}

std::optional<std::vector<std::string>> FTPWrapper::existingFiles() const {
    auto lists = lockLists();
    return existingFiles_;
}

void FTPWrapper::setExistingFiles(std::optional<std::vector<std::string>> names) {
    if (names) std::sort(names->begin(), names->end());
    auto lists = lockLists();
    existingFiles_ = std::move(names);
}

std::unique_lock<std::recursive_mutex> FTPWrapper::lockLists() const { return std::unique_lock(listLock_); }

void FTPWrapper::addExistingFile(const std::string& name) {
    auto lists = lockLists();
    if (existingFiles_) insertHistoryFileName(*existingFiles_, name);
}

void FTPWrapper::removeExistingFile(const std::string& name) {
    auto lists = lockLists();
    if (existingFiles_) std::erase(*existingFiles_, name);
}

void FTPWrapper::removeLastExistingFile() {
    auto lists = lockLists();
    if (existingFiles_ && !existingFiles_->empty()) existingFiles_->pop_back();
}

} // namespace tessaly
