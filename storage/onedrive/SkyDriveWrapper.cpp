// The OneDrive client: tokens, the sign-in page, the keep-alive refresh and the folder discovery.
#include "storage/onedrive/SkyDriveWrapper.h"

#include "core/NetworkErrorText.h"
#include "core/NotificationNames.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "fnd/threads/Timer.h"
#include "gui/ActivityIndicatorView.h"
#include "gui/Application.h"
#include "net/UrlEncoding.h"
#include "storage/StorageLayout.h"
#include "storage/KeychainItem.h"
#include "storage/DeviceFolderName.h"
#include "storage/web/ServiceConfiguration.h"
#include "storage/web/WebTexts.h"

namespace tessaly {

namespace {

// The token endpoint's refusals of a refresh token.
constexpr long kBadRequest = 400;
constexpr long kUnauthorized = 401;
constexpr char kBuildSignInHost[] = "https://login.live.com";
constexpr char kBuildApiHost[] = "https://apis.live.net";
constexpr char kApiPath[] = "/v5.0/me/";
constexpr char kAuthorizePath[] = "/oauth20_authorize.srf";
constexpr char kTokenPath[] = "/oauth20_token.srf";
constexpr char kDesktopPath[] = "/oauth20_desktop.srf";
constexpr char kScopes[] = "wl.signin%20wl.basic%20wl.skydrive%20wl.skydrive_update";
constexpr char kAuthorizeFormat[] =
    "%@%@?client_id=%@&scope=%@&redirect_uri=%@&display=ios_phone&locale=en&response_type=code";
constexpr double kSpinnerSize = 150;

constexpr char kFoldersNotListed[] = "The OneDrive sign-in was renewed, but the folders were not listed (the network "
                                     "or the service failed): still signed in, the next look for them tries again";

} // namespace

void SkyDriveWrapper::registerDefaults() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerConfigurationDefaults({{kSkyDriveClientIdKey, kSkyDriveBuildClientId},
                                       {kSkyDriveClientSecretKey, kSkyDriveBuildClientSecret},
                                       {kSkyDriveSignInHostKey, kBuildSignInHost},
                                       {kSkyDriveApiHostKey, kBuildApiHost}});
    });
}

std::string SkyDriveWrapper::apiUrl() {
    registerDefaults();
    return configurationValue(kSkyDriveApiHostKey) + kApiPath;
}

std::string SkyDriveWrapper::itemUrl() {
    // The service's paths as they have always been sent: "/me" gives way to "/", leaving "v5.0//".
    std::string base = apiUrl();
    const size_t me = base.rfind("/me");
    return base.replace(me, 3, "/");
}

std::string SkyDriveWrapper::redirectURI() {
    registerDefaults();
    return configurationValue(kSkyDriveSignInHostKey) + kDesktopPath;
}

std::shared_ptr<SkyDriveWrapper> SkyDriveWrapper::create() {
    auto wrapper = std::make_shared<SkyDriveWrapper>(Private{});
    std::weak_ptr<SkyDriveWrapper> weak = wrapper;
    auto& center = fnd::NotificationCenter::shared();
    wrapper->observers_.push_back(center.addObserver(gui::Application::willEnterForegroundNotification,
                                                     [weak](const fnd::Notification&) {
                                                         if (auto self = weak.lock()) self->refreshAccessToken();
                                                     }));
    wrapper->observers_.push_back(
        center.addObserver(kOperationCanceledNotification, [weak](const fnd::Notification&) {
            if (auto self = weak.lock()) self->handleOperationCanceled();
        }));
    wrapper->loadTokenInfos();
    if (wrapper->accessToken()) {
        // Whatever the expiry: the refresh also reads the account and the folders.
        wrapper->tokenWork_.dispatch([weak] {
            if (auto self = weak.lock()) (void)self->performOAuthQuery("refresh_token", std::nullopt);
        });
    } else {
        wrapper->removeAllTokens();
    }
    return wrapper;
}

void SkyDriveWrapper::unlink() {
    for (const char* item : {kSkyDriveAccessTokenItem, kSkyDriveRefreshTokenItem, kSkyDriveTokenExpiryItem}) {
        KeychainItem(item).remove();
    }
    FND_LOG(kUnlinkedText);
}

SkyDriveWrapper::SkyDriveWrapper(Private) { registerDefaults(); }

SkyDriveWrapper::~SkyDriveWrapper() {
    for (uint64_t token : observers_) fnd::NotificationCenter::shared().removeObserver(token);
    invalidateTimers();
    if (auto spinner = activityIndicatorView_) {
        fnd::MainQueue::async([spinner] { spinner->removeFromSuperview(); });
    }
}

bool SkyDriveWrapper::isLoggedIn() const { return accessToken().has_value(); }

std::optional<std::string> SkyDriveWrapper::accessToken() const {
    std::lock_guard guard(lock_);
    return accessToken_;
}

std::string SkyDriveWrapper::accountName() const {
    std::lock_guard guard(lock_);
    return accountName_;
}

std::optional<RemoteItem> SkyDriveWrapper::mainDirectoryData() const {
    std::lock_guard guard(lock_);
    return mainDirectoryData_;
}

std::optional<RemoteItem> SkyDriveWrapper::rootDirectoryData() const {
    std::lock_guard guard(lock_);
    return rootDirectoryData_;
}

void SkyDriveWrapper::forgetDeviceFolder() {
    std::lock_guard guard(lock_);
    rootDirectoryData_.reset();
}

void SkyDriveWrapper::post(const char* name) const {
    fnd::MainQueue::async([name] { fnd::NotificationCenter::shared().post(name); });
}

void SkyDriveWrapper::postLoginFailure(const std::string& cause) const {
    fnd::MainQueue::async([cause] { fnd::NotificationCenter::shared().post(kSkyDriveLoginFailedNotification, cause); });
}

void SkyDriveWrapper::postLoginSuccess(bool signedInNow) const {
    // OneDrive is current before anyone hears of the sign-in: an observer that shows the storages (the settings
    // screen, registered before the backend's own) then shows it chosen. The keep-alive and a return to the
    // foreground renew tokens only: they never choose a storage the person did not.
    if (signedInNow) Supervisor::sharedSupervisor().setStorageToSkyDrive();
    post(kSkyDriveLoginSuccessNotification);
}

void SkyDriveWrapper::invalidateTimers() {
    std::shared_ptr<fnd::Timer> timer;
    {
        std::lock_guard guard(lock_);
        timer = std::move(keepAliveTimer_);
    }
    if (timer) timer->invalidate();
}

void SkyDriveWrapper::handleOperationCanceled() {
    // The request in flight ends with "Operation canceled!" (it looks at the generation); nothing else stops.
    ++cancelGeneration_;
    FND_LOG(kCanceledDoneText);
}

void SkyDriveWrapper::connectUsingWebView(const std::shared_ptr<gui::WebView>& webView) {
    registerDefaults();
    const std::string url = fnd::format(kAuthorizeFormat, configurationValue(kSkyDriveSignInHostKey), kAuthorizePath,
                                        net::percentEncoded(configurationValue(kSkyDriveClientIdKey)), kScopes,
                                        net::percentEncoded(redirectURI()));
    auto spinner = std::make_shared<gui::ActivityIndicatorView>(gui::ActivityIndicatorStyle::Gray);
    spinner->setFrame({0, 0, kSpinnerSize, kSpinnerSize});
    spinner->setColor(gui::Color::blackColor());
    const gui::Rect bounds = webView->bounds();
    spinner->setCenter({bounds.width / 2, bounds.height / 2});
    webView->addSubview(spinner);
    {
        std::lock_guard guard(lock_);
        activityIndicatorView_ = spinner;
    }
    webView->setDelegate(weak_from_this());
    webView->loadRequest(url);
}

void SkyDriveWrapper::webViewDidStartLoad(gui::WebView&) {
    if (auto spinner = activityIndicatorView_) spinner->startAnimating();
}

void SkyDriveWrapper::didFailLoadWithError(gui::WebView&, const std::string& error) {
    FND_LOG(error);
    if (auto spinner = activityIndicatorView_) spinner->stopAnimating();
    // A page that did not load (offline, the server away) says nothing of the tokens: only the service's refusal of
    // them signs the person out.
    postLoginFailure(plainNetworkErrorText(error));
}

bool SkyDriveWrapper::shouldStartLoadWithRequest(gui::WebView&, const std::string& url, gui::WebNavigationType) {
    if (url.rfind(redirectURI(), 0) != 0) return true;
    // The return address carries the code: it is taken here and never requested.
    if (auto spinner = activityIndicatorView_) spinner->stopAnimating();
    const size_t query = url.find('?');
    const auto code =
        query == std::string::npos ? std::nullopt : net::formField(std::string_view(url).substr(query + 1), "code");
    if (code && !code->empty()) {
        std::weak_ptr<SkyDriveWrapper> weak = weak_from_this();
        // The exchange talks to the service: off the main thread.
        tokenWork_.dispatch([weak, code] {
            if (auto self = weak.lock()) (void)self->performOAuthQuery("authorization_code", *code);
        });
    }
    // Without a code (an error answer) the overlay's Cancel button ends the sign-in.
    return false;
}

void SkyDriveWrapper::webViewDidFinishLoad(gui::WebView&) {
    if (auto spinner = activityIndicatorView_) spinner->stopAnimating();
}

SkyDriveWrapper::Outcome<void> SkyDriveWrapper::performOAuthQuery(const std::string& grant,
                                                                  const std::optional<std::string>& code) {
    std::lock_guard refreshing(refreshLock_);
    std::vector<std::pair<std::string, std::string>> fields = {
        {"client_id", configurationValue(kSkyDriveClientIdKey)},
        {"redirect_uri", redirectURI()},
        {"client_secret", configurationValue(kSkyDriveClientSecretKey)}};
    std::optional<std::string> used;
    {
        std::lock_guard guard(lock_);
        used = refreshToken_;
        if (refreshToken_) fields.emplace_back("refresh_token", *refreshToken_);
    }
    fields.emplace_back("grant_type", grant);
    if (code) fields.emplace_back("code", *code);
    Query query;
    query.method = "POST";
    query.url = configurationValue(kSkyDriveSignInHostKey) + kTokenPath;
    query.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    query.body = net::formEncoded(fields);
    query.authorized = false;
    const Answer answer = performQuery(query);
    if (!answer.succeeded || !answer.json || !(*answer.json)["access_token"].isString()) {
        // Only the service's answer that it no longer takes the refresh token signs the person out: no answer, or
        // a server in trouble, says nothing of the tokens, which stay for the next try.
        const bool refused = answer.status == kUnauthorized ||
                             (answer.status == kBadRequest && answer.errorCode == "invalid_grant");
        if (grant == "authorization_code" || refused) removeAllTokens();
        // The person waits on the sign-in page for this one: it must hear that it failed.
        if (grant == "authorization_code") postLoginFailure(fnd::localizedString("ONEDRIVE_SIGN_IN_NOT_ACCEPTED"));
        if (refused) {
            return fnd::failure(StorageFailure::of(StorageFailureCause::SignInRefused,
                                                   fnd::localizedFormat("STORAGE_LOGIN_REFUSED", kSkyDriveServiceName),
                                                   failureOf(answer).logText));
        }
        return fnd::failure(failureOf(answer));
    }
    // A refresh updates only the tokens this client read: a client of an earlier backend never brings back an
    // account signed out since.
    if (grant != "authorization_code" && KeychainItem(kSkyDriveRefreshTokenItem).readText() != used) return {};
    storeTokenInfos(*answer.json, grant == "authorization_code");
    return {};
}

void SkyDriveWrapper::storeTokenInfos(const fnd::Value& answer, bool signedInNow) {
    const double expiry = fnd::Clock::shared().wallTime() + static_cast<double>(answer["expires_in"].asInteger());
    std::weak_ptr<SkyDriveWrapper> weak = weak_from_this();
    auto timer = fnd::Timer::scheduledTimer(kKeepAliveInterval, true, weak_from_this(), [weak] {
        if (auto self = weak.lock()) self->refreshAccessToken();
    });
    std::shared_ptr<fnd::Timer> replaced;
    {
        std::lock_guard guard(lock_);
        replaced = std::exchange(keepAliveTimer_, timer);
    }
    if (replaced) replaced->invalidate();
    KeychainItem(kSkyDriveAccessTokenItem).write(answer["access_token"]);
    if (answer["refresh_token"].isString()) KeychainItem(kSkyDriveRefreshTokenItem).write(answer["refresh_token"]);
    KeychainItem(kSkyDriveTokenExpiryItem).write(fnd::Value::date(expiry));
    loadTokenInfos();
    // The exchange's own requests, made while it holds the renewal: a refusal of the new token is their answer.
    retrieveAccountName(OnRefusedToken::Answer);
    (void)retrieveQuota(OnRefusedToken::Answer);
    const auto looked = retrieveRootFolder(2, OnRefusedToken::Answer);
    if (looked.ok()) {
        postLoginSuccess(signedInNow);
        return;
    }
    // A renewed token says nothing wrong of the sign-in when the look for the folders then meets no network or a
    // server in trouble: only the service refusing the token (this look's own answer) signs out. The next
    // operation looks for them again.
    if (!signedInNow && looked.error().cause != StorageFailureCause::SignInRefused) {
        FND_LOG(kFoldersNotListed);
        postLoginSuccess(false);
        return;
    }
    removeAllTokens();
    Supervisor::sharedSupervisor().setStorageToLocal();
    postLoginFailure(fnd::localizedString("ONEDRIVE_FILES_NOT_LISTED"));
}

void SkyDriveWrapper::loadTokenInfos() {
    const auto access = KeychainItem(kSkyDriveAccessTokenItem).readText();
    const auto refresh = KeychainItem(kSkyDriveRefreshTokenItem).readText();
    const fnd::Value expiry = KeychainItem(kSkyDriveTokenExpiryItem).read();
    std::lock_guard guard(lock_);
    accessToken_ = access && !access->empty() ? access : std::nullopt;
    refreshToken_ = refresh && !refresh->empty() ? refresh : std::nullopt;
    expiryDate_.reset();
    if (expiry.isDate()) expiryDate_ = expiry.asDate();
    if (expiry.isNumber()) expiryDate_ = expiry.asReal();
}

void SkyDriveWrapper::removeAllTokens() {
    unlink();
    std::lock_guard guard(lock_);
    accessToken_.reset();
    refreshToken_.reset();
    expiryDate_.reset();
}

void SkyDriveWrapper::refreshAccessToken() {
    if (!fnd::MainQueue::isMainThread()) return refreshNow();
    std::weak_ptr<SkyDriveWrapper> weak = weak_from_this();
    tokenWork_.dispatch([weak] {
        if (auto self = weak.lock()) self->refreshNow();
    });
}

void SkyDriveWrapper::refreshNow() {
    std::optional<double> expiry;
    {
        std::lock_guard guard(lock_);
        if (!accessToken_) return;
        expiry = expiryDate_;
    }
    if (!expiry || *expiry < fnd::Clock::shared().wallTime()) {
        (void)performOAuthQuery("refresh_token", std::nullopt);
        return;
    }
    postLoginSuccess(false);
}

SkyDriveWrapper::Outcome<void> SkyDriveWrapper::renewRefusedToken(const std::string& refused) {
    const auto refusedNow = [] {
        return fnd::failure(StorageFailure::of(StorageFailureCause::SignInRefused,
                                               fnd::localizedFormat("STORAGE_LOGIN_REFUSED", kSkyDriveServiceName)));
    };
    // Another request may have renewed it meanwhile.
    if (const auto current = accessToken(); current != refused) {
        if (!current) return refusedNow();
        return {};
    }
    FND_TRY(performOAuthQuery("refresh_token", std::nullopt));
    const auto renewed = accessToken();
    if (!renewed || *renewed == refused) return refusedNow();
    return {};
}

SkyDriveWrapper::Outcome<void> SkyDriveWrapper::retrieveRootFolder(int attempts, OnRefusedToken onRefused) {
    {
        std::lock_guard guard(lock_);
        foldersListed_ = false;
    }
    Query query{"GET", apiUrl() + "/skydrive"};
    query.onRefused = onRefused;
    const Answer root = performQuery(query);
    if (!root.succeeded || !root.json || !(*root.json)["id"].isString() || !(*root.json)["name"].isString()) {
        return fnd::failure(failureOf(root));
    }
    {
        std::lock_guard guard(lock_);
        rootFolderData_ = RemoteItem{(*root.json)["id"].asString(), (*root.json)["name"].asString(), true};
    }
    return findDeviceFolder(attempts, onRefused);
}

namespace {

std::optional<RemoteItem> folderNamed(const std::vector<RemoteItem>& items, const std::string& name) {
    for (const RemoteItem& item : items) {
        if (item.isFolder && fnd::textEquals(item.name, name, fnd::CaseInsensitive)) return item;
    }
    return std::nullopt;
}

} // namespace

SkyDriveWrapper::Outcome<void> SkyDriveWrapper::findDeviceFolder(int attempts, OnRefusedToken onRefused) {
    std::optional<RemoteItem> rootFolder;
    {
        std::lock_guard guard(lock_);
        rootFolder = rootFolderData_;
    }
    if (!rootFolder) return retrieveRootFolder(attempts, onRefused);
    FND_TRY_ASSIGN(const auto top, loadFileListFrom(rootFolder, onRefused));
    const auto main = folderNamed(top, kStorageRootFolderName);
    std::optional<RemoteItem> device;
    if (main) {
        FND_TRY_ASSIGN(const auto devices, loadFileListFrom(main, onRefused));
        const Supervisor& supervisor = Supervisor::sharedSupervisor();
        device = folderNamed(devices, deviceFolderName(supervisor.deviceName()));
        if (!device && !supervisor.deviceUID().empty()) {
            // The earlier naming of device folders.
            const auto old = folderNamed(devices, supervisor.deviceUID());
            if (old && attempts > 0 && rename(*old, deviceFolderName(supervisor.deviceName()), onRefused).ok()) {
                return findDeviceFolder(attempts - 1, onRefused);
            }
        }
    }
    std::lock_guard guard(lock_);
    mainDirectoryData_ = main;
    rootDirectoryData_ = device;
    foldersListed_ = true;
    return {};
}

SkyDriveWrapper::Outcome<RemoteItem> SkyDriveWrapper::ensureDeviceFolder() {
    if (auto device = rootDirectoryData()) return *device;
    // Looked for again first: another device may have renamed its folder to this device's name meanwhile.
    FND_TRY(findDeviceFolder(1, OnRefusedToken::Renew));
    if (auto device = rootDirectoryData()) return *device;
    if (!mainDirectoryData()) {
        std::optional<RemoteItem> rootFolder;
        {
            std::lock_guard guard(lock_);
            rootFolder = rootFolderData_;
        }
        FND_TRY(createDirectory(kStorageRootFolderName, rootFolder));
        FND_TRY(findDeviceFolder(0, OnRefusedToken::Renew));
    }
    FND_TRY(createDeviceFolder(deviceFolderName(Supervisor::sharedSupervisor().deviceName())));
    FND_TRY(findDeviceFolder(0, OnRefusedToken::Renew));
    if (auto device = rootDirectoryData()) return *device;
    return fnd::failure(StorageFailure::of(StorageFailureCause::NotFound,
                                           fnd::localizedFormat("STORAGE_ITEM_NOT_FOUND", kSkyDriveServiceName),
                                           fnd::format(kCantFindFormat, kDeviceFolderText)));
}

SkyDriveWrapper::Outcome<std::vector<RemoteItem>> SkyDriveWrapper::listLookingAgain(FolderGetter folder) {
    auto found = (this->*folder)();
    if (!found) {
        // Not there at the last look: no device (or not this one) had stored anything then.
        FND_TRY(findDeviceFolder(1, OnRefusedToken::Renew));
        found = (this->*folder)();
        if (!found) return std::vector<RemoteItem>{};
    }
    return loadFileListFrom(found);
}

SkyDriveWrapper::Outcome<std::vector<RemoteItem>> SkyDriveWrapper::loadAvailableDeviceBackups() {
    return listLookingAgain(&SkyDriveWrapper::mainDirectoryData);
}

SkyDriveWrapper::Outcome<std::vector<RemoteItem>> SkyDriveWrapper::loadDefaultBackupDetails() {
    return listLookingAgain(&SkyDriveWrapper::rootDirectoryData);
}

SkyDriveWrapper::Outcome<RemoteItem> SkyDriveWrapper::createFolder(const std::string& name,
                                                                   const std::optional<RemoteItem>& folder) {
    return createDirectory(name, folder ? folder : rootDirectoryData());
}

SkyDriveWrapper::Outcome<RemoteItem> SkyDriveWrapper::createDeviceFolder(const std::string& name) {
    return createDirectory(name, mainDirectoryData());
}

} // namespace tessaly
