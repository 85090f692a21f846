// The ownCloud client: creation, the stored server, the connection chain and the transfer bar.
#include "storage/owncloud/OwnCloudWrapper.h"

#include "core/MyReachability.h"
#include "core/NotificationNames.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/settings/Settings.h"
#include "fnd/text/Format.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "gui/NoticeBar.h"
#include "net/HttpResponse.h"
#include "net/UrlEncoding.h"
#include "storage/DeviceFolderName.h"
#include "storage/StorageLayout.h"
#include "storage/local/LocalStorageHelper.h"
#include "storage/KeychainItem.h"
#include "storage/owncloud/OwnCloudLoginViewController.h"
#include "storage/owncloud/OwnCloudPaths.h"
#include "storage/web/WebFailure.h"
#include "storage/web/WebTexts.h"

#include <cmath>

namespace tessaly {

namespace {

constexpr char kConnectingFormat[] = "Connecting to <%@>";
constexpr char kMissingRootFormat[] = "<%@> doesn't exist yet: no backup stored";
constexpr char kErrorFormat[] = "errorMessage:%@";
constexpr char kMigrateFormat[] = "SHOULD manually migrate from data directory from <%@> to <%@>...";
constexpr char kInvalidHostKey[] = "INVALID_HOST";
constexpr char kInvalidLoginKey[] = "INVALID_LOGIN";
constexpr char kInvalidPasswordKey[] = "INVALID_PASSWORD";

std::optional<std::string> nonEmpty(std::optional<std::string> text) {
    if (text && text->empty()) return std::nullopt;
    return text;
}

} // namespace

std::shared_ptr<OwnCloudWrapper> OwnCloudWrapper::create() {
    auto wrapper = std::make_shared<OwnCloudWrapper>(Private{});
    wrapper->observeCancellation();
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const bool validated = wrapper->credentialsValidated();
    const bool current = supervisor.isStorageOwnCloud();
    if (validated && current) {
        wrapper->connectInBackground();
    } else if (validated) {
        supervisor.setStorageToLocal();
    } else if (current) {
        wrapper->clearCredentials();
        supervisor.setStorageToLocal();
    }
    return wrapper;
}

std::shared_ptr<OwnCloudWrapper> OwnCloudWrapper::createForScreen() {
    auto wrapper = std::make_shared<OwnCloudWrapper>(Private{});
    wrapper->observeCancellation();
    return wrapper;
}

void OwnCloudWrapper::unlink() {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    for (const char* key : {kOwnCloudHostKey, kOwnCloudLoginKey, kOwnCloudRootDirectoryKey}) {
        supervisor.lowLevelStorePreferencesData(fnd::Value(), key);
    }
    KeychainItem(kOwnCloudPasswordItem).remove();
    FND_LOG(kUnlinkedText);
}

OwnCloudWrapper::OwnCloudWrapper(Private)
    : webDav_(std::make_shared<OwnCloudWebDavClient>()),
      operationQueue_(fnd::OperationQueue::create("OwnCloudWrapper", fnd::QueuePriority::Background)) {
    loadCredentials();
}

OwnCloudWrapper::~OwnCloudWrapper() {
    for (uint64_t token : observers_) fnd::NotificationCenter::shared().removeObserver(token);
}

void OwnCloudWrapper::observeCancellation() {
    std::weak_ptr<OwnCloudWrapper> weak = weak_from_this();
    observers_.push_back(fnd::NotificationCenter::shared().addObserver(
        kOperationCanceledNotification, [weak](const fnd::Notification&) {
            if (auto self = weak.lock()) self->handleOperationCanceled();
        }));
}

bool OwnCloudWrapper::isLoggedIn() const {
    std::lock_guard guard(lock_);
    return MyReachability::isConnectedToNetwork() && login_ && password_;
}

void OwnCloudWrapper::loadCredentials() {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    auto password = KeychainItem(kOwnCloudPasswordItem).readText();
    std::lock_guard guard(lock_);
    host_ = supervisor.lowLevelGetStringPreferencesDataForKey(kOwnCloudHostKey);
    login_ = supervisor.lowLevelGetStringPreferencesDataForKey(kOwnCloudLoginKey);
    rootDirectory_ = supervisor.lowLevelGetStringPreferencesDataForKey(kOwnCloudRootDirectoryKey);
    password_ = std::move(password);
    homeDirectory_ =
        ownCloudJoined(rootDirectory_.value_or(kOwnCloudDefaultRootDirectory), deviceFolderName(supervisor.deviceName()));
    webDav_->setAllowsPlainHttp(supervisor.lowLevelGetBooleanPreferencesDataForKey(kOwnCloudAllowsPlainHttpKey));
}

void OwnCloudWrapper::storeCredentials() {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    std::optional<std::string> host, login, root, password;
    {
        std::lock_guard guard(lock_);
        host = host_;
        login = login_;
        root = rootDirectory_;
        password = password_;
    }
    const auto store = [&](const std::optional<std::string>& value, const char* key) {
        supervisor.lowLevelStorePreferencesData(value ? fnd::Value(*value) : fnd::Value(), key);
    };
    store(host, kOwnCloudHostKey);
    store(login, kOwnCloudLoginKey);
    store(root, kOwnCloudRootDirectoryKey);
    KeychainItem(kOwnCloudPasswordItem).write(password ? fnd::Value(*password) : fnd::Value());
}

void OwnCloudWrapper::clearCredentials() {
    {
        std::lock_guard guard(lock_);
        host_.reset();
        rootDirectory_.reset();
        homeDirectory_.clear();
    }
    disconnect();
    // While ownCloud is current a failed connection keeps the user's stored login.
    if (!Supervisor::sharedSupervisor().isStorageOwnCloud()) storeCredentials();
}

bool OwnCloudWrapper::credentialsValidated() {
    const char* missing = nullptr;
    {
        std::lock_guard guard(lock_);
        host_ = nonEmpty(host_);
        login_ = nonEmpty(login_);
        password_ = nonEmpty(password_);
        rootDirectory_ = nonEmpty(rootDirectory_);
        rootDirectory_ = rootDirectory_ ? ownCloudCompletedRoot(*rootDirectory_) : kOwnCloudDefaultRootDirectory;
        homeDirectory_ = ownCloudJoined(*rootDirectory_, deviceFolderName(Supervisor::sharedSupervisor().deviceName()));
        if (!host_) {
            missing = kInvalidHostKey;
        } else if (!login_) {
            missing = kInvalidLoginKey;
        } else if (!password_) {
            missing = kInvalidPasswordKey;
        }
    }
    if (!missing) return true;
    setErrorMessage(fnd::localizedString(missing));
    clearCredentials();
    return false;
}

OwnCloudResult<void> OwnCloudWrapper::networkReachable(bool switchStorage) {
    if (MyReachability::isConnectedToNetwork()) return {};
    // No request went out: a connection that comes back may let it pass.
    setErrorMessage(std::string(kOwnCloudNoConnection));
    if (switchStorage && Supervisor::sharedSupervisor().isStorageOwnCloud()) Supervisor::sharedSupervisor().setStorageToLocal();
    net::HttpResponse none;
    none.failure = net::HttpFailure::NoAnswer;
    none.error = kOwnCloudNoConnection;
    return fnd::failure(OwnCloudRequestFailure{webStorageFailure(kOwnCloudServiceName, none), 0, none.failure});
}

void OwnCloudWrapper::connectInBackground() {
    std::weak_ptr<OwnCloudWrapper> weak = weak_from_this();
    connecting_.dispatch([weak] {
        if (auto self = weak.lock()) self->connect();
    });
}

void OwnCloudWrapper::connect() {
    if (!credentialsValidated()) return;
    if (!networkReachable(true).ok()) return;
    {
        std::lock_guard guard(lock_);
        webDav_->setCredentials(login_, password_);
    }
    FND_LOG(fnd::format(kConnectingFormat, accountName()));
    const std::string root = rootPath();
    auto listing = listFolderThatMayBeMissing(root);
    if (!listing.ok()) {
        FND_LOG(fnd::format(kErrorFormat, listing.error().failure.logText));
        // A cancel (a run's, meeting the connection on its way) says nothing of the server: the storage stays as the
        // person chose it, and the next operation connects again.
        if (listing.error().failure.cause == StorageFailureCause::Canceled) return;
        clearCredentials();
        // The person hears why ownCloud cannot serve, as for FTP: the listing's own cause, in plain words.
        if (Supervisor::sharedSupervisor().isStorageOwnCloud()) {
            // What is asked of the storage meanwhile goes to the local folder: its backend must be there to answer.
            if (!sharedLocalStorageHelper()) LocalStorageHelper::createLocalStorageHelper();
            Supervisor::sharedSupervisor().fallBackToLocal(listing.error().failure.text);
        }
        return;
    }
    // Missing by the server's own answer, not by the wording of an error. Nothing stored from any device yet: the
    // folders come with the first thing stored.
    if (!listing.value()) {
        FND_LOG(fnd::format(kMissingRootFormat, root));
        setErrorMessage(std::nullopt);
    } else {
        (void)devicesOf(*listing.value());
    }
    fInitialized_ = true;
}

std::vector<std::string> OwnCloudWrapper::devicesOf(const std::vector<OwnCloudEntry>& listing) const {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    std::vector<std::string> devices;
    for (const OwnCloudEntry& entry : listing) {
        if (!entry.isFolder) continue;
        const auto name = ownCloudListedName(entry.name);
        if (!name) continue;
        if (*name == supervisor.deviceUID()) {
            FND_LOG(fnd::format(kMigrateFormat, supervisor.deviceUID(), supervisor.deviceName()));
            continue;
        }
        devices.push_back(deviceNameOfFolder(*name));
    }
    return devices;
}

bool OwnCloudWrapper::connectTo(const std::optional<std::string>& host, const std::optional<std::string>& login,
                                const std::optional<std::string>& password) {
    if (!networkReachable(true).ok()) return false;
    {
        std::lock_guard guard(lock_);
        host_ = nonEmpty(host);
        login_ = nonEmpty(login);
        password_ = nonEmpty(password);
    }
    setErrorMessage(std::nullopt);
    const char* missing = !nonEmpty(host) ? "Host can't be nil!"
                          : !nonEmpty(login) ? "Login can't be nil!"
                          : !nonEmpty(password) ? "Password can't be nil!"
                                                : nullptr;
    if (missing) {
        setErrorMessage(std::string(missing));
        return false;
    }
    webDav_->setCredentials(login, password);
    return true;
}

void OwnCloudWrapper::disconnect() {
    std::lock_guard guard(lock_);
    login_.reset();
    password_.reset();
    webDav_->setCredentials(std::nullopt, std::nullopt);
}

std::string OwnCloudWrapper::accountName() const {
    std::lock_guard guard(lock_);
    return host_.value_or("") + rootDirectory_.value_or("");
}

void OwnCloudWrapper::resetAll() {
    if (!isLoggedIn()) loadCredentials();
    if (fnd::MainQueue::isMainThread()) {
        connectInBackground();
    } else {
        connect();
    }
    FND_LOG(accountName());
}

void OwnCloudWrapper::linkFromController(const std::shared_ptr<gui::ViewController>& controller) {
    std::weak_ptr<gui::ViewController> weak = controller;
    fnd::MainQueue::async([weak] {
        if (auto presenter = weak.lock()) presenter->presentViewController(OwnCloudLoginViewController::create(), true);
    });
}

std::optional<std::string> OwnCloudWrapper::host() const {
    std::lock_guard guard(lock_);
    return host_;
}

std::optional<std::string> OwnCloudWrapper::login() const {
    std::lock_guard guard(lock_);
    return login_;
}

std::string OwnCloudWrapper::rootDirectory() const {
    std::lock_guard guard(lock_);
    return rootDirectory_.value_or(kOwnCloudDefaultRootDirectory);
}

std::string OwnCloudWrapper::homeDirectory() const {
    std::lock_guard guard(lock_);
    return homeDirectory_;
}

std::string OwnCloudWrapper::rootPath() const {
    const std::string root = rootDirectory();
    // A root as a person typed or stored it may hold escapes ("My%20Folder"): they stand for their characters. No
    // other component is decoded: a device's or file's name is what it says.
    return net::percentDecoded(root).value_or(root);
}

std::string OwnCloudWrapper::homePath() const {
    return ownCloudJoined(rootPath(), deviceFolderName(Supervisor::sharedSupervisor().deviceName()));
}

void OwnCloudWrapper::clearProgress() {
    transferBar_.whenShown([](gui::NoticeBar& bar) {
        TransferBar::showText(bar, std::string());
        Supervisor::sharedSupervisor().notifyProgress(0.0, std::nullopt);
    });
}

void OwnCloudWrapper::setProgress(float fraction) {
    const bool downloading = fDownloading_;
    if (fraction < 1 && !transferBar_.isNewStep(fraction)) return;
    // Whole percents, halves rounded up (12.5% shows as 13%); no rate is known.
    const double shown = fraction <= -1 ? fraction : std::round(fraction * 100.0) / 100.0;
    const std::string text = TransferBar::progressText(downloading, shown, -1);
    transferBar_.whenShown([downloading, fraction, text](gui::NoticeBar& bar) {
        if (TransferBar::movesRunBar(downloading) && fraction < 1) {
            Supervisor::sharedSupervisor().notifyProgress(fraction, std::nullopt);
        }
        TransferBar::showText(bar, fraction >= 1 ? std::string() : text);
    });
    if (fraction >= 1) clearProgress();
    if (Supervisor::sharedSupervisor().isCanceled()) hideProgress();
}

void OwnCloudWrapper::handleOperationCanceled() { operationQueue_->cancelAllOperations(); }

} // namespace tessaly
