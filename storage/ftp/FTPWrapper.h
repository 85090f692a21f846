#pragma once
// FTPWrapper: the client of an FTP server used as backup storage. It keeps the stored server settings (the password
// in the keychain) and one control session, and runs every remote operation on the calling thread, ending it with
// that operation's success block or failure block (which gets the request's own failure) before it returns. What
// it finds on the server (device folders, history files) it hands back; the backend keeps the lists. The FTP backend owns one for the whole run; the FTP login screen makes one per
// connection attempt.
//
// Remote layout: {root}/{device folder}/{date}.tessarc and {root}/{device folder}/{date}/..., the root an absolute
// path ending in "Tessaly", a device's folder the one plain component deviceFolderName() makes of the phone's name.
// Names read from listings are used only when they are one plain component.
//
// Threads: one operation at a time per client (its caller's rule); the settings and session pointer are locked, so that the main thread may read them and a cancellation (any thread) may abort the running transfer.
#include "contracts/StorageFailure.h"
#include "storage/AbstractStorageWrapper.h"
#include "storage/RunFolders.h"
#include "storage/ftp/FtpServerSettings.h"
#include "storage/ftp/FtpTransferBar.h"
#include "storage/Repeats.h"
#include "storage/ftp/protocol/FtpReply.h"
#include "storage/ftp/protocol/FtpSession.h"

#include "fnd/Result.h"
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

// What a scan of the server found: the devices with a folder in the storage root (by the names of their phones) and
// this device's history files.
struct FtpScan {
    std::vector<std::string> devices;
    std::vector<std::string> historyFiles;
};

// The outcome of one request or scan: its value, or the failure with its cause, plain text and the raw report.
template <typename T>
using FtpOutcome = fnd::Result<T, StorageFailure>;

class FTPWrapper : public AbstractStorageWrapper, public std::enable_shared_from_this<FTPWrapper> {
public:
    using SuccessBlock = std::function<void(const FTPResult& result)>;
    // Gets the request's own failure.
    using FailureBlock = std::function<void(const StorageFailure& failure)>;
    using LoginScreenPresenter = std::function<void(const std::shared_ptr<gui::ViewController>& from)>;

    // A client with the stored settings that does nothing more (the backend's, the login screen's, tests).
    static std::shared_ptr<FTPWrapper> createIdle();
    ~FTPWrapper() override;

    // Connects when FTP is current and the settings are valid and scans the server; falls back to the local folder
    // when FTP is current and they are not, or the scan failed (not when a cancel stopped it: the failure's cause is
    // then the cancel, and the scan is still to be made). While another storage is current nothing happens: no scan.
    FtpOutcome<std::optional<FtpScan>> startIfCurrent();

    // Validates the settings, lists the root, scans device folders and history files. Nothing is made on the server:
    // this device's folder comes with its first backup.
    FtpOutcome<FtpScan> connect();
    void disconnect();
    // The session is connected right now.
    bool isLoggedIn() const;
    // A server this client logged in to and was not told to leave since: the person's choice, which stands while
    // its connection is down (a server that died mid-transfer is tried again by the next operation).
    bool isSignedIn() const { return signedIn_; }
    std::string accountName() const;
    // "ftp://login@host:port/device/folder {PASV}": never the password.
    std::string description() const;
    // "ftp://login@host:port/root": the server and the folder the backups are in, whatever the transfer mode.
    std::string place() const;
    // Reloads the settings and connects and scans again.
    FtpOutcome<FtpScan> resetAll();

    // Takes these server values (the root stays), validates them and opens a session.
    void connectTo(const FtpServerSettings& server, const SuccessBlock& onSuccess, const FailureBlock& onFailure);

    void createDirectory(const std::string& name, const std::string& parent, const SuccessBlock& onSuccess,
                         const FailureBlock& onFailure);
    // Creates an absolute folder ("/backup/Tessaly") with the parents it lacks; the answer is that of the last one.
    void createFolderWithParents(const std::string& path, const SuccessBlock& onSuccess,
                                 const FailureBlock& onFailure);
    // {device folder}/{date}/{name}, or {device folder}/{name} without a date. The device's folder (and the root) are
    // made again when the server does not have them.
    void createDirectoryForDate(const std::string& name, std::optional<fnd::Date> date, const SuccessBlock& onSuccess,
                                const FailureBlock& onFailure);
    void listDirectory(const std::string& path, const SuccessBlock& onSuccess, const FailureBlock& onFailure);
    // The history file names of the folder of the device named `device`, in listing order.
    void getDeviceBackupData(const std::string& device, const SuccessBlock& onSuccess, const FailureBlock& onFailure);
    // The devices with a folder in the root, by their phones' names; none when there is no root yet.
    FtpOutcome<std::vector<std::string>> reloadAvailableDeviceBackup();
    // This device's history files, always as the server lists them now; none when its folder is not there.
    FtpOutcome<std::vector<std::string>> reloadDeviceBackupHistory();
    // Stores the file under its own name in {device folder}[/{to}], making the folder again when the server lost it.
    void uploadFromPath(const std::string& localPath, const std::optional<std::string>& to,
                        const SuccessBlock& onSuccess, const FailureBlock& onFailure);
    // Fetches {folder}/{name} ({device folder}/{name} without a folder) into `localPath`.
    void getFile(const std::string& name, const std::optional<std::string>& folder, const std::string& localPath,
                 const SuccessBlock& onSuccess, const FailureBlock& onFailure);
    // Deletes the folder of the device named `device`.
    void deleteDeviceBackup(const std::string& device, const SuccessBlock& onSuccess, const FailureBlock& onFailure);
    // Deletes the session folder {device folder}/{name} and its history file {name}.tessarc. Fails when the history
    // file stays.
    void deleteDataAtPath(const std::string& name, const SuccessBlock& onSuccess, const FailureBlock& onFailure);
    // Renames the folder of the device named `from` to that of the device named `to`.
    void renameRootDirectory(const std::string& from, const std::string& to, const SuccessBlock& onSuccess,
                             const FailureBlock& onFailure);

    void showProgressOnView(const std::shared_ptr<gui::View>& view);
    void hideProgress();
    // On "OPERATION_CANCELED": stops the running request, which then fails with the cancel as its cause, and every
    // later request of the same session (a login under way included) until beginOperation().
    void handleOperationCanceled();
    // The start of a storage operation: a cancel of an earlier one no longer stops its requests. While the run is
    // cancelled nothing is resumed and the answer is false: the operation must not reach the server.
    bool beginOperation();
    // The failure of a request that the session answered with `failure`: its cause as the FTP judge told it, what a
    // person reads (naming the server), and the report for the log.
    StorageFailure failureOf(const ftp::Failure& failure) const;

    // Normalises the settings (empty texts to none, the root to "/...Tessaly") and checks host, login and password;
    // the refusal, in plain words, when one is missing.
    std::optional<StorageFailure> credentialsRefusal();
    bool credentialsValidated() { return !credentialsRefusal(); }
    // Forgets the settings in memory and disconnects; erases the stored ones unless FTP is the current storage.
    void clearCredentials();
    void loadCredentials();
    void storeCredentials();

    // The login screen lives above this layer: the composition root tells how to present it.
    static void setLoginScreenPresenter(LoginScreenPresenter presenter);
    void linkFromController(const std::shared_ptr<gui::ViewController>& controller);

    FtpServerSettings settings() const;
    std::string ftpRootDirectory() const;
    // This device's folder: the root joined with the folder name made of the phone's own name.
    std::string ftpHomeDirectory() const;

    // The settings given to a new session (the trusted CA file from the settings).
    ftp::SessionSettings sessionSettingsForTesting() const { return sessionSettings(); }
    std::optional<std::string> transferBarTextForTesting() const { return transferBar_->shownTextForTesting(); }

    explicit FTPWrapper(FtpServerSettings settings);

private:
    using SessionPtr = std::shared_ptr<ftp::Session>;

    // The session of the operation: the open one, or a new one connected and logged in.
    FtpOutcome<SessionPtr> session();
    // Ends a request: with none, the error text goes; with a report, the report becomes the error text (the backend's
    // alert reads it), is logged, and its failure goes to `onFailure`.
    void terminateFTPServer(const std::optional<std::string>& failureReport, const FailureBlock& onFailure);
    // Ends a request by its outcome: the success block with the result, or the failure block (the error text set).
    void finish(const FtpOutcome<FTPResult>& outcome, const SuccessBlock& onSuccess, const FailureBlock& onFailure);
    // The failure of a request, with the error text set to its report (and its plain words) and the report logged;
    // a report of the client's own is a failure no server spoke.
    StorageFailure failed(const ftp::Failure& failure);
    StorageFailure failed(const std::string& report);
    ftp::SessionSettings sessionSettings() const;

    // Sends `request` through the one repeat loop: what may pass later is sent again, nothing else (a stall is told
    // once: its failure is waited out).
    template <typename T>
    FtpOutcome<T> repeating(const std::function<FtpOutcome<T>()>& request) {
        return repeatWhileMayPassLater<T>(request);
    }
    FtpOutcome<std::vector<ftp::ListEntry>> listing(const std::string& path);
    FtpOutcome<FTPResult> makeFolder(const std::string& name, const std::string& parent);
    FtpOutcome<FTPResult> makeFolderWithParents(const std::string& path);
    // Sends `request`; when the server says a folder it needs is not there, makes `folder` (with its parents) and
    // sends it once more.
    FtpOutcome<FTPResult> remakingFolder(const std::string& folder, const std::function<FtpOutcome<FTPResult>()>& request);
    FtpOutcome<FTPResult> store(const std::string& localPath, const std::string& folder);
    FtpOutcome<FTPResult> fetch(const std::string& remote, const std::string& localPath);
    // The devices of a root listing (a folder named by the device's identifier, made by an earlier version, renamed
    // to the device's folder on the way).
    std::vector<std::string> devicesOf(const std::vector<ftp::ListEntry>& entries);
    static std::vector<std::string> historyFilesOf(const std::vector<ftp::ListEntry>& entries);
    // A listing of the root: its entries, or none when there is no root at all (nothing stored from any device yet:
    // the server says the folder is not there).
    FtpOutcome<std::optional<std::vector<ftp::ListEntry>>> listRoot();
    // A failed scan during connect: forget the settings, use the local folder for this run, and say so.
    void fallBackToLocal(const StorageFailure& failure);
    // A scan that a cancel stopped: the settings and the storage the person chose stay, the scan is still due.
    StorageFailure endCanceledScan(const StorageFailure& failure);
    ftp::Outcome<void> deleteTree(ftp::Session& session, const std::string& path, int depth);
    FtpOutcome<FTPResult> transfer(bool downloading,
                                   const std::function<ftp::Outcome<void>(ftp::Session&,
                                                                         const ftp::Session::ProgressHandler&)>& run,
                                   int64_t size, ftp::Session& session, FTPResult result);

    // Not made again when they go during the run (see RunFolders).
    RunFolders runFolders_{false};
    mutable std::mutex settingsLock_;
    FtpServerSettings settings_;
    mutable std::mutex sessionLock_;
    SessionPtr session_;
    std::atomic<bool> signedIn_{false};
    std::shared_ptr<FtpTransferBar> transferBar_;
    uint64_t canceledObserver_ = 0;
};

} // namespace tessaly
