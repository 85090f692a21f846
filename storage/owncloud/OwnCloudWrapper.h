#pragma once
// OwnCloudWrapper: the program's client of an ownCloud server over WebDAV, under a server address and a root
// directory that the user chooses (the root always ends in "Tessaly"). It keeps the address, user name and root in
// the settings and the password in the keychain, connects (lists the root; this device's folder, and the root, are
// made by the first thing stored in them, and again when the server lost them), and runs every request as one
// request operation on its own queue, blocking the caller until the server has answered. Each request answers its
// own outcome: what it found, or its failure (the answer's status mapped as every web storage maps it) with the
// status for the server screen. What it lists it hands back; the backend keeps the lists. Requests are serialised,
// except the two deletions of a session, which run side by side. The inherited errorMessage holds the last failure's
// raw text for the backend's own alert only; the shared fields are guarded by one lock.
//
// Paths: a device's folder is the one plain component deviceFolderName() makes of the phone's name; every path is
// held unencoded and each component is percent-encoded once, at the request ("Lab%20Phone" is sent as
// "Lab%2520Phone"). Only the root, as a person typed it, may hold escapes that stand for their characters.
#include "core/StorageType.h"
#include "contracts/StorageFailure.h"
#include "storage/AbstractStorageWrapper.h"
#include "storage/PendingWork.h"
#include "storage/RunFolders.h"
#include "storage/TransferBar.h"
#include "storage/owncloud/OwnCloudOperations.h"

#include "fnd/Result.h"
#include "fnd/text/Date.h"
#include "fnd/threads/OperationQueue.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace gui {
class View;
class ViewController;
} // namespace gui

namespace tessaly {

inline constexpr char kOwnCloudHostKey[] = "OwnCloudHost";
inline constexpr char kOwnCloudLoginKey[] = "OwnCloudLogin";
inline constexpr char kOwnCloudRootDirectoryKey[] = "OwnCloudRootDirectory";
inline constexpr char kOwnCloudAllowsPlainHttpKey[] = "OwnCloudAllowsPlainHttp";
inline constexpr char kOwnCloudPasswordItem[] = "OwnCloudPassword";
inline constexpr char kOwnCloudHostsItem[] = "OwnCloudHosts";
inline constexpr char kOwnCloudConnectedNotification[] = "OWNCLOUD_CONNECTED";
inline constexpr char kOwnCloudDisconnectedNotification[] = "OWNCLOUD_DISCONNECTED";
inline constexpr char kOwnCloudNoConnection[] = "Could not connect to the server.";
// How the plain texts of failures name the storage.
inline constexpr const auto& kOwnCloudServiceName = kOwnCloudShownName;

// A failed request: the failure as a storage answer carries it, and the server's status (0 without an answer) with
// the transport's failure, which the server screen explains in its own words.
struct OwnCloudRequestFailure {
    StorageFailure failure;
    long status = 0;
    net::HttpFailure transport = net::HttpFailure::None;
};

template <typename T>
using OwnCloudResult = fnd::Result<T, OwnCloudRequestFailure>;

class OwnCloudWrapper : public AbstractStorageWrapper, public std::enable_shared_from_this<OwnCloudWrapper> {
    struct Private {};

public:
    // The backend's client: loads the stored server and, when it is complete and ownCloud is current, starts
    // connecting on a background queue (else the local folder becomes current, as the stored values say).
    static std::shared_ptr<OwnCloudWrapper> create();
    // A client of the server screen's own: the stored server is loaded, nothing more.
    static std::shared_ptr<OwnCloudWrapper> createForScreen();
    // Removes the stored address, user name, root directory and password.
    static void unlink();

    explicit OwnCloudWrapper(Private);
    ~OwnCloudWrapper() override;

    bool isLoggedIn() const;
    bool credentialsValidated();
    void loadCredentials();
    void storeCredentials();
    void clearCredentials();

    // Blocks until the connection chain has ended.
    void connect();
    void connectInBackground();
    // Returns once a connection handed to a background queue has ended (whatever its outcome).
    void waitForConnection() const { connecting_.waitUntilIdle(); }
    // Sets address, user name and password without a request; false (with the error text) when one is missing or
    // there is no network.
    bool connectTo(const std::optional<std::string>& host, const std::optional<std::string>& login,
                   const std::optional<std::string>& password);
    void disconnect();
    std::string accountName() const;
    // Loads the stored server when not signed in, then connects (on a background queue from the main thread).
    void resetAll();
    // Presents the server screen over the given screen (main queue).
    void linkFromController(const std::shared_ptr<gui::ViewController>& controller);

    // Blocking requests, each answering its own outcome.
    OwnCloudResult<std::vector<OwnCloudEntry>> listDirectory(const std::string& path);
    OwnCloudResult<void> createDirectory(const std::string& name, const std::optional<std::string>& parent);
    OwnCloudResult<void> createDirectoryForDate(const std::string& name, std::optional<fnd::Date> date);
    OwnCloudResult<void> uploadFromPath(const std::string& localPath, const std::optional<std::string>& folder);
    // Before something is stored into a folder the running backup made (below this device's folder; none for this
    // device's folder itself): the folder is still there, or the failure says that it went during the run.
    OwnCloudResult<void> runFolderStillThere(const std::optional<std::string>& folder);
    OwnCloudResult<void> getFile(const std::string& name, const std::optional<std::string>& directory,
                                 const std::string& localPath);
    // The history-file names of the folder of the device named `device`, in listing order.
    OwnCloudResult<std::vector<std::string>> getDeviceBackupData(const std::string& device);
    // The session's history file and folder: a failure when the server refused either (one that is not there is
    // gone).
    OwnCloudResult<void> deleteDataAtPath(const std::string& sessionDateText);
    // Renames the folder of the device named `from` to that of the device named `to`; a taken name is refused.
    OwnCloudResult<void> renameRootDirectoryFrom(const std::string& from, const std::string& to);
    // Deletes the folder of the device named `device`.
    OwnCloudResult<void> deleteRootDirectoryFolder(const std::string& device);
    // This device's history-file names, sorted; none stored when its folder is not there.
    OwnCloudResult<std::vector<std::string>> reloadDeviceBackupHistory();
    // The devices with a folder under the root, by their phones' names; none when there is no root.
    OwnCloudResult<std::vector<std::string>> listDeviceFolders();
    // Plain http to a host off this machine (the user chose it on the server screen).
    void setAllowsPlainHttp(bool allows) { webDav_->setAllowsPlainHttp(allows); }

    // The connection chain passed (the root was listed, or is not there yet).
    bool fInitialized() const { return fInitialized_; }
    void setFInitialized(bool initialized) { fInitialized_ = initialized; }

    std::optional<std::string> host() const;
    std::optional<std::string> login() const;
    std::string rootDirectory() const;
    std::string homeDirectory() const;

    void showProgressOnView(const std::shared_ptr<gui::View>& view) { transferBar_.showOnView(view); }
    void hideProgress() { transferBar_.hide(); }
    void clearProgress();
    void setProgress(float fraction);
    void handleOperationCanceled();

private:
    void observeCancellation();
    OwnCloudResult<void> run(const std::shared_ptr<OwnCloud_NSOperation>& operation);
    OwnCloudResult<void> finish(const std::shared_ptr<OwnCloud_NSOperation>& operation);
    OwnCloudResult<void> networkReachable(bool switchStorage);
    // Sends `request`; when the server says a folder it needs is not there (404, or 409 for a missing parent),
    // makes the root and this device's folder and sends it once more: the first thing stored makes them, and the
    // next one after the server lost them, never a look at a list held from earlier.
    // Not when the request went into a folder of the running backup (`folder`, below this device's folder; none for
    // this device's folder), which is noted as such once the request passed (see RunFolders).
    OwnCloudResult<void> remakingHome(const std::optional<std::string>& folder,
                                      const std::function<OwnCloudResult<void>()>& request);
    OwnCloudResult<void> makeHome();
    // A listing of a folder that may not be there: none when the server says so (404, 409).
    OwnCloudResult<std::optional<std::vector<OwnCloudEntry>>> listFolderThatMayBeMissing(const std::string& path);
    std::vector<std::string> devicesOf(const std::vector<OwnCloudEntry>& listing) const;
    // The request address of an unencoded path.
    std::string address(const std::string& path) const;
    // The root as a path (escapes a person typed in it decoded).
    std::string rootPath() const;
    std::string homePath() const;
    OwnCloudProgressObserver progressObserver(bool downloading, uint64_t total);

    mutable std::recursive_mutex lock_;
    // One request at a time.
    std::mutex requestLock_;
    std::optional<std::string> host_;
    std::optional<std::string> login_;
    std::optional<std::string> password_;
    std::optional<std::string> rootDirectory_;
    std::string homeDirectory_;
    std::atomic<bool> fInitialized_{false};
    std::atomic<bool> fDownloading_{false};
    std::shared_ptr<OwnCloudWebDavClient> webDav_;
    std::shared_ptr<fnd::OperationQueue> operationQueue_;
    PendingWork connecting_;
    TransferBar transferBar_;
    RunFolders runFolders_{false};
    std::vector<uint64_t> observers_;
};

} // namespace tessaly
