/*
 * Keeps one process-wide pair of Box tokens and trades it with the service's token endpoint.
 * signIn() turns the code from the sign-in page into tokens, refreshIfStill() turns the refresh
 * token into a new pair, and both go through exchange(), which stores a pair only when the answer
 * holds both tokens. lock_ guards the tokens and the client's identity for short reads and writes,
 * while refreshLock_ lets one refresh run at a time. registerClient() has to run before the first
 * exchange, since the identifier and secret go into its form.
 */
#include "storage/box/BoxOAuth2Session.h"

#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "storage/web/ServiceConfiguration.h"
#include "storage/SignInState.h"
#include "fnd/settings/Settings.h"
#include "fnd/text/Format.h"
#include "fnd/threads/NotificationCenter.h"
#include "net/JsonAnswer.h"
#include "net/UrlEncoding.h"
#include "storage/web/WebFailure.h"
#include "storage/web/WebTexts.h"

namespace tessaly {

namespace {

constexpr char kServiceApiHost[] = "https://api.box.com";
constexpr char kServiceUploadHost[] = "https://upload.box.com";
constexpr char kServiceSignInHost[] = "https://account.box.com";
constexpr char kApiPath[] = "/2.0";
constexpr char kUploadPath[] = "/api/2.0";
constexpr char kOAuthPath[] = "/oauth2";
constexpr char kAuthorizePath[] = "/api/oauth2/authorize";
// signIn() fills this in the order page address, client identifier, state, return address; a
// change of order here needs the same change there.
constexpr char kAuthorizeFormat[] = "%@?response_type=code&client_id=%@&state=%@&redirect_uri=%@";
constexpr char kTokenRefusedFormat[] = "Box refused the tokens (%d %@)";
constexpr char kNoSignIn[] = "No sign-in screen to show the Box sign-in on!";
constexpr char kSignInCanceled[] = "The Box sign-in was cancelled";
constexpr char kWrongState[] = "The Box sign-in answered no sign-in of ours";
// The token endpoint's answers to a grant it does not take ("invalid_grant", "invalid_client").
constexpr long kBadRequest = 400;
constexpr long kUnauthorized = 401;
constexpr long kForbidden = 403;

// The presenter is kept apart from the session because setSignInPresenter() is static; `lock`
// guards it, as it may be installed on one thread while another signs in.
struct Shared {
    std::mutex lock;
    BoxOAuth2Session::SignInPresenter presenter;
};

Shared& shared() {
    static Shared state;
    return state;
}

void post(const char* name) { fnd::NotificationCenter::shared().post(name); }

// The service no longer takes the tokens (or there are none): only a new sign-in helps.
StorageFailure tokensRefused(const std::string& logText) {
    return StorageFailure::of(StorageFailureCause::SignInRefused,
                              fnd::localizedFormat("STORAGE_LOGIN_REFUSED", kBoxServiceName), logText);
}

} // namespace

net::HttpResponse performBoxRequest(net::HttpRequest request, const WebExchange& exchange, const RepeatPolicy& policy) {
    WebOutcome outcome = performWebRequest(std::move(request), exchange, policy);
    // With no answer at all an empty response stands in, so callers read one type and tell the
    // cases apart by answered() and `failure`.
    net::HttpResponse answer = std::move(outcome.answer).value_or(net::HttpResponse{});
    if (outcome.canceled) {
        answer.failure = net::HttpFailure::Canceled;
        answer.error = kOperationCanceledText;
    }
    return answer;
}

BoxOAuth2Session& BoxOAuth2Session::shared() {
    static BoxOAuth2Session session;
    return session;
}

void BoxOAuth2Session::setSignInPresenter(SignInPresenter presenter) {
    // The qualified name is needed: inside the class a plain shared() would mean
    // BoxOAuth2Session::shared(). A sign-in already begun keeps the presenter it copied.
    std::lock_guard guard(tessaly::shared().lock);
    tessaly::shared().presenter = std::move(presenter);
}

void BoxOAuth2Session::registerAddressDefaults() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerConfigurationDefaults({{kBoxApiHostKey, kServiceApiHost},
                                       {kBoxUploadHostKey, kServiceUploadHost},
                                       {kBoxSignInHostKey, kServiceSignInHost}});
    });
}

BoxOAuth2Session::Endpoints BoxOAuth2Session::endpoints() {
    registerAddressDefaults();
    const std::string api = configurationValue(kBoxApiHostKey);
    return {api + kApiPath, configurationValue(kBoxUploadHostKey) + kUploadPath, api + kOAuthPath,
            configurationValue(kBoxSignInHostKey) + kAuthorizePath};
}

// Copies the values as they are now; a later change of the settings is not seen until this runs
// again. A missing setting becomes an empty text.
void BoxOAuth2Session::registerClient() {
    auto& settings = fnd::Settings::shared();
    std::lock_guard guard(lock_);
    clientId_ = settings.stringForKey(kBoxClientIdKey).value_or("");
    clientSecret_ = settings.stringForKey(kBoxClientSecretKey).value_or("");
}

std::optional<std::string> BoxOAuth2Session::refreshToken() const {
    std::lock_guard guard(lock_);
    return refreshToken_;
}

void BoxOAuth2Session::setRefreshToken(std::optional<std::string> token) {
    std::lock_guard guard(lock_);
    refreshToken_ = std::move(token);
}

// Judges only by what is held here: a token that has expired at the service still counts as usable
// until a request is refused.
bool BoxOAuth2Session::isAuthorized() const {
    std::lock_guard guard(lock_);
    return accessToken_ && *accessToken_ != kBoxInvalidAccessToken;
}

// Empty only until the first exchange or forgetTokens(); after forgetTokens() this gives the
// placeholder, which callers must not take for a real token.
std::string BoxOAuth2Session::accessToken() const {
    std::lock_guard guard(lock_);
    return accessToken_.value_or("");
}

// Takes the form by value, as the client's fields are added to it. lock_ is held just for those
// two reads and must be free on entry, since it is not recursive.
net::HttpRequest BoxOAuth2Session::tokenRequest(const char* path, Form form) const {
    {
        std::lock_guard guard(lock_);
        form.emplace_back("client_id", clientId_);
        form.emplace_back("client_secret", clientSecret_);
    }
    net::HttpRequest request;
    request.method = "POST";
    request.url = endpoints().oauth + path;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = net::formEncoded(form);
    return request;
}

BoxOAuth2Session::TokenOutcome BoxOAuth2Session::exchange(const Form& fields) {
    // Only the service's answer that it does not take these tokens means they are gone: no sign-in made with them
    // can pass. No answer, or a server in trouble, says nothing of them.
    bool refused = false;
    WebExchange exchange;
    exchange.runCancel = RunCancel::WaitsOnly;
    exchange.judge = [&refused](const net::HttpResponse& answer) {
        refused = answer.answered() &&
                  (answer.status == kBadRequest || answer.status == kUnauthorized || answer.status == kForbidden);
        if (refused) return Verdict::stop();
        return mayPassLater(answer) ? Verdict::repeat() : Verdict::finish();
    };
    const net::HttpResponse answer = performBoxRequest(tokenRequest("/token", fields), exchange);
    const auto body = net::jsonObject(answer.body);
    // Both tokens must be there. A 200 without "refresh_token" is a failure too and leaves the
    // held pair untouched, and as `refused` is false then, it is not reported as SignInRefused.
    if (!answer.succeeded() || !body || !(*body)["access_token"].isString() || !(*body)["refresh_token"].isString()) {
        if (answer.failure == net::HttpFailure::Canceled) return fnd::failure(canceledStorageFailure());
        if (!answer.answered()) return fnd::failure(webStorageFailure(kBoxServiceName, answer, answer.error));
        const std::string logText = fnd::format(kTokenRefusedFormat, answer.status, answer.statusMessage);
        if (refused) return fnd::failure(tokensRefused(logText));
        return fnd::failure(webStorageFailure(kBoxServiceName, answer, logText));
    }
    // The pair is replaced under one guard, and the guard is gone before the callers post, so an
    // observer can read the new tokens.
    std::lock_guard guard(lock_);
    accessToken_ = (*body)["access_token"].asString();
    refreshToken_ = (*body)["refresh_token"].asString();
    return {};
}

// Of several requests refused with the same token only the first refreshes. Say two carried A: the
// first gets B, the second waits on refreshLock_, finds B instead of A and returns success without
// a request.
BoxOAuth2Session::TokenOutcome BoxOAuth2Session::refreshIfStill(const std::string& usedAccessToken) {
    std::lock_guard refreshing(refreshLock_);
    std::string refresh;
    {
        std::lock_guard guard(lock_);
        // Another request refreshed meanwhile: the new token is the answer.
        if (accessToken_ && *accessToken_ != usedAccessToken && *accessToken_ != kBoxInvalidAccessToken) return {};
        refresh = refreshToken_.value_or("");
    }
    // The placeholder is never sent to the service; a session without a refresh token fails here
    // at once, with the cause a real refusal has.
    if (refresh.empty() || refresh == kBoxInvalidRefreshToken) {
        post(kBoxSessionDidReceiveRefreshError);
        return fnd::failure(tokensRefused(fnd::format(kTokenRefusedFormat, 401, "no refresh token")));
    }
    // lock_ must be free here, as exchange() takes it itself; refreshLock_ stays held until the
    // notification is posted.
    auto exchanged = exchange({{"grant_type", "refresh_token"}, {"refresh_token", refresh}});
    if (exchanged.ok()) {
        post(kBoxSessionDidRefreshTokens);
    } else if (exchanged.error().cause == StorageFailureCause::SignInRefused) {
        post(kBoxSessionDidReceiveRefreshError);
    }
    return exchanged;
}

// Runs in two halves: this one shows the page, and the callback, on whatever thread the presenter
// answers, checks the return address and waits there for the exchange. `done` is called on each
// path; a cancelled sign-in posts no notification.
void BoxOAuth2Session::signIn(std::function<void(std::optional<std::string> error)> done) {
    SignInPresenter presenter;
    {
        std::lock_guard guard(tessaly::shared().lock);
        presenter = tessaly::shared().presenter;
    }
    if (!presenter) {
        FND_LOG(kNoSignIn);
        done(std::string(kNoSignIn));
        return;
    }
    const std::string state = newSignInState();
    std::string clientId;
    {
        std::lock_guard guard(lock_);
        clientId = clientId_;
    }
    const std::string url = fnd::format(kAuthorizeFormat, endpoints().authorize, net::percentEncoded(clientId), state,
                                        net::percentEncoded(kBoxRedirectUri));
    presenter(url, [this, state, done](std::optional<std::string> returnUrl) {
        if (!returnUrl) return done(std::string(kSignInCanceled));
        const size_t query = returnUrl->find('?');
        const std::string_view fields =
            query == std::string::npos ? std::string_view() : std::string_view(*returnUrl).substr(query + 1);
        const auto code = net::formField(fields, "code");
        // The state ties the answer to this very sign-in: a code that came with another state, or
        // none, is not exchanged.
        if (net::formField(fields, "state") != state || !code || code->empty()) {
            post(kBoxSessionDidReceiveAuthenticationError);
            return done(std::string(kWrongState));
        }
        // OAuth wants the same redirect address here as in the authorisation request, so both use
        // kBoxRedirectUri.
        auto exchanged = exchange({{"grant_type", "authorization_code"}, {"code", *code}, {"redirect_uri", kBoxRedirectUri}});
        post(exchanged.ok() ? kBoxSessionDidBecomeAuthenticated : kBoxSessionDidReceiveAuthenticationError);
        done(exchanged.ok() ? std::nullopt : std::optional<std::string>(exchanged.error().logText));
    });
}

// Placeholders, not empty values: isAuthorized() turns false and refreshIfStill() fails without a
// request.
void BoxOAuth2Session::forgetTokens() {
    std::lock_guard guard(lock_);
    accessToken_ = kBoxInvalidAccessToken;
    refreshToken_ = kBoxInvalidRefreshToken;
}

void BoxOAuth2Session::revokeCredentials() {
    std::optional<std::string> token;
    {
        std::lock_guard guard(lock_);
        // The token is copied before forgetTokens() overwrites it. A real refresh token is
        // preferred; the access token serves only when there is none.
        token = refreshToken_ && *refreshToken_ != kBoxInvalidRefreshToken ? refreshToken_ : accessToken_;
    }
    forgetTokens();
    if (!token || *token == kBoxInvalidAccessToken) return;
    // The sign-out does not wait for a service in trouble: the tokens are forgotten here whatever it answers.
    WebExchange exchange;
    exchange.runCancel = RunCancel::WaitsOnly;
    (void)performBoxRequest(tokenRequest("/revoke", {{"token", *token}}), exchange, {.maximumRepeats = 0});
}

} // namespace tessaly
