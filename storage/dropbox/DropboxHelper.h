#pragma once
// DropboxHelper: the backend of storage type 1: backups in a folder of the user's Dropbox ("DropboxStoragePath",
// "/Tessaly" by default), one folder per device, through the Dropbox REST API version 1 and the session's chunked
// upload. It links the account through the Dropbox session, sets up the folders when the account is loaded (and
// renames a device folder named after the device's identifier), and answers every operation of the storage
// interface. Operations that may succeed later (no answer, a time-out, a server error) are repeated by the base
// class; answers that cannot change are not. Account loads at creation, on a refresh and on a flush run off the
// main thread and are serialised with the operations.
#include "contracts/ConnectionOrientedStorageHelperProtocol.h"
#include "storage/AbstractStorageHelper.h"
#include "fnd/Result.h"
#include "storage/dropbox/DropboxSession.h"
#include "storage/dropbox/DropboxUploadClient.h"
#include "storage/PendingWork.h"
#include "storage/RunFolders.h"
#include "storage/TransferBar.h"

#include "fnd/values/Value.h"
#include "net/HttpResponse.h"

#include <atomic>
#include <mutex>

namespace tessaly {

struct DropboxAccountInfo {
    std::string displayName;
    int64_t quota = 0;
    int64_t normal = 0;
    int64_t shared = 0;
    // "%lld\t%lld\t%lld": bytes used, bytes in shared folders, quota (log lines only).
    std::string description() const;
    // The figures of an "/1/account/info" answer.
    static DropboxAccountInfo fromAnswer(const fnd::Value& body);
    // What the quota leaves free, in MiB.
    double freeMiB() const;
};

class DropboxHelper : public AbstractStorageHelper,
                      public ConnectionOrientedStorageHelperProtocol,
                      public std::enable_shared_from_this<DropboxHelper> {
    struct Private {};

public:
    static constexpr int32_t kUploadLimitMiB = 15000;
    static constexpr double kBytesPerMiB = 1048576.0;

    // Makes a new backend, keeps it as sharedDropboxHelper() (replacing the earlier one) and sets up its session.
    static std::shared_ptr<DropboxHelper> createDropboxHelper();
    // Unlinks every user of the shared session (made first when there is none).
    static void unlink();
    // The service's endpoints, from their settings.
    static std::string apiEndpoint();
    static std::string contentEndpoint();

    explicit DropboxHelper(Private);
    ~DropboxHelper() override;

    // Account.
    void connect() override;
    void disconnect() override;
    bool isLoggedIn() const override;
    std::string accountName() const override;
    // Sent by the screen that started connect() when it shows again after the sign-in.
    void loginControllerDidLogin();
    void loginControllerDidCancel();
    bool hasBackupSession(fnd::Date sessionDate) const;
    std::string mainDirectory() const;
    std::string rootDirectory() const;
    std::optional<DropboxAccountInfo> accountInfos() const;
    // An answer's JSON object with its null values removed; none (and a log line) when it is no JSON object.
    static std::optional<fnd::Value> parseJSONFromResponseData(const std::string& body);

    // The storage interface.
    void flushCache() override;
    void loadAvailableDeviceBackups() override;
    // Each device operation takes the phone's name, as the device list gives it, and finds its folder by it.
    void loadBackupDetailsForDevice(const std::string& deviceName) override;
    void loadFile(const std::string& fileName, fnd::Date sessionDate,
                  const std::optional<std::string>& subDirectory) override;
    void loadMostRecentBackupSession() override;
    void retrieveRestOfBackupHistory() override;
    void createDirectoryDated(fnd::Date sessionDate) override;
    void createDirectoryForDate(const std::string& name, fnd::Date sessionDate) override;
    void deleteBackupSession(std::optional<fnd::Date> sessionDate) override;
    void deleteBackupForDeviceId(const std::string& deviceName) override;
    void moveFromPath(const std::string& deviceName, const std::string& newName) override;
    void uploadBackupHistory(const std::string& historyText, fnd::Date sessionDate) override;
    void uploadFile(const std::string& localPath, fnd::Date sessionDate,
                    const std::optional<std::string>& directory) override;
    // Returns once the account loads under way have ended.
    void waitForAccountLoads() const;
    // Waits for an account load in flight (off the main thread), so that it never races the caller.
    double freeSpace() const override;
    void refreshFreeSpace() override;
    int32_t fileSizeUploadLimit() const override { return kUploadLimitMiB; }
    void showProgressOnView(const std::shared_ptr<gui::View>& view) override;
    void hideProgress() override;
    void resetAll() override;
    bool respondsToLoadDefaultBackupDetails() const override { return true; }
    void loadDefaultBackupDetails() override;
    bool respondsToCopyFromPath() const override { return true; }
    void copyFromPath(const std::string& deviceName, const std::string& targetDeviceName) override;

    // Chunk size of the uploads (tests use smaller ones).
    void setChunkSizeForTesting(uint64_t bytes);
    // What a request's progress shows: the bar's text and, for uploads, the overall progress.
    void requestProgress(double fraction, double bytesPerSecond);

private:
    // One running upload: it receives the events of its own chunks and commit, and holds its own outcome.
    class Upload;

    // Every interface operation: after an account load in flight, under the operation lock.
    // Nothing is repeated here: each request repeats what may pass later in the web layer's runner.
    void runDropboxOperation(const std::function<void()>& body);
    template <class T>
    using Outcome = fnd::Result<T, StorageFailure>;
    void setupDropboxSession();
    void adoptLinkedUser();
    // Runs the account load where it cannot block the main thread, serialised with the operations.
    void loadAccountInfosInBackground(std::function<void()> then = {});
    void setupInitialStorageStructure();
    Outcome<void> listDeviceFolders();
    void migrateUDIDToDeviceName();
    // This device's history files, oldest first, as the list of existing files; the listing's failure (the list as
    // it was) when the folder could not be listed.
    Outcome<void> listHistoryFiles();

    // Requests.
    net::HttpResponse performRequest(const std::string& url, const std::string& method,
                                     const std::optional<std::string>& dataPathToStream);
    Outcome<fnd::Array> loadMetadataFromPath(const std::string& path);
    bool loadAccountInfos();
    bool createFolderAtPath(const std::string& path);
    // Whether a folder is at the path (false when nothing or a file is there); the request's failure when it failed.
    Outcome<bool> holdsFolder(const std::string& path);
    // The folders the running backup made (its session folder and their sub-folders): the service makes a missing
    // folder again for a file sent into it, so what is sent into one of them is sent only while it is still there;
    // when it went meanwhile (another phone took this phone's folder over) the failure says so, and nothing the run
    // stored before is missing from a session that is listed.
    Outcome<void> runFolderStillThere(const std::string& folder);

    void getFileFrom(const std::string& remotePath, const std::string& localPath);
    // True when the path is gone; a failure has ended the operation. `answer`: a success ends it too.
    bool deleteDataAtPath(const std::string& path, bool answer = true);
    // Whether it passed; a failure has ended the operation, a success is the caller's to answer.
    bool copyFrom(const std::string& from, const std::string& to, bool asCopy);
    // Uploads and waits for its end: the upload's own outcome, from its own events.
    Outcome<void> uploadFromPath(const std::string& localPath, const std::string& remotePath);
    void deletePath(const std::string& deviceName);

    // Failure endings: the failure selector with the failure; outside a run its alert names what was being done.
    void failOperation(const StorageFailure& failure, const char* contextKey = nullptr);
    void failWithText(const std::string& text);

    mutable std::mutex fieldLock_;
    std::string mainDirectory_;
    std::string rootDirectory_;
    RunFolders runFolders_{true};
    std::optional<std::string> authToken_;
    std::shared_ptr<DropboxUploadClient> restClient_;
    std::optional<DropboxAccountInfo> accountInfos_;
    std::atomic<double> freeSpace_{0.0};
    std::atomic<bool> fDownloading_{false};
    std::atomic<uint64_t> chunkSize_{DropboxUploadClient::kDefaultChunkSize};
    TransferBar transferBar_;

    PendingWork accountLoads_;
};

// The shared Dropbox backend; empty until createDropboxHelper() has run.
std::shared_ptr<DropboxHelper> sharedDropboxHelper();

} // namespace tessaly
