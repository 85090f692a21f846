#pragma once
// DropboxSession: the process-wide Dropbox session of the application key and secret (settings "DropboxAppKey" and
// "DropboxAppSecret", whose registered defaults are the build's values) with the access root "dropbox". It knows
// the linked user, whose access token and secret are kept in the keychain, links one through the service's web
// sign-in (shown by the installed presenter; its URL return comes back through handleOpenURL) and unlinks.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tessaly {

inline constexpr char kDropboxAccessRoot[] = "dropbox";
// The service's addresses (origins), settings whose registered defaults are the service's own: the API, the content
// server (downloads and uploads) and the web sign-in.
inline constexpr char kDropboxApiHostKey[] = "DropboxApiHost";
inline constexpr char kDropboxContentHostKey[] = "DropboxContentHost";
inline constexpr char kDropboxSignInHostKey[] = "DropboxSignInHost";
// The keychain item of the linked user: a dictionary of "uid", "oauth_token" and "oauth_token_secret".
inline constexpr char kDropboxLinkedUserItem[] = "dropbox_linked_user";

struct DropboxLinkedUser {
    std::string userId;
    std::string accessToken;
    std::string accessTokenSecret;
};

class DropboxSession {
public:
    // The shared session; none until createSharedSession() has run.
    static std::shared_ptr<DropboxSession> sharedSession();
    // Makes the shared session when there is none; answers it and whether it was made now.
    static std::pair<std::shared_ptr<DropboxSession>, bool> createSharedSession();

    // Shows the service's sign-in page (a URL); the product shows it in the display's web view, tests answer with
    // the URL return at once.
    using SignInPresenter = std::function<void(const std::string& signInUrl)>;
    static void setSignInPresenter(SignInPresenter presenter);

    // Registers the service's addresses as the defaults of their settings (once; the readers below do it too).
    static void registerAddressDefaults();
    // The address a setting above holds.
    static std::string address(const char* key);

    DropboxSession(std::string appKey, std::string appSecret);

    const std::string& appKey() const { return appKey_; }
    const std::string& appSecret() const { return appSecret_; }
    bool isLinked() const;
    std::optional<DropboxLinkedUser> linkedUser() const;
    void unlinkAll();

    // Starts the web sign-in.
    void link();
    // The start of this session's sign-in returns ("db-<key>://").
    std::string returnUrlPrefix() const;
    // A sign-in return "db-<key>://1/connect?oauth_token=…&oauth_token_secret=…&uid=…&state=…"; links the user when
    // it answers the sign-in this session started. True when it did (a user is linked now); a return nobody asked
    // for, or one without the token, is refused.
    bool handleOpenURL(const std::string& url);

    // The "Authorization" header value of the linked user (OAuth 1.0, PLAINTEXT signature).
    std::string authorizationHeader(const DropboxLinkedUser& user) const;

private:
    std::string appKey_;
    std::string appSecret_;
    mutable std::mutex lock_;
    std::optional<DropboxLinkedUser> user_;
    std::optional<std::string> pendingState_;
};

} // namespace tessaly
