#pragma once
// GDriveWrapper: the Google Drive client of the Google Drive backend (Drive API v3 with the drive.file scope). It
// signs the user in (GDriveAuthorization), keeps the backups' folders on the drive (the service folder "Tessaly",
// one folder per device, found or made, a folder named after the device's identifier renamed to the device name),
// records the items it has listed or made by their path below this device's folder, and uploads (resumable, in
// chunks, streamed from the file), downloads (streamed into a file beside the target), deletes and renames. Each
// request blocks its caller; its error text is the inherited errorMessage, cleared when the next request starts.
// Listings follow every page. A request that may pass later (no answer, a time-out, 5xx, 429) is repeated after
// 1, 2, 4... s through the shared clock while the wait stays within the cap (5 s, 15 s for downloads); a refused
// access token is refreshed once. "OPERATION_CANCELED" ends the request in flight with "Operation canceled!" and
// loads the structure again.
//
// The structure load (service folder, device folders, this device's folder, the quota) runs off the calling thread
// after every flush; waitForStructure() waits for the load of the latest flush, never an earlier one. The load and
// every operation hold lock(), so they never interleave.
#include "storage/AbstractStorageWrapper.h"
#include "storage/PendingWork.h"
#include "storage/TransferBar.h"
#include "storage/googledrive/GDriveAuthorization.h"
#include "storage/web/RemoteItemIndex.h"

#include "fnd/values/Value.h"
#include "net/HttpResponse.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace gui {
class View;
}

namespace tessaly {

inline constexpr char kGDriveUnreadableAnswer[] = "The Google Drive service gave an answer that could not be read";
inline constexpr char kGDriveConnectedNotification[] = "GDRIVE_CONNECTED";
inline constexpr char kGDriveDisconnectedNotification[] = "GDRIVE_DISCONNECTED";

// A text put between single quotes in a Drive query: "\\" and "'" escaped.
std::string driveQueryText(std::string_view text);

class GDriveWrapper : public AbstractStorageWrapper, public std::enable_shared_from_this<GDriveWrapper> {
    struct Private {};

public:
    static constexpr char kFolderMimeType[] = "application/vnd.google-apps.folder";
    static constexpr char kFileMimeType[] = "binary/octet-stream";
    // Longest waits between repeats of a request, and of a download.
    static constexpr double kRetryCap = 5;
    static constexpr double kDownloadRetryCap = 15;
    // Resumable uploads send chunks of a multiple of 256 KiB.
    static constexpr uint64_t kDefaultChunkSize = uint64_t{8} << 20;
    // An account without a limit, in MiB.
    static constexpr double kUnlimitedQuota = 2097152;
    // What freeSpace() answers after an error, so that a free-space check passes.
    static constexpr double kUnknownFreeSpace = 9223372036854775808.0;

    // A client that observes "OPERATION_CANCELED" and starts loading the structure.
    static std::shared_ptr<GDriveWrapper> create();
    // Removes the stored authorisation; a client that exists keeps its own.
    static void unlink();

    explicit GDriveWrapper(Private);
    ~GDriveWrapper() override;

    bool isLoggedIn() const { return authorization_->canAuthorize(); }
    std::string accountName() const { return authorization_->userEmail(); }
    GDriveAuthorization& authorization() const { return *authorization_; }
    // Shows the sign-in; its end makes Google Drive the storage of the run and posts "GDRIVE_CONNECTED", or posts
    // "GDRIVE_DISCONNECTED" (with the alert "Authentication Error" after an error), on the main queue.
    void linkFromController();
    // Forgets the authorisation here and in the keychain; posts "GDRIVE_DISCONNECTED".
    void disconnect();

    std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(lock_); }
    // Forgets every record and listing and starts the structure load again; returns at once.
    void flushCache();
    // Waits for the structure load of the latest flush (bounded); false when it did not end in time.
    bool waitForStructure() const;
    // Whether the load of the latest flush has ended; never waits.
    bool structureLoaded() const;
    bool isInitialized() const { return initialized_; }

    std::vector<std::string> availableDeviceBackups() const;
    // This device's history files, oldest first.
    std::vector<std::string> existingFiles() const;
    std::optional<RemoteItem> homeDirectory() const;
    // Whether the last structure load found out where this device's folder is, or that it is not there yet.
    bool foldersListed() const { return foldersListed_; }
    // This device's folder, looked for again when it was not there (another device may have renamed its folder to
    // this device's name); none when it is not there yet.
    std::optional<RemoteItem> lookForHomeDirectory();
    // This device's folder, made (with the service folder) when it is not there yet: the first thing stored makes
    // it, never the structure load.
    std::optional<RemoteItem> ensureHomeDirectory();
    // Why the last structure load stopped short; none when it got through.
    std::optional<std::string> structureError() const;
    // Lists this device's folder again: its history files and folders.
    bool listDeviceFolder();
    // MiB free, after the structure load (on the main thread, never waited for: unknown until it has ended);
    // kUnknownFreeSpace, with an alert, when the structure or the quota could not be read. The error an earlier
    // operation left for its own caller says nothing of the quota and is not shown again here.
    double freeSpace() const;
    void refreshFreeSpace();

    // Blocking operations; false or none on failure, with the error text set.
    // A folder in this device's folder, or in the session folder named `sessionFolder`.
    std::optional<RemoteItem> createDirectory(const std::string& name, const std::optional<std::string>& sessionFolder);
    // Into this device's folder, or the folder at `folderPath` ("<date>" or "<date>/<sub-folder>"); a file of the
    // same name there gets the new contents.
    bool uploadFromPath(const std::string& localPath, const std::optional<std::string>& folderPath);
    // The file at `path` below this device's folder into `destination`.
    bool getFile(const std::string& path, const std::string& destination);
    // Records the entries of a session folder and of its sub-folders.
    bool loadDirectoryCacheUsing(const std::string& sessionFolder);
    // Another device's history files, oldest first.
    std::optional<std::vector<std::string>> getDeviceBackupData(const std::string& deviceFolder);
    bool deleteDeviceBackup(const std::string& deviceFolder);
    // A session's history file, then its folder.
    bool deleteDataAtPath(const std::string& sessionFolder);
    bool moveDeviceBackup(const std::string& deviceFolder, const std::string& newName);

    void showProgressOnView(const std::shared_ptr<gui::View>& view) { transferBar_.showOnView(view); }
    void hideProgress() { transferBar_.hide(); }
    // "UP: 42% @ 02Mb/s" for a fraction and a rate in KiB/s.
    static std::string progressText(bool downloading, double fraction, double kibPerSecond);

    void setChunkSizeForTesting(uint64_t bytes) { chunkSize_ = bytes; }

    // Readers of the service's answers: a file or folder (it needs an "id" and a "name"), and the last byte the
    // service holds of a resumable upload ("bytes=0-1048575" in "Range"; none when it holds none).
    static std::optional<RemoteItem> itemOf(const fnd::Value& entry);
    static std::optional<uint64_t> lastByteHeld(const std::optional<std::string>& range);

private:
    struct DriveFile {
        RemoteItem item;
    };

    void handleOperationCanceled();
    void loadStructure(uint64_t generation);
    void markLoaded(uint64_t generation);
    // Finds the service folder, made when `create` is set; false when the service did not answer.
    bool initializeRootDirectory(bool create);
    // Finds this device's folder under the service folder (none without one); renames a folder of the device's
    // identifier, or makes one when `create` is set, at most `attempts` times.
    bool initializeHomeDirectory(int attempts, bool create);
    bool loadCurrentDeviceBackups();
    void readQuota();
    void setQuotaError(std::optional<std::string> text);
    std::optional<RemoteItem> rootDirectory() const;

    // Requests.
    net::HttpRequest request(const std::string& method, const std::string& url) const;
    // Sends with the bearer credential, refreshing once on 401 and repeating what may pass later; none when the
    // request failed (the error text is set).
    std::optional<net::HttpResponse> send(net::HttpRequest request, double retryCap);
    std::optional<std::vector<DriveFile>> listFiles(const std::string& query, const char* fields);
    std::optional<std::vector<DriveFile>> listChildren(const std::string& folderId, bool foldersOnly);
    // The first child of that name and kind, none when there is none (a failed listing sets the error text).
    std::optional<RemoteItem> findChild(const std::string& parentId, const std::string& name, bool folder,
                                        bool& failed);
    std::optional<RemoteItem> createFolder(const std::string& name, const std::optional<std::string>& parentId);
    bool deleteFile(const std::string& id);
    bool renameFile(const std::string& id, const std::string& name);
    std::optional<RemoteItem> uploadContent(const std::string& localPath, const std::string& name,
                                            const std::string& parentId, const std::optional<std::string>& existingId);
    std::optional<net::HttpResponse> sendChunks(const std::string& session, const std::string& localPath,
                                                uint64_t size);
    // Whether the answer is a success; else its error is recorded.
    bool succeeded(const net::HttpResponse& answer);
    // Records the service's error: the alert "Error" when it sent its error object, and the error text.
    void checkGDriveError(const net::HttpResponse& answer);
    // The error text of the running operation, or of the structure load while it runs.
    void fail(const std::string& text);
    void clearError();
    std::optional<std::string> currentError() const;
    std::optional<RemoteItem> folderAt(const std::string& folderPath);
    // The device folder of that name; none (with the error text) when there is none.
    std::optional<RemoteItem> deviceFolderNamed(const std::string& name);
    void updateProgress(bool downloading, double fraction, double bytesPerSecond);

    std::shared_ptr<GDriveAuthorization> authorization_;
    mutable std::recursive_mutex lock_;
    PendingWork setUp_;

    mutable std::mutex stateLock_;
    mutable std::condition_variable loaded_;
    uint64_t requestedGeneration_ = 0;
    uint64_t loadedGeneration_ = 0;
    uint64_t latestFlush_ = 0;
    // Set while the structure load runs (lock() held): a cancellation of the user's operation does not stop it.
    std::atomic<bool> loadingStructure_{false};
    std::atomic<bool> initialized_{false};
    std::atomic<bool> foldersListed_{false};
    std::optional<std::string> structureError_;
    // Why the last quota read failed; none when it got through.
    std::optional<std::string> quotaError_;
    std::optional<RemoteItem> rootDirectory_;
    std::optional<RemoteItem> homeDirectory_;
    std::map<std::string, RemoteItem> devices_;
    std::vector<std::string> deviceOrder_;
    std::vector<std::string> existing_;
    std::set<std::string> listedSessions_;
    RemoteItemIndex records_{false};
    std::atomic<double> quotaTotal_{0};
    std::atomic<double> quotaUsed_{0};

    std::atomic<uint64_t> cancelGeneration_{0};
    std::atomic<uint64_t> chunkSize_{kDefaultChunkSize};
    TransferBar transferBar_;
    uint64_t cancelObserver_ = 0;
};

} // namespace tessaly
