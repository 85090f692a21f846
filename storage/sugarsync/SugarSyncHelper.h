#pragma once
// SugarSyncHelper: the backend of storage type 2: backups in the SugarSync Magic Briefcase under "Tessaly" / the
// device's folder, through its client SugarSyncWrapper, which repeats failed requests itself. The backend keeps the
// entries it has read or made, each with the folder it stands in, so that a session's folder, sub-folders and files
// are always those of the session at hand; a folder not read yet in this run is listed when a lookup needs it. What
// it made itself it knows from the service's answers, also while the service does not list it yet.
// Names on the service are percent-encoded; every comparison decodes them, and a listed name counts only when it is
// one plain component.
#include "contracts/ConnectionOrientedStorageHelperProtocol.h"
#include "storage/AbstractStorageHelper.h"
#include "storage/PendingWork.h"
#include "storage/sugarsync/SugarSyncWrapper.h"

#include <initializer_list>
#include <mutex>
#include <set>

namespace tessaly {

class SugarSyncHelper : public AbstractStorageHelper,
                        public ConnectionOrientedStorageHelperProtocol,
                        public std::enable_shared_from_this<SugarSyncHelper> {
    struct Private {};

public:
    static constexpr int32_t kUploadLimitMiB = 500;
    static constexpr char kHistoryMediaType[] = "application/x-compressed";

    // Makes the shared backend (replacing an earlier one) and logs in at once when a login is stored and the
    // network is there; otherwise the storage of the run goes back to the local folder or the stored type.
    static std::shared_ptr<SugarSyncHelper> createSugarSyncHelper();
    // Forgets the stored login, password and expiry.
    static void unlink();

    explicit SugarSyncHelper(Private);
    ~SugarSyncHelper() override;

    std::shared_ptr<SugarSyncWrapper> client() const {
        return std::static_pointer_cast<SugarSyncWrapper>(wrapper());
    }

    void connect() override;
    void disconnect() override;
    bool isLoggedIn() const override;
    std::string accountName() const override { return client()->accountName(); }
    void loginInteractively(bool interactive, std::optional<std::string> login, std::optional<std::string> password);
    bool respondsToPreloadFileRef() const override { return true; }
    void preloadFileRefUsingDate(fnd::Date sessionDate) override;
    bool respondsToLoadDefaultBackupDetails() const override { return true; }
    void loadDefaultBackupDetails() override;

    void flushCache() override;
    // Also posts "ALL_DEVICE_DATA_AVAILABLE_FROM_ICLOUD".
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
    // MiB: the quota's limit less its usage; 0 before a quota was read. Waits for a read in flight off the main thread.
    double freeSpace() const override;
    void refreshFreeSpace() override;
    int32_t fileSizeUploadLimit() const override { return kUploadLimitMiB; }
    void showProgressOnView(const std::shared_ptr<gui::View>& view) override { client()->showProgressOnView(view); }
    void hideProgress() override { client()->hideProgress(); }
    void resetAll() override { unlink(); }

private:
    std::string errorAlertTitle() const override { return kSugarSyncServerMessageTitle; }
    // Every operation: after a login in flight, under the operation lock.
    void runSugarSyncOperation(const std::function<void()>& body);
    template <class T>
    using Outcome = SugarSyncWrapper::Outcome<T>;
    Outcome<void> readDeviceFolders();
    Outcome<void> readThisDeviceFolder();
    // The folder of the device of that name (the phone's name, as the device list gives it): the first listed, or
    // the last; none when there is none.
    Outcome<std::optional<SugarSyncEntry>> deviceFolderEntry(const std::string& deviceName, bool last);
    // This device's folder, listing the service folder first when it is not known yet.
    std::optional<std::string> mainFolderRef();
    // This device's folder, made (with the service folder) when it is not there yet: the first thing stored makes
    // it, never the sign-in.
    Outcome<std::string> ensureMainFolderRef();
    // Before a history file makes a session of what a run stored: this device's folder, as the run found or made
    // it, is listed under this device's name in the service folder and holds the session folder `sessionFolder`
    // where the run made one; the failure says so when it is not (renamed or removed meanwhile), and the folder is
    // looked for again.
    Outcome<void> holdsRunsSession(const std::string& sessionFolder);
    // The recorded child of a folder, as last read or made.
    std::optional<SugarSyncEntry> recordedChild(const std::string& parentRef, const std::string& name, bool folder) const;
    // The recorded child of a folder (listing the folder first when it has not been read in this run).
    Outcome<std::optional<SugarSyncEntry>> child(const std::string& parentRef, const std::string& name, bool folder);
    // The folder of a path of plain components below this device's folder; none when it is not there.
    Outcome<std::optional<std::string>> folderAt(const std::vector<std::string>& components);
    Outcome<void> listInto(const std::string& folderRef);
    void record(SugarSyncEntry entry);
    // Records a folder this backend made, or a file whose data it stored: it bridges the service's listing delay
    // until a listing shows it, this backend deletes it or the cache is flushed.
    void recordMade(const SugarSyncEntry& entry);
    // A listing of a folder with what this backend made there that the service does not list yet; what the listing
    // shows is known from it alone from now on. entriesLock_ held.
    std::vector<SugarSyncEntry> withMadeHereLocked(const std::string& folderRef, std::vector<SugarSyncEntry> listing);
    // Forgets what this backend made at that address and below it (deleted).
    void forgetMadeHere(const std::string& ref);
    // After the program renamed or deleted the device folder at `ref`, named by one of the folder names `names`:
    // when it was (or now is) this device's, this device's folder and its listing are forgotten, and looked for
    // again when needed.
    void forgetThisDeviceFolderIf(const std::string& ref, std::initializer_list<std::string> names);
    // A file entry of that name in the folder: the one there, or a new one.
    Outcome<SugarSyncEntry> fileEntry(const std::string& name, const std::string& folderRef);
    // A folder of that name in the folder: the one there, or a new one.
    Outcome<void> ensureFolder(const std::string& name, const std::string& parentRef);

    mutable std::recursive_mutex entriesLock_;
    std::optional<std::string> mainFolderRef_;
    std::optional<std::string> rootFolderRef_;
    std::optional<std::vector<SugarSyncEntry>> internalAvailableDeviceBackups_;
    std::optional<std::vector<SugarSyncEntry>> internalExistingFiles_;
    std::set<std::string> listedFolders_;
    // What this backend made that no listing has shown yet. A service may list an item a while after it was made:
    // what the program stored it knows, and it need not find it again by listing. Forgotten with a flush: another
    // device may have deleted it since, and the storage is read again.
    std::vector<SugarSyncEntry> madeHere_;
    PendingWork accountReads_;
};

// The shared SugarSync backend; empty until createSugarSyncHelper() has run.
std::shared_ptr<SugarSyncHelper> sharedSugarSyncHelper();

} // namespace tessaly
