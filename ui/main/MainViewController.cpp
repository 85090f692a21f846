// MainViewController: construction, observers, the storage backend, the loading overlay, appearance and the data
// load.
#include "ui/main/MainViewController.h"

#include "ui/main/AppConstants.h"
#include "ui/main/MainScreenActivator.h"
#include "ui/main/MainScreenRoutes.h"
#include "ui/main/MainScreenSupport.h"
#include "ui/main/MainScreenTexts.h"
#include "ui/selection/SelectionTexts.h"

#include "core/Mirrors.h"
#include "core/MyReachability.h"
#include "core/NotificationNames.h"
#include "core/PreferenceKeys.h"
#include "core/Supervisor.h"
#include "core/UpdateCheck.h"
#include "engine/BackupOperation.h"
#include "engine/RestoreOperation.h"
#include "engine/RestoreOperationReport.h"
#include "model/ArchivableFolder.h"
#include "model/CydiaFileManager.h"
#include "storage/addressbook/ABAddressBookHelper.h"
#include "storage/box/BoxHelper.h"
#include "storage/box/BoxWrapper.h"
#include "storage/dropbox/DropboxHelper.h"
#include "storage/local/LocalStorageHelper.h"
#include "storage/googledrive/GDriveHelper.h"
#include "storage/owncloud/OwnCloudHelper.h"
#include "storage/onedrive/SkyDriveHelper.h"
#include "storage/sugarsync/SugarSyncHelper.h"
#include "storage/ftp/FTPHelper.h"

#include "contracts/ConnectionOrientedStorageHelperProtocol.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/settings/Settings.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/Queue.h"
#include "gui/Application.h"
#include "gui/Device.h"
#include "gui/NavigationItem.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tessaly {

using namespace main_screen;

namespace {

void assertMainThread() {
    if (!fnd::MainQueue::isMainThread()) throw std::logic_error("the main screen runs on the main thread only");
}

// Whether the storage lists backups of a device other than this one (its folder, or its record in the address book).
// This device's own entry comes only with its first backup, so one entry of another device is enough to offer them.
// The address book (which has no storage interface) has its records read here, a local read; a file storage lists
// its folders while it loads.
bool holdsOtherDevicesBackups() {
    const Supervisor& supervisor = Supervisor::sharedSupervisor();
    const bool addressBook = supervisor.isStorageAddressbook();
    std::vector<std::string> entries;
    if (addressBook) {
        if (const auto book = ABAddressBookHelper::sharedABAddressBookHelper()) {
            book->loadAvailableDeviceBackups();
            entries = book->availableDeviceBackups();
        }
    } else if (const auto engine = supervisor.currentStorageEngine()) {
        entries = engine->availableDeviceBackups();
    }
    return std::any_of(entries.begin(), entries.end(), [&](const std::string& entry) {
        return addressBook ? !entry.ends_with(supervisor.deviceUID()) : entry != supervisor.deviceName();
    });
}

} // namespace

std::shared_ptr<MainViewController> MainViewController::create() {
    auto screen = std::make_shared<MainViewController>();
    std::weak_ptr<MainViewController> weak = screen;
    screen->helpButton_ = gui::BarButtonItem::withTitle(fnd::localizedString(kHelpButton),
                                                        gui::BarButtonItemStyle::Bordered);
    screen->helpButton_->setAction([weak](gui::BarButtonItem&) {
        if (auto self = weak.lock()) self->helpPressed();
    });
    // A mark, not a word: two titled buttons would leave the screen's title no room.
    screen->supportButton_ = gui::BarButtonItem::withSystemItem(gui::BarButtonSystemItem::Compose);
    screen->supportButton_->setAccessibilityLabel(fnd::localizedString(kSupportButton));
    screen->supportButton_->setAction([weak](gui::BarButtonItem&) {
        if (auto self = weak.lock()) self->supportPressed();
    });
    screen->navigationItem()->setLeftBarButtonItems({screen->helpButton_, screen->supportButton_});
    screen->rightBarButtonItem_ = gui::BarButtonItem::withSystemItem(gui::BarButtonSystemItem::Action);
    screen->rightBarButtonItem_->setAction([weak](gui::BarButtonItem&) {
        if (auto self = weak.lock()) self->showOptions();
    });
    // Stable names for the display and its tests, whatever the language.
    screen->helpButton_->setAccessibilityIdentifier(kHelpButtonIdentifier);
    screen->supportButton_->setAccessibilityIdentifier(kSupportButtonIdentifier);
    screen->rightBarButtonItem_->setAccessibilityIdentifier(kShareButtonIdentifier);
    fnd::globalQueue(fnd::QueuePriority::Background).async([] { (void)loadActivatorLibrary(); });
    return screen;
}

MainViewController::MainViewController() : dateFormatter_(fnd::DateFormatter::withFormat(kDisplayDateFormat)) {
    AppConstants::initialize();
    setTitle(kScreenTitle);
}

MainViewController::~MainViewController() {
    auto& center = fnd::NotificationCenter::shared();
    for (auto token : observers_) center.removeObserver(token);
    if (backupDoneObserver_) center.removeObserver(backupDoneObserver_);
    closeActivatorLibrary();
}

void MainViewController::viewDidLoad() {
    assertMainThread();
    gui::Application::shared().setStatusBarStyle(gui::StatusBarStyle::LightContent);
    view()->setBackgroundColor(AppConstants::sharedAppConstants().defaultBackgroundColor());
    // The restrictions read the battery; the platform tells nothing of it while monitoring is off.
    gui::Device::current().setBatteryMonitoringEnabled(true);
    initializeEventListeners();
    initializeStorageEngine();
    setupUI();
    fInitialState_ = true;
    fAutoBackupDone_ = false;
    fBackupMode = true;
    showStorageProgress();
    showLoadingWindow();
    rescanPhotoLibrary();
}

void MainViewController::initializeEventListeners() {
    auto& center = fnd::NotificationCenter::shared();
    std::weak_ptr<const void> owner = weak_from_this();
    auto on = [&](const char* name, void (MainViewController::*handler)()) {
        observers_.push_back(center.addObserverOnMainQueue(name, owner, [this, handler](const fnd::Notification&) {
            (this->*handler)();
        }));
    };
    auto onNotification = [&](const char* name, void (MainViewController::*handler)(const fnd::Notification&)) {
        observers_.push_back(center.addObserverOnMainQueue(
            name, owner, [this, handler](const fnd::Notification& n) { (this->*handler)(n); }));
    };
    observers_.push_back(center.addObserverOnMainQueue(kRestoreDoneNotification, owner, [this](const fnd::Notification& n) {
        const auto* report = n.objectAs<std::shared_ptr<const RestoreOperationReport>>();
        std::shared_ptr<const RestoreOperationReport> ended = report ? *report : nullptr;
        // A Yes that came as the run handed over its report stopped nothing: the restore had ended.
        if (runEnded() && ended && !ended->canceled) {
            auto told = std::make_shared<RestoreOperationReport>(*ended);
            told->canceledWhenDone = true;
            ended = told;
        }
        handleRestoreDone(ended);
    }));
    onNotification(kDataImportedNotification, &MainViewController::handleDataImported);
    on(kDataLoadedNotification, &MainViewController::handleDataLoaded);
    on(kReloadDataNeededNotification, &MainViewController::handleReloadDataNeeded);
    on(kBoxLoginSuccessNotification, &MainViewController::handleBoxLoginSuccess);
    on(kReloadDataNowNotification, &MainViewController::reloadAll);
    onNotification(kForceUpdateNotification, &MainViewController::handleForceUpdate);
    onNotification(kUpdateAvailableNotification, &MainViewController::handleUpdateAvailable);
    onNotification(kUpdateProgressTextNotification, &MainViewController::handleUpdateProgressText);
    onNotification(kUpdateProgressNotification, &MainViewController::handleUpdateProgress);
    on(kAllAlbumsAccountedNotification, &MainViewController::updateBackupSizeLabel);
    observers_.push_back(center.addObserverOnMainQueue(
        gui::Application::contentSizeCategoryDidChangeNotification, owner, [this](const fnd::Notification&) {
            if (!lastBackupTitle_) return;
            lastBackupTitle_->setFont(gui::Font::preferredFont(gui::TextStyle::Headline));
            backupToRestoreTitle_->setFont(gui::Font::preferredFont(gui::TextStyle::Headline));
            lastBackupDescription_->setFont(gui::Font::preferredFont(gui::TextStyle::Subheadline));
            lastBackupDate_->setFont(gui::Font::preferredFont(gui::TextStyle::Footnote));
            operationProgessText_->setFont(gui::Font::preferredFont(gui::TextStyle::Caption1));
            copyrightLabel_->setFont(gui::Font::preferredFont(gui::TextStyle::Caption2));
            deviceInfoLabel_->setFont(gui::Font::preferredFont(gui::TextStyle::Caption2));
        }));
}

void MainViewController::initializeStorageEngine() {
    auto& supervisor = Supervisor::sharedSupervisor();
    if (supervisor.isStorageAddressbook()) {
        ABAddressBookHelper::createABAddressBookHelper();
    } else if (supervisor.isStorageBox()) {
        BoxHelper::createBoxHelper();
    } else if (supervisor.isStorageDropbox()) {
        DropboxHelper::createDropboxHelper();
    } else if (supervisor.isStorageFTP()) {
        FTPHelper::createFTPHelper();
        // The first connection and listing run in the background; the start-up load waits for them, a bounded
        // time, without holding the main queue.
        waitingForStorage_ = true;
        const double limit = fnd::Settings::shared().keyExists(kFTPStartupWaitSecondsKey)
                                 ? fnd::Settings::shared().doubleForKey(kFTPStartupWaitSecondsKey)
                                 : kDefaultFTPStartupWaitSeconds;
        waitForFTPBackend(fnd::Clock::shared().now() + limit);
    } else if (supervisor.isStorageGDrive()) {
        GDriveHelper::createGDriveHelper();
    } else if (supervisor.isStorageLocal()) {
        LocalStorageHelper::createLocalStorageHelper();
    } else if (supervisor.isStorageOwnCloud()) {
        OwnCloudHelper::createOwnCloudHelper();
    } else if (supervisor.isStorageSkyDrive()) {
        SkyDriveHelper::createSkyDriveHelper();
    } else if (supervisor.isStorageSugarSync()) {
        SugarSyncHelper::createSugarSyncHelper();
    }
    supervisor.setCaller(shared_from_this());
}

void MainViewController::waitForFTPBackend(double deadline) {
    // The wait ends on the FTP connection's own outcome, never on what another call (a keep-alive, a free-space read,
    // an upload from another screen) failed with.
    auto ftp = sharedFTPHelper();
    bool done = !ftp || ftp->isInitialized();
    if (!done) {
        // The connection itself failed (its own answer, a cancel included), or none is asked for: nothing to wait on.
        const FtpConnectionState state = ftp->connectionState();
        if (state.phase == FtpConnectionState::Phase::Failed) {
            if (state.failure) FND_WARN(fnd::format("FTP Connection error: %@", state.failure->logText));
            done = true;
        } else if (state.phase == FtpConnectionState::Phase::Idle) {
            done = true;
        }
    }
    if (!done && fnd::Clock::shared().now() >= deadline) {
        FND_WARN("FTP Connection error: no answer in time");
        done = true;
    }
    if (!done) {
        std::weak_ptr<MainViewController> weak = std::static_pointer_cast<MainViewController>(shared_from_this());
        fnd::MainQueue::after(1, [weak, deadline] {
            if (auto self = weak.lock()) self->waitForFTPBackend(deadline);
        });
        return;
    }
    waitingForStorage_ = false;
    if (initialLoadPending_) {
        initialLoadPending_ = false;
        initialLoad();
    }
}

void MainViewController::showLoadingWindow() {
    loadingWindowShown_ = true;
    showLoadingLines();
    Supervisor::sharedSupervisor().showActivityIndicatorViewWithMessage(
        fnd::localizedString(fAutoScanPkgEnabled ? kScanningAllPackages : kLoadingPreviousBackup), !loadUnasked_,
        view());
}

void MainViewController::dismissLoadingWindow() {
    loadingWindowShown_ = false;
    Supervisor::sharedSupervisor().dismissActivityIndicatorView();
}

void MainViewController::loadData() {
    assertMainThread();
    if (loading_) {
        loadPending_ = true;
        return;
    }
    auto& supervisor = Supervisor::sharedSupervisor();
    if (!(supervisor.isStorageAddressbook() || supervisor.isStorageLocal() || MyReachability::isConnectedToNetwork())) {
        supervisor.displayNoInternetConnectionMessage();
        loadUnasked_ = false;
        // A reload that showed the overlay for this load ends here.
        if (loadingWindowShown_) dismissLoadingWindow();
        return;
    }
    if (fInitialState_) {
        showLoadingWindow();
        showStorageProgress();
    }
    loading_ = true;
    std::weak_ptr<MainViewController> weak = std::static_pointer_cast<MainViewController>(shared_from_this());
    fnd::globalQueue(fnd::QueuePriority::Background).async([weak] {
        // Queued after the main-queue delivery of the load's "DATA_LOADED", and also when the load's work throws
        // (the queue logs it): a load that never ends would hold the screen under its overlay for good.
        struct EndOfLoad {
            std::weak_ptr<MainViewController> screen;
            ~EndOfLoad() {
                fnd::MainQueue::async([screen = screen] {
                    if (auto self = screen.lock()) self->loadEnded();
                });
            }
        } end{weak};
        dataManager()->loadPackages();
    });
}

void MainViewController::loadEnded() {
    if (buildingCatalogue_) {
        loadEndWaiting_ = true;
        return;
    }
    loading_ = false;
    if (reloadAllPending_) {
        reloadAllPending_ = loadPending_ = false;
        reloadAll();
    } else if (loadPending_) {
        loadPending_ = false;
        loadData();
    }
    // The last of the loads that ran into each other is over: the overlay goes with it, however many of them
    // showed it and whichever ended without a "DATA_LOADED" of its own.
    if (!loading_ && loadingWindowShown_) dismissLoadingWindow();
}

void MainViewController::reloadAll() {
    assertMainThread();
    if (loading_) {
        reloadAllPending_ = true;
        return;
    }
    FND_LOG("Reloading data...");
    // Asked for by the person (the storage button), or the end of a run: the load's overlay and warnings as at start.
    reloadOnReturn_ = loadUnasked_ = false;
    auto& supervisor = Supervisor::sharedSupervisor();
    supervisor.resetCancelStatus();
    if (lastBackupTitle_) {
        lastBackupTitle_->setText(kEllipsis);
        lastBackupDescription_->setText(kEllipsis);
        lastBackupDate_->setText(fnd::localizedString(kLastBackupLabel) + kEllipsis);
        operationProgessText_->setText(kEllipsis);
    }
    showLoadingWindow();
    showStorageProgress();
    loading_ = true;
    std::weak_ptr<MainViewController> weak = std::static_pointer_cast<MainViewController>(shared_from_this());
    fnd::globalQueue(fnd::QueuePriority::Background).async([weak] {
        auto& supervisor = Supervisor::sharedSupervisor();
        if (supervisor.isCloudStorage()) {
            if (auto reset = MainScreenRoutes::shared().resetPhotoLibrary) reset();
        }
        dataManager()->resetAllData();
        supervisor.cloudStorageFlushCache();
        fnd::MainQueue::async([weak] {
            auto self = weak.lock();
            if (!self) return;
            self->loading_ = false;
            self->fInitialState_ = true;
            self->reloadAllPending_ = self->loadPending_ = false;
            self->loadData();
            self->updateStorageIcon();
        });
    });
}

void MainViewController::handleReloadDataNeeded() {
    if (backupToRestoreTitle_) backupToRestoreTitle_->setHidden(false);
    updateStorageIcon();
    updateLabels();
    fInitialState_ = true;
    reloadOnReturn_ = true;
}

void MainViewController::handleBoxLoginSuccess() {
    // Signed in from the settings: leaving them loads the data anyway, and a load under them as well would answer
    // the person twice (its alert over the settings, then again on the way back).
    if (!isVisible()) {
        reloadAllOnAppear_ = true;
        return;
    }
    reloadAll();
}

void MainViewController::viewDidAppear(bool) {
    assertMainThread();
    auto& supervisor = Supervisor::sharedSupervisor();
    if (fDropboxConnectMode_) {
        fDropboxConnectMode_ = false;
        if (auto dropbox = sharedDropboxHelper()) {
            if (dropbox->isLoggedIn()) {
                showLoadingWindow();
                dropbox->loginControllerDidLogin();
            } else {
                // The Dropbox bar goes with the storage it belongs to; the local folder that takes over needs its
                // backend before anything can be stored, and its load, so the screen does not wait for a restart.
                dropbox->hideProgress();
                dropbox->loginControllerDidCancel();
                if (supervisor.isStorageLocal()) {
                    if (!supervisor.currentStorageEngine()) LocalStorageHelper::createLocalStorageHelper();
                    updateStorageIcon();
                    if (fInitialState_) initialLoad();
                } else {
                    updateStorageIcon();
                }
            }
        }
        return;
    }
    if (supervisor.lowLevelGetBooleanPreferencesDataForKey(kResetSettings)) return;
    if (!anyScanEnabled()) {
        showAlert(kNoScansAlert, fnd::localizedString(kWarning), fnd::localizedString(kNoScansEnabled),
                  {fnd::localizedString(kNoButton), fnd::localizedString(kYesButton)});
        for (const auto& button : {quickLeftButton_, quickRightButton_, backUpButton_, restoreButton_}) {
            button->setEnabled(false);
        }
        return;
    }
    // Scans may have been switched on since the buttons were disabled for lack of them.
    if (!operationRunning_ && !backUpButton_->isEnabled() && !restoreButton_->isEnabled()) {
        for (const auto& button : {quickLeftButton_, quickRightButton_, backUpButton_, restoreButton_}) {
            button->setEnabled(true);
        }
        settingsButton_->setEnabled(true);
        storageButton_->setEnabled(true);
    }
    const std::optional<std::string> stored = supervisor.lowLevelGetStringPreferencesDataForKey(kCurrentVersion);
    if (!stored || !fnd::textEquals(*stored, supervisor.version(), fnd::CaseInsensitive)) {
        supervisor.lowLevelStorePreferencesData(fnd::Value(supervisor.version()), kCurrentVersion);
        fnd::globalQueue(fnd::QueuePriority::Background).async([] {
            Supervisor::sharedSupervisor().sendData(std::nullopt, std::string(kStarted));
        });
    }
    if (reloadAllOnAppear_) {
        reloadAllOnAppear_ = false;
        reloadAll();
        return;
    }
    if (fInitialState_) {
        if (waitingForStorage_) {
            initialLoadPending_ = true;
            return;
        }
        initialLoad();
        return;
    }
    checkForDataToImport();
    if (!currentSession() && !backUpButton_->isEnabled() && restoreButton_->isEnabled() && !operationRunning_) {
        // The sessions of restore mode were deleted meanwhile.
        fBackupMode = true;
        animateMode(false, false);
    }
    updateBackupSizeLabel();
}

void MainViewController::initialLoad() {
    // The load under way is the full one.
    if (loading_) return;
    auto& supervisor = Supervisor::sharedSupervisor();
    // A storage changed meanwhile is the person's choice, and its load is as at start.
    loadUnasked_ = std::exchange(reloadOnReturn_, false) && lastLoadStorage_ == supervisor.currentStorageType();
    dataManager()->resetAllData();
    if (supervisor.isCloudStorage()) {
        if (!supervisor.isStorageLocal() && !MyReachability::isConnectedToNetwork()) {
            hideStorageProgress();
            supervisor.setStorageToLocal();
            if (!supervisor.currentStorageEngine()) LocalStorageHelper::createLocalStorageHelper();
            updateStorageIcon();
            displayNoInternetConnectionForCloudStorageMessage();
        } else if (supervisor.isStorageDropbox()) {
            auto dropbox = sharedDropboxHelper();
            if (dropbox && !dropbox->isLoggedIn()) {
                loadUnasked_ = false;
                fDropboxConnectMode_ = true;
                dismissLoadingWindow();
                std::weak_ptr<MainViewController> weak =
                    std::static_pointer_cast<MainViewController>(shared_from_this());
                dropbox->setSuccessSelector(
                    [weak](const StorageResult&) {
                        fnd::MainQueue::async([weak] {
                            if (auto self = weak.lock()) self->loadData();
                        });
                    },
                    nullptr, weak_from_this());
                dropbox->connect();
                return;
            }
        }
        auto engine = supervisor.currentStorageEngine();
        if (auto connecting = std::dynamic_pointer_cast<ConnectionOrientedStorageHelperProtocol>(engine);
            connecting && !connecting->isLoggedIn()) {
            connecting->setSuccessSelector(nullptr, nullptr, weak_from_this());
            connecting->connect();
        }
    }
    loadData();
}

void MainViewController::handleDataLoaded() {
    assertMainThread();
    // A load that ends while a run goes on is the run's own rebuild of the lists: whatever it finds is the run's to
    // tell, in its end alert, even where its end comes before this load's.
    const bool ofRun = operationRunning_;
    if (fInitialState_) {
        // The catalogue runs a package query and measures folders per entry: off the main thread, with the rest
        // of the load's end after it, in the same order, while the loading overlay stays.
        fInitialState_ = false;
        buildingCatalogue_ = true;
        std::weak_ptr<MainViewController> weak = std::static_pointer_cast<MainViewController>(shared_from_this());
        fnd::globalQueue(fnd::QueuePriority::Background).async(
            [weak, ofRun, context = CydiaFileManager::folderCatalogueContext()] {
                ArchivableFolder::resetFolder(context);
                fnd::MainQueue::async([weak, ofRun] {
                    auto self = weak.lock();
                    if (!self) return;
                    self->buildingCatalogue_ = false;
                    self->finishDataLoaded(ofRun);
                    if (std::exchange(self->loadEndWaiting_, false)) self->loadEnded();
                });
            });
        return;
    }
    finishDataLoaded(ofRun);
}

void MainViewController::finishDataLoaded(bool ofRun) {
    auto manager = dataManager();
    auto& supervisor = Supervisor::sharedSupervisor();
    dismissLoadingWindow();
    // The load hid the bar of the storage it ended on.
    hideStaleStorageProgress();
    std::weak_ptr<MainViewController> weak = std::static_pointer_cast<MainViewController>(shared_from_this());
    fnd::MainQueue::async([weak] {
        if (auto self = weak.lock()) self->updateLabels();
    });
    // A run rebuilds the lists of the session on show as it ends: the cause of its failure is for its own end alert,
    // and the room it used up is no warning of a load. One failure, one alert. What the last load warned of stays
    // remembered across it.
    if (ofRun || operationRunning_) return;
    const bool unasked = std::exchange(loadUnasked_, false);
    const std::optional<std::string> warnedBefore = std::exchange(lastLoadWarning_, std::nullopt);
    const std::optional<StorageType> storageBefore = std::exchange(lastLoadStorage_, supervisor.currentStorageType());
    // No backup is asked for yet and the storage's free space may not have been read: only the device's room warns.
    supervisor.hasValidFreeSpace(false);
    if (!manager->dataToImport()) {
        if (auto error = manager->errorMsg()) {
            FND_WARN(fnd::format("errorMsg: %@", *error));
            lastLoadWarning_ = error;
            if (unasked && storageBefore == lastLoadStorage_ && warnedBefore == error) {
                // Said on this storage already: the change that brought this load left what it says as it was.
                FND_LOG("The load's warning was given before; not again");
            } else if (holdsOtherDevicesBackups()) {
                showAlert(kLoadProblemAlert, fnd::localizedString(kWarning),
                          fnd::format("%@ %@", *error, fnd::localizedString(kUseOtherDeviceBackup)),
                          {fnd::localizedString(kNoButton), fnd::localizedString(kYesButton)});
            } else {
                showAlert(kLoadProblemAlert, fnd::localizedString(kWarning), *error, {fnd::localizedString(kOkButton)});
            }
            manager->setErrorMsg(std::nullopt);
        }
        if (auto notice = RestoreOperation::takeInterruptedRestoreNotice()) showPlainAlert(fnd::localizedString(kWarning), *notice);
        bool scheduled = false;
        runAutobackupIfRequested(scheduled);
        if (scheduled) return;
    }
    checkForDataToImport();
}

void MainViewController::checkForDataToImport() {
    auto manager = dataManager();
    if (!manager->dataToImport()) return;
    manager->setErrorMsg(std::nullopt);
    // One question per file, however many loads and appearances come before the answer.
    if (auto front = gui::Application::shared().queuedDialogs(); !front.empty()) {
        for (const auto& dialog : front) {
            if (auto alert = std::dynamic_pointer_cast<gui::AlertView>(dialog); alert && alert->tag() == kImportDataAlert)
                return;
        }
    }
    showAlert(kImportDataAlert, fnd::localizedString(kUseImportedDataTitle), fnd::localizedString(kUseImportedDataMessage),
              {fnd::localizedString(kNoButton), fnd::localizedString(kYesButton)});
}

void MainViewController::handleDataImported(const fnd::Notification& notification) {
    const auto* session = notification.objectAs<std::shared_ptr<BackupSession>>();
    if (!session || !*session) return;
    const std::string date = dateFormatter_.stringFromDate((*session)->sessionDate());
    showPlainAlert(fnd::localizedFormat(kBackupOfDate, date),
                   fnd::format(kImportedPackagesFormat, static_cast<int64_t>((*session)->nbPackages())));
}

void MainViewController::displayNothingToDoMessage() {
    if (!fBackupMode && !fAutoScanPkgEnabled && dataManager()->backupSessions().empty()) {
        // The storage may well hold sessions: the load did not read them, and the person can have them read.
        showPlainAlert(fnd::localizedString(kRestoreText),
                       fnd::localizedFormat(kBackupsNotReadMessage, Supervisor::sharedSupervisor().storageEngineName()));
        return;
    }
    showPlainAlert(fnd::localizedString(fBackupMode ? kBackupText : kRestoreText),
                   fnd::localizedString(fBackupMode ? kNothingToBackup : kNothingToRestore));
}

void MainViewController::displayNoInternetConnectionForCloudStorageMessage() {
    showAlert(kLocalStorageFallbackAlert, fnd::localizedString(kWarning), fnd::localizedString(kDefaultingToLocalStorage),
              {fnd::localizedString(kOkButton)});
}

void MainViewController::showStorageProgress() {
    hideStaleStorageProgress();
    auto engine = Supervisor::sharedSupervisor().currentStorageEngine();
    progressShownOn_ = engine;
    if (engine) engine->showProgressOnView(view());
}

void MainViewController::hideStorageProgress() {
    hideStaleStorageProgress();
    if (auto engine = Supervisor::sharedSupervisor().currentStorageEngine()) engine->hideProgress();
}

void MainViewController::hideStaleStorageProgress() {
    auto shown = progressShownOn_.lock();
    if (!shown || shown == Supervisor::sharedSupervisor().currentStorageEngine()) return;
    shown->hideProgress();
    progressShownOn_.reset();
}

std::shared_ptr<BackupSession> MainViewController::currentSession() const {
    return dataManager()->currentBackupSession();
}

void MainViewController::showAlert(int tag, const std::string& title, const std::string& message,
                                   std::vector<std::string> buttons, gui::AlertViewStyle style) {
    auto alert = gui::AlertView::create(title, message, std::dynamic_pointer_cast<gui::AlertViewDelegate>(shared_from_this()),
                                        std::nullopt, std::move(buttons));
    alert->setTag(tag);
    if (style != gui::AlertViewStyle::Default) alert->setAlertViewStyle(style);
    alert->show();
}

void MainViewController::showPlainAlert(const std::string& title, const std::string& message) {
    gui::AlertView::create(title, message, {}, std::nullopt, {fnd::localizedString(kOkButton)})->show();
}

MainScreenRoutes& MainScreenRoutes::shared() {
    static MainScreenRoutes routes;
    return routes;
}

void rescanPhotoLibrary() {
    if (!Supervisor::sharedSupervisor().isCloudStorage()) return;
    if (auto reset = MainScreenRoutes::shared().resetPhotoLibrary) {
        fnd::globalQueue(fnd::QueuePriority::Background).async(reset);
    }
}

} // namespace tessaly
