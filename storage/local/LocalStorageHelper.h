#pragma once
// LocalStorageHelper: the backend of the local folder (storage type 5, the default). Backups are kept in a folder
// of the device itself ("LocalStoragePath"), with no device level: per session the history file and the session
// folder lie directly in it. Every operation is a file operation on the calling thread; nothing is repeated, there
// is no login and no alert.
#include "storage/AbstractStorageHelper.h"

#include "fnd/Result.h"

#include <atomic>

namespace tessaly {

class LocalStorageHelper : public AbstractStorageHelper {
public:
    // Makes a new backend and keeps it as sharedLocalStorageHelper(), replacing the earlier one. It registers
    // nothing: the core reaches it through the storage backend class the composition root hands it.
    static std::shared_ptr<LocalStorageHelper> createLocalStorageHelper();

    // Creates the storage folder when it is missing.
    LocalStorageHelper();
    ~LocalStorageHelper() override;

    // When the folder cannot be made and the local folder is current, this run uses the address book.
    void createStorageFolder();
    bool isLoggedIn() const { return true; }
    void resetAll() override {}
    int32_t fileSizeUploadLimit() const override { return -1; }
    // Removes the storage folder with everything in it, then makes it again. Refused (with an error text) unless the
    // folder is the program's own: an absolute path ending in "Tessaly". An operation: never on the main thread.
    void eraseAllData();
    // MiB free on the file system that holds the storage folder, as last measured (at creation and refresh).
    double freeSpace() const override;
    void refreshFreeSpace() override;
    void flushCache() override;
    void loadMostRecentBackupSession() override;
    // Lists the storage folder again, whatever list is held: after a backup the list is what the disk holds, with
    // no session that another process (or the run's own clean-up) took away. A folder that cannot be listed leaves
    // no list held, so that the next load searches it again.
    bool respondsToLoadDefaultBackupDetails() const override { return true; }
    void loadDefaultBackupDetails() override;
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
    // The storage folder held open, and the path the file operations reach it by (see openStore()).
    struct HeldStore;
    // The storage folder, reached without following another user's link and held open, so that nothing put in its
    // place later is read or written: the running user's own, mode 0700, made when missing. What stood at its name
    // when it was not (a folder of another user, a link, a file) is moved aside beside it, with a line in the log.
    fnd::Result<HeldStore, StorageFailure> openStore();
    // Searches the held folder for its history files and keeps what it found as the list.
    fnd::Result<void, StorageFailure> listHistoryFiles(const HeldStore& store);
    // Logs and keeps an error text (the alert's); then, for failOperation, ends with the failure as the answer.
    void noteError(const std::string& text);
    void failOperation(const StorageFailure& failure);
    void createSessionFolder(fnd::Date sessionDate, const std::optional<std::string>& name);
    // The error text when a link lies on the way to the session folder (or to its sub-folder `name`).
    std::optional<std::string> linkInSession(const HeldStore& store, fnd::Date sessionDate,
                                             const std::optional<std::string>& name);
    // Puts every file and folder of the session on the disk, and the storage folder that lists it.
    fnd::Result<void, StorageFailure> syncSession(const HeldStore& store, fnd::Date sessionDate);
    // How a fetched file reaches the temporary folder: as a copy of its own, or as a second name of the stored
    // file (a copy where that cannot be), for readers that only read it.
    enum class Handing { Copied, Linked };
    // Puts the entry `relative` of the storage folder into the temporary folder under `name` (which may hold
    // folders); its path there, or the error text. Only what is the program's own is handed out: every entry on the
    // way and at its end (and in it, for a folder) must be the running user's, no link and writable by no one else.
    fnd::Result<std::string, StorageFailure> fetchToTemporaryFolder(const HeldStore& store, const std::string& relative,
                                                                    const std::string& name,
                                                                    Handing handing = Handing::Copied);
    void measureFreeSpace();
    void refuseDeviceOperation();

    std::atomic<double> freeSpace_{0.0};
};

// The shared local-folder backend; empty until createLocalStorageHelper() has run.
std::shared_ptr<LocalStorageHelper> sharedLocalStorageHelper();

} // namespace tessaly
