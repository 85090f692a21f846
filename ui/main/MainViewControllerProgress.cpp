// MainViewController: progress while an operation runs, its end, the update notices, and the places the screen
// leads to.
#include "ui/main/MainViewController.h"

#include "ui/main/MainScreenRoutes.h"
#include "ui/main/MainScreenSharing.h"
#include "ui/main/MainScreenSupport.h"
#include "ui/main/MainScreenTexts.h"
#include "ui/main/ShareManager.h"
#include "ui/main/WebViewController.h"

#include "core/Mirrors.h"
#include "contracts/StorageHelperProtocol.h"
#include "core/MyReachability.h"
#include "core/PreferenceKeys.h"
#include "core/Supervisor.h"
#include "engine/BackupOperation.h"
#include "engine/RestoreOperationReport.h"
#include "model/CydiaFileManager.h"

#include "fnd/Localization.h"
#include "fnd/settings/Settings.h"
#include "fnd/text/Format.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "gui/Application.h"
#include "gui/Device.h"
#include "gui/NavigationController.h"
#include "gui/PopoverController.h"
#include "gui/Window.h"

namespace tessaly {

using namespace main_screen;

// Feeds progress reports into the main screen's bar and text, returns the screen to its idle state
// when a backup or restore ends, and opens the screens reached from here. handleBackupDone and
// handleRestoreDone both clear operationRunning_, call resetOperationStatus and put the screen
// back in backup mode. Each then builds its end alert at once from the result and shows it later
// through the main queue. The navigation methods take their screens from the factories in
// MainScreenRoutes, and fBackupMode decides what the storage button does.
void MainViewController::handleUpdateProgressText(const fnd::Notification& notification) {
    if (const auto* text = notification.objectAs<std::string>(); text && operationProgessText_) {
        operationProgessText_->setText(*text);
    }
}

void MainViewController::handleUpdateProgress(const fnd::Notification& notification) {
    // A report that comes after the run has ended belongs to no bar.
    if (!operationProgess_ || operationProgess_->isHidden()) return;
    // A payload that is not a double leaves the bar where it is. Stage fractions are scaled by
    // RunProgress: a first stage at 1.0 shows 0.2, and a next stage at 0.5 shows 0.2 + 0.8 * 0.2 *
    // 0.5 = 0.28. A fraction of the whole run is shown as it is, so 0.5 shows 0.5 unless the bar
    // already stood higher.
    if (const auto* fraction = notification.objectAs<double>()) {
        const bool ofWholeRun = Supervisor::sharedSupervisor().isProgressOfWholeRun();
        operationProgess_->setProgress(ofWholeRun ? runProgress_.reportOfWholeRun(*fraction) : runProgress_.report(*fraction),
                                       false);
    }
}

// Puts the controls back as they are between runs. It may be called when nothing runs: the hiding
// and enabling can be repeated, and the one step that cannot, moving the cancel button, depends on
// wasRunning.
void MainViewController::resetOperationStatus() {
    // The visible cancel button is the sign of a running operation. It must be read before the
    // button is hidden below, or the button would never be moved back.
    const bool wasRunning = !cancelButton_->isHidden();
    // The value in RunProgress only rises until it is reset, so a run that ended at 0.9 would
    // otherwise hold the next one at 0.9 or above.
    runProgress_.reset();
    // Hiding the bar also makes handleUpdateProgress drop the reports that still arrive.
    operationProgess_->setHidden(true);
    operationProgessText_->setHidden(true);
    cancelButton_->setHidden(true);
    quickLeftButton_->setHidden(false);
    quickRightButton_->setHidden(false);
    for (const auto& button : {backUpButton_, restoreButton_, settingsButton_}) button->setEnabled(true);
    if (wasRunning) {
        // The frame moves up by the text's height plus 5, so a text 20 high moves the button by
        // 25. A second call without a run in between finds the button hidden and leaves the frame
        // alone.
        cancelButton_->setFrame(cancelButton_->frame().offsetBy(0, -(operationProgessText_->frame().height + 5)));
    }
}

// Ends a backup in two steps: first the screen, the observer and the password are settled whatever
// the ending was, then the result picks the alert's tag, title and message.
void MainViewController::handleBackupDone(const BackupRunResult& result) {
    auto& supervisor = Supervisor::sharedSupervisor();
    auto manager = dataManager();
    gui::Application::shared().setNetworkActivityIndicatorVisible(false);
    operationRunning_ = false;
    // These lines are simply dropped here, while handleRestoreDone writes them to the preferences
    // before it resets them.
    runningLines_.reset();
    fBackupMode = true;
    backupToRestoreTitle_->setHidden(false);
    helpButton_->setEnabled(true);
    resetOperationStatus();
    updateLabels();
    // Zero stands for no observer, so a later call does not remove the same token again.
    if (backupDoneObserver_) {
        fnd::NotificationCenter::shared().removeObserver(backupDoneObserver_);
        backupDoneObserver_ = 0;
    }
    hideStorageProgress();
    // The password stays in memory only when the user chose to reuse it.
    if (!fUseSameEncryptionKeyEnabled) manager->setEncryptionKey(std::nullopt);

    // Has no initial value: each of the three branches below must set it, and a new branch must do
    // so too.
    int tag;
    std::string title;
    std::string message;
    // The run has cleared the cancellation flag by now: its own result tells a cancelled run.
    if (result.ending == BackupRunResult::Ending::Canceled) {
        tag = kOperationCanceledAlert;
        title = fnd::localizedString(kOperationCanceledTitle);
        message = fnd::localizedString(kOperationCanceledMessage);
    } else if (result.ending == BackupRunResult::Ending::Done) {
        tag = kBackupDoneAlert;
        title = fnd::localizedString(kBackupDoneTitle);
        message = supervisor.isStorageAddressbook()
                      ? fnd::localizedString(kRememberToSync)
                      : fnd::format(kStorageSentenceFormat, fnd::localizedString(kBackupOnCloud),
                                    supervisor.storageEngineName());
        // A cancel that came too late to stop the backup still counts as Done; the alert says so
        // first, above the usual text.
        if (result.canceledWhenWhole) message = fnd::localizedString(kBackupWholeBeforeCancel) + "\n\n" + message;
        // What was chosen and is not in the backup, so that the history's counts hold no surprise.
        if (const std::string leftOut = leftOutText(result.leftOut); !leftOut.empty()) message += "\n\n" + leftOut;
    } else {
        // Takes in every ending other than Canceled and Done, so an ending added later would be
        // told as a failure.
        tag = kBackupFailedAlert;
        title = fnd::localizedString(kBackupFailed);
        // The storage is said to have failed only when it did: a kind the phone could not pack leaves the storage
        // as it was.
        if (supervisor.isStorageAddressbook()) {
            message = fnd::localizedString(kAddressbookBackupFailed);
        } else if (result.onStorage) {
            message = fnd::format(kStorageSentenceFormat, fnd::localizedString(kCloudBackupFailed),
                                  supervisor.storageEngineName());
        } else {
            message = fnd::localizedFormat(kNothingStoredOn, supervisor.storageEngineName());
        }
        // The cause, where the run knows it, comes first: what happened and what to do, then what failed.
        if (!result.cause.empty()) message = result.cause + "\n\n" + message;
    }
    // The alert runs on a later turn of the main queue, when this controller may be gone. The weak
    // pointer keeps the queued block from prolonging its life, and the texts are captured by value
    // because the locals are gone by then.
    std::weak_ptr<MainViewController> weak = std::static_pointer_cast<MainViewController>(shared_from_this());
    fnd::MainQueue::async([weak, tag, title, message] {
        if (auto self = weak.lock()) self->showAlert(tag, title, message, {fnd::localizedString(kOkButton)});
    });
}

// Ends a restore: resets the screen, stores the last-restore lines, then shows either the
// incomplete alert or the done alert. The report may be null, which counts as a complete restore
// without notices.
void MainViewController::handleRestoreDone(const std::shared_ptr<const RestoreOperationReport>& report) {
    auto& supervisor = Supervisor::sharedSupervisor();
    gui::Application::shared().setNetworkActivityIndicatorVisible(false);
    operationRunning_ = false;
    fBackupMode = true;
    resetOperationStatus();
    backupToRestoreTitle_->setHidden(false);
    helpButton_->setEnabled(true);
    lastRestoreReport_ = report;
    // When this is false the report is not null, which is why the incomplete branch uses it
    // without a check.
    const bool complete = !report || report->isComplete();
    // The last-restore lines tell which session was restored last, and when, however the restore ended: an
    // incomplete or cancelled one changed the phone too, and its end alert said what did not come back.
    {
        // Must be copied before runningLines_ is reset below. A missing title or description is
        // stored as an empty string, which replaces the one from the restore before.
        const RunningLines restored = runningLines_.value_or(RunningLines{});
        supervisor.lowLevelStorePreferencesData(fnd::Value(restored.title.value_or(std::string())),
                                                kLastRestoreTitleKey);
        supervisor.lowLevelStorePreferencesData(fnd::Value(restored.description.value_or(std::string())),
                                                kLastRestoreDescriptionKey);
        supervisor.lowLevelStorePreferencesData(fnd::Value::date(fnd::Clock::shared().wallTime()), kLastRestoreDate);
    }
    runningLines_.reset();
    updateLabels();
    hideStorageProgress();
    std::weak_ptr<MainViewController> weak = std::static_pointer_cast<MainViewController>(shared_from_this());
    if (!complete) {
        std::string title = fnd::localizedString(report->canceled ? kOperationCanceledTitle : kRestoreIncompleteTitle);
        // The message grows in a fixed order. An incomplete restore with everything to tell reads:
        // the storage cause, the incomplete text with its problem lines, the advice to restore
        // again, then the notices. A cancelled one has neither cause nor advice.
        std::string message = report->canceled ? fnd::localizedString(kRestoreCanceledMessage)
                                               : fnd::localizedFormat(kRestoreIncompleteMessage, report->problemLines());
        // The text for an incomplete restore already takes the problem lines through its format;
        // the cancelled text has no place for them, so they are added here.
        if (report->canceled && !report->problems.empty()) message += "\n" + report->problemLines();
        if (const std::string advice = report->restoreAgainAdvice(); !report->canceled && !advice.empty()) {
            message += "\n" + advice;
        }
        if (const std::string notices = report->noticeLines(); !notices.empty()) message += "\n\n" + notices;
        // A storage that stopped answering ended the run: its cause comes first.
        if (!report->canceled && !report->storageCause.empty()) message = report->storageCause + "\n\n" + message;
        const std::vector<std::string> buttons{fnd::localizedString(kDismissButton),
                                               fnd::localizedString(kViewLogButton)};
        fnd::MainQueue::async([weak, title, message, buttons] {
            if (auto self = weak.lock()) self->showAlert(kRestoreIncompleteAlert, title, message, buttons);
        });
        // Without this return the done alert, with its reboot button, would be queued as well.
        return;
    }
    bool packageSelected = false;
    {
        auto& packages = dataManager()->oldPackages();
        // The lock is held while the items are read, and the enclosing block releases it before
        // the alert is put together. Null entries in the list are passed over.
        auto held = packages.lock();
        for (const auto& package : packages.items()) {
            if (package && package->isRestoreSelected()) {
                packageSelected = true;
                break;
            }
        }
    }
    std::vector<std::string> buttons{fnd::localizedString(kDismissButton), fnd::localizedString(kRebootButton)};
    // The log is offered after a complete restore only when at least one old package was selected;
    // an incomplete one offers it in any case.
    if (packageSelected) buttons.push_back(fnd::localizedString(kViewLogButton));
    std::string message = fnd::localizedString(kRestoreDoneMessage);
    // The report is tested again because a null one reaches this point as complete.
    if (const std::string notices = report ? report->noticeLines() : std::string(); !notices.empty()) {
        message += "\n\n" + notices;
    }
    fnd::MainQueue::async([weak, buttons, message] {
        if (auto self = weak.lock()) {
            self->showAlert(kRestoreDoneAlert, fnd::localizedString(kRestoreDoneTitle), message, buttons);
        }
    });
}

// Offers the update button alone, so the alert has no choice to put the update off. A notification
// without a version string leaves the version empty in the message.
void MainViewController::handleForceUpdate(const fnd::Notification& notification) {
    const auto* version = notification.objectAs<std::string>();
    showAlert(kForceUpdateAlert, fnd::localizedString(kUpdateAvailableTitle),
              fnd::localizedFormat(kUpdateAvailableMessage, title(), version ? *version : std::string()),
              {fnd::localizedString(kUpdateButton)});
}

// Shows the same text as the forced update, with a button to postpone it placed first.
void MainViewController::handleUpdateAvailable(const fnd::Notification& notification) {
    const auto* version = notification.objectAs<std::string>();
    showAlert(kUpdateAvailableAlert, fnd::localizedString(kUpdateAvailableTitle),
              fnd::localizedFormat(kUpdateAvailableMessage, title(), version ? *version : std::string()),
              {fnd::localizedString(kNextTimeButton), fnd::localizedString(kUpdateButton)});
}

// ---- navigation

void MainViewController::storageButtonClicked() {
    if (operationRunning_) return;
    // In backup mode the button reloads the screen. While the restore button is disabled the
    // reload is handed to animateMode as a callback instead of being run here, and it does nothing
    // if the controller is gone by then.
    if (fBackupMode) {
        if (!restoreButton_->isEnabled()) {
            animateMode(true, false, [weak = std::weak_ptr<MainViewController>(
                                          std::static_pointer_cast<MainViewController>(shared_from_this()))] {
                if (auto self = weak.lock()) self->reloadAll();
            });
            return;
        }
        reloadAll();
        return;
    }
    // In restore mode the button asks which backups to show. The titles put here are what
    // didDismissWithButtonIndex compares, so both places must use the same text keys.
    std::vector<std::string> buttons{fnd::localizedString(kBackupHistory)};
    if (!Supervisor::sharedSupervisor().isStorageLocal()) buttons.push_back(fnd::localizedString(kOtherDeviceBackup));
    auto sheet = gui::ActionSheet::create(std::nullopt,
                                          std::dynamic_pointer_cast<gui::ActionSheetDelegate>(shared_from_this()),
                                          fnd::localizedString(kCancelButton), std::nullopt, buttons);
    sheet->showInView(view());
}

// Finds the choice by its title and not by its index, because the second button is missing for a
// local storage. Any other title, and an index outside the sheet, does nothing.
void MainViewController::didDismissWithButtonIndex(gui::ActionSheet& sheet, int index) {
    if (index < 0 || index >= sheet.numberOfButtons()) return;
    const std::string chosen = sheet.buttonTitleAtIndex(index);
    if (chosen == fnd::localizedString(kOtherDeviceBackup)) showOtherDeviceBackups();
    else if (chosen == fnd::localizedString(kBackupHistory)) showDeviceBackup();
}

void MainViewController::helpPressed() {
    if (!MyReachability::isConnectedToNetwork()) {
        Supervisor::sharedSupervisor().displayNoInternetConnectionMessage();
        return;
    }
    auto help = WebViewController::initWithURLString(helpLink());
    help->setTitle(fnd::localizedString(kHelpButton));
    presentViewController(help, true);
}

void MainViewController::supportPressed() {
    dataManager()->emailSuggestions();
}

void MainViewController::showDeviceBackup() {
    if (dataManager()->backupSessions().empty()) {
        showAlert(kNoBackupCreatedAlert, fnd::localizedString(kWarning), fnd::localizedString(kNoBackupCreated),
                  {fnd::localizedString(kOkButton)});
        return;
    }
    // An unset route or a factory that returns null leaves the user on this screen without a
    // message.
    if (auto factory = MainScreenRoutes::shared().backupHistory) {
        if (auto screen = factory()) presentViewController(screen, true);
    }
}

void MainViewController::showOtherDeviceBackups() {
    // The sheet already leaves this choice out for a local storage; the test here covers other
    // callers.
    if (Supervisor::sharedSupervisor().isStorageLocal()) return;
    if (auto factory = MainScreenRoutes::shared().otherDeviceBackups) {
        if (auto screen = factory()) presentViewController(screen, true);
    }
}

void MainViewController::showSettings() {
    // The navigation controller is tested before the factory is called, so no screen is built that
    // could not be pushed.
    if (auto factory = MainScreenRoutes::shared().settings; factory && navigationController()) {
        if (auto screen = factory()) navigationController()->pushViewController(screen, true);
    }
}

// The mode is set before showConfiguration runs the factory, and it stays set even when no screen
// opens.
void MainViewController::showBackupDataConfiguration() {
    fBackupMode = true;
    showConfiguration();
}

void MainViewController::showRestoreDataConfiguration() {
    fBackupMode = false;
    showConfiguration();
}

void MainViewController::showConfiguration() {
    std::shared_ptr<gui::ViewController> tabs;
    if (auto factory = MainScreenRoutes::shared().dataConfiguration) tabs = factory();
    // One message covers three cases: no route is set, the factory returned null, or there is no
    // navigation controller to push on.
    if (!tabs || !navigationController()) {
        displayNothingToDoMessage();
        return;
    }
    navigationController()->pushViewController(tabs, true);
}

void MainViewController::showOptions() {
    auto sheet = makeMainScreenShareSheet(*ShareManager::sharedShareManager());
    // Shown on every idiom: in a popover at the share button on a pad, from the root screen elsewhere.
    if (gui::Device::current().userInterfaceIdiom() == gui::UserInterfaceIdiom::Pad) {
        sheet->view()->setBackgroundColor(gui::Color::blackColor());
        gui::PopoverController::create(sheet)->presentFromBarButtonItem(rightBarButtonItem_, gui::PopoverArrowAny,
                                                                        true);
        return;
    }
    // A view that is not in a window has no root screen to ask, so this controller presents the
    // sheet itself.
    std::shared_ptr<gui::ViewController> presenter;
    if (auto window = view()->window()) presenter = window->rootViewController();
    (presenter ? presenter : shared_from_this())->presentViewController(sheet, true);
}

} // namespace tessaly

namespace tessaly {

// "BACKUP_DONE" stays observed while the screen is covered: a run that ends meanwhile must still bring the screen
// out of its running state.
void MainViewController::viewWillDisappear(bool) {}

} // namespace tessaly
