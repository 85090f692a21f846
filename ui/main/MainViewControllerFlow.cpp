// MainViewController: the way from a tap to a running backup or restore: restrictions, the dialog chains, the last
// checks, the start on a queue of its own, the automatic backup, the cancel dialog and the one alert handler.
#include "ui/main/MainViewController.h"

#include "ui/main/AppConstants.h"
#include "ui/main/MainScreenRoutes.h"
#include "ui/main/MainScreenSupport.h"
#include "ui/main/MainScreenTexts.h"

#include "core/Mirrors.h"
#include "contracts/StorageHelperProtocol.h"
#include "core/MyReachability.h"
#include "core/NotificationNames.h"
#include "core/PreferenceKeys.h"
#include "core/Supervisor.h"
#include "engine/BackupOperation.h"
#include "engine/RestoreOperation.h"
#include "model/CydiaFileManager.h"

#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/settings/Keychain.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextPieces.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/OperationQueue.h"
#include "fnd/threads/Queue.h"
#include "gui/Application.h"
#include "gui/AttributedString.h"
#include "gui/Device.h"
#include "gui/NavigationController.h"
#include "gui/TextMetrics.h"

namespace tessaly {

using namespace main_screen;

namespace {

// An entry as the password and title fields take it: trimmed of white space and line breaks.
std::string trimmedEntry(const std::string& entry) {
    return fnd::trimmed(entry);
}

} // namespace

std::string MainViewController::nowText() const {
    return dateFormatter_.stringFromDate(fnd::Date(fnd::Clock::shared().wallTime()));
}

void MainViewController::prepareBackupOperation() {
    if (operationRunning_) return;
    fBackupMode = true;
    doOperation();
}

void MainViewController::prepareRestoreOperation() {
    if (operationRunning_) return;
    fBackupMode = false;
    if (dataManager()->backupSessions().empty()) {
        displayNothingToDoMessage();
        fBackupMode = true;
        return;
    }
    doOperation();
}

void MainViewController::doOperation() {
    const AppConstants& constants = AppConstants::sharedAppConstants();
    operationProgess_->setProgressTintColor(fBackupMode ? constants.defaultBackupTintColor()
                                                        : constants.defaultRestoreTintColor());
    if (hasOperationRestrictions()) return;
    if (fBackupMode && (fAutoScanPhotosEnabled || fAutoScanVideosEnabled)) {
        const auto& unmeasured = MainScreenRoutes::shared().hasUnmeasuredDefaultAlbums;
        if (unmeasured && unmeasured()) {
            askIgnorePhotoVideoAlbums();
            return;
        }
    }
    if (!anyScanEnabled()) {
        displayNothingToDoMessage();
        return;
    }
    if (fBackupMode) {
        if (fConfirmBackup) askToBackup();
        else continueBackupAfterConfirmation();
    } else {
        if (fConfirmRestore) askToRestore();
        else continueRestoreAfterConfirmation();
    }
}

bool MainViewController::hasOperationRestrictions() {
    auto& device = gui::Device::current();
    const std::string title = fnd::localizedString(kOperationUnavailableTitle);
    if (device.batteryState() == gui::BatteryState::Unplugged) {
        if (fPluggedInDeviceOnly) {
            showPlainAlert(title, fnd::localizedString(kDevicePluggedInMessage));
            return true;
        }
        const double level = device.batteryLevel();
        const double minimum = fMinDeviceBatteryLevel;
        if (minimum > 0 && level >= 0 && level < minimum) {
            // The levels are fractions; the message shows them as percentages.
            showPlainAlert(title, fnd::localizedFormat(kMinBatteryLevelMessage, level * 100, minimum * 100));
            return true;
        }
    }
    if (!isRemoteStorage()) return false;
    auto reachability = MyReachability::sharedMyReachability();
    if (MyReachability::isConnectedToNetwork() && (reachability->usingWiFi() || !fCloudStorageOnWifiOnly)) return false;
    showPlainAlert(title, fnd::localizedString(kCloudStorageWifiOnlyMessage));
    return true;
}

void MainViewController::askIgnorePhotoVideoAlbums() {
    showAlert(kIgnoreAlbumsAlert, fnd::localizedString(kIgnoreAlbumsTitle), fnd::localizedString(kIgnoreAlbumsMessage),
              {fnd::localizedString(kNoButton), fnd::localizedString(kYesButton)});
}

void MainViewController::askToBackup() {
    showAlert(kConfirmBackupAlert, fnd::localizedString(kBackupConfirmationTitle),
              fnd::localizedString(kBackupConfirmationMessage),
              {fnd::localizedString(kNoButton), fnd::localizedString(kYesButton)});
}

void MainViewController::askBackupTitle() {
    showAlert(kBackupTitleAlert, fnd::localizedString(kBackupTitle), fnd::localizedString(kBackupTitleMessage),
              {fnd::localizedString(kCancelButton), fnd::localizedString(kOkButton)},
              gui::AlertViewStyle::PlainTextInput);
}

void MainViewController::askBackupDescription() {
    showAlert(kBackupDescriptionAlert, fnd::localizedString(kBackupDescription),
              fnd::localizedString(kBackupDescriptionMessage),
              {fnd::localizedString(kNoButton), fnd::localizedString(kYesButton)},
              gui::AlertViewStyle::PlainTextInput);
}

void MainViewController::askEncryptionKey() {
    const bool confirming = fBackupMode && encryptionKey_.has_value();
    showAlert(kEncryptionKeyAlert, fnd::localizedString(kEncryptionKeyTitle),
              fnd::localizedString(confirming ? kEncryptionKeyConfirmMessage : kEncryptionKeyMessage),
              {fnd::localizedString(kCancelButton), fnd::localizedString(kOkButton)},
              gui::AlertViewStyle::SecureTextInput);
}

void MainViewController::askToRestore() {
    showAlert(kConfirmRestoreAlert, fnd::localizedString(kRestoreConfirmationTitle),
              fnd::localizedString(kRestoreConfirmationMessage),
              {fnd::localizedString(kNoButton), fnd::localizedString(kYesButton)});
}

void MainViewController::askPackageFWCompatible() {
    showAlert(kFirmwareCompatibleAlert, fnd::localizedString(kFirmwareCompatibleTitle),
              fnd::localizedString(kFirmwareCompatibleMessage),
              {fnd::localizedString(kCancelButton), fnd::localizedString(kYesButton), fnd::localizedString(kNoButton)});
}

void MainViewController::continueBackupAfterConfirmation() {
    if (fBackupTitleEnabled) {
        askBackupTitle();
        return;
    }
    dataManager()->setBackupTitle(std::string(kDefaultBackupTitle));
    continueBackupAfterTitle();
}

void MainViewController::continueBackupAfterTitle() {
    if (fBackupDescriptionEnabled) {
        askBackupDescription();
        return;
    }
    dataManager()->setBackupDescription(nowText());
    continueBackupAfterDescription();
}

void MainViewController::continueBackupAfterDescription() {
    if (!fEncryptBackupEnabled) {
        doBackup();
        return;
    }
    if (fUseSameEncryptionKeyEnabled && dataManager()->encryptionKey()) {
        doBackup();
        return;
    }
    askEncryptionKey();
}

void MainViewController::continueRestoreAfterConfirmation() {
    if (fPkgFWCompatibilityCheckEnabled) {
        askPackageFWCompatible();
        return;
    }
    continueRestoreAfterFirmware();
}

void MainViewController::continueRestoreAfterFirmware() {
    auto session = currentSession();
    if (session && session->isEncrypted()) {
        askEncryptionKey();
        return;
    }
    doRestore();
}

void MainViewController::handleEncryptionKeyEntry(const std::string& typed) {
    std::optional<std::string> entry = trimmedEntry(typed);
    if (entry->empty()) entry.reset();
    if (encryptionKey_) {
        if (entry && *entry == *encryptionKey_) {
            dataManager()->setEncryptionKey(entry);
            try {
                if (fUseSameEncryptionKeyEnabled) fnd::Keychain::shared().write(kBackupEncryptionKeyItem, fnd::Value(*entry));
                else fnd::Keychain::shared().remove(kBackupEncryptionKeyItem);
            } catch (const fnd::KeychainError& error) {
                FND_LOG(fnd::format("Couldn't keep the backup password: %@", error.what()));
            }
            // The first entry stays: a later backup of this run asks once, for the same password.
            doBackup();
            return;
        }
        endFlow();
        showPlainAlert(fnd::localizedString(kWarning), fnd::localizedString(kMismatchEncryptionKey));
        return;
    }
    encryptionKey_ = entry;
    askEncryptionKey();
}

void MainViewController::handleRestorePassword(const std::string& typed) {
    auto session = currentSession();
    if (!session) return;
    auto manager = dataManager();
    const bool valid = session->isValidEncryptionKey(trimmedEntry(typed), [manager](const std::string& password) {
        return manager->encrypt(password).value_or(std::string());
    });
    if (!valid) {
        // Said in so many words, with the way on: a person who mistyped tries again at once.
        showAlert(kWrongPasswordAlert, fnd::localizedString(kWrongPasswordTitle),
                  fnd::localizedString(kInvalidEncryptionKey),
                  {fnd::localizedString(kCancelButton), fnd::localizedString(kTryAgainButton)});
        return;
    }
    doRestore();
}

void MainViewController::endFlow() {
    encryptionKey_.reset();
}

void MainViewController::doBackup() {
    // A second dialog chain opened while the first ran ends here.
    if (operationRunning_ || readingStorageSpace_) return;
    auto& supervisor = Supervisor::sharedSupervisor();
    if (!dataManager()->hasAnythingSelected()) {
        displayNothingToDoMessage();
        return;
    }
    if (isRemoteStorage() && !MyReachability::isConnectedToNetwork()) {
        supervisor.displayNoInternetConnectionMessage();
        return;
    }
    supervisor.refreshFreeSpace();
    const auto engine = isRemoteStorage() ? supervisor.currentStorageEngine() : nullptr;
    if (!engine) {
        startBackupOnceSpaceIsRead();
        return;
    }
    // The storage's free space is read for this backup before it is weighed: one never read is unknown, not none.
    // A service answers over the network, so the read runs off the main thread.
    readingStorageSpace_ = true;
    std::weak_ptr<MainViewController> weak = std::static_pointer_cast<MainViewController>(shared_from_this());
    fnd::globalQueue(fnd::QueuePriority::Default).async([weak, engine] {
        engine->refreshFreeSpace();
        // Some backends read in the background even off the main thread; off it, asking for the space waits for
        // that read, so the backup is weighed against the space read now.
        (void)engine->freeSpace();
        fnd::MainQueue::async([weak] {
            auto self = weak.lock();
            if (!self) return;
            self->readingStorageSpace_ = false;
            self->startBackupOnceSpaceIsRead();
        });
    });
}

void MainViewController::startBackupOnceSpaceIsRead() {
    if (operationRunning_) return;
    auto& supervisor = Supervisor::sharedSupervisor();
    if (!supervisor.hasValidFreeSpace()) return;
    enterRunningState(true);
    std::weak_ptr<MainViewController> weak = std::static_pointer_cast<MainViewController>(shared_from_this());
    backupDoneObserver_ = fnd::NotificationCenter::shared().addObserverOnMainQueue(
        kBackupDoneNotification, weak_from_this(), [weak](const fnd::Notification& notification) {
            auto self = weak.lock();
            if (!self) return;
            // A run always hands its result over; one that did not failed for no known cause.
            const auto* result = notification.objectAs<BackupRunResult>();
            BackupRunResult ended;
            ended.onStorage = true;
            if (result) ended = *result;
            // A Yes that came as the run handed over its result stopped nothing: what it did stands.
            if (self->runEnded() && ended.ending == BackupRunResult::Ending::Done) ended.canceledWhenWhole = true;
            self->handleBackupDone(ended);
        });
    showStorageProgress();
    if (isRemoteStorage()) gui::Application::shared().setNetworkActivityIndicatorVisible(true);
    startOnQueueOfItsOwn("BackupOperation", std::make_shared<BackupOperation>());
}

void MainViewController::doRestore() {
    if (operationRunning_) return;
    auto& supervisor = Supervisor::sharedSupervisor();
    if (isRemoteStorage() && !MyReachability::isConnectedToNetwork()) {
        supervisor.displayNoInternetConnectionMessage();
        return;
    }
    if (!dataManager()->hasAnythingSelected()) {
        displayNothingToDoMessage();
        return;
    }
    supervisor.refreshFreeSpace();
    if (!supervisor.hasValidFreeSpace()) return;
    enterRunningState(false);
    showStorageProgress();
    if (isRemoteStorage()) gui::Application::shared().setNetworkActivityIndicatorVisible(true);
    startOnQueueOfItsOwn("RestoreOperation", std::make_shared<RestoreOperation>());
}

void MainViewController::startOnQueueOfItsOwn(const char* name, std::shared_ptr<fnd::Operation> run) {
    // The run reads the current storage at every step and upload: it keeps the one it starts on, and its backend,
    // until its last step is over, whatever a sign-in or a refresh reports meanwhile.
    auto hold = std::make_shared<std::shared_ptr<const void>>(Supervisor::sharedSupervisor().holdStorageForRun());
    auto queue = fnd::OperationQueue::create(name);
    queue->setMaxConcurrentOperationCount(1);
    queue->addOperation(std::move(run));
    queue->addOperation([hold] { hold->reset(); });
}

void MainViewController::enterRunningState(bool backup) {
    operationRunning_ = true;
    cancelGiven_ = false;
    // The lines tell of the run's own session: the one the dialogs have just described, or the one restored.
    if (backup) {
        auto manager = dataManager();
        runningLines_ = RunningLines{manager->backupTitle(), manager->backupDescription(),
                                     fnd::Date(fnd::Clock::shared().wallTime())};
    } else if (auto session = currentSession()) {
        runningLines_ = RunningLines{session->title(), session->quickDescription(), session->sessionDate()};
    } else {
        runningLines_ = RunningLines{};
    }
    helpButton_->setEnabled(false);
    operationProgess_->setProgress(0);
    operationProgess_->setHidden(false);
    // The status box is shown at once; until the run's first report it says the run has begun, not nothing.
    operationProgessText_->setText(fnd::localizedString(kPreparingData));
    operationProgessText_->setHidden(false);
    cancelButton_->setHidden(false);
    quickLeftButton_->setHidden(true);
    quickRightButton_->setHidden(true);
    if (!isNeutral()) animateMode(backup, false);
    // The run reads the mode while it works: a restore keeps restore mode's selection until it ends.
    fBackupMode = backup;
    for (const auto& button : {backUpButton_, restoreButton_, settingsButton_}) button->setEnabled(false);
    backupToRestoreTitle_->setHidden(true);
    cancelButton_->setFrame(cancelButton_->frame().offsetBy(0, operationProgessText_->frame().height + 5));
    updateLabels();
}

void MainViewController::doCancelOperation() {
    auto question = gui::AlertView::create(fnd::localizedString(kProgressCancelTitle),
                                           fnd::localizedString(kProgressCancelMessage),
                                           std::dynamic_pointer_cast<gui::AlertViewDelegate>(shared_from_this()),
                                           std::nullopt, {fnd::localizedString(kNoButton), fnd::localizedString(kYesButton)});
    question->setTag(kCancelOperationAlert);
    cancelQuestion_ = question;
    question->show();
}

bool MainViewController::runEnded() {
    // The question has nothing left to stop once the run is over: it goes, and the run's end alert follows.
    if (auto question = cancelQuestion_.lock()) question->dismissWithClickedButtonIndex(0, false);
    cancelQuestion_.reset();
    // The run clears the flag as it ends; a Yes between that and now set it again for nothing. A Yes given as the run
    // ended may reach the run only after it has handed over its result (the flag is raised first, and what stops a
    // transfer follows it, before the run hears of the cancel itself): the Yes given is what tells.
    auto& supervisor = Supervisor::sharedSupervisor();
    const bool late = supervisor.isCanceled() || cancelGiven_;
    cancelGiven_ = false;
    supervisor.resetCancelStatus();
    return late;
}

void MainViewController::refreshAutobackupRequest() {
    fAutobackupRequested = Supervisor::sharedSupervisor().lowLevelGetBooleanPreferencesDataForKey(kAutobackupEnabled);
    fLaunchedFromNotification = false;
}

void MainViewController::runAutobackupIfRequested(bool& scheduled) {
    scheduled = false;
    if (!(fAutobackupRequested || fLaunchedFromNotification) || fAutoBackupDone_) return;
    fAutoBackupDone_ = true;
    fBackupMode = true;
    if (operationRunning_ || hasOperationRestrictions()) {
        refreshAutobackupRequest();
        return;
    }
    if (fEncryptBackupEnabled && !dataManager()->encryptionKey()) {
        // Nobody is there to type the password, and an encrypted backup must not go out in the clear.
        FND_LOG("Automatic backup skipped: encryption is on and no backup password is kept");
        noticeBar_->setText(fnd::localizedString(kAutobackupSkippedNoPassword));
        noticeBar_->showAndDismissAfter(5);
        refreshAutobackupRequest();
        return;
    }
    scheduled = true;
    std::weak_ptr<MainViewController> weak = std::static_pointer_cast<MainViewController>(shared_from_this());
    fnd::MainQueue::after(kAutobackupDelaySeconds, [weak] {
        if (auto self = weak.lock()) self->startAutobackup();
    });
}

void MainViewController::startAutobackup() {
    auto manager = dataManager();
    manager->setBackupTitle(std::string(kAutobackupTitle));
    manager->setBackupDescription(nowText());
    fBackupMode = true;
    doBackup();
    refreshAutobackupRequest();
    checkForDataToImport();
}

void MainViewController::clickedButtonAtIndex(gui::AlertView& alert, int index) {
    auto manager = dataManager();
    auto& supervisor = Supervisor::sharedSupervisor();
    auto field = alert.textFieldAtIndex(0);
    const std::string entry = field ? field->text() : std::string();
    switch (alert.tag()) {
    case kNoScansAlert:
        dismissLoadingWindow();
        if (index == 0) {
            // The buttons stay off until a scan is on: the lines say why, and where to switch one on.
            showNoScansLines();
        } else if (index == 1) {
            if (auto factory = MainScreenRoutes::shared().inAppSettings; factory && navigationController()) {
                if (auto screen = factory()) navigationController()->pushViewController(screen, true);
            }
        }
        break;
    case kLoadProblemAlert:
        if (index == 1 && !supervisor.isStorageLocal()) showOtherDeviceBackups();
        break;
    case kConfirmBackupAlert:
        if (index == 1) continueBackupAfterConfirmation();
        break;
    case kConfirmRestoreAlert:
        if (index == 1) continueRestoreAfterConfirmation();
        break;
    case kIgnoreAlbumsAlert:
        if (index == 1 && fBackupMode) continueBackupAfterDescription();
        break;
    case kImportDataAlert:
        if (index == 0) {
            manager->setDataToImport(std::nullopt);
        } else if (index == 1) {
            manager->importData();
            fBackupMode = false;
        }
        break;
    case kBackupTitleAlert:
        if (index == 1) {
            const std::string title = trimmedEntry(entry);
            manager->setBackupTitle(title.empty() ? std::string(kDefaultBackupTitle) : title);
            continueBackupAfterTitle();
        }
        break;
    case kBackupDescriptionAlert:
        if (index == 1) {
            const std::string description = trimmedEntry(entry);
            manager->setBackupDescription(description.empty() ? nowText() : description);
        } else if (index == 0) {
            manager->setBackupDescription(entry);
            if (fEncryptBackupEnabled && fUseSameEncryptionKeyEnabled) {
                try {
                    const auto stored = fnd::Keychain::shared().read(kBackupEncryptionKeyItem);
                    manager->setEncryptionKey(stored && stored->isString() ? std::optional(stored->asString())
                                                                           : std::nullopt);
                } catch (const fnd::KeychainError& error) {
                    FND_LOG(fnd::format("Couldn't read the backup password: %@", error.what()));
                }
            }
        } else {
            break;
        }
        continueBackupAfterDescription();
        break;
    case kRestoreDoneAlert:
    case kRestoreIncompleteAlert:
        // Only a whole restore offers the reboot; both offer the log as their last button.
        if (alert.tag() == kRestoreDoneAlert && index == 1) {
            supervisor.reboot();
        } else if (index == (alert.tag() == kRestoreDoneAlert ? 2 : 1)) {
            if (auto factory = MainScreenRoutes::shared().restoreLog) {
                if (auto screen = factory(lastRestoreReport_)) presentViewController(screen, true);
            }
        }
        break;
    case kOperationCanceledAlert:
        reloadAll();
        // A cancelled backup left the storage as it was: a warning its load gave before is not given again.
        loadUnasked_ = true;
        break;
    case kWrongPasswordAlert:
        if (index == 1 && !operationRunning_) askEncryptionKey();
        break;
    case kEncryptionKeyAlert:
        if (fBackupMode) {
            if (index == 1) {
                handleEncryptionKeyEntry(entry);
            } else {
                // Cancel is the way to back up without a password this once: the backup starts unencrypted.
                endFlow();
                manager->setEncryptionKey(std::nullopt);
                doBackup();
            }
        } else if (index == 1) {
            handleRestorePassword(entry);
        }
        if (field) field->setText({});
        break;
    case kFirmwareCompatibleAlert:
        if (index == 2) {
            const std::string system = supervisor.deviceSystemVersion();
            // "No" narrows the user's choice to what fits this system; it never adds a package left unticked.
            for (const auto& package : manager->oldPackages().items()) {
                package->setRestoreSelected(package->isRestoreSelected() && package->isFirmwareCompatible(system));
            }
        }
        if (index == 1 || index == 2) continueRestoreAfterFirmware();
        break;
    case kForceUpdateAlert:
        if (index == 0) gui::Application::shared().openURL(kPackagePageURL);
        break;
    case kUpdateAvailableAlert:
        if (index == 1) gui::Application::shared().openURL(kPackagePageURL);
        break;
    case kCancelOperationAlert:
        cancelQuestion_.reset();
        // Only a running operation has anything to cancel.
        if (index == 1 && operationRunning_) {
            cancelGiven_ = true;
            fnd::NotificationCenter::shared().post(kProgressCanceledNotification);
        }
        break;
    default:
        break;
    }
}

} // namespace tessaly
