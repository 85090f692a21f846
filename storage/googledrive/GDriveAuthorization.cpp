#include "storage/googledrive/GDriveAuthorization.h"

#include "fnd/Log.h"
#include "fnd/text/Format.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/Queue.h"
#include "net/JsonAnswer.h"
#include "net/UrlEncoding.h"
#include "storage/SignInState.h"
#include "storage/KeychainItem.h"
#include "storage/web/ServiceConfiguration.h"
#include "storage/googledrive/GDriveRequests.h"
#include "storage/web/WebFailure.h"
#include "storage/web/WebRequest.h"
#include "fnd/Localization.h"

namespace tessaly {

namespace {

constexpr char kBuildApiHost[] = "https://www.googleapis.com";
constexpr char kBuildSignInHost[] = "https://accounts.google.com";
constexpr char kAuthorizePath[] = "/o/oauth2/auth";
constexpr char kTokenPath[] = "/o/oauth2/token";
constexpr char kAuthorizeFormat[] = "%@%@?response_type=code&client_id=%@&redirect_uri=%@&scope=%@&state=%@";

constexpr char kAccessTokenKey[] = "access_token";
constexpr char kRefreshTokenKey[] = "refresh_token";
constexpr char kExpirationKey[] = "expiration_date";
constexpr char kEmailKey[] = "userEmail";
constexpr char kExpiresInKey[] = "expires_in";

constexpr char kTokenRefusedFormat[] = "Google refused the authorization (%d %@)";
constexpr char kNotSignedIn[] = "Not signed in to Google Drive";
constexpr char kNoPresenter[] = "No sign-in screen to show the Google sign-in on!";
constexpr char kSignInCanceled[] = "The Google sign-in was cancelled";
constexpr char kWrongState[] = "The Google sign-in answered no sign-in of ours";
constexpr char kSignInErrorFormat[] = "The Google sign-in failed: %@";
// An access token this close to its end is refreshed before it is used.
constexpr double kExpiryMargin = 60;
// The token endpoint's refusals of a refresh token.
constexpr long kBadRequest = 400;
constexpr long kUnauthorized = 401;

struct Shared {
    std::mutex lock;
    GDriveAuthorization::SignInPresenter presenter;
};

Shared& shared() {
    static Shared state;
    return state;
}

double now() { return fnd::Clock::shared().wallTime(); }

std::optional<std::string> queryField(const std::string& url, const char* name) {
    const size_t query = url.find('?');
    if (query == std::string::npos) return std::nullopt;
    std::string_view fields = std::string_view(url).substr(query + 1);
    if (const size_t fragment = fields.find('#'); fragment != std::string_view::npos) fields = fields.substr(0, fragment);
    return net::formField(fields, name);
}

} // namespace

void GDriveAuthorization::setSignInPresenter(SignInPresenter presenter) {
    std::lock_guard guard(shared().lock);
    shared().presenter = std::move(presenter);
}

void GDriveAuthorization::registerDefaults() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerConfigurationDefaults({{kGDriveClientIdKey, kGDriveBuildClientId},
                                       {kGDriveClientSecretKey, kGDriveBuildClientSecret},
                                       {kGDriveApiHostKey, kBuildApiHost},
                                       {kGDriveSignInHostKey, kBuildSignInHost}});
    });
}

std::string GDriveAuthorization::apiHost() {
    registerDefaults();
    return configurationValue(kGDriveApiHostKey);
}

std::string GDriveAuthorization::signInHost() {
    registerDefaults();
    return configurationValue(kGDriveSignInHostKey);
}

void GDriveAuthorization::removeStored() { KeychainItem(kGDriveKeychainItem).remove(); }

GDriveAuthorization::GDriveAuthorization() {
    registerDefaults();
    const fnd::Value stored = KeychainItem(kGDriveKeychainItem).read();
    if (!stored.isDictionary() || !stored[kRefreshTokenKey].isString()) return;
    refreshToken_ = stored[kRefreshTokenKey].asString();
    if (stored[kAccessTokenKey].isString()) accessToken_ = stored[kAccessTokenKey].asString();
    if (stored[kExpirationKey].isNumber()) expirationDate_ = stored[kExpirationKey].asReal();
    userEmail_ = stored[kEmailKey].isString() ? stored[kEmailKey].asString() : std::string();
}

bool GDriveAuthorization::canAuthorize() const {
    std::lock_guard guard(lock_);
    return refreshToken_ && !refreshToken_->empty();
}

std::string GDriveAuthorization::userEmail() const {
    std::lock_guard guard(lock_);
    return userEmail_;
}

void GDriveAuthorization::setUserEmail(const std::string& email) {
    std::optional<std::string> own;
    {
        std::lock_guard guard(lock_);
        if (userEmail_ == email || !refreshToken_) return;
        userEmail_ = email;
        own = refreshToken_;
    }
    store(own);
}

std::optional<double> GDriveAuthorization::expirationDate() const {
    std::lock_guard guard(lock_);
    return expirationDate_;
}

void GDriveAuthorization::store(const std::optional<std::string>& ownRefreshToken) const {
    const KeychainItem stored(kGDriveKeychainItem);
    fnd::Value item = fnd::Value::dictionary();
    {
        std::lock_guard guard(lock_);
        if (!refreshToken_) return;
        // Only a sign-in makes the item; a refresh or the account's address updates the item this authorisation
        // wrote, so that a client of an earlier backend never brings back an account signed out since.
        if (ownRefreshToken && !(stored.read()[kRefreshTokenKey] == fnd::Value(*ownRefreshToken))) return;
        item.set(kRefreshTokenKey, fnd::Value(*refreshToken_));
        if (accessToken_) item.set(kAccessTokenKey, fnd::Value(*accessToken_));
        if (expirationDate_) item.set(kExpirationKey, fnd::Value(*expirationDate_));
        item.set(kEmailKey, fnd::Value(userEmail_));
    }
    stored.write(item);
}

StorageFailure GDriveAuthorization::signInRefused(const std::string& logText) {
    return StorageFailure::of(StorageFailureCause::SignInRefused,
                              fnd::localizedFormat("STORAGE_LOGIN_REFUSED", kGDriveServiceName), logText);
}

GDriveOutcome<void> GDriveAuthorization::exchange(std::vector<std::pair<std::string, std::string>> fields) {
    const bool signedInNow = fields.front().second == "authorization_code";
    std::optional<std::string> before;
    fields.emplace_back("client_id", configurationValue(kGDriveClientIdKey));
    fields.emplace_back("client_secret", configurationValue(kGDriveClientSecretKey));
    net::HttpRequest request;
    request.method = "POST";
    request.url = signInHost() + kTokenPath;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = net::formEncoded(fields);
    // A token endpoint that does not answer (or answers 5xx, 429) is asked again by the repeat rule; its refusal is
    // sent once. The exchange is no transfer of the person's: a cancel ends only the waits between repeats.
    WebExchange tokenExchange;
    tokenExchange.runCancel = RunCancel::WaitsOnly;
    const WebOutcome outcome = performWebRequest(std::move(request), tokenExchange);
    if (outcome.canceled) return fnd::failure(canceledStorageFailure());
    const net::HttpResponse answer = outcome.answer.value_or(net::HttpResponse{});
    const auto body = net::jsonObject(answer.body);
    if (!answer.succeeded() || !body || !(*body)[kAccessTokenKey].isString()) {
        // A token endpoint that did not answer, or was in trouble to the end, says nothing of the sign-in.
        if (!answer.answered() || mayPassLater(answer)) {
            return fnd::failure(
                webStorageFailure(kGDriveServiceName, answer, answer.answered() ? webStatusLine(answer) : std::string()));
        }
        std::string reason = answer.statusMessage;
        if (body && (*body)["error"].isString()) reason = (*body)["error"].asString();
        // Only the service's answer that it no longer takes the refresh token signs the person out: no answer, or
        // a server in trouble, says nothing of the tokens, which stay for the next try.
        const bool refused = answer.status == kUnauthorized || (answer.status == kBadRequest && reason == "invalid_grant");
        if (!signedInNow && refused) signOutRefused(fields[1].second);
        const std::string logText = fnd::format(kTokenRefusedFormat, answer.status, reason);
        // A sign-in's code the service refused, or a refresh token it no longer takes, is a refused sign-in; any
        // other refusal of a refresh is told by its own cause.
        if (signedInNow || refused) return fnd::failure(signInRefused(logText));
        return fnd::failure(webStorageFailure(kGDriveServiceName, answer, logText));
    }
    {
        std::lock_guard guard(lock_);
        if (!signedInNow) before = refreshToken_;
        accessToken_ = (*body)[kAccessTokenKey].asString();
        // A refresh answer may leave the refresh token out: the one held stays valid.
        if ((*body)[kRefreshTokenKey].isString()) refreshToken_ = (*body)[kRefreshTokenKey].asString();
        const fnd::Value& expiresIn = (*body)[kExpiresInKey];
        expirationDate_ = expiresIn.isNumber() ? std::optional<double>(now() + expiresIn.asReal()) : std::nullopt;
    }
    store(before);
    return {};
}

GDriveOutcome<std::pair<net::Credential, std::string>> GDriveAuthorization::credential() {
    std::optional<std::string> token;
    {
        std::lock_guard guard(lock_);
        if (!refreshToken_) return fnd::failure(signInRefused(kNotSignedIn));
        const bool fresh = accessToken_ && (!expirationDate_ || *expirationDate_ - kExpiryMargin > now());
        if (fresh) token = accessToken_;
    }
    if (!token) {
        if (auto refreshed = refreshIfStill(""); !refreshed.ok()) return fnd::failure(refreshed.error());
        std::lock_guard guard(lock_);
        token = accessToken_;
    }
    return std::pair{serviceCredential("Bearer " + token.value_or(""), apiHost()), token.value_or("")};
}

GDriveOutcome<void> GDriveAuthorization::refreshIfStill(const std::string& usedAccessToken) {
    std::lock_guard refreshing(refreshLock_);
    std::string refresh;
    {
        std::lock_guard guard(lock_);
        if (!refreshToken_) return fnd::failure(signInRefused(kNotSignedIn));
        // Another request refreshed meanwhile: its token is the answer.
        const bool fresh = accessToken_ && (!expirationDate_ || *expirationDate_ - kExpiryMargin > now());
        if (fresh && *accessToken_ != usedAccessToken) return {};
        refresh = *refreshToken_;
    }
    return exchange({{"grant_type", "refresh_token"}, {"refresh_token", refresh}});
}

void GDriveAuthorization::signIn(std::function<void(SignInEnd)> done) {
    SignInPresenter presenter;
    {
        std::lock_guard guard(shared().lock);
        presenter = shared().presenter;
    }
    if (!presenter) {
        FND_LOG(kNoPresenter);
        fnd::globalQueue().async([done] { done({std::string(kNoPresenter), false}); });
        return;
    }
    const std::string state = newSignInState();
    const std::string url =
        fnd::format(kAuthorizeFormat, signInHost(), kAuthorizePath, net::percentEncoded(configurationValue(kGDriveClientIdKey)),
                    net::percentEncoded(kGDriveRedirectUri), net::percentEncoded(kGDriveScope), state);
    std::weak_ptr<GDriveAuthorization> weak = weak_from_this();
    presenter(url, [weak, state, done](std::optional<std::string> returnUrl) {
        // The exchange talks to the service: never on the thread of the screen that answered.
        fnd::globalQueue().async([weak, state, done, returnUrl] {
            auto self = weak.lock();
            if (!self) return done({std::string(kSignInCanceled), true});
            if (!returnUrl) return done({std::string(kSignInCanceled), true});
            if (returnUrl->rfind(kGDriveRedirectUri, 0) != 0 || queryField(*returnUrl, "state") != state) {
                return done({std::string(kWrongState), false});
            }
            if (auto error = queryField(*returnUrl, "error")) {
                // The user declined the access asked for: that is giving up, not a fault.
                const bool declined = *error == "access_denied";
                return done({fnd::format(kSignInErrorFormat, *error), declined});
            }
            const auto code = queryField(*returnUrl, "code");
            if (!code || code->empty()) return done({std::string(kWrongState), false});
            auto exchanged = self->exchange({{"grant_type", "authorization_code"},
                                       {"code", *code},
                                       {"redirect_uri", kGDriveRedirectUri}});
            done({exchanged.ok() ? std::nullopt : std::optional<std::string>(exchanged.error().logText), false});
        });
    });
}

void GDriveAuthorization::signOutRefused(const std::string& refusedRefreshToken) {
    {
        std::lock_guard guard(lock_);
        // A sign-in meanwhile brought tokens of its own: they stay.
        if (refreshToken_ != refusedRefreshToken) return;
    }
    // The stored item goes only when it is this refused one: an account signed in since keeps its own.
    const KeychainItem stored(kGDriveKeychainItem);
    if (stored.read()[kRefreshTokenKey] == fnd::Value(refusedRefreshToken)) stored.remove();
    forget();
    std::function<void()> told;
    {
        std::lock_guard guard(lock_);
        told = whenSignedOut_;
    }
    if (told) told();
}

void GDriveAuthorization::setWhenSignedOut(std::function<void()> told) {
    std::lock_guard guard(lock_);
    whenSignedOut_ = std::move(told);
}

void GDriveAuthorization::forget() {
    std::lock_guard guard(lock_);
    accessToken_.reset();
    refreshToken_.reset();
    expirationDate_.reset();
    userEmail_.clear();
}

} // namespace tessaly
