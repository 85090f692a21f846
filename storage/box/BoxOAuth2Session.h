#pragma once
// BoxOAuth2Session: the process-wide OAuth 2 session of the Box content client: the client identifier and secret
// (settings "BoxClientId" and "BoxClientSecret", whose registered defaults are the build's values), the access and
// refresh tokens, the exchanges with the token endpoint (an authorisation code, a refresh that rotates the refresh
// token, a revocation) and the web sign-in, shown by the installed presenter, which answers with the code. It posts
// the four session notifications on the thread of the exchange. Tokens never reach a log.
#include "contracts/StorageFailure.h"
#include "core/StorageType.h"
#include "fnd/Result.h"
#include "storage/web/WebRequest.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace tessaly {

// The service's name in the texts a person reads.
inline constexpr const auto& kBoxServiceName = kBoxShownName;
inline constexpr char kBoxClientIdKey[] = "BoxClientId";
// Where the web sign-in returns with the authorisation code; the sign-in screen stops there and hands it back.
inline constexpr char kBoxRedirectUri[] = "https://localhost/tessaly-box-return";
inline constexpr char kBoxClientSecretKey[] = "BoxClientSecret";
// The service's addresses (origins), settings whose registered defaults are the service's own: the API with its
// token endpoint, the upload server and the web sign-in.
inline constexpr char kBoxApiHostKey[] = "BoxApiHost";
inline constexpr char kBoxUploadHostKey[] = "BoxUploadHost";
inline constexpr char kBoxSignInHostKey[] = "BoxSignInHost";
inline constexpr char kBoxInvalidRefreshToken[] = "INVALID_REFRESH_TOKEN";
inline constexpr char kBoxInvalidAccessToken[] = "INVALID_ACCESS_TOKEN";

inline constexpr char kBoxSessionDidBecomeAuthenticated[] = "BoxOAuth2SessionDidBecomeAuthenticated";
inline constexpr char kBoxSessionDidRefreshTokens[] = "BoxOAuth2SessionDidRefreshTokens";
inline constexpr char kBoxSessionDidReceiveAuthenticationError[] = "BoxOAuth2SessionDidReceiveAuthenticationError";
inline constexpr char kBoxSessionDidReceiveRefreshError[] = "BoxOAuth2SessionDidReceiveRefreshError";

// One exchange with Box through the web layer, repeated as `policy` says where the exchange's judge asks for it
// (the repeat rule by default); one that the cancellation ended answers as cancelled, with the layer's text.
net::HttpResponse performBoxRequest(net::HttpRequest request, const WebExchange& exchange,
                                    const RepeatPolicy& policy = {});

class BoxOAuth2Session {
public:
    struct Endpoints {
        std::string api;       // ".../2.0"
        std::string upload;    // ".../api/2.0"
        std::string oauth;     // ".../oauth2"
        std::string authorize; // the sign-in page
    };
    // A token exchange's own answer: its failure is SignInRefused when the service refused the tokens (only a new
    // sign-in helps); any other cause (no answer, a server in trouble) says nothing of them.
    using TokenOutcome = fnd::Result<void, StorageFailure>;
    // Shows the sign-in page and answers with the URL the service returned to (holding "code" and "state"), or none
    // when the user gave up.
    using SignInPresenter =
        std::function<void(const std::string& url, std::function<void(std::optional<std::string> returnUrl)>)>;

    static BoxOAuth2Session& shared();
    static void setSignInPresenter(SignInPresenter presenter);
    // Registers the service's addresses as the defaults of their settings (once; endpoints() does it too).
    static void registerAddressDefaults();
    // The endpoints under the addresses the settings hold.
    static Endpoints endpoints();

    // The identifier and secret from the settings.
    void registerClient();
    std::optional<std::string> refreshToken() const;
    void setRefreshToken(std::optional<std::string> token);
    // A usable access token is held.
    bool isAuthorized() const;
    // The access token; empty without one.
    std::string accessToken() const;

    // Refreshes the tokens unless `usedAccessToken` (the one a refused request carried) has been replaced already.
    // Posts the refresh notification, or the refresh error when the service refused the refresh token; a refresh
    // that got no answer, or a failure of the server, posts nothing: the tokens may still be good. The answer is
    // this refresh's own: whether the service refused is read from it, never from an earlier exchange.
    TokenOutcome refreshIfStill(const std::string& usedAccessToken);
    // Shows the sign-in; `done` gets none once the tokens came, or the error text.
    void signIn(std::function<void(std::optional<std::string> error)> done);
    // Asks the service to forget the tokens, then holds the placeholders.
    void revokeCredentials();
    // Holds the placeholders, with no request (a reset runs without the network).
    void forgetTokens();

private:
    using Form = std::vector<std::pair<std::string, std::string>>;
    TokenOutcome exchange(const Form& fields);
    // A form posted to the token endpoint's `path` with the client's identifier and secret.
    net::HttpRequest tokenRequest(const char* path, Form form) const;

    mutable std::mutex lock_;
    std::mutex refreshLock_;
    std::string clientId_;
    std::string clientSecret_;
    std::optional<std::string> accessToken_;
    std::optional<std::string> refreshToken_;
};

} // namespace tessaly
