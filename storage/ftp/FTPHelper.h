#pragma once
// FTPHelper: the storage backend of an FTP server (storage type 6). It answers the storage interface by driving its
// FTP client (FTPWrapper), whose lists of device folders and history files are the backend's own. Every operation
// blocks its calling thread (never the main thread) and answers there; only the history upload is repeated, when its
// failure may pass later (never a refusal, nor a full server).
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
    // The client's scans are done, none asked for is still waiting to run.
    bool isInitialized() const { return scansUnfinished_ == 0 && ftpWrapper_->isInitialized(); }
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
    void loadMostRecentBackupSession() override;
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

    void connect() override;
    void disconnect() override;
    bool isLoggedIn() const override;
    std::string accountName() const override;

    std::optional<std::vector<std::string>> existingFiles() const override;
    void removeLastExistingFile() override;
    std::vector<std::string> availableDeviceBackups() const override;

private:
    // Runs the client's connect-and-scan work off the main thread, one at a time with the operations (they share
    // the connection). Asked for on the main thread, it runs on a background queue, or first thing in the next
    // operation when that one comes sooner: an operation sent after a flush never works on the lists the flush
    // dropped, and the flush never empties them under it.
    void runScan(std::function<void()> scan);
    // The scans asked for on the main thread that have not run yet. The operation lock is held. False when a cancel
    // stopped one: it stays pending.
    bool runPendingScans();
    // The start of every operation: the pending scans, then the client's own start. False when the run is cancelled
    // (or a cancel stopped a scan): the operation has then answered its failure and must end.
    bool beginOperation();
    // Ends the running operation by the client's answer.
    FTPWrapper::SuccessBlock successBlock();
    FTPWrapper::FailureBlock failureBlock();
    // After a deletion or a renaming: when this device's folder is among them, the next data load lists it again.
    void forgetHistoryListingOf(std::initializer_list<std::string> deviceFolders);

    std::shared_ptr<FTPWrapper> ftpWrapper_;
    // Whether the held history list was read for the data load since the backend was made or reset: the first
    // loadMostRecentBackupSession lists the device folder again, later ones use the list as it stands.
    std::atomic<bool> historyListed_{false};
    std::mutex scanLock_;
    std::vector<std::function<void()>> pendingScans_;
    // Scans asked for and not yet ended.
    std::atomic<int> scansUnfinished_{0};
    mutable std::mutex presentingLock_;
    std::weak_ptr<gui::ViewController> presentingController_;
};

// The shared FTP backend; empty until createFTPHelper() has run.
std::shared_ptr<FTPHelper> sharedFTPHelper();

} // namespace tessaly
