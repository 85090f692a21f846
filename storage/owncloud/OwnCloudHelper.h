#pragma once
// OwnCloudHelper: the backend of storage type 8, an ownCloud server over WebDAV, through its one client
// OwnCloudWrapper. The layout lies under the client's root directory: this device's folder, in it the history files
// and session folders. Operations wait for a connection attempt in flight (never longer), then end on the calling
// thread with one answer carrying the request's own failure; a call that a cancellation ended answers its failure,
// once. What may pass later (no answer, a 5xx, a 429) is repeated by the web request runner's one loop, request by
// request; nothing else is.
#include "contracts/ConnectionOrientedStorageHelperProtocol.h"
#include "storage/AbstractStorageHelper.h"
#include "storage/owncloud/OwnCloudWrapper.h"

#include <initializer_list>
#include <string>

namespace tessaly {

class OwnCloudHelper : public AbstractStorageHelper,
                       public ConnectionOrientedStorageHelperProtocol,
                       public std::enable_shared_from_this<OwnCloudHelper> {
    struct Private {};

public:
    static constexpr int32_t kUploadLimitMiB = 32767;
    static constexpr double kFreeSpaceMiB = 2147483647.0;

    // Makes the shared backend (and so a new client, which may start connecting), replacing an earlier one.
    static std::shared_ptr<OwnCloudHelper> createOwnCloudHelper();
    // Forgets the stored server.
    static void unlink();

    explicit OwnCloudHelper(Private);

    std::shared_ptr<OwnCloudWrapper> client() const {
        return std::static_pointer_cast<OwnCloudWrapper>(wrapper());
    }

    // Signed in: ownCloud becomes current and "OWNCLOUD_CONNECTED" is posted; otherwise the server screen shows
    // over the registered caller.
    void connect() override;
    void showServers();
    // Signs out for this run: the local folder becomes current and "OWNCLOUD_DISCONNECTED" is posted.
    void disconnect() override;
    bool isLoggedIn() const override { return client()->isLoggedIn(); }
    std::string accountName() const override { return client()->accountName(); }

    // Forgets the lists and connects again.
    void flushCache() override { resetAll(); }
    void resetAll() override;
    void loadAvailableDeviceBackups() override;
    void loadBackupDetailsForDevice(const std::string& deviceFolder) override;
    void loadFile(const std::string& fileName, fnd::Date sessionDate,
                  const std::optional<std::string>& subDirectory) override;
    // Lists the devices and this device's folder afresh, then fetches the newest history file.
    void loadMostRecentBackupSession() override;
    // The data manager's fall-back: the held list without its newest entry, not listed again.
    void loadNextNewestBackupSession() override;
    void retrieveRestOfBackupHistory() override;
    void createDirectoryDated(fnd::Date sessionDate) override;
    void createDirectoryForDate(const std::string& name, fnd::Date sessionDate) override;
    void deleteBackupSession(std::optional<fnd::Date> sessionDate) override;
    // Deletes another device's folder (DELETE).
    void deleteBackupForDeviceId(const std::string& deviceFolder) override;
    // Renames a device folder (MOVE, refusing a name that is taken).
    void moveFromPath(const std::string& deviceFolder, const std::string& newName) override;
    void uploadBackupHistory(const std::string& historyText, fnd::Date sessionDate) override;
    void uploadFile(const std::string& localPath, fnd::Date sessionDate,
                    const std::optional<std::string>& directory) override;
    // No quota is asked of the server.
    double freeSpace() const override { return kFreeSpaceMiB; }
    void refreshFreeSpace() override {}
    int32_t fileSizeUploadLimit() const override { return kUploadLimitMiB; }
    void showProgressOnView(const std::shared_ptr<gui::View>& view) override { client()->showProgressOnView(view); }
    void hideProgress() override { client()->hideProgress(); }
    // This device's folder listed afresh (after a backup run, so that the screens offer what the server holds).
    bool respondsToLoadDefaultBackupDetails() const override { return true; }
    void loadDefaultBackupDetails() override;

private:
    void runOwnCloudOperation(const std::function<void()>& body);
    // Lists this device's history files afresh; a listing that failed leaves no list and has ended the operation.
    bool listHistoryFiles();
    // Fetches the newest entry of the held list into the temporary folder; fails when the list holds none.
    void fetchNewestHistoryFile();
    // After a deletion or a renaming: when this device's folder is among them, the held history is forgotten.
    void forgetHistoryListingOf(std::initializer_list<std::string> deviceFolders);
};

// The shared ownCloud backend; empty until createOwnCloudHelper() has run.
std::shared_ptr<OwnCloudHelper> sharedOwnCloudHelper();

} // namespace tessaly
