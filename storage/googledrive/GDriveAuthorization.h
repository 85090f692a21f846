#pragma once
// GDriveAuthorization: the OAuth 2 authorisation of the Google Drive client with the drive.file scope: the client
// identifier and secret and the service's hosts (settings whose registered defaults are the build's values), the
// tokens and the account's address kept in the keychain item "Tessaly_v7_GDRIVE", the web sign-in shown by the
// installed presenter (the program's web view), which answers with the URL the service returned to, the exchange
// of its code and the refresh of an expired access token. Token requests are form POSTs sent by the web layer's
// runner, so a token endpoint that does not answer is asked again by the repeat rule and a refusal is sent once;
// tokens never reach a log or a URL, and the bearer credential names the API host alone. Safe from any thread.
#include "contracts/StorageFailure.h"
#include "fnd/Result.h"
#include "net/HttpRequest.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tessaly {

inline constexpr char kGDriveKeychainItem[] = "Tessaly_v7_GDRIVE";
inline constexpr char kGDriveClientIdKey[] = "GDriveClientId";
inline constexpr char kGDriveClientSecretKey[] = "GDriveClientSecret";
inline constexpr char kGDriveApiHostKey[] = "GDriveApiHost";
inline constexpr char kGDriveSignInHostKey[] = "GDriveSignInHost";
// The build's values: placeholders of the service's shape (13 digits, "-", 32 letters and digits and the suffix of
// installed-application identifiers; a secret of 24 letters and digits). A build for real use passes its own through
// the settings.
inline constexpr char kGDriveBuildClientId[] =
    "1000000000000-tessalygdrive0000000000000000000000.apps.googleusercontent.com";
inline constexpr char kGDriveBuildClientSecret[] = "TessalyGDriveSecret00000";
inline constexpr char kGDriveScope[] = "https://www.googleapis.com/auth/drive.file";
inline constexpr char kGDriveRedirectUri[] = "https://localhost/tessaly-gdrive-return";

// What one piece of the Google Drive client's work came to: its value, or the failure it met (a StorageFailure with
// its cause), which its caller answers with or decides from. A token exchange's failure says whether the service
// refused the sign-in (SignInRefused) or did not answer (NotAnswering, which says nothing of the tokens).
template <class T>
using GDriveOutcome = fnd::Result<T, StorageFailure>;

class GDriveAuthorization : public std::enable_shared_from_this<GDriveAuthorization> {
public:
    // Shows the sign-in page (a URL) and answers with the URL the service returned to (with "code" or "error", and
    // "state"), or none when the user gave up. The product shows the page in the display's web view.
    using SignInPresenter =
        std::function<void(const std::string& url, std::function<void(std::optional<std::string> returnUrl)>)>;
    // How a sign-in ended: none on success, else the error text; `canceled` when the user gave up.
    struct SignInEnd {
        std::optional<std::string> error;
        bool canceled = false;
    };

    static void setSignInPresenter(SignInPresenter presenter);
    // The settings of the build, registered once.
    static void registerDefaults();
    static std::string apiHost();
    static std::string signInHost();
    // Removes the stored authorisation from the keychain; a client that exists keeps its tokens.
    static void removeStored();

    // Reads the stored authorisation.
    GDriveAuthorization();

    // A refresh token is held, so requests can be authorised.
    bool canAuthorize() const;
    std::string userEmail() const;
    void setUserEmail(const std::string& email);
    // When the access token stops being valid (seconds since 2001); none without one.
    std::optional<double> expirationDate() const;

    // The bearer credential for the API host, refreshed first when the access token is missing or expired; the
    // access token it carries comes back too, for refreshIfStill().
    GDriveOutcome<std::pair<net::Credential, std::string>> credential();
    // Refreshes unless `usedAccessToken` (the one a refused request carried) has been replaced meanwhile.
    GDriveOutcome<void> refreshIfStill(const std::string& usedAccessToken);
    // Shows the sign-in and exchanges its code; `done` runs once, on a background thread.
    void signIn(std::function<void(SignInEnd)> done);
    // Drops the tokens held in memory (the keychain keeps what it has).
    void forget();
    // Runs `told` (on the thread of the refused request) when the service has refused the refresh token and the
    // person is signed out.
    void setWhenSignedOut(std::function<void()> told);

private:
    // `fields` starts with the grant type and its token or code.
    GDriveOutcome<void> exchange(std::vector<std::pair<std::string, std::string>> fields);
    // The service no longer takes the sign-in (or there is none): the person signs in again.
    static StorageFailure signInRefused(const std::string& logText);
    // The service refused `refusedRefreshToken`: the person is signed out, unless another sign-in came meanwhile.
    void signOutRefused(const std::string& refusedRefreshToken);
    // Writes the keychain item; with `ownRefreshToken`, only over the item that holds that refresh token.
    void store(const std::optional<std::string>& ownRefreshToken) const;

    mutable std::mutex lock_;
    std::mutex refreshLock_;
    std::optional<std::string> accessToken_;
    std::optional<std::string> refreshToken_;
    std::optional<double> expirationDate_;
    std::string userEmail_;
    std::function<void()> whenSignedOut_;
};

} // namespace tessaly
