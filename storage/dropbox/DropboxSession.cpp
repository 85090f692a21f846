/*
 * Keeps one Dropbox session for the process and carries its user through the web sign-in. link()
 * notes a state value and hands the sign-in URL to the presenter; handleOpenURL() takes the
 * return, compares the state, stores the user in the keychain and then in memory. A new session
 * starts from the user the keychain holds. Two locks are in play: the one in Shared guards the
 * session pointer and the presenter, lock_ guards one session's user and pending state.
 */
#include "storage/dropbox/DropboxSession.h"

#include "core/PreferenceKeys.h"
#include "fnd/Log.h"
#include "storage/web/ServiceConfiguration.h"
#include "storage/SignInState.h"
#include "fnd/settings/Keychain.h"
#include "fnd/settings/Settings.h"
#include "fnd/text/Format.h"
#include "net/UrlEncoding.h"


namespace tessaly {

namespace {

constexpr char kUserIdKey[] = "uid";
constexpr char kTokenKey[] = "oauth_token";
constexpr char kTokenSecretKey[] = "oauth_token_secret";
constexpr char kStateKey[] = "state";
constexpr char kReturnSchemeFormat[] = "db-%@://";
constexpr char kServiceApiHost[] = "https://api.dropbox.com";
constexpr char kServiceContentHost[] = "https://api-content.dropbox.com";
constexpr char kServiceSignInHost[] = "https://www.dropbox.com";
constexpr char kSignInPathFormat[] = "%@/1/connect?k=%@&state=%@";
constexpr char kAuthorizationFormat[] =
    "OAuth oauth_version=\"1.0\", oauth_signature_method=\"PLAINTEXT\", oauth_consumer_key=\"%@\", "
    "oauth_signature=\"%@&%@\", oauth_token=\"%@\"";
constexpr char kNoPresenter[] = "No sign-in screen to show the Dropbox sign-in on!";
constexpr char kUnexpectedReturn[] = "Ignoring a Dropbox sign-in return that answers no sign-in of ours";
constexpr char kKeychainFailureFormat[] = "Keychain: %@";

// State of the whole process; `lock` guards both the session pointer and the presenter.
struct Shared {
    std::mutex lock;
    std::shared_ptr<DropboxSession> session;
    DropboxSession::SignInPresenter presenter;
};

// A function-local static is built at first use, under the language's own guard, so callers need
// no particular start-up order.
Shared& shared() {
    static Shared state;
    return state;
}

std::string setting(const char* key) { return fnd::Settings::shared().stringForKey(key).value_or(""); }


// A missing item, one that is no dictionary, one with an empty token or secret, and a keychain
// that throws all read as "no user". The exception has to end here, since the constructor calls
// this in its initializer list. An empty user id is accepted.
std::optional<DropboxLinkedUser> readStoredUser() {
    try {
        auto stored = fnd::Keychain::shared().read(kDropboxLinkedUserItem);
        if (!stored || !stored->isDictionary()) return std::nullopt;
        DropboxLinkedUser user{(*stored)[kUserIdKey].asString(), (*stored)[kTokenKey].asString(),
                               (*stored)[kTokenSecretKey].asString()};
        if (user.accessToken.empty() || user.accessTokenSecret.empty()) return std::nullopt;
        return user;
    } catch (const std::exception& error) {
        FND_LOG(fnd::format(kKeychainFailureFormat, error.what()));
        return std::nullopt;
    }
}

} // namespace

std::shared_ptr<DropboxSession> DropboxSession::sharedSession() {
    std::lock_guard guard(shared().lock);
    return shared().session;
}

// The test and the making share one lock, so of several callers at once just one gets true and all
// get the same session. The constructor runs with that lock held and must not call back into
// sharedSession(): the mutex is not recursive.
std::pair<std::shared_ptr<DropboxSession>, bool> DropboxSession::createSharedSession() {
    std::lock_guard guard(shared().lock);
    if (shared().session) return {shared().session, false};
    shared().session = std::make_shared<DropboxSession>(setting(kDropboxAppKey), setting(kDropboxAppSecret));
    return {shared().session, true};
}

void DropboxSession::setSignInPresenter(SignInPresenter presenter) {
    std::lock_guard guard(shared().lock);
    shared().presenter = std::move(presenter);
}

void DropboxSession::registerAddressDefaults() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerConfigurationDefaults({{kDropboxApiHostKey, kServiceApiHost},
                                       {kDropboxContentHostKey, kServiceContentHost},
                                       {kDropboxSignInHostKey, kServiceSignInHost}});
    });
}

// Registers first, so that a reader finds the default even when nobody called
// registerAddressDefaults() before.
std::string DropboxSession::address(const char* key) {
    registerAddressDefaults();
    return configurationValue(key);
}

DropboxSession::DropboxSession(std::string appKey, std::string appSecret)
    : appKey_(std::move(appKey)), appSecret_(std::move(appSecret)), user_(readStoredUser()) {}

bool DropboxSession::isLinked() const {
    std::lock_guard guard(lock_);
    return user_.has_value();
}

std::optional<DropboxLinkedUser> DropboxSession::linkedUser() const {
    std::lock_guard guard(lock_);
    return user_;
}

void DropboxSession::unlinkAll() {
    {
        std::lock_guard guard(lock_);
        // The pending state goes with the user; otherwise the return of a sign-in begun earlier
        // would link the account again. Memory is cleared before the keychain is touched, so
        // isLinked() is false even when the removal throws.
        user_.reset();
        pendingState_.reset();
    }
    try {
        fnd::Keychain::shared().remove(kDropboxLinkedUserItem);
    } catch (const std::exception& error) {
        FND_LOG(fnd::format(kKeychainFailureFormat, error.what()));
    }
}

void DropboxSession::link() {
    // The presenter is copied out and called with neither lock held: it may answer with the URL
    // return at once, and handleOpenURL() then takes lock_ on this same thread.
    SignInPresenter presenter;
    {
        std::lock_guard guard(shared().lock);
        presenter = shared().presenter;
    }
    std::string state = newSignInState();
    {
        std::lock_guard guard(lock_);
        // Has to be set before the presenter runs, or an immediate return would find nothing
        // pending. A second link() replaces the value, so a return of the first sign-in is refused
        // from then on.
        pendingState_ = state;
    }
    if (!presenter) {
        FND_LOG(kNoPresenter);
        return;
    }
    presenter(fnd::format(kSignInPathFormat, address(kDropboxSignInHostKey), net::percentEncoded(appKey_), state));
}

std::string DropboxSession::returnUrlPrefix() const { return fnd::format(kReturnSchemeFormat, appKey_); }

bool DropboxSession::handleOpenURL(const std::string& url) {
    const std::string scheme = returnUrlPrefix();
    // rfind() from position 0 can match only at the very start, which makes it a prefix test.
    if (url.rfind(scheme, 0) != 0) return false;
    const size_t query = url.find('?');
    // The view points into `url`, which outlives it here. Without a '?' the fields stay empty, no
    // token is found and the return is refused below.
    const std::string_view fields = query == std::string::npos ? std::string_view() : std::string_view(url).substr(query + 1);
    const auto token = net::formField(fields, kTokenKey);
    const auto secret = net::formField(fields, kTokenSecretKey);
    const auto state = net::formField(fields, kStateKey);
    std::lock_guard guard(lock_);
    // pendingState_ is tested on its own because two empty optionals compare equal: a return
    // without a state would otherwise match when no sign-in is pending. A refusal leaves the
    // pending state in place, so the awaited return can still arrive.
    if (!pendingState_ || state != pendingState_ || !token || !secret || token->empty() || secret->empty()) {
        FND_LOG(kUnexpectedReturn);
        return false;
    }
    // One state answers one return: the same URL delivered twice is refused the second time.
    pendingState_.reset();
    DropboxLinkedUser user{net::formField(fields, kUserIdKey).value_or(""), *token, *secret};
    try {
        fnd::Keychain::shared().write(kDropboxLinkedUserItem,
                                      fnd::Value::dictionary({{kUserIdKey, fnd::Value(user.userId)},
                                                              {kTokenKey, fnd::Value(user.accessToken)},
                                                              {kTokenSecretKey, fnd::Value(user.accessTokenSecret)}}));
    } catch (const std::exception& error) {
        // A failed write is logged only; the user is still linked in memory for as long as this
        // session lives.
        FND_LOG(fnd::format(kKeychainFailureFormat, error.what()));
    }
    user_ = std::move(user);
    return true;
}

// The arguments follow the places in the format: the application secret and the token secret,
// joined by '&', form the signature, and the token comes last.
std::string DropboxSession::authorizationHeader(const DropboxLinkedUser& user) const {
    return fnd::format(kAuthorizationFormat, appKey_, appSecret_, user.accessTokenSecret, user.accessToken);
}

} // namespace tessaly
