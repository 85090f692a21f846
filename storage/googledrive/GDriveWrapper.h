#pragma once
// GDriveWrapper: the Google Drive client of the Google Drive backend (Drive API v3 with the drive.file scope), and
// the one face of its parts that the backend and the rest of the program use:
// - GDriveAccount: the sign-in, the sign-out, the tokens (GDriveAuthorization), the account's address and quota;
// - GDriveFolders: the backups' folders on the drive (the service folder "Tessaly", one folder per device, found or
//   made, a folder named after the device's identifier renamed to the device name) and the records of the items it
//   has listed or made, by their path below this device's folder;
// - GDriveTransfers: uploads (resumable, in chunks, streamed from the file), downloads (streamed into a file beside
//   the target), deletions, and the transfer bar;
// - GDriveRequests: how each of them sends a request.
// Each request blocks its caller and hands back its own outcome: its value, or its failure (a StorageFailure with its
// cause), which the caller answers with; nothing of it is kept for a later call. Listings follow every page. A
// request that may pass later (no answer, a time-out, 5xx, 429) is repeated by the one repeat rule of
// storage/Repeats.h, as on every storage (a Retry-After within the rule's bound); a refused access token is
// refreshed once. "OPERATION_CANCELED" ends the request in flight with "Operation
// canceled!"; what the structure holds stays.
//
// The structure load (service folder, device folders, this device's folder, the quota) runs off the calling thread
// after every flush; waitForStructure() waits for the load of the latest flush, never an earlier one. The load and
// every operation hold lock(), so they never interleave.
#include "storage/AbstractStorageWrapper.h"
#include "storage/PendingWork.h"
#include "storage/googledrive/GDriveAccount.h"
#include "storage/googledrive/GDriveFolders.h"
#include "storage/googledrive/GDriveRequests.h"
#include "storage/googledrive/GDriveTransfers.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class GDriveWrapper : public AbstractStorageWrapper, public std::enable_shared_from_this<GDriveWrapper> {
    struct Private {};

public:
    // What freeSpace() answers after an error, so that a free-space check passes.
    static constexpr double kUnknownFreeSpace = 9223372036854775808.0;

    // A client that observes "OPERATION_CANCELED" and starts loading the structure.
    static std::shared_ptr<GDriveWrapper> create();
    // Removes the stored authorisation; a client that exists keeps its own.
    static void unlink() { GDriveAccount::unlink(); }

    explicit GDriveWrapper(Private);
    ~GDriveWrapper() override;

    bool isLoggedIn() const { return account_.isLoggedIn(); }
    std::string accountName() const { return account_.accountName(); }
    // Shows the sign-in; its end makes Google Drive the storage of the run and posts "GDRIVE_CONNECTED", or posts
    // "GDRIVE_DISCONNECTED" (with the alert "Authentication Error" after an error), on the main queue.
    void linkFromController();
    // Forgets the authorisation here and in the keychain; posts "GDRIVE_DISCONNECTED".
    void disconnect() { account_.disconnect(); }

    std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(lock_); }
    // Forgets every record and listing and starts the structure load again; returns at once.
    void flushCache();
    // Waits for the structure load of the latest flush (bounded); false when it did not end in time.
    bool waitForStructure() const;
    // Whether the load of the latest flush has ended; never waits.
    bool structureLoaded() const;
    bool isInitialized() const { return folders_.isInitialized(); }
    // MiB free: off the main thread its own quota read's answer (kUnknownFreeSpace, with an alert, when that read
    // failed); on the main thread, which never waits, what the last read that got through said (unknown before the
    // structure load has ended).
    double freeSpace();
    void refreshFreeSpace();

    // The folders (see GDriveFolders).
    std::vector<std::string> availableDeviceBackups() const { return folders_.availableDeviceBackups(); }
    std::vector<std::string> existingFiles() const { return folders_.existingFiles(); }
    bool foldersListed() const { return folders_.foldersListed(); }
    GDriveOutcome<void> listStructure() { return folders_.listStructure(); }
    GDriveOutcome<std::optional<RemoteItem>> lookForHomeDirectory() { return folders_.lookForHomeDirectory(); }
    GDriveOutcome<void> listDeviceFolder() { return folders_.listDeviceFolder(); }
    GDriveOutcome<void> relistDeviceFolder() { return folders_.relistDeviceFolder(); }
    GDriveOutcome<void> holdsRunsSession(const std::string& sessionFolder) {
        return folders_.holdsRunsSession(sessionFolder);
    }
    GDriveOutcome<RemoteItem> createDirectory(const std::string& name, const std::optional<std::string>& sessionFolder) {
        return folders_.createDirectory(name, sessionFolder);
    }
    GDriveOutcome<void> loadDirectoryCacheUsing(const std::string& sessionFolder) {
        return folders_.loadDirectoryCacheUsing(sessionFolder);
    }
    GDriveOutcome<std::vector<std::string>> getDeviceBackupData(const std::string& deviceName) {
        return folders_.getDeviceBackupData(deviceName);
    }
    GDriveOutcome<void> moveDeviceBackup(const std::string& deviceName, const std::string& newName) {
        return folders_.moveDeviceBackup(deviceName, newName);
    }

    // The transfers (see GDriveTransfers).
    GDriveOutcome<void> uploadFromPath(const std::string& localPath, const std::optional<std::string>& folderPath) {
        return transfers_.uploadFromPath(localPath, folderPath);
    }
    GDriveOutcome<void> getFile(const std::string& path, const std::string& destination) {
        return transfers_.getFile(path, destination);
    }
    GDriveOutcome<void> deleteDeviceBackup(const std::string& deviceName) { return transfers_.deleteDeviceBackup(deviceName); }
    GDriveOutcome<void> deleteDataAtPath(const std::string& sessionFolder, bool& historyGone) {
        return transfers_.deleteDataAtPath(sessionFolder, historyGone);
    }
    void showProgressOnView(const std::shared_ptr<gui::View>& view) { transfers_.showProgressOnView(view); }
    void hideProgress() { transfers_.hideProgress(); }
    static std::string progressText(bool downloading, double fraction, double kibPerSecond) {
        return GDriveTransfers::progressText(downloading, fraction, kibPerSecond);
    }
    void setChunkSizeForTesting(uint64_t bytes) { transfers_.setChunkSizeForTesting(bytes); }

    // Readers of the service's answers (see GDriveRequests and GDriveTransfers).
    static std::optional<RemoteItem> itemOf(const fnd::Value& entry) { return GDriveRequests::itemOf(entry); }
    static std::optional<uint64_t> lastByteHeld(const std::optional<std::string>& range) {
        return GDriveTransfers::lastByteHeld(range);
    }

private:
    void handleOperationCanceled();
    void loadStructure(uint64_t generation);
    void markLoaded(uint64_t generation);

    GDriveAccount account_;
    GDriveRequests requests_;
    GDriveFolders folders_;
    GDriveTransfers transfers_;

    mutable std::recursive_mutex lock_;
    PendingWork setUp_;
    mutable std::mutex stateLock_;
    mutable std::condition_variable loaded_;
    uint64_t requestedGeneration_ = 0;
    uint64_t loadedGeneration_ = 0;
    uint64_t latestFlush_ = 0;
    uint64_t cancelObserver_ = 0;
};

} // namespace tessaly
