#pragma once
// GDriveHelper: the backend of storage type 7: backups on Google Drive in "Tessaly" / the device's folder, through
// its client GDriveWrapper. Every operation waits for the client's structure load of the latest flush, runs under
// the client's lock and ends with exactly one selector, a cancelled one too (its failure, without an alert): the
// failure its own client calls handed back. Operations are not repeated by this backend: the client repeats the
// requests that may pass later.
#include "contracts/ConnectionOrientedStorageHelperProtocol.h"
#include "storage/AbstractStorageHelper.h"
#include "storage/googledrive/GDriveWrapper.h"

namespace tessaly {

class GDriveHelper : public AbstractStorageHelper,
                     public ConnectionOrientedStorageHelperProtocol,
                     public std::enable_shared_from_this<GDriveHelper> {
    struct Private {};

public:
    static constexpr int32_t kUploadLimitMiB = 10000;

    // Makes the backend (its client starts loading the structure and the quota) and keeps it as sharedGDriveHelper(),
    // replacing an earlier one.
    static std::shared_ptr<GDriveHelper> createGDriveHelper();
    // Removes the stored authorisation.
    static void unlink();

    explicit GDriveHelper(Private);

    std::shared_ptr<GDriveWrapper> client() const { return std::static_pointer_cast<GDriveWrapper>(wrapper()); }

    void connect() override;
    void disconnect() override;
    bool isLoggedIn() const override;
    std::string accountName() const override { return client()->accountName(); }

    void flushCache() override;
    void loadAvailableDeviceBackups() override;
    // This device's history files as the service lists them now (after a run, so that the screens offer what the
    // storage holds).
    bool respondsToLoadDefaultBackupDetails() const override { return true; }
    void loadDefaultBackupDetails() override;
    // Each device operation takes the phone's name, as the device list gives it; the client finds its folder.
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
    // Waits for the structure and the quota.
    double freeSpace() const override { return client()->freeSpace(); }
    void refreshFreeSpace() override { client()->refreshFreeSpace(); }
    int32_t fileSizeUploadLimit() const override { return kUploadLimitMiB; }
    void showProgressOnView(const std::shared_ptr<gui::View>& view) override { client()->showProgressOnView(view); }
    void hideProgress() override { client()->hideProgress(); }
    void resetAll() override;
    // A failure ending's alert is titled "GDrive Error" (a fixed text, as the address book's is).
    std::string errorAlertTitle() const override;

private:
    // Every interface operation: after the structure load, under the operation lock and the client's lock.
    // The locks are taken in that order only (operation lock, then the client's), never the other way round.
    void runGDriveOperation(const std::function<void()>& body);
};

// The shared Google Drive backend; empty until createGDriveHelper() has run.
std::shared_ptr<GDriveHelper> sharedGDriveHelper();

} // namespace tessaly
