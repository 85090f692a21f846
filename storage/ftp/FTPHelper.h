#pragma once
// FTPHelper: the storage backend of an FTP server (storage type 6). It answers the storage interface by driving its
// FTP client (FTPWrapper) and keeps what the client found (the devices, this device's history files) in the base's
// lists, filled only from a listing that passed and asked for again by every reload. Every operation blocks its
// calling thread (never the main thread) and answers there with the request's own failure. The client repeats each
// request whose failure may pass later through the one repeat loop (never a refusal, a full server, nor a stall).
#include "contracts/ConnectionOrientedStorageHelperProtocol.h"
#include "storage/AbstractStorageHelper.h"
#include "storage/ftp/FTPWrapper.h"

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace tessaly {

// Where the backend's connection and scan stand, for the main screen's start-up wait: still under way, done,
// failed with the failure that ended it (a cancel included), or none asked for (another storage is current).
struct FtpConnectionState {
    enum class Phase { Connecting, Connected, Failed, Idle };
    Phase phase = Phase::Connecting;
    std::optional<StorageFailure> failure;
};

class FTPHelper : public AbstractStorageHelper,
                  public ConnectionOrientedStorageHelperProtocol,
                  public std::enable_shared_from_this<FTPHelper> {
public:
    // No quota is known on an FTP server.
    static constexpr double kFreeSpace = 2147483647.0;
    static constexpr int32_t kUploadLimit = 2147483647;

    // Makes a new backend and keeps it as sharedFTPHelper(), replacing the earlier one. When FTP is the current
    // storage its client connects and scans the server: before this returns, or, when called on the main thread,
    // on a background queue (isInitialized() tells when it is done).
    static std::shared_ptr<FTPHelper> createFTPHelper();
    // Forgets the stored server and the saved servers (a reset of all settings).
    static void unlink();

    FTPHelper();

    const std::shared_ptr<FTPWrapper>& ftpWrapper() const { return ftpWrapper_; }
    // The client's scans are done and the last one passed; none asked for is still waiting to run.
    bool isInitialized() const {
        return scansUnfinished_ == 0 && connectionState().phase == FtpConnectionState::Phase::Connected;
    }
    // The outcome of the last connection and scan (any thread; the main screen waits on it).
    FtpConnectionState connectionState() const;
    // Presents the FTP login screen over `controller`.
    void showServers(const std::shared_ptr<gui::ViewController>& controller);
    // The screen that connect() presents the login screen over (the settings screen).
    void setPresentingController(std::weak_ptr<gui::ViewController> controller);

    void flushCache() override;
    void resetAll() override;
    void loadAvailableDeviceBackups() override;
    void loadBackupDetailsForDevice(const std::string& deviceFolder) override;
    void loadFile(const std::string& fileName, fnd::Date sessionDate,
                  const std::optional<std::string>& subDirectory) override;
    // Lists this device's folder afresh, then fetches the newest history file.
    void loadMostRecentBackupSession() override;
    // The data manager's fall-back: the held list without its newest entry, not listed again.
    void loadNextNewestBackupSession() override;
    void retrieveRestOfBackupHistory() override;
    void createDirectoryDated(fnd::Date sessionDate) override;
    void createDirectoryForDate(const std::string& name, fnd::Date sessionDate) override;
    void deleteBackupSession(std::optional<fnd::Date> sessionDate) override;
    void deleteBackupForDeviceId(const std::string& deviceFolder) override;
    void moveFromPath(const std::string& deviceFolder, const std::string& newName) override;
    void uploadBackupHistory(const std::string& historyText, fnd::Date sessionDate) override;
    void uploadFile(const std::string& localPath, fnd::Date sessionDate,
                    const std::optional<std::string>& directory) override;
    double freeSpace() const override { return kFreeSpace; }
    void refreshFreeSpace() override {}
    int32_t fileSizeUploadLimit() const override { return kUploadLimit; }
    void showProgressOnView(const std::shared_ptr<gui::View>& view) override;
    void hideProgress() override;
    bool respondsToLoadDefaultBackupDetails() const override { return true; }
    void loadDefaultBackupDetails() override;
    std::string storagePlace() const override;

    void connect() override;
    void disconnect() override;
    bool isLoggedIn() const override;
    std::string accountName() const override;

private:
    // A scan of the client; its outcome sets the lists and the connection state.
    using Scan = std::function<FtpOutcome<std::optional<FtpScan>>()>;
    // Runs the client's connect-and-scan work off the main thread, one at a time with the operations (they share
    // the connection). Asked for on the main thread, it runs on a background queue, or first thing in the next
    // operation when that one comes sooner: an operation sent after a flush never works on the lists the flush
    // dropped, and the flush never empties them under it.
    void runScan(Scan scan);
    // The scans asked for on the main thread that have not run yet. The operation lock is held. False when a cancel
    // stopped one: it stays pending.
    bool runPendingScans();
    // The start of every operation: the pending scans, then the client's own start. False when the run is cancelled
    // (or a cancel stopped a scan): the operation has then answered its failure and must end.
    bool beginOperation();
    // Ends the running operation by the client's answer.
    FTPWrapper::SuccessBlock successBlock();
    FTPWrapper::FailureBlock failureBlock();
    // Lists this device's history files afresh; a listing that failed leaves no list and has ended the operation.
    bool listHistoryFiles();
    // Fetches the newest entry of the held list into the temporary folder; fails when the list holds none.
    void fetchNewestHistoryFile();
    // Keeps what a scan found, or where it failed.
    void takeScan(const FtpOutcome<std::optional<FtpScan>>& scan);
    void setConnectionState(FtpConnectionState state);
    // After a deletion or a renaming: when this device's folder is among them, the held history is forgotten.
    void forgetHistoryListingOf(std::initializer_list<std::string> devices);


    std::shared_ptr<FTPWrapper> ftpWrapper_;
    std::mutex scanLock_;
    std::vector<Scan> pendingScans_;
    // Scans asked for and not yet ended.
    std::atomic<int> scansUnfinished_{0};
    mutable std::mutex connectionLock_;
    FtpConnectionState connection_;
    mutable std::mutex presentingLock_;
    std::weak_ptr<gui::ViewController> presentingController_;
};

// The shared FTP backend; empty until createFTPHelper() has run.
std::shared_ptr<FTPHelper> sharedFTPHelper();

} // namespace tessaly
