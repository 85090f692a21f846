#pragma once
// SugarSyncWrapper: the client of the SugarSync REST API (XML bodies) that the SugarSync backend owns. It logs in
// with the login, the password and the application's access keys (prompting for them when asked), keeps the login,
// the password and the token's expiry in the keychain, logs in again every 2,700 s and on every return to the
// foreground, reads the user record (quota, Magic Briefcase) and makes sure the Magic Briefcase holds "Tessaly" and
// in it this device's folder. Every request blocks its caller and answers its own outcome (what it yields, or its
// StorageFailure); the web layer's runner is its one repeat loop (what may pass later: no answer, a time-out, a 5xx,
// 429, and a login the service answers without its expiry), and a cancellation ends any request of the person's
// work in flight, not only a transfer. A token the service refuses (401) is renewed once with the stored login and
// the request sent again. The token goes only to https addresses on the configured API host, never into a log; a
// reference that points elsewhere is an error. The client shows no alert of its own but the sign-in's. Logins never
// block the main thread: from there they run on a background queue.
#include "core/StorageType.h"
#include "contracts/StorageFailure.h"
#include "storage/AbstractStorageWrapper.h"
#include "storage/PendingWork.h"
#include "storage/Repeats.h"
#include "storage/TransferBar.h"
#include "storage/sugarsync/SugarSyncConfiguration.h"
#include "storage/sugarsync/SugarSyncXml.h"

#include "fnd/Result.h"
#include "fnd/text/Date.h"
#include "net/HttpResponse.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fnd {
class Timer;
}
namespace gui {
class AlertView;
class View;
} // namespace gui

namespace tessaly {

inline constexpr char kSugarSyncLoginItem[] = "SUGARSYNC_LOGIN";
inline constexpr char kSugarSyncPasswordItem[] = "SUGARSYNC_PASSWORD";
inline constexpr char kSugarSyncTokenExpirationItem[] = "SUGARSYNC_TOKEN_EXPIRATION_DATE";
inline constexpr char kSugarSyncConnectedNotification[] = "SUGARSYNC_CONNECTED";
inline constexpr char kSugarSyncLoginFailNotification[] = "SUGARSYNC_LOGIN_FAIL";
inline constexpr char kSugarSyncNotConnectedNotification[] = "SUGARSYNC_NOT_CONNECTED";
inline constexpr char kSugarSyncServiceFolder[] = "Tessaly";
// The service's name in the texts a person reads.
inline constexpr const auto& kSugarSyncServiceName = kSugarSyncShownName;
inline constexpr char kSugarSyncServerMessageTitle[] = "SugarSync Server Message";

struct SugarSyncQuota {
    uint64_t limit = 0;
    uint64_t usage = 0;
};

class SugarSyncWrapper : public AbstractStorageWrapper, public std::enable_shared_from_this<SugarSyncWrapper> {
    struct Private {};

public:
    static constexpr int kMaximumRetries = kStorageMaximumRetries;
    static constexpr int kRetryDelaySeconds = kStorageRetryDelaySeconds;
    static constexpr double kKeepAliveInterval = 2700;

    // A client that observes the cancellation and the return to the foreground and has read the stored login.
    static std::shared_ptr<SugarSyncWrapper> create();
    // Removes the three keychain items.
    static void unlink();
    // The stored login and password (the keychain, after the one-time move out of the plain settings).
    static std::optional<std::string> storedLogin();
    static std::optional<std::string> storedPassword();

    explicit SugarSyncWrapper(Private);
    ~SugarSyncWrapper() override;

    // Interactive: the credentials prompt (both known) or the account question, on the main queue. Otherwise a login
    // with the values given (the ones held when either is none); from the main thread it runs on a background queue.
    void loginInteractively(bool interactive, std::optional<std::string> login, std::optional<std::string> password);
    void keepAlive();
    // The login stored from an earlier sign-in, at the start: as the keep-alive's, a login that meets no network or
    // a server in trouble keeps the account and the storage as they are; only the service refusing it signs out.
    void resumeStoredLogin(const std::string& login, const std::string& password);
    // Returns once a login handed to a background queue has ended.
    void waitForLogin() const { logins_.waitUntilIdle(); }

    bool isLoggedIn() const;
    std::string accountName() const;
    std::optional<SugarSyncQuota> quota() const;
    template <class T>
    using Outcome = fnd::Result<T, StorageFailure>;
    // What a request does when the service refuses its token (401): renews it once with the stored login and sends
    // the request again, or answers the refusal. A login's own requests (the user record, the folders) answer it:
    // the login holds the renewal, which they must not start again inside it.
    enum class OnRefusedToken { Renew, Answer };

    void refreshFreeSpace() { (void)storageUtilization(); }
    // Reads the user record and looks for the folders (nothing is made: the first thing stored makes them).
    Outcome<void> storageUtilization(OnRefusedToken onRefused = OnRefusedToken::Renew);
    // Lists the Magic Briefcase again and looks for the service folder and this device's folder in it (renaming a
    // folder of the device's identifier); a failure when the service did not answer.
    Outcome<void> retrieveBriefcaseContents(OnRefusedToken onRefused = OnRefusedToken::Renew);
    bool briefcaseListed() const;
    std::optional<std::string> magicBriefcaseLink() const;
    // A folder of the Magic Briefcase listed before; none when it has none of that name.
    std::optional<std::string> getBriefcaseFolderRef(const std::string& name);

    // Blocking requests, each with its own outcome.
    Outcome<std::vector<SugarSyncEntry>> getFolderContent(const std::optional<std::string>& folderRef,
                                                          OnRefusedToken onRefused = OnRefusedToken::Renew);
    Outcome<std::string> createFolder(const std::string& name, const std::string& parentRef);
    Outcome<std::string> createBriefcaseFolder(const std::string& name);
    Outcome<std::string> createFile(const std::string& name, const std::string& mediaType, const std::string& folderRef);
    Outcome<void> putDataPath(const std::string& localPath, const std::string& fileRef);
    Outcome<void> downloadFileData(const std::string& dataRef, const std::string& localPath);
    Outcome<void> deleteRef(const std::string& ref, bool isFolder);
    Outcome<void> renameRef(const std::string& folderRef, const std::string& name,
                            OnRefusedToken onRefused = OnRefusedToken::Renew);
    // The failure of a request the client cannot send (a template missing, no reference), in the service's words.
    static StorageFailure clientFailure(StorageFailureCause cause, const std::string& logText);

    void showProgressOnView(const std::shared_ptr<gui::View>& view) { transferBar_.showOnView(view); }
    void hideProgress() { transferBar_.hide(); }
    // A transfer's progress: the bar's text and, for an upload, the program's progress channel.
    void setProgress(double fraction, double bytesPerSecond);
    static std::string progressText(bool downloading, double fraction, double bytesPerSecond);

    // Signs out: the token and the login held in memory are dropped, the keep-alive stops, the items are removed.
    void disconnect();
    // Drops the token, the login and password held in memory and the keep-alive timer, without touching the
    // keychain: after a reset nothing this client still holds can sign in again or be stored again.
    void forgetAccount();
    void invalidateTimers();
    void handleOperationCanceled();

    // The prompts' answers (main thread).
    void credentialsAnswered(int buttonIndex, const std::string& login, const std::string& password);
    void accountQuestionAnswered(int buttonIndex);
    void showCreateAccountView();

    // Presents the service's sign-up page (main thread): the composition root hands it the program's page viewer,
    // whose close button leads back; without one no page is shown (a page with no way back would trap the person).
    using SignUpPagePresenter = std::function<void(const std::string& page, const std::string& title)>;
    static void setSignUpPagePresenter(SignUpPagePresenter presenter);

private:
    struct Exchange {
        std::string method = "GET";
        std::string url;
        std::string body;
        std::optional<std::string> bodyFile;
        std::optional<std::string> downloadFile;
        bool authorized = true;
        bool transfer = false;
        bool downloading = false;
        // The keep-alive's login: only a refusal is told.
        bool refresh = false;
        OnRefusedToken onRefused = OnRefusedToken::Renew;
    };
    struct Reply {
        bool ok = false;
        std::optional<fnd::Value> document;
        net::HttpResponse response;
        // A failure worth repeating: the service answered badly or not at all.
        bool repeatable = false;
        // Why it failed; none on success.
        std::optional<StorageFailure> failure;
    };
    // The reply's failure as an outcome's.
    static StorageFailure failureOf(const Reply& reply);
    // After the service refused the token `refused`: a new one from the stored login, unless another request got
    // one meanwhile. Whether a new token is held.
    bool renewRefusedToken(const std::optional<std::string>& refused);

    // From the main thread on a background queue. A refresh (the keep-alive's) that fails other than by a refusal
    // changes nothing.
    void startLogin(const std::string& login, const std::string& password, bool refresh);
    void loginNow(std::optional<std::string> login, std::optional<std::string> password, bool refresh);
    // The service refused the login itself (401 or 403 on the authorization), not the network or the server failing.
    static bool isRefusedLogin(const net::HttpResponse& answer) { return answer.status == 401 || answer.status == 403; }
    void loginFailed();
    void promptUserForCredentials();
    void promptUserAccountExistence();
    void restartKeepAliveTimer();
    bool folderExistInBriefcase(const std::string& name, std::string* ref) const;

    // One request with the repeat rule; the authorisation's 401 and 403 are not repeated.
    Reply perform(const Exchange& exchange, bool isAuthorization = false);
    Reply parseResponse(const Exchange& exchange, const net::HttpResponse& response);
    // The interactive sign-in's words: what its overlay waits for, and why it failed.
    void tellSignInWait(int attempt);
    void tellSignInFailed(const Reply& reply, bool refused);
    std::optional<std::string> locationOf(const Reply& reply) const;
    std::optional<std::string> filledTemplate(const std::string& name, const std::vector<SugarSyncPlaceholder>& fields,
                                              bool logMissing);
    void storeCredentials(const std::string& login, const std::string& password, fnd::Date expiry);

    // Lock order: loginLock_ (one login at a time) before lock_ (the fields below, held briefly, never over a
    // request).
    mutable std::mutex lock_;
    std::optional<std::string> username_;
    std::optional<std::string> password_;
    std::optional<std::string> userLink_;
    std::optional<std::string> authToken_;
    std::optional<std::string> magicBriefcaseLink_;
    std::optional<fnd::Date> tokenExpirationDate_;
    std::optional<SugarSyncQuota> quota_;
    std::vector<SugarSyncEntry> briefcaseContents_;
    bool briefcaseListed_ = false;
    std::shared_ptr<fnd::Timer> keepAliveTimer_;

    // Serialises logins: a keep-alive and a prompt's answer never interleave.
    std::mutex loginLock_;
    PendingWork logins_;
    std::atomic<bool> fDownloading_{false};
    // Raised by a cancellation: the requests in flight stop.
    std::atomic<uint64_t> transferGeneration_{0};
    // Requests of the person's work in flight, transfers or not: a cancellation ends each.
    std::atomic<int> requestsInFlight_{0};
    TransferBar transferBar_;
    std::vector<uint64_t> observers_;
};

} // namespace tessaly
