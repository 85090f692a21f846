#pragma once
// BoxWrapper: the service client the Box backend owns. On the Box content client it keeps the refresh token in the
// keychain across runs ("box_api_refresh_token", storing each rotated one), finds the program's folder "Tessaly" in
// the root "0" and this device's folder in it (renaming one named after the device's identifier), makes both with the
// first thing stored, answers the lists and lookups of the backend, fetches a session's folder tree before a restore
// and shows the transfer bar. Each request blocks its caller and answers its own outcome: what it yields, or its
// failure (a StorageFailure with its cause), which its caller answers with. The folder set-up runs off the main thread and holds lock(), which the backend's
// operations hold too, so the two never interleave.
#include "storage/AbstractStorageWrapper.h"
#include "storage/box/BoxContentClient.h"
#include "storage/PendingWork.h"
#include "storage/TransferBar.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace gui {
class View;
}

namespace tessaly {

inline constexpr char kBoxRefreshTokenItem[] = "box_api_refresh_token";
inline constexpr char kBoxLoginSuccessNotification[] = "BOX_LOGIN_SUCCESS";
inline constexpr char kBoxLoginFailNotification[] = "BOX_LOGIN_FAIL";
inline constexpr char kBoxLogoutNotification[] = "BOX_LOGOUT";

class BoxWrapper : public AbstractStorageWrapper, public std::enable_shared_from_this<BoxWrapper> {
    struct Private {};

public:
    // Once per process: registers the client and gives the session the stored refresh token.
    static void initializeClass();
    // Removes the stored refresh token; the running session keeps its tokens.
    static void unlink();
    // A client that observes the session and, when a token is stored, checks it with the service.
    static std::shared_ptr<BoxWrapper> create();

    explicit BoxWrapper(Private);
    ~BoxWrapper() override;

    BoxOAuth2Session& oauthSession() const { return BoxOAuth2Session::shared(); }
    std::optional<std::string> refreshToken() const { return oauthSession().refreshToken(); }
    void setRefreshTokenInKeychain(const std::string& token);
    // Logs out: the service forgets the tokens, the session and the keychain hold the placeholders.
    void removeTokenInKeychain();
    bool isInitializationCompleted() const { return fInitializationCompleted_; }
    bool isLoggedIn() const;
    std::string userName() const;

    std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(lock_); }
    // Returns once the folder set-up handed to another thread is done.
    void waitForSetUp() const { setUp_.waitUntilIdle(); }
    // flushCache() on the set-up's worker: from the main thread, which must not wait for the service.
    void flushCacheInBackground();
    void waitForSetUpOffMainThread() const { setUp_.waitUntilIdleOffMainThread(); }

    void clearMainAndRootData();
    // Forgets this device's folder and the session tree fetched from it, after the program renamed or deleted a
    // device folder: the next look finds this device's folder by name again (or makes it with the next thing stored).
    void forgetDeviceFolder();
    BoxOutcome<void> initializeBaseFolders();
    // Clears the folder records and sets them up again.
    void flushCache();

    // Blocking requests.
    BoxOutcome<BoxItem> getFolderWithId(const std::string& id);
    // A lookup's listing fails quietly (its caller says what is missing); the set-up's logs its failure as an error.
    BoxOutcome<std::vector<BoxItem>> getFolderItemsWithId(const std::string& id, bool logged = false);
    BoxOutcome<void> getAccountInfos();
    BoxOutcome<std::string> createDirectory(const std::string& name, const std::string& parentId);
    // In the given folder, or this device's folder.
    BoxOutcome<std::string> createFolder(const std::string& name, const std::optional<std::string>& parentId);
    BoxOutcome<void> uploadFile(const std::string& localPath, const std::optional<std::string>& folderId);
    BoxOutcome<void> downloadFileData(const std::string& id, const std::string& localPath);
    BoxOutcome<void> deleteWithId(const std::string& id, bool isFolder);
    BoxOutcome<void> rename(const std::string& folderId, const std::string& name);

    // Lists and lookups. Names from the service count only when they are one plain component. A listing that
    // fails answers its failure, never an empty list.
    // The phones' names of the device folders.
    BoxOutcome<std::vector<std::string>> availableDeviceBackups();
    BoxOutcome<std::vector<std::string>> existingFiles();
    // A device's folder by the phone's exact name: none when there is none; a failure when the service did not list
    // them.
    BoxOutcome<std::optional<std::string>> folderIdForDevice(const std::string& deviceName);
    BoxOutcome<std::vector<std::string>> getDeviceBackupData(const std::string& folderId);
    // The last item of the wanted kind in this device's folder whose name matches with case ignored: none when there
    // is none; the listing's failure when the service did not list the folder.
    BoxOutcome<std::optional<std::string>> idWithName(const std::string& name, bool asFolder);
    // The items of a folder, or the listing's failure (logged).
    BoxOutcome<std::vector<BoxItem>> folderItems(const std::string& folderId);
    // The same among items listed before.
    static std::optional<std::string> idWithName(const std::vector<BoxItem>& items, const std::string& name,
                                                 bool asFolder);
    // The items of this device's folder (none yet while it is not there); the listing's failure when the service did
    // not list them.
    BoxOutcome<std::vector<BoxItem>> deviceFolderItems();
    // The tree of a session folder, two levels deep, by path from the folder's name ("<date>/DEBS/x.deb"), case
    // ignored.
    void prefetchFileAndFolderIds(const std::string& folderId);
    std::optional<std::string> prefetchedId(const std::string& relativePath, bool asFolder) const;

    double freeSpace() const { return freeSpace_; }
    double maxUploadSize() const { return maxUploadSize_; }
    std::optional<BoxItem> rootDirectoryData() const;
    std::optional<BoxItem> mainDirectoryData() const;
    // Whether the last look found where the folders are, or that they are not there yet.
    bool foldersListed() const { return foldersListed_; }
    // Looks for the folders again when this device's folder was not there (another device may have renamed its
    // folder to this device's name); the failure of the look when the service did not answer.
    BoxOutcome<void> lookForDeviceFolder();
    // This device's folder, made (with the program's folder) when it is not there yet. After a set-up that failed
    // the folders are listed again first: nothing is made on a guess.
    BoxOutcome<BoxItem> ensureDeviceFolder();

    void setProgress(float fraction);
    void showProgressOnView(const std::shared_ptr<gui::View>& view);
    void hideProgress();

private:
    void boxAPIHeartbeat();
    // Stores the session's new tokens; the first of the run sign in, announced when `announce` (a refresh) and Box
    // is the storage.
    void boxAPITokensDidRefresh(bool announce);
    // Find the program's folder and this device's folder, making them when `create` is set; the failure that
    // stopped them.
    BoxOutcome<void> processRootFolderData(bool create);
    BoxOutcome<void> processMainDirectoryData(bool create);
    // The given folder, or this device's folder (made when it is not there yet).
    BoxOutcome<std::string> folderOrDeviceFolder(const std::optional<std::string>& folderId);
    void beginRequest(bool downloading);
    // Logs a request's failure (`asError`: as an error too) and hands the result on.
    template <class Value>
    BoxOutcome<Value> logged(BoxOutcome<Value> result, bool asError = true) {
        if (!result.ok()) logFailure(result.error(), asError);
        return result;
    }
    void logFailure(const StorageFailure& failure, bool asError);
    // An upload's or download's bytes as the transfer bar's fraction.
    BoxContentClient::Progress transferProgress();
    // The items of a folder for a list that must not pass a failed listing off as an empty one.
    BoxOutcome<std::vector<BoxItem>> listForAnswer(const std::optional<BoxItem>& folder);

    mutable std::recursive_mutex lock_;
    PendingWork setUp_;
    std::atomic<bool> fInitializationCompleted_{false};
    std::atomic<bool> fDownloading_{false};
    std::atomic<bool> foldersListed_{false};
    std::atomic<double> freeSpace_{0.0};
    std::atomic<double> maxUploadSize_{0.0};
    mutable std::mutex fieldLock_;
    std::optional<BoxItem> rootFolderData_;
    std::optional<BoxItem> mainDirectoryData_;
    std::optional<BoxItem> rootDirectoryData_;
    std::map<std::string, BoxItem> prefetchData_;
    std::optional<BoxUser> currentUser_;
    TransferBar transferBar_;
    BoxContentClient client_;
    std::vector<uint64_t> observers_;
};

} // namespace tessaly
