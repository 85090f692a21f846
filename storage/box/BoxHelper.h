#pragma once
// BoxHelper: the backend of storage type 4: backups on Box under root "0" / "Tessaly" / the device's folder,
// through its client BoxWrapper, with the Box sign-in. Session folders made in this run are remembered by id
// (`internalFolders`) for the uploads that follow; a file of a session is found by its session folder and
// sub-folders (from the tree prefetched before a restore, else by listing). Nothing is repeated here (the web
// layer's runner repeats what may pass later); a failure ends the operation with what its own requests met.
#include "contracts/ConnectionOrientedStorageHelperProtocol.h"
#include "storage/AbstractStorageHelper.h"
#include "storage/box/BoxWrapper.h"
#include "storage/PendingWork.h"

#include <atomic>
#include <map>

namespace tessaly {

class BoxHelper : public AbstractStorageHelper,
                  public ConnectionOrientedStorageHelperProtocol,
                  public std::enable_shared_from_this<BoxHelper> {
    struct Private {};

public:
    static constexpr int32_t kUploadLimitMiB = 1000;

    static std::shared_ptr<BoxHelper> createBoxHelper();
    // Forgets the stored refresh token.
    static void unlink();

    explicit BoxHelper(Private);
    ~BoxHelper() override;

    std::shared_ptr<BoxWrapper> client() const { return std::static_pointer_cast<BoxWrapper>(wrapper()); }

    void connect() override;
    void disconnect() override;
    bool isLoggedIn() const override;
    std::string accountName() const override;
    bool respondsToPreloadFileRef() const override { return true; }
    void preloadFileRefUsingDate(fnd::Date sessionDate) override;

    void flushCache() override;
    void loadAvailableDeviceBackups() override;
    // Each device operation takes the phone's name, as the device list gives it; the client finds its folder.
    void loadBackupDetailsForDevice(const std::string& deviceName) override;
    void loadFile(const std::string& fileName, fnd::Date sessionDate,
                  const std::optional<std::string>& subDirectory) override;
    void loadMostRecentBackupSession() override;
    // This device's history files as the service lists them now (after a backup run: what it stored, and without
    // what was removed meanwhile).
    bool respondsToLoadDefaultBackupDetails() const override { return true; }
    void loadDefaultBackupDetails() override;
    void retrieveRestOfBackupHistory() override;
    void createDirectoryDated(fnd::Date sessionDate) override;
    void createDirectoryForDate(const std::string& name, fnd::Date sessionDate) override;
    void deleteBackupSession(std::optional<fnd::Date> sessionDate) override;
    void deleteBackupForDeviceId(const std::string& deviceName) override;
    void moveFromPath(const std::string& deviceName, const std::string& newName) override;
    void uploadBackupHistory(const std::string& historyText, fnd::Date sessionDate) override;
    void uploadFile(const std::string& localPath, fnd::Date sessionDate,
                    const std::optional<std::string>& directory) override;
    // Waits for an account read in flight (off the main thread: there the last read answers).
    double freeSpace() const override;
    void refreshFreeSpace() override;
    int32_t fileSizeUploadLimit() const override { return kUploadLimitMiB; }
    void showProgressOnView(const std::shared_ptr<gui::View>& view) override { client()->showProgressOnView(view); }
    void hideProgress() override { client()->hideProgress(); }
    void resetAll() override { unlink(); }

private:
    // Every interface operation: after the client's set-up, under the operation lock and the client's lock.
    // The locks are taken in that order only (operation lock, then the client's), never the other way round.
    void runBoxOperation(const std::function<void()>& body);
    void boxAPIInitiateLogin();
    void initiateLoginOver(const std::shared_ptr<void>& presenter);
    // Tokens of a sign-in made since `refused` was the refresh token held (the one the service refused, or none).
    bool signedInSince(const std::optional<std::string>& refused) const;
    void boxAPIAuthenticationDidSucceed();
    void boxAPIAuthenticationDidFail();
    // After a device folder was renamed or deleted: what this backend and its client remember of this device's
    // folder (its record, its history list) is read again when next needed.
    void forgetDeviceFolder();
    // The folders as the last set-up found them; a set-up that a refusal or a cancel cut short is tried again first.
    // A failure when they are still not listed.
    BoxOutcome<void> foldersSetUp();
    // This phone's folder as the service lists it now, before the history file makes a session of what the run
    // stored: its id; none inside while the run made nothing yet (the history file makes the folder). Ends the
    // operation with the failure (none outside) when the folder the run stored into no longer has this phone's name
    // or no longer holds the session folder `sessionId` the run made, or when the service did not list them.
    std::optional<std::optional<std::string>> listedRunFolder(const std::optional<std::string>& sessionId);
    // The id of a session's file or folder from the path below the device folder ("<date>/DEBS/x.deb"): none when
    // it is not there; a listing's failure when the service did not list a folder on the way.
    BoxOutcome<std::optional<std::string>> resolve(const std::string& relativePath, bool asFolder);

    std::atomic<bool> fBackupHistoryLoaded_{false};
    std::atomic<bool> signInShowing_{false};
    std::map<std::string, std::string> internalFolders_;
    PendingWork accountReads_;
    std::vector<uint64_t> observers_;
};

// The shared Box backend; empty until createBoxHelper() has run.
std::shared_ptr<BoxHelper> sharedBoxHelper();

} // namespace tessaly
