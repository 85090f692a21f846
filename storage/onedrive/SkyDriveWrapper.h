#pragma once
// SkyDriveWrapper: the OneDrive client (the Live Connect REST API 5.0; the service's former name stands in the class
// and key names). It signs the user in with the authorisation-code flow of the service's desktop redirect page in a
// web view whose delegate it is, keeps the access token, the refresh token and the expiry in the keychain
// ("SKYDRIVE_ACCESS_TOKEN", "SKYDRIVE_REFRESH_TOKEN", "SKYDRIVE_TOKEN_EXPIRY_DATE"), refreshes the token every
// 1,200 s (one timer, replaced, never doubled) and on every return to the foreground, and finds, makes and (once)
// migrates the service folder "Tessaly" and this device's folder in it. Every REST call blocks its caller; one that
// may pass later (no answer, a time-out, a 5xx, 429, the service's throttling) is repeated up to 10 times, 5 s apart
// or after the service's throttling wait plus 60 s, through the shared clock, and a refusal (403, 404, 507...) is
// not; a cancellation ends it at once with "Operation canceled!". A token the service refuses is renewed once from
// the refresh token and the request sent again. Each request answers its own outcome: what it yields, or the
// StorageFailure of its last answer (the cause, the plain words, the raw answer for the log); the client keeps no
// error of a request for another to read, and shows no alert of its own. Token work runs off the main thread; its notifications
// are posted on the main queue. The bearer token goes to the API host alone; uploads stream from the file and
// downloads into a file beside the target.
#include "core/StorageType.h"
#include "contracts/StorageFailure.h"
#include "storage/AbstractStorageWrapper.h"
#include "storage/PendingWork.h"
#include "storage/Repeats.h"
#include "storage/TransferBar.h"
#include "storage/web/RemoteItemIndex.h"

#include "fnd/Result.h"
#include "fnd/values/Value.h"
#include "gui/WebView.h"
#include "net/HttpRequest.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fnd {
class Timer;
}
namespace gui {
class ActivityIndicatorView;
}

namespace tessaly {

inline constexpr char kSkyDriveAccessTokenItem[] = "SKYDRIVE_ACCESS_TOKEN";
inline constexpr char kSkyDriveRefreshTokenItem[] = "SKYDRIVE_REFRESH_TOKEN";
inline constexpr char kSkyDriveTokenExpiryItem[] = "SKYDRIVE_TOKEN_EXPIRY_DATE";
// Seconds a throttled request waits at the most, whatever the service asks (the default when unset or not positive).
inline constexpr char kSkyDriveLongestThrottleWaitKey[] = "SkyDriveLongestThrottleWait";
inline constexpr char kSkyDriveLoginSuccessNotification[] = "SKYDRIVE_LOGIN_SUCCESS";
inline constexpr char kSkyDriveLoginFailedNotification[] = "SKYDRIVE_LOGIN_FAILED";
inline constexpr char kSkyDriveClientIdKey[] = "SkyDriveClientId";
inline constexpr char kSkyDriveClientSecretKey[] = "SkyDriveClientSecret";
// The build's values: placeholders of the service's shape (16 upper-case hexadecimal digits; a secret of 32 letters
// and digits). A build for real use passes its own through the settings.
inline constexpr char kSkyDriveBuildClientId[] = "000000004C0FFEE0";
inline constexpr char kSkyDriveBuildClientSecret[] = "TessalySkyDriveClientSecret00000";
inline constexpr char kSkyDriveSignInHostKey[] = "SkyDriveSignInHost";
inline constexpr char kSkyDriveApiHostKey[] = "SkyDriveApiHost";
// Every file the backend stores gets this after its name on the service.
inline constexpr char kSkyDriveUploadSuffix[] = ".pdf";
// The service's name in the texts a person reads.
inline constexpr const auto& kSkyDriveServiceName = kSkyDriveShownName;

class SkyDriveWrapper : public AbstractStorageWrapper,
                        public gui::WebViewDelegate,
                        public std::enable_shared_from_this<SkyDriveWrapper> {
    struct Private {};

public:
    static constexpr int kMaximumRetries = kStorageMaximumRetries;
    static constexpr int kRetryDelaySeconds = kStorageRetryDelaySeconds;
    static constexpr int kThrottleExtraSeconds = 60;
    static constexpr int kDefaultLongestThrottleWait = 600;
    static constexpr double kKeepAliveInterval = 1200;

    // Observes the return to the foreground and "OPERATION_CANCELED", reads the tokens and, with an access token,
    // starts a refresh (off the main thread).
    static std::shared_ptr<SkyDriveWrapper> create();
    // Removes the three keychain items; no instance needed.
    static void unlink();
    static void registerDefaults();
    // The API base (the API host and "/v5.0/me/") and the item base (the same with "/me" replaced by "/").
    static std::string apiUrl();
    static std::string itemUrl();
    // The desktop redirect page of the sign-in host.
    static std::string redirectURI();

    explicit SkyDriveWrapper(Private);
    ~SkyDriveWrapper() override;

    bool isLoggedIn() const;
    std::string accountName() const;
    double freeSpace() const { return freeSpace_; }

    // Starts the sign-in page in the web view, whose delegate this client becomes.
    void connectUsingWebView(const std::shared_ptr<gui::WebView>& webView);
    // With an access token: refreshes it when it has expired, else posts "SKYDRIVE_LOGIN_SUCCESS". Off the main
    // thread: called there, the work is handed to a background queue.
    void refreshAccessToken();
    void disconnect() { removeAllTokens(); }
    void invalidateTimers();
    // Returns once the token work handed to a background queue (a refresh and the folders it reads) is done.
    void waitForTokenWork() const { tokenWork_.waitUntilIdle(); }

    template <class T>
    using Outcome = fnd::Result<T, StorageFailure>;
    // What a request does when the service refuses its access token: renews the token once and sends the request
    // again, or answers the refusal. A token exchange's own requests (the account, the folders it looks for) answer
    // it: the exchange holds the renewal, which they must not start again inside it.
    enum class OnRefusedToken { Renew, Answer };

    // Blocking REST operations, each with its own outcome (a failure also without an access token).
    void refreshFreeSpace() { (void)retrieveQuota(OnRefusedToken::Renew); }
    Outcome<std::vector<RemoteItem>> loadAvailableDeviceBackups();
    Outcome<std::vector<RemoteItem>> loadDefaultBackupDetails();
    Outcome<std::vector<RemoteItem>> loadFileListFrom(const std::optional<RemoteItem>& folder,
                                                      OnRefusedToken onRefused = OnRefusedToken::Renew);
    Outcome<RemoteItem> createFolder(const std::string& name, const std::optional<RemoteItem>& folder);
    Outcome<RemoteItem> createDeviceFolder(const std::string& name);
    // This device's folder, made (with the service folder) when it is not there yet: the first thing stored makes
    // it, never the sign-in or a refresh.
    Outcome<RemoteItem> ensureDeviceFolder();
    Outcome<void> rename(const RemoteItem& item, const std::string& name,
                         OnRefusedToken onRefused = OnRefusedToken::Renew);
    Outcome<void> deleteFileData(const RemoteItem& item);
    // The remote name is the local file's name followed by ".pdf"; into this device's folder without a folder.
    Outcome<RemoteItem> uploadFile(const std::string& localPath, const std::optional<RemoteItem>& folder);
    Outcome<void> downloadFileData(const RemoteItem& item, const std::string& localPath);

    std::optional<RemoteItem> mainDirectoryData() const;
    std::optional<RemoteItem> rootDirectoryData() const;
    // Forgets where this device's folder is (renamed away, deleted, or the program's records flushed): the next
    // operation that needs it looks for it again.
    void forgetDeviceFolder();

    void showProgressOnView(const std::shared_ptr<gui::View>& view) { transferBar_.showOnView(view); }
    void hideProgress() { transferBar_.hide(); }
    // "UP: 50% @ 512Kb/s" for a fraction and a rate in KiB/s; "..." for -1.
    static std::string progressText(bool downloading, double fraction, double kibPerSecond);

    // The web view's delegate.
    bool shouldStartLoadWithRequest(gui::WebView& view, const std::string& url, gui::WebNavigationType type) override;
    void webViewDidStartLoad(gui::WebView& view) override;
    void didFailLoadWithError(gui::WebView& view, const std::string& error) override;
    void webViewDidFinishLoad(gui::WebView& view) override;

    // Readers of the service's answers: the JSON of one with its null values removed (throws fnd::FormatError), a
    // file or folder (it needs an "id" and a "name"), and the wait a throttling message asks for ("... try again
    // after 30 seconds." gives 30; none without a number there).
    static fnd::Value parsed(const std::string& body);
    static std::optional<RemoteItem> itemOf(const fnd::Value& entry);
    static std::optional<int> throttleSeconds(const std::string& message);

private:
    struct Query {
        Query() = default;
        Query(std::string method, std::string url) : method(std::move(method)), url(std::move(url)) {}
        std::string method = "GET";
        std::string url;
        net::HeaderList headers;
        std::string body;
        std::optional<std::string> bodyPath;
        std::optional<std::string> downloadPath;
        bool authorized = true;
        OnRefusedToken onRefused = OnRefusedToken::Renew;
    };
    struct Answer {
        bool succeeded = false;
        std::optional<fnd::Value> json;
        // The service's refusal of a failed one: its status (0 without an answer) and its "error" text, if any.
        long status = 0;
        std::string errorCode;
        // Why it failed; none on success.
        std::optional<StorageFailure> failure;
    };
    // The failure of an answer that failed, or of one that succeeded without what the caller needs.
    static StorageFailure failureOf(const Answer& answer);

    Answer performQuery(const Query& query);
    void setProgress(bool downloading, double fraction, double bytesPerSecond);
    void handleOperationCanceled();

    // The token exchange's own outcome: a refusal of the refresh token (the sign-in refused) signs the person out.
    Outcome<void> performOAuthQuery(const std::string& grant, const std::optional<std::string>& code);
    void storeTokenInfos(const fnd::Value& answer, bool signedInNow);
    void loadTokenInfos();
    void removeAllTokens();
    void refreshNow();
    // After the service refused the access token a request carried: a new one from the refresh token unless
    // another request got one meanwhile. A failure when no new token is held: the renewal's own.
    Outcome<void> renewRefusedToken(const std::string& refused);
    void retrieveAccountName(OnRefusedToken onRefused);
    Outcome<void> retrieveQuota(OnRefusedToken onRefused);
    // The drive's root, then findDeviceFolder(); a failure when the service did not answer.
    Outcome<void> retrieveRootFolder(int attempts, OnRefusedToken onRefused);
    // Looks for the service folder and this device's folder under the drive's root (renaming a folder of the
    // device's identifier at most `attempts` times; the root is read first when it is not known, as after a look
    // that met no network); nothing is made. A failure when the service did not answer.
    Outcome<void> findDeviceFolder(int attempts, OnRefusedToken onRefused);
    using FolderGetter = std::optional<RemoteItem> (SkyDriveWrapper::*)() const;
    // The items of the folder the getter answers, looked for again when it was not there: a failure when the
    // service did not answer, no item when the folder is still not there.
    Outcome<std::vector<RemoteItem>> listLookingAgain(FolderGetter folder);
    Outcome<RemoteItem> createDirectory(const std::string& name, const std::optional<RemoteItem>& parent);
    std::optional<std::string> accessToken() const;
    void post(const char* name) const;
    // The sign-in failed; `cause` says why in plain words, for the person.
    void postLoginFailure(const std::string& cause) const;
    // Posts "SKYDRIVE_LOGIN_SUCCESS"; after the person's own sign-in (`signedInNow`) OneDrive is made the current
    // storage first, while a refresh only renews the tokens.
    void postLoginSuccess(bool signedInNow) const;

    // Lock order: refreshLock_ (one token exchange at a time) before lock_ (the fields below, held briefly, never
    // over a request).
    mutable std::mutex lock_;
    std::mutex refreshLock_;
    std::optional<std::string> accessToken_;
    std::optional<std::string> refreshToken_;
    std::optional<double> expiryDate_;
    std::string accountName_;
    std::optional<RemoteItem> rootFolderData_;
    std::optional<RemoteItem> mainDirectoryData_;
    std::optional<RemoteItem> rootDirectoryData_;
    // The last look found where the folders are, or that they are not there yet.
    bool foldersListed_ = false;
    std::shared_ptr<fnd::Timer> keepAliveTimer_;
    std::shared_ptr<gui::ActivityIndicatorView> activityIndicatorView_;
    PendingWork tokenWork_;
    std::atomic<double> freeSpace_{0};
    std::atomic<uint64_t> cancelGeneration_{0};
    TransferBar transferBar_;
    std::vector<uint64_t> observers_;
};

} // namespace tessaly
