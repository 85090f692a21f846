#pragma once
// OwnCloudWrapper: the program's client of an ownCloud server over WebDAV, under a server address and a root
// directory that the user chooses (the root always ends in "Tessaly"). It keeps the address, user name and root in
// the settings and the password in the keychain, connects (lists the root, records the device folders and this device's
// history files; this device's folder, and the root, are made by the first thing stored in them), and
// runs every request as one request operation on its own queue, blocking the caller until the server has answered.
// Requests are serialised, except the two deletions of a session, which run side by side. Its error channel is the
// inherited errorMessage; the shared fields are guarded by one lock.
#include "storage/AbstractStorageWrapper.h"
#include "storage/PendingWork.h"
#include "storage/TransferBar.h"
#include "storage/owncloud/OwnCloudOperations.h"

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

    // Blocking requests; none or false on failure, with the error text set.
    std::optional<std::vector<OwnCloudEntry>> listDirectory(const std::string& path);
    bool createDirectory(const std::string& name, const std::optional<std::string>& parent);
    bool createDirectoryForDate(const std::string& name, std::optional<fnd::Date> date);
    bool uploadFromPath(const std::string& localPath, const std::optional<std::string>& folder);
    bool getFile(const std::string& name, const std::optional<std::string>& directory, const std::string& localPath);
    // The history-file names of another device's folder, in listing order.
    std::optional<std::vector<std::string>> getDeviceBackupData(const std::string& deviceFolder);
    // The session's history file and folder: false when the server refused either (one that is not there is gone).
    bool deleteDataAtPath(const std::string& sessionDateText);
    bool renameRootDirectoryFrom(const std::string& from, const std::string& to);
    bool deleteRootDirectoryFolder(const std::string& name);
    // This device's history-file names in the device folder, in listing order.
    std::optional<std::vector<std::string>> reloadDeviceBackupHistory();
    // The device folders under the root.
    std::optional<std::vector<std::string>> listDeviceFolders();
    // Plain http to a host off this machine (the user chose it on the server screen).
    void setAllowsPlainHttp(bool allows) { webDav_->setAllowsPlainHttp(allows); }
    // The status of the last failed request's answer, 0 without one.
    long lastStatus() const { return lastStatus_; }
    // Why the last failed request got no answer (None when it got one).
    net::HttpFailure lastFailure() const { return lastFailure_; }
    // Whether the last failure may pass when the request is sent again: no answer or a time-out, a server error or
    // a request to slow down. A refusal (403 and the other 4xx) and a full storage (507) answer the same again.
    bool lastFailureMayPass() const;

    std::vector<std::string> availableDeviceBackups() const;
    std::vector<std::string> existingFiles() const;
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
    bool run(const std::shared_ptr<OwnCloud_NSOperation>& operation);
    bool finish(const std::shared_ptr<OwnCloud_NSOperation>& operation);
    bool networkReachable(bool switchStorage);
    // Makes the root and this device's folder unless the device's folder is known to be there: the first thing
    // stored makes them, never the connection.
    bool ensureHomeDirectory();
    // A listing in which a folder the server says is not there (404, or 409 for a missing parent) is empty.
    std::optional<std::vector<OwnCloudEntry>> listFolderThatMayBeMissing(const std::string& path);
    void processAvailableDevicesBackup(const std::vector<OwnCloudEntry>& listing);
    std::string address(const std::string& path) const;
    OwnCloudProgressObserver progressObserver(bool downloading, uint64_t total);

    mutable std::recursive_mutex lock_;
    // One request at a time.
    std::mutex requestLock_;
    std::optional<std::string> host_;
    std::optional<std::string> login_;
    std::optional<std::string> password_;
    std::optional<std::string> rootDirectory_;
    std::string homeDirectory_;
    std::vector<std::string> availableDeviceBackups_;
    std::vector<std::string> existingFiles_;
    std::atomic<bool> fInitialized_{false};
    std::atomic<bool> fDownloading_{false};
    std::atomic<long> lastStatus_{0};
    std::atomic<net::HttpFailure> lastFailure_{net::HttpFailure::None};
    std::shared_ptr<OwnCloudWebDavClient> webDav_;
    std::shared_ptr<fnd::OperationQueue> operationQueue_;
    PendingWork connecting_;
    TransferBar transferBar_;
    std::vector<uint64_t> observers_;
};

} // namespace tessaly
