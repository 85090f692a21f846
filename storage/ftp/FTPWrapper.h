#pragma once
// FTPWrapper: the client of an FTP server used as backup storage. It keeps the stored server settings (the password
// in the keychain), one control session, the device folders found in the storage root and this device's history
// files, and runs every remote operation on the calling thread, ending it with that operation's success block or
// failure block before it returns. The FTP backend owns one for the whole run; the FTP login screen makes one per
// connection attempt.
//
// Remote layout: {root}/{device name}/{date}.tessarc and {root}/{device name}/{date}/..., the root an absolute path
// ending in "Tessaly". Names read from listings are used only when they are one plain component.
//
// Threads: one operation at a time per client (its caller's rule); the settings, lists and session pointer are
// locked, so that the main thread may read them and a cancellation (any thread) may abort the running transfer.
#include "storage/AbstractStorageWrapper.h"
#include "storage/ftp/FtpServerSettings.h"
#include "storage/ftp/FtpTransferBar.h"
#include "storage/ftp/protocol/FtpSession.h"

#include "fnd/text/Date.h"

#include <atomic>
#include <functional>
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

// The one object a success block gets: listing entries, file names, a local path, or nothing.
struct FTPResult {
    std::vector<ftp::ListEntry> entries;
    std::vector<std::string> fileNames;
    std::optional<std::string> path;
};

class FTPWrapper : public AbstractStorageWrapper, public std::enable_shared_from_this<FTPWrapper> {
public:
    using SuccessBlock = std::function<void(const FTPResult& result)>;
    // Gets the error text (none where the caller reads errorMessage()).
    using FailureBlock = std::function<void(const std::optional<std::string>& error)>;
    using LoginScreenPresenter = std::function<void(const std::shared_ptr<gui::ViewController>& from)>;

    // A client with the stored settings. When they are valid and FTP is the current storage it connects and scans
    // the server before it returns; when they are not and FTP is current, the local folder becomes current. While
    // another storage is current nothing else happens.
    static std::shared_ptr<FTPWrapper> create();
    // A client with the stored settings that does nothing more (the login screen's, tests).
    static std::shared_ptr<FTPWrapper> createIdle();
    ~FTPWrapper() override;

    // What create() does after making the client: connects when FTP is current and the settings are valid, falls
    // back to the local folder when FTP is current and they are not, and does nothing while another storage is.
    void startIfCurrent();

    // Validates the settings, lists the root, scans device folders and history files. Nothing is made on the server:
    // this device's folder comes with its first backup.
    void connect();
    void disconnect();
    // The session is connected right now.
    bool isLoggedIn() const;
    // A server this client logged in to and was not told to leave since: the person's choice, which stands while
    // its connection is down (a server that died mid-transfer is tried again by the next operation).
    bool isSignedIn() const { return signedIn_; }
    bool isInitialized() const { return initialized_; }
    std::string accountName() const;
    // "ftp://login@host:port/device/folder {PASV}": never the password.
    std::string description() const;
    // Forgets the scans, reloads the settings and connects again.
    void resetAll();

    // Takes these server values (the root stays), validates them and opens a session.
    void connectTo(const FtpServerSettings& server, const SuccessBlock& onSuccess, const FailureBlock& onFailure);

    void createDirectory(const std::string& name, const std::string& parent, const SuccessBlock& onSuccess,
                         const FailureBlock& onFailure);
    // Creates an absolute folder ("/backup/Tessaly") with the parents it lacks; the answer is that of the last one.
    void createFolderWithParents(const std::string& path, const SuccessBlock& onSuccess,
                                 const FailureBlock& onFailure);
    // {device folder}/{date}/{name}, or {device folder}/{name} without a date.
    void createDirectoryForDate(const std::string& name, std::optional<fnd::Date> date, const SuccessBlock& onSuccess,
                                const FailureBlock& onFailure);
    // Makes this device's folder (and the root) unless it is known to be there; the failure's report, none when the
    // folder is there now.
    std::optional<std::string> ensureHomeDirectory();
    void listDirectory(const std::string& path, const SuccessBlock& onSuccess, const FailureBlock& onFailure);
    // The history file names of {root}/{name}, in listing order.
    void getDeviceBackupData(const std::string& name, const SuccessBlock& onSuccess, const FailureBlock& onFailure);
    void reloadAvailableDeviceBackup(const SuccessBlock& onSuccess, const FailureBlock& onFailure);
    // The history scan; whether this device's folder was listed (or is known to be missing: nothing stored yet).
    bool reloadDeviceBackupHistory();
    // Stores the file under its own name in {device folder}[/{to}].
    void uploadFromPath(const std::string& localPath, const std::optional<std::string>& to,
                        const SuccessBlock& onSuccess, const FailureBlock& onFailure);
    // Fetches {folder}/{name} ({device folder}/{name} without a folder) into `localPath`.
    void getFile(const std::string& name, const std::optional<std::string>& folder, const std::string& localPath,
                 const SuccessBlock& onSuccess, const FailureBlock& onFailure);
    void deleteDeviceBackup(const std::string& name, const SuccessBlock& onSuccess, const FailureBlock& onFailure);
    // Deletes the session folder {device folder}/{name} and its history file {name}.tessarc. Fails when the history
    // file stays.
    void deleteDataAtPath(const std::string& name, const SuccessBlock& onSuccess, const FailureBlock& onFailure);
    void renameRootDirectory(const std::string& from, const std::string& to, const SuccessBlock& onSuccess,
                             const FailureBlock& onFailure);

    void showProgressOnView(const std::shared_ptr<gui::View>& view);
    void hideProgress();
    // On "OPERATION_CANCELED": stops the running request, which then fails, and every later request of the same
    // operation (a login under way included) until beginOperation().
    void handleOperationCanceled();
    // The start of a storage operation: a cancel of an earlier one no longer stops its requests. While the run is
    // cancelled nothing is resumed and the answer is false: the operation must not reach the server.
    bool beginOperation();
    // A cancel stopped the operation in progress (its requests fail for that reason, not the server's).
    bool wasCanceled() const;
    // The last connect() was stopped by a cancel before its scans were done: nothing of the server was learnt and
    // nothing was forgotten, and the scan is still to be made.
    bool scanCanceled() const { return scanCanceled_; }
    // The last request gave up because the server stopped answering for the stall limit.
    bool lastRequestStalled() const;
    // What a person reads of the last failure: what happened, in plain words, and what to do. The raw report stays in
    // errorMessage() and the log.
    std::string plainErrorMessage() const;
    std::optional<std::string> alertMessage() const override;
    // A server answer of 452 or 552 (or a refusal in the words of a full disk) to the last failed request.
    bool tellsStorageFull() const override;

    // Normalises the settings (empty texts to none, the root to "/...Tessaly") and checks host, login and password.
    bool credentialsValidated();
    // Forgets the settings in memory and disconnects; erases the stored ones unless FTP is the current storage.
    void clearCredentials();
    void loadCredentials();
    void storeCredentials();

    // The login screen lives above this layer: the composition root tells how to present it.
    static void setLoginScreenPresenter(LoginScreenPresenter presenter);
    void linkFromController(const std::shared_ptr<gui::ViewController>& controller);

    FtpServerSettings settings() const;
    std::string ftpRootDirectory() const;
    std::string ftpHomeDirectory() const;
    std::vector<std::string> availableDeviceBackups() const;
    // None until the first history scan.
    std::optional<std::vector<std::string>> existingFiles() const;
    void setExistingFiles(std::optional<std::vector<std::string>> names);
    std::unique_lock<std::recursive_mutex> lockLists() const;
    // Puts a stored history file name into the list in order; nothing when no list is held.
    void addExistingFile(const std::string& name);
    void removeExistingFile(const std::string& name);
    void removeLastExistingFile();

    // The settings given to a new session (the trusted CA file from the settings).
    ftp::SessionSettings sessionSettingsForTesting() const { return sessionSettings(); }
    std::optional<std::string> transferBarTextForTesting() const { return transferBar_->shownTextForTesting(); }

    explicit FTPWrapper(FtpServerSettings settings);

private:
    using SessionPtr = std::shared_ptr<ftp::Session>;

    // The session of the operation: the open one, or a new one connected and logged in. None after a failure, which
    // has then ended the operation (errorMessage set, `onFailure` called once).
    SessionPtr initializeFTPServer(const FailureBlock& onFailure);
    // Ends an operation: errorMessage none, or the report and the failure block.
    void terminateFTPServer(const std::optional<std::string>& failureReport, const FailureBlock& onFailure);
    ftp::SessionSettings sessionSettings() const;
    void processAvailableDevicesBackup(const std::vector<ftp::ListEntry>& entries);
    void processExistingBackupFiles(const std::vector<ftp::ListEntry>& entries);
    // What a listing of the root found: its entries, no root at all (nothing stored from any device yet: the
    // server's reply names a missing folder), or a failure.
    enum class RootListing { Listed, Missing, Failed };
    RootListing listRoot(std::vector<ftp::ListEntry>& entries);
    // The root lists no folder of this device, or there is no root at all.
    bool homeDirectoryIsMissing();
    // Keeps the lists true to a device folder removed, or renamed away, and to one that came (by a rename): this
    // device's folder is then made again by its next store, and holds no history known yet.
    void forgetDeviceFolder(const std::string& name);
    void addDeviceFolder(const std::string& name);
    // A failed scan during connect: forget the settings, use the local folder for this run, and say so.
    void fallBackToLocal(const std::optional<std::string>& result);
    // A scan that a cancel stopped: the settings and the storage the person chose stay, the scan is still due.
    void endCanceledScan();
    // The history scan; false when the device folder could not be listed (it may be missing: that is no failure).
    bool scanDeviceBackupHistory();
    fnd::Result<void> deleteTree(ftp::Session& session, const std::string& path, int depth);
    void transfer(bool downloading, const std::function<fnd::Result<void>(ftp::Session&,
                                                                          const ftp::Session::ProgressHandler&)>& run,
                  int64_t size, ftp::Session& session, const SuccessBlock& onSuccess, const FailureBlock& onFailure,
                  FTPResult result);

    mutable std::mutex settingsLock_;
    FtpServerSettings settings_;
    // The last refusal of the settings themselves (a missing host, a port that names none): plain words already.
    std::optional<std::string> plainRefusal_;
    mutable std::mutex sessionLock_;
    SessionPtr session_;
    mutable std::recursive_mutex listLock_;
    std::vector<std::string> availableDeviceBackups_;
    std::optional<std::vector<std::string>> existingFiles_;
    std::atomic<bool> initialized_{false};
    std::atomic<bool> signedIn_{false};
    // A cancel came since the last operation began (with or without a session to abort).
    std::atomic<bool> canceled_{false};
    std::atomic<bool> scanCanceled_{false};
    std::shared_ptr<FtpTransferBar> transferBar_;
    uint64_t canceledObserver_ = 0;
};

} // namespace tessaly
