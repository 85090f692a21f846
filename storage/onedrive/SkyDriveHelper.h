#pragma once
// SkyDriveHelper: the backend of storage type 3 (OneDrive): backups in "Tessaly" / the device's folder through its
// client SkyDriveWrapper; every stored name gets ".pdf" on the service, and names are read back without it. Items
// it has listed or made are recorded by their path below this device's folder, so that a lookup takes the entry of
// the session at hand; what it made itself it knows from the service's answers, also while the service does not list
// it yet. It lays the sign-in page over the screen that the installed presenter answers, and reports
// the sign-in's end with "SKYDRIVE_LOGIN_SUCCESS" or "SKYDRIVE_LOGIN_FAILED". Every operation ends with exactly one
// selector; a failure is sent as the failing request's own StorageFailure. The client's requests repeat through the
// web layer's runner alone.
#include "contracts/ConnectionOrientedStorageHelperProtocol.h"
#include "storage/AbstractStorageHelper.h"
#include "storage/PendingWork.h"
#include "storage/web/MadeItems.h"
#include "storage/onedrive/SkyDriveWrapper.h"

#include "fnd/threads/NotificationCenter.h"

#include <atomic>
#include <functional>

namespace gui {
class View;
class WebView;
} // namespace gui

namespace tessaly {

class SkyDriveHelper : public AbstractStorageHelper,
                       public ConnectionOrientedStorageHelperProtocol,
                       public std::enable_shared_from_this<SkyDriveHelper> {
    struct Private {};

public:
    static constexpr int32_t kUploadLimitMiB = 20000;
    static constexpr char kCancelTitle[] = "Cancel";

    // Answers the view of the screen that the sign-in page is laid over (the product: the screen that asked).
    using SignInPresenter = std::function<std::shared_ptr<gui::View>()>;
    static void setSignInPresenter(SignInPresenter presenter);

    // Makes the backend and keeps it as sharedSkyDriveHelper(), replacing an earlier one; while OneDrive is the
    // current storage and no token is held, the local folder becomes the storage of the run.
    static std::shared_ptr<SkyDriveHelper> createSkyDriveHelper();
    // Forgets the tokens.
    static void unlink();

    explicit SkyDriveHelper(Private);
    ~SkyDriveHelper() override;

    std::shared_ptr<SkyDriveWrapper> client() const { return std::static_pointer_cast<SkyDriveWrapper>(wrapper()); }

    void connect() override;
    void disconnect() override { client()->disconnect(); }
    bool isLoggedIn() const override;
    std::string accountName() const override { return client()->accountName(); }
    bool respondsToPreloadFileRef() const override { return true; }
    void preloadFileRefUsingDate(fnd::Date sessionDate) override;
    // The overlay's Cancel button.
    void cancel();
    // The sign-in overlay while it is shown (tests look into its web view).
    std::shared_ptr<gui::WebView> loginWebView() const { return loginWebView_; }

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
    // Waits for a quota read in flight (off the main thread: there the last read answers).
    double freeSpace() const override;
    void refreshFreeSpace() override;
    int32_t fileSizeUploadLimit() const override { return kUploadLimitMiB; }
    void showProgressOnView(const std::shared_ptr<gui::View>& view) override { client()->showProgressOnView(view); }
    void hideProgress() override { client()->hideProgress(); }
    void resetAll() override { unlink(); }
    bool respondsToLoadDefaultBackupDetails() const override { return true; }
    void loadDefaultBackupDetails() override;

private:
    std::string errorAlertTitle() const override;
    template <class T>
    using Outcome = SkyDriveWrapper::Outcome<T>;

    void runSkyDriveOperation(const std::function<void()>& body);
    // Forgets this device's folder and all that was listed or made in it: it was renamed away or deleted.
    void forgetDeviceFolder();
    void handleLoginSucceeded();
    // With a cause (a text), the person is told what failed and what to do; a cancel carries none.
    void handleLoginFailed(const fnd::Notification& notification);
    void layLoginOverlay(const std::shared_ptr<gui::View>& host);
    void removeLoginOverlay();

    // Lists this device's folder into the records and existingFiles(); the listing's failure when it failed.
    Outcome<void> listDeviceFolder();
    // The device folders; the device list holds the phones' names, each read back from its folder's name.
    Outcome<void> readDeviceFolders();
    // The folder of the device of that name (the phone's name, as the device list gives it).
    std::optional<RemoteItem> deviceFolder(const std::string& deviceName) const;
    // Recorded items by their path below this device's folder; a file is found under its name without ".pdf".
    std::optional<RemoteItem> findFolderDataForName(const std::string& path) const;
    std::optional<RemoteItem> findFileDataForName(const std::string& path) const;
    void record(const std::string& path, const RemoteItem& item);
    // Records a folder this backend made in `folder`, or a file whose upload there succeeded: it bridges the
    // service's listing delay (MadeItems) and is forgotten with a flush.
    void recordMade(const std::optional<std::string>& folder, const RemoteItem& item);
    // A listing of `folder` with what this backend made there that the service does not list yet.
    Outcome<std::vector<RemoteItem>> withMade(const std::optional<std::string>& folder,
                                              Outcome<std::vector<RemoteItem>> listing);
    // Records the entries of a session folder and of its sub-folders.
    Outcome<void> preloadSession(const std::string& sessionFolder);
    // The folder of that name in `parent` (at `parentPath`, none for this device's folder), recorded, found or made.
    Outcome<RemoteItem> folderIn(const std::optional<std::string>& parentPath, const std::optional<RemoteItem>& parent,
                                 const std::string& name);
    // Before a history file makes a session of what a run stored: this device's folder, as the run found or made
    // it, is listed under this device's name and holds the session folder `sessionFolder` where the run made one;
    // the failure says so when it is not (renamed or removed meanwhile), and the folder is looked for again.
    Outcome<void> holdsRunsSession(const std::string& sessionFolder);
    // Whether `folder` (named `folderName`) is this device's folder.
    bool isOwnDeviceFolder(const RemoteItem& folder, const std::string& folderName) const;

    RemoteItemIndex records_{true};
    MadeItems made_{true};
    mutable std::mutex devicesLock_;
    std::vector<RemoteItem> devices_;
    bool devicesRead_ = false;
    std::shared_ptr<gui::View> loginView_;
    std::shared_ptr<gui::WebView> loginWebView_;
    PendingWork quotaReads_;
    std::vector<uint64_t> observers_;
};

// The shared OneDrive backend; empty until createSkyDriveHelper() has run.
std::shared_ptr<SkyDriveHelper> sharedSkyDriveHelper();

// A name as the backend stores it, read back: without a trailing ".pdf" (case ignored).
std::string nameWithoutUploadSuffix(const std::string& name);

} // namespace tessaly
