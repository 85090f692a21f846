#pragma once
// LocalStorageHelper: the backend of the local folder (storage type 5, the default). Backups are kept in a folder
// of the device itself ("LocalStoragePath"), with no device level: per session the history file and the session
// folder lie directly in it. Every operation is a file operation on the calling thread; nothing is repeated, there
// is no login and no alert.
#include "storage/AbstractStorageHelper.h"

namespace tessaly {

class LocalStorageHelper : public AbstractStorageHelper {
public:
    // Makes a new backend, keeps it as sharedLocalStorageHelper() (replacing the earlier one) and registers it as
    // the engine of the local folder.
    static std::shared_ptr<LocalStorageHelper> createLocalStorageHelper();

    // Creates the storage folder when it is missing.
    LocalStorageHelper();
    ~LocalStorageHelper() override;

    // When the folder cannot be made and the local folder is current, this run uses the address book.
    void createStorageFolder();
    bool isLoggedIn() const { return true; }
    void resetAll() override {}
    int32_t fileSizeUploadLimit() const override { return -1; }
    // Removes the storage folder with everything in it, then makes it again.
    void eraseAllData();
    double freeSpace() const override;
    void refreshFreeSpace() override;
    void flushCache() override;
    void loadMostRecentBackupSession() override;
    void retrieveRestOfBackupHistory() override;
    void uploadBackupHistory(const std::string& historyText, fnd::Date sessionDate) override;
    void createDirectoryDated(fnd::Date sessionDate) override;
    void createDirectoryForDate(const std::string& name, fnd::Date sessionDate) override;
    void uploadFile(const std::string& localPath, fnd::Date sessionDate,
                    const std::optional<std::string>& directory) override;
    void deleteBackupSession(std::optional<fnd::Date> sessionDate) override;
    void loadFile(const std::string& fileName, fnd::Date sessionDate,
                  const std::optional<std::string>& subDirectory) override;
    void showProgressOnView(const std::shared_ptr<gui::View>& view) override { (void)view; }
    void hideProgress() override {}
    // The folder has no device level: these fail.
    void moveFromPath(const std::string& deviceFolder, const std::string& newName) override;
    void deleteBackupForDeviceId(const std::string& deviceFolder) override;
    void loadBackupDetailsForDevice(const std::string& deviceFolder) override;
    void loadAvailableDeviceBackups() override;

    // The folder the backups are kept in: the "LocalStoragePath" mirror, read on every operation (its default
    // while the mirror is empty).
    static std::string storageFolder();

private:
    // Logs and keeps an error text; then, for failOperation, ends with the failure selector.
    void noteError(const std::string& text);
    void failOperation(const std::string& text);
    void createSessionFolder(fnd::Date sessionDate, const std::optional<std::string>& name);
    // Copies an entry of the storage folder into the temporary folder under `name` (which may hold folders).
    std::optional<std::string> copyToTemporaryFolder(const std::string& source, const std::string& name,
                                                     std::string& copy);
    void refuseDeviceOperation();
};

// The shared local-folder backend; empty until createLocalStorageHelper() has run.
std::shared_ptr<LocalStorageHelper> sharedLocalStorageHelper();

} // namespace tessaly
