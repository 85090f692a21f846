#pragma once
// MainViewController: the program's first and central screen. It loads the inventory and the history through the
// data manager, shows the last backup (or the last restore), switches between its neutral, backup and restore
// modes, walks the restrictions and the dialog chain of a backup or a restore, starts the run on a queue of its own
// and follows its progress to the end. It sits at the root of the window's navigation controller, on which the
// screens it leads to are pushed or over which they are presented (MainScreenRoutes). Main thread only.
#include "ui/main/RunProgress.h"

#include "core/StorageType.h"

#include "fnd/text/DateFormatter.h"
#include "fnd/threads/NotificationCenter.h"
#include "gui/ActionSheet.h"
#include "gui/AlertView.h"
#include "gui/BarButtonItem.h"
#include "gui/Button.h"
#include "gui/Label.h"
#include "gui/NoticeBar.h"
#include "gui/ProgressView.h"
#include "gui/ViewController.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fnd {
class Operation;
}

namespace tessaly {

class BackupSession;
class RestoreOperationReport;
class StorageHelperProtocol;
struct BackupRunResult;

// No object: reload everything now.
inline constexpr char kReloadDataNowNotification[] = "RELOAD_DATA_NOW";
// Seconds the screen waits at start for the FTP backend's first connection and listing (the connect time-out plus
// the first scan) before it loads without it; a setting.
inline constexpr char kFTPStartupWaitSecondsKey[] = "FTPStartupWaitSeconds";
inline constexpr double kDefaultFTPStartupWaitSeconds = 135;
// The accessibility identifiers of the controls that lead elsewhere (the quick left one is Details in a mode).
inline constexpr char kHelpButtonIdentifier[] = "mainHelpButton";
inline constexpr char kSupportButtonIdentifier[] = "mainSupportButton";
inline constexpr char kShareButtonIdentifier[] = "mainShareButton";
inline constexpr char kStorageButtonIdentifier[] = "mainStorageButton";
inline constexpr char kQuickLeftButtonIdentifier[] = "mainQuickLeftButton";
inline constexpr char kQuickRightButtonIdentifier[] = "mainQuickRightButton";

class MainViewController : public gui::ViewController,
                           public gui::AlertViewDelegate,
                           public gui::ActionSheetDelegate {
public:
    // The alerts of the screen, by tag.
    enum AlertTag : int {
        kNoScansAlert = 1000,
        kLocalStorageFallbackAlert = 1001,
        kNoBackupCreatedAlert = 1002,
        kLoadProblemAlert = 1003,
        kConfirmBackupAlert = 1004,
        kConfirmRestoreAlert = 1005,
        kIgnoreAlbumsAlert = 1006,
        kImportDataAlert = 1007,
        kBackupTitleAlert = 1008,
        kBackupDescriptionAlert = 1009,
        kRestoreDoneAlert = 1010,
        kBackupDoneAlert = 1011,
        kBackupFailedAlert = 1012,
        kOperationCanceledAlert = 1013,
        kEncryptionKeyAlert = 1014,
        kFirmwareCompatibleAlert = 1015,
        kForceUpdateAlert = 1016,
        kUpdateAvailableAlert = 1017,
        kCancelOperationAlert = 1018,
        // A restore that was cancelled or could not bring back everything chosen: "DISMISS_BUTTON",
        // "VIEW_LOG_BUTTON"; no reboot is offered.
        kRestoreIncompleteAlert = 1019,
        // The restore's password was not the backup's: "CANCEL_BUTTON", "TRY_AGAIN_BUTTON" (asks again).
        kWrongPasswordAlert = 1020,
    };

    // The screen with its title, help and share buttons (the nib of the idiom holds nothing but an empty view).
    static std::shared_ptr<MainViewController> create();
    MainViewController();
    ~MainViewController() override;

    // ---- lifecycle
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotate() const override { return false; }

    // ---- construction and data load
    void initializeEventListeners();
    void initializeStorageEngine();
    void showLoadingWindow();
    void loadData();
    void reloadAll();
    void handleDataLoaded();
    // The part of the load's end that follows the folder catalogue.
    // `ofRun`: the load ended while a run went on (the run's own rebuild of the lists), and warns of nothing.
    void finishDataLoaded(bool ofRun = false);
    void handleReloadDataNeeded();
    void handleBoxLoginSuccess();
    void handleDataImported(const fnd::Notification& notification);
    void checkForDataToImport();
    void displayNothingToDoMessage();
    void displayNoInternetConnectionForCloudStorageMessage();

    // ---- layout, labels and modes
    void setupUI();
    std::shared_ptr<gui::Button> createButtonWithRect(const gui::Rect& frame, const std::string& activeImage,
                                                      const std::string& inactiveImage,
                                                      const std::string& highlightImage, const std::string& title,
                                                      void (MainViewController::*action)(),
                                                      const std::string& labelTitle);
    void createCopyrightLabel();
    void createDeviceInfoLabel();
    void updateStorageIcon();
    void updateLabels();
    void updateBackupSizeLabel();
    // The lines under the storage icon: a hint over two lines or a one-line description; no scan switched on; a
    // load under way.
    void showDescriptionAsHint(bool hint);
    void showNoScansLines();
    void showLoadingLines();
    void configureUIBackupMode();
    void configureUIRestoreMode();

    // ---- the backup and restore flow
    void prepareBackupOperation();
    void prepareRestoreOperation();
    void doOperation();
    bool hasOperationRestrictions();
    void askIgnorePhotoVideoAlbums();
    void askToBackup();
    void askBackupTitle();
    void askBackupDescription();
    void askEncryptionKey();
    void askToRestore();
    void askPackageFWCompatible();
    void doBackup();
    // The free-space gate with the storage's space read, then the backup run.
    void startBackupOnceSpaceIsRead();
    void doRestore();
    void doCancelOperation();
    // At the end of a run: closes the cancel question and clears a cancel that came too late; answers whether one had.
    bool runEnded();
    void clickedButtonAtIndex(gui::AlertView& alert, int index) override;

    // ---- progress and completion
    void handleUpdateProgressText(const fnd::Notification& notification);
    void handleUpdateProgress(const fnd::Notification& notification);
    void resetOperationStatus();
    // The end of a run, with the result the run handed over.
    void handleBackupDone(const BackupRunResult& result);
    void handleRestoreDone(const std::shared_ptr<const RestoreOperationReport>& report);
    void handleForceUpdate(const fnd::Notification& notification);
    void handleUpdateAvailable(const fnd::Notification& notification);

    // ---- navigation
    void storageButtonClicked();
    void didDismissWithButtonIndex(gui::ActionSheet& sheet, int index) override;
    void helpPressed();
    void supportPressed();
    void showDeviceBackup();
    void showOtherDeviceBackups();
    void showSettings();
    void showBackupDataConfiguration();
    void showRestoreDataConfiguration();
    void showConfiguration();
    void showOptions();

    // ---- accessors
    std::shared_ptr<gui::Button> backUpButton() const { return backUpButton_; }
    std::shared_ptr<gui::Button> restoreButton() const { return restoreButton_; }
    std::shared_ptr<gui::Button> settingsButton() const { return settingsButton_; }
    std::shared_ptr<gui::Button> quickLeftButton() const { return quickLeftButton_; }
    std::shared_ptr<gui::Button> quickRightButton() const { return quickRightButton_; }
    std::shared_ptr<gui::Button> cancelButton() const { return cancelButton_; }
    std::shared_ptr<gui::Button> storageButton() const { return storageButton_; }
    std::shared_ptr<gui::Label> lastBackupTitle() const { return lastBackupTitle_; }
    std::shared_ptr<gui::Label> lastBackupDescription() const { return lastBackupDescription_; }
    std::shared_ptr<gui::Label> lastBackupDate() const { return lastBackupDate_; }
    std::shared_ptr<gui::Label> backupToRestoreTitle() const { return backupToRestoreTitle_; }
    std::shared_ptr<gui::ProgressView> operationProgess() const { return operationProgess_; }
    std::shared_ptr<gui::Label> operationProgessText() const { return operationProgessText_; }
    std::shared_ptr<gui::Label> copyrightLabel() const { return copyrightLabel_; }
    std::shared_ptr<gui::Label> deviceInfoLabel() const { return deviceInfoLabel_; }
    std::shared_ptr<gui::BarButtonItem> rightBarButtonItem() const { return rightBarButtonItem_; }
    std::shared_ptr<gui::BarButtonItem> helpButton() const { return helpButton_; }
    // Beside the help button: a mail of comments and suggestions to the maker.
    std::shared_ptr<gui::BarButtonItem> supportButton() const { return supportButton_; }
    const fnd::DateFormatter& dateFormatter() const { return dateFormatter_; }
    bool isInitialState() const { return fInitialState_; }
    void setInitialState(bool initial) { fInitialState_ = initial; }
    bool isAutoBackupDone() const { return fAutoBackupDone_; }
    // Whether a backup or restore has been queued and has not ended yet.
    bool isOperationRunning() const { return operationRunning_; }
    // Whether a data load (or the reset before one) is under way.
    bool isLoading() const { return loading_; }

    // The dialogs a test or the display answers go through the shared alert queue; this is the screen's notice bar
    // (a skipped automatic backup says so there).
    std::shared_ptr<gui::NoticeBar> noticeBar() const { return noticeBar_; }

private:
    // Alerts.
    void showAlert(int tag, const std::string& title, const std::string& message,
                   std::vector<std::string> buttons, gui::AlertViewStyle style = gui::AlertViewStyle::Default);
    void showPlainAlert(const std::string& title, const std::string& message);
    // Start-up steps that wait for the FTP backend.
    void waitForFTPBackend(double deadline);
    void initialLoad();
    void loadEnded();
    void dismissLoadingWindow();
    // The mode transitions: `entering` into the mode of the button, or back to neutral.
    void animateMode(bool backupButton, bool entering, std::function<void()> done = {});
    void setQuickActions(void (MainViewController::*left)(), void (MainViewController::*right)());
    bool isNeutral() const;
    // The chain steps.
    void continueBackupAfterConfirmation();
    void continueBackupAfterTitle();
    void continueBackupAfterDescription();
    void continueRestoreAfterConfirmation();
    void continueRestoreAfterFirmware();
    void handleEncryptionKeyEntry(const std::string& entry);
    void handleRestorePassword(const std::string& entry);
    void endFlow();
    // The current backend's transfer bar over the screen's bottom line, and its end. A bar shown for a backend that
    // has stopped being the current one meanwhile (an FTP server that does not answer leaves the local folder
    // current) goes too: the current backend's end no longer reaches it.
    void showStorageProgress();
    void hideStorageProgress();
    void hideStaleStorageProgress();
    void runAutobackupIfRequested(bool& scheduled);
    void startAutobackup();
    // The switch into the running state.
    void enterRunningState(bool fromBackupMode);
    // A new serial queue that nobody keeps, with `run` and then the end of its hold on the storage.
    void startOnQueueOfItsOwn(const char* name, std::shared_ptr<fnd::Operation> run);
    std::string nowText() const;
    std::shared_ptr<BackupSession> currentSession() const;
    void refreshAutobackupRequest();

    std::shared_ptr<gui::Button> backUpButton_;
    std::shared_ptr<gui::Button> restoreButton_;
    std::shared_ptr<gui::Button> settingsButton_;
    std::shared_ptr<gui::Button> quickLeftButton_;
    std::shared_ptr<gui::Button> quickRightButton_;
    std::shared_ptr<gui::Button> cancelButton_;
    // The open "Cancel?" question of a run, closed when the run ends first.
    std::weak_ptr<gui::AlertView> cancelQuestion_;
    // A Yes to the question was given during the run on show.
    bool cancelGiven_ = false;
    std::shared_ptr<gui::Button> storageButton_;
    std::shared_ptr<gui::Label> lastBackupTitle_;
    std::shared_ptr<gui::Label> lastBackupDescription_;
    std::shared_ptr<gui::Label> lastBackupDate_;
    std::shared_ptr<gui::Label> backupToRestoreTitle_;
    std::shared_ptr<gui::ProgressView> operationProgess_;
    std::shared_ptr<gui::Label> operationProgessText_;
    std::shared_ptr<gui::Label> copyrightLabel_;
    std::shared_ptr<gui::Label> deviceInfoLabel_;
    std::shared_ptr<gui::BarButtonItem> rightBarButtonItem_;
    std::shared_ptr<gui::BarButtonItem> helpButton_;
    std::shared_ptr<gui::BarButtonItem> supportButton_;
    std::shared_ptr<gui::NoticeBar> noticeBar_;
    fnd::DateFormatter dateFormatter_;

    bool fInitialState_ = false;
    bool fAutoBackupDone_ = false;
    bool fDropboxConnectMode_ = false;
    // The first entry of the backup password while the dialog asks for its confirmation; kept after the
    // confirmation matched, so that a later backup of the run asks once and takes only the same password.
    std::optional<std::string> encryptionKey_;

    // The loading overlay is the loads' one: shown by any of them, it goes when the last that ran into each other
    // ends.
    bool loadingWindowShown_ = false;
    // One load at a time: a request during a load is remembered and runs after it.
    bool loading_ = false;
    bool loadPending_ = false;
    // The folder catalogue of the first load is being built off the main thread; the load ends after it.
    bool buildingCatalogue_ = false;
    bool loadEndWaiting_ = false;
    bool reloadAllPending_ = false;
    // Box signed in while another screen covered this one: everything loads again when this one shows.
    bool reloadAllOnAppear_ = false;
    // Another screen changed the device's or the storage's data: the next appearance loads everything again.
    bool reloadOnReturn_ = false;
    // The load under way follows such a change on the storage of the load before, which the person did not ask
    // for: its overlay offers no cancel (a tap on the screen just come back must not meet a cancel question), and
    // a warning the load before already gave is not given again.
    bool loadUnasked_ = false;
    // The storage of the last load that ended, and the warning it found there, if any.
    std::optional<StorageType> lastLoadStorage_;
    std::optional<std::string> lastLoadWarning_;
    // The FTP backend's start-up wait is under way; the first appearance's load waits for it.
    bool waitingForStorage_ = false;
    bool initialLoadPending_ = false;
    // One operation at a time: set when it is queued, cleared by its end handler.
    bool operationRunning_ = false;
    // The storage's free space is being read for a backup asked for.
    bool readingStorageSpace_ = false;
    // What the three last-backup lines tell while a run goes on: the session it makes or restores.
    struct RunningLines {
        std::optional<std::string> title;
        std::optional<std::string> description;
        std::optional<fnd::Date> date;
    };
    std::optional<RunningLines> runningLines_;
    RunProgress runProgress_;
    // The report of the last restore that ended, for its log.
    std::shared_ptr<const RestoreOperationReport> lastRestoreReport_;
    // The backend whose transfer bar the screen showed last.
    std::weak_ptr<StorageHelperProtocol> progressShownOn_;

    std::vector<fnd::NotificationCenter::Token> observers_;
    fnd::NotificationCenter::Token backupDoneObserver_ = 0;
};

} // namespace tessaly
