// AvailableDeviceBackupController: deleting and renaming a device's backups, and closing with the take-over of
// another device's backups.
#include "ui/selection/DeviceBackupsViewController.h"

#include "ui/selection/DeviceBackupsTexts.h"
#include "ui/selection/HistoryStorageCall.h"

#include "contracts/StorageHelperProtocol.h"
#include "core/Supervisor.h"
#include "model/CydiaFileManager.h"
#include "storage/StorageLayout.h"
#include "storage/addressbook/ABAddressBookHelper.h"

#include "fnd/Localization.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"
#include "fnd/text/TextPieces.h"
#include "fnd/threads/MainQueue.h"
#include "gui/TextField.h"

#include <algorithm>

namespace tessaly {

using namespace device_backups;

namespace {

std::string localized(const char* key) { return fnd::localizedString(key); }

// The cast matters where char is signed: the bytes of "é" in UTF-8, 0xC3 and 0xA9, would be
// negative and count as below 0x20. As unsigned values they pass, while a tab (0x09) or a line
// break (0x0A) is caught.
bool hasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

} // namespace

// Callers must go on with the returned name, not with their input: " iPad " comes back as "iPad",
// and text of spaces alone gives nullopt.
std::optional<std::string> AvailableDeviceBackupController::validDeviceName(const std::string& text) {
    std::string name = fnd::trimmed(text);
    // A phone's name as a person gives one ("Work/Home iPad"): the storage makes its folder of it, as of the
    // phone's own name, and the names go to the storage as they are, never mapped here. Only a name that cannot be
    // shown or typed again is refused.
    if (name.empty() || hasControlCharacter(name)) return std::nullopt;
    return name;
}

bool AvailableDeviceBackupController::hasEntryNamed(const std::string& name) const {
    return entryNamed(name).has_value();
}

// Answers the name as the list spells it, not as it was asked for: asking for "IPAD" finds "iPad".
// A caller that deletes or checks the entry needs this stored spelling.
std::optional<std::string> AvailableDeviceBackupController::entryNamed(const std::string& name) const {
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const std::string& entry) {
        return fnd::textEquals(entry, name, fnd::CaseInsensitive);
    });
    if (found == entries_.end()) return std::nullopt;
    return *found;
}

// Shows a message with an OK button and no cancel button. The tag decides what the answer sets off
// in clickedButtonAtIndex(); callers pass 0 for messages that lead to nothing further.
void AvailableDeviceBackupController::showAlert(int tag, const std::string& title, const std::string& message) {
    auto alert = gui::AlertView::create(title, message,
                                        std::static_pointer_cast<gui::AlertViewDelegate>(gui::sharedFrom(this)),
                                        std::nullopt, {localized(kOkButtonKey)});
    alert->setTag(tag);
    alert->show();
}

// Answers from the alerts here arrive in one place and are told apart by tag. In the two-button
// alerts, index 1 is the button that goes ahead, and any other index leaves things as they are.
void AvailableDeviceBackupController::clickedButtonAtIndex(gui::AlertView& alert, int index) {
    switch (alert.tag()) {
    case kNoDeviceAlertTag:
        fNeedReload_ = true;
        dismiss();
        break;
    case kDeleteAlertTag:
        if (index != 1) break;
        fNeedReload_ = true;
        // Queued, so the deletion starts after the handling of this answer has returned. The weak
        // handle lets the screen go away in between, in which case nothing is deleted.
        fnd::MainQueue::async([weak = gui::weakFrom(this)] {
            if (auto self = weak.lock()) self->deleteSelectedDeviceBackup();
        });
        break;
    case kRenameAlertTag: {
        if (index != 1) break;
        auto field = alert.textFieldAtIndex(0);
        // A missing text field counts as empty text, which validDeviceName() refuses, so the user
        // gets the message about an invalid name.
        renameSelectedDeviceBackup(field ? field->text() : std::string());
        break;
    }
    case kRenameConfirmAlertTag: {
        // Takes the name out and clears it in one step, whatever the answer was. A cancelled
        // rename leaves nothing behind for a later one to pick up.
        const auto name = std::exchange(pendingRename_, std::nullopt);
        if (index != 1 || !name) break;
        fNeedReload_ = true;
        performRename(*name);
        break;
    }
    case kTakeOverFailedAlertTag:
        finishDismissal();
        break;
    // dismiss() set dismissing_ before this alert appeared, and the flag stayed up while the
    // question was open. It has to come down here, or after a rename the screen would ignore each
    // later request to close.
    case kUnavailableAlertTag:
        // The screen stayed open for the answer: rename them for this phone, or close without a take-over.
        dismissing_ = false;
        if (index == 1) renameSelectedDeviceBackup(Supervisor::sharedSupervisor().deviceName());
        else finishDismissal();
        break;
    default: break;
    }
}

// ---- Deleting ----

void AvailableDeviceBackupController::confirmDeleteSelectedDeviceBackup() {
    if (operationRunning_) return;
    // With no entries there is nothing to act on, so the button closes the screen instead.
    if (entries_.empty()) {
        dismiss();
        return;
    }
    auto alert = gui::AlertView::create(localized(kDeleteTitleKey), localized(kDeleteMessageKey),
                                        std::static_pointer_cast<gui::AlertViewDelegate>(gui::sharedFrom(this)),
                                        localized(kNoButtonKey), {localized(kYesButtonKey)});
    alert->setTag(kDeleteAlertTag);
    alert->show();
}

void AvailableDeviceBackupController::deleteSelectedDeviceBackup() {
    // The row is read and the running flag tested again, because time has passed since the
    // question was put: the list may have changed or another operation may have begun.
    const auto entry = entryOfSelectedRow();
    if (!entry || operationRunning_) return;
    // While this is set, further deletes, renames and closings return at once. Each path out of
    // the operation therefore has to clear it, failures included, or the screen could no longer be
    // closed.
    operationRunning_ = true;
    if (isAddressBook()) {
        auto helper = ABAddressBookHelper::sharedABAddressBookHelper();
        // The first function does the slow work on the storage queue, and the second receives the
        // controller once that is done. The first captures copies and never touches the
        // controller's own state.
        onStorageQueue([helper, entry] {
            if (helper) helper->deleteEntryWithFirstName(*entry);
        }, [](AvailableDeviceBackupController& self) {
            self.operationRunning_ = false;
            // No name is given, since the selected entry has just gone. This has to precede the
            // refresh, as it applies to the next list.
            self.landNextListOn(std::nullopt);
            self.handleAvailableDeviceBackupsSucceeded();
        });
        return;
    }
    Supervisor::sharedSupervisor().showActivityIndicatorViewWithMessage(localized(kDeletingKey), false, view());
    callFileStorage([entry](StorageHelperProtocol& engine) { engine.deleteBackupForDeviceId(*entry); },
                    [](AvailableDeviceBackupController& self, StorageOutcome outcome, const StorageResult&) {
                        self.operationRunning_ = false;
                        // A failure keeps the list as it was; the storage has shown its error.
                        if (outcome != StorageOutcome::Succeeded) {
                            // Only the flag and the screen's state are reset; no new listing is
                            // requested.
                            self.handleAvailableDeviceBackupsFailed();
                            return;
                        }
                        self.landNextListOn(std::nullopt);
                        self.loadAvailableDeviceBackups();
                    });
}

// ---- Renaming ----

void AvailableDeviceBackupController::confirmRenameSelectedDeviceBackup() {
    if (operationRunning_) return;
    if (entries_.empty()) {
        dismiss();
        return;
    }
    auto alert = gui::AlertView::create(localized(kRenameTitleKey), localized(kRenameMessageKey),
                                        std::static_pointer_cast<gui::AlertViewDelegate>(gui::sharedFrom(this)),
                                        localized(kCancelButtonKey), {localized(kOkButtonKey)});
    // The alert needs the style with a text field before textFieldAtIndex(0) below can find one.
    alert->setAlertViewStyle(gui::AlertViewStyle::PlainTextInput);
    // Another phone's backups are renamed to be this phone's: its name is the likely answer.
    const auto entry = entryOfSelectedRow();
    // The field and the entry are tested before the entry is dereferenced. The name is filled in
    // only for another device's entry on file storage; otherwise the field is left as it is.
    if (auto field = alert->textFieldAtIndex(0); field && entry && !isCurrentDeviceEntry(*entry) && !isAddressBook()) {
        field->setText(Supervisor::sharedSupervisor().deviceName());
    }
    alert->setTag(kRenameAlertTag);
    alert->show();
}

// Checks the new name and asks for confirmation, but changes nothing in the storage. The name
// waits in pendingRename_ until the answer reaches clickedButtonAtIndex(), which passes it to
// performRename().
void AvailableDeviceBackupController::renameSelectedDeviceBackup(const std::string& text) {
    const auto oldName = entryOfSelectedRow();
    if (!oldName || operationRunning_) return;
    const auto newName = validDeviceName(text);
    if (!newName) {
        showAlert(0, localized(kInvalidEntryKey), localized(kInvalidDeviceNameKey));
        return;
    }
    // The old name in another letter case too: the services compare names without case.
    if (fnd::textEquals(*oldName, *newName, fnd::CaseInsensitive)) {
        showAlert(0, localized(kDuplicateTitleKey), localized(kDuplicateMessageKey));
        return;
    }
    // Renamed backups leave the list of the phone of the old name: said before anything moves.
    pendingRename_ = *newName;
    const std::string oldShown = shownName(*oldName);
    auto confirm = gui::AlertView::create(
        localized(kRenameConfirmTitleKey), fnd::localizedFormat(kRenameConfirmMessageKey, oldShown, *newName, oldShown),
        std::static_pointer_cast<gui::AlertViewDelegate>(gui::sharedFrom(this)), localized(kCancelButtonKey),
        {localized(kRenameButtonKey)});
    confirm->setTag(kRenameConfirmAlertTag);
    confirm->show();
}

// Renames at once if the name is free. If another entry holds it, that entry must first prove to
// have no backups and be deleted. Renaming "Old Phone" to "my phone" while "My Phone" is listed
// makes "My Phone" the target to check and delete, and the renamed entry then takes the spelling
// "my phone".
void AvailableDeviceBackupController::performRename(const std::string& renamed) {
    const auto oldName = entryOfSelectedRow();
    if (!oldName || operationRunning_) return;
    const auto newName = std::make_optional(renamed);
    const auto target = entryNamed(*newName);
    operationRunning_ = true;
    if (isAddressBook()) {
        auto helper = ABAddressBookHelper::sharedABAddressBookHelper();
        // Carries the verdict from the storage queue to the second function. Both capture the same
        // shared bool; a plain bool captured by value would give each its own copy.
        auto refused = std::make_shared<bool>(false);
        onStorageQueue([helper, oldName, newName, target, refused] {
            if (!helper) return;
            // An entry with no backup (a device that connected and stored nothing) gives way to the renamed one.
            if (target) {
                // The check runs in the same queued job as the deletion, so the note just read is
                // the one that decides. A single backup date in it is enough to refuse.
                if (!CydiaFileManager::backupDatesOfNote(helper->getNoteForABRecordWithFirstName(*target)).empty()) {
                    *refused = true;
                    return;
                }
                helper->deleteEntryWithFirstName(*target);
            }
            // Comes after the deletion, so that two entries do not hold the same name.
            helper->renameEntryWithFirstName(*oldName, *newName);
        }, [refused, newName](AvailableDeviceBackupController& self) {
            self.operationRunning_ = false;
            if (*refused) self.showAlert(0, localized(kDuplicateTitleKey), localized(kDuplicateMessageKey));
            else self.landNextListOn(*newName);
            // The list is refreshed after a refusal as well; only the entry to land on differs.
            self.handleAvailableDeviceBackupsSucceeded();
        });
        return;
    }
    Supervisor::sharedSupervisor().showActivityIndicatorViewWithMessage(localized(kRenamingKey), false, view());
    // A free name goes straight to the move. operationRunning_ stays set on the way, and
    // moveSelectedDeviceBackup() clears it.
    if (!target) {
        moveSelectedDeviceBackup(*oldName, *newName);
        return;
    }
    // The name is taken: only by an entry that holds no backup may it be taken over, which then goes first. That
    // entry is deleted for good, so only a listing the storage answered may say it holds no backup: a listing that
    // failed or got no answer (a refusal, a busy service) stops here and deletes nothing.
    callFileStorage([target](StorageHelperProtocol& engine) { engine.loadBackupDetailsForDevice(*target); },
                    [oldName, newName, target](AvailableDeviceBackupController& self, StorageOutcome outcome,
                                               const StorageResult& result) {
                        // Success alone is not enough: a result without a file list says nothing
                        // about the entry and is treated like a failed listing.
                        const bool listed = outcome == StorageOutcome::Succeeded && result.fileNames.has_value();
                        // Only file names that yield a session date count as backups. A list with
                        // no names at all, or with just "notes.txt", is therefore empty, while one
                        // dated history file keeps the entry from being deleted.
                        const bool empty = listed && std::none_of(result.fileNames->begin(), result.fileNames->end(),
                                                                  [](const std::string& name) {
                                                                      return sessionDateFromHistoryFileName(name)
                                                                          .has_value();
                                                                  });
                        if (!empty) {
                            self.operationRunning_ = false;
                            self.handleAvailableDeviceBackupsFailed();
                            // Two reasons lead here and get different messages: the entry does
                            // hold backups, or it could not be found out whether it does.
                            if (listed) {
                                self.showAlert(0, localized(kDuplicateTitleKey), localized(kDuplicateMessageKey));
                            } else {
                                self.showAlert(0, localized(kRenameStoppedTitleKey),
                                               fnd::localizedFormat(kRenameStoppedMessageKey, self.shownName(*target),
                                                                    self.shownName(*oldName)));
                            }
                            return;
                        }
                        // Second of three chained calls: list, delete, move. Each starts only from
                        // the success of the one before, so a failed deletion ends the chain with
                        // the selected entry still under its old name.
                        self.callFileStorage(
                            [target](StorageHelperProtocol& engine) { engine.deleteBackupForDeviceId(*target); },
                            [oldName, newName](AvailableDeviceBackupController& self, StorageOutcome deleted,
                                               const StorageResult&) {
                                if (deleted == StorageOutcome::Succeeded) {
                                    self.moveSelectedDeviceBackup(*oldName, *newName);
                                    return;
                                }
                                self.operationRunning_ = false;
                                self.handleAvailableDeviceBackupsFailed();
                            });
                    });
}

// Last step of both rename paths on file storage. It expects operationRunning_ to be set by the
// caller and clears it whatever the outcome.
void AvailableDeviceBackupController::moveSelectedDeviceBackup(const std::string& oldName, const std::string& newName) {
    callFileStorage([oldName, newName](StorageHelperProtocol& engine) { engine.moveFromPath(oldName, newName); },
                    [newName](AvailableDeviceBackupController& self, StorageOutcome outcome, const StorageResult&) {
                        self.operationRunning_ = false;
                        if (outcome != StorageOutcome::Succeeded) {
                            self.handleAvailableDeviceBackupsFailed();
                            return;
                        }
                        // Set before the reload, so that the next list can select the entry under
                        // its new name.
                        self.landNextListOn(newName);
                        self.loadAvailableDeviceBackups();
                    });
}

// ---- Closing and taking over ----

void AvailableDeviceBackupController::dismiss() {
    // The take-over runs once for a closing, whatever asks for the closing meanwhile.
    if (dismissing_ || operationRunning_) return;
    dismissing_ = true;
    // A true answer means that a copy or an open question will close the screen later. On false
    // nothing is pending, and the screen closes right away.
    if (!entries_.empty() && useSelectedDeviceBackup()) return;
    finishDismissal();
}

// Common end of the closing paths. It does not look at dismissing_ or operationRunning_, so
// callers clear the running flag first.
void AvailableDeviceBackupController::finishDismissal() {
    hideNoticeBar(false);
    Supervisor::sharedSupervisor().dismissActivityIndicatorView();
    dismissViewController(true);
}

void AvailableDeviceBackupController::displayDuplicateNotAllowed() {
    // Queued, because the caller returns false and dismiss() goes on to close the screen in the
    // same pass; the message follows after that. The weak handle does not keep the screen alive
    // just for the message.
    fnd::MainQueue::async([weak = gui::weakFrom(this)] {
        if (auto self = weak.lock()) self->showAlert(0, localized(kWarningKey), localized(kAlreadyExistsKey));
    });
}

// Tries to give this device the backups of the selected entry. It returns true when an alert's
// answer or a finished copy will close the screen, and false when the caller should close it now,
// including after a refusal with a warning.
bool AvailableDeviceBackupController::useSelectedDeviceBackup() {
    const auto entry = entryOfSelectedRow();
    if (!entry) return false;
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const std::string deviceName = supervisor.deviceName();
    // The address book takes over a note by its own route below, while a file storage has to say
    // that it can copy. No current engine counts as unable to copy.
    const bool copies = isAddressBook() || (currentStorageEngine_ && currentStorageEngine_->respondsToCopyFromPath());
    if (!copies && !isCurrentDeviceEntry(*entry)) {
        // Nothing is copied here; the way that works is offered, with what it does to the other phone's list.
        const std::string shown = shownName(*entry);
        auto alert = gui::AlertView::create(
            localized(kUnavailableTitleKey),
            fnd::localizedFormat(kUnavailableMessageKey, shown, deviceName, deviceName, shown),
            std::static_pointer_cast<gui::AlertViewDelegate>(gui::sharedFrom(this)), localized(kCloseButtonKey),
            {localized(kRenameForThisDeviceKey)});
        alert->setTag(kUnavailableAlertTag);
        alert->show();
        return true;
    }
    // This device's own entry is already in use, so there is nothing to take over.
    if (isCurrentDeviceEntry(*entry)) return false;
    // An own entry without sessions passes this test. On file storage it is still stopped below if
    // the list holds this device's name; on the address book the take-over goes ahead.
    if (isCurrentDeviceBackupExistsAlready() && fCurrentDeviceHasBackupSessions_) {
        displayDuplicateNotAllowed();
        return false;
    }
    if (!isAddressBook()) {
        // The copy lands in the folder of this device's name, which no entry holds in any letter case.
        if (!validDeviceName(deviceName) || validDeviceName(*entry) != *entry) {
            // Also reached for a stored name with spaces around it: " iPad" trims to "iPad", which
            // differs from the entry, so the copy is refused.
            showAlert(0, localized(kInvalidEntryKey), localized(kInvalidDeviceNameKey));
            return false;
        }
        if (hasEntryNamed(deviceName)) {
            displayDuplicateNotAllowed();
            return false;
        }
    }

    fNeedReload_ = true;
    operationRunning_ = true;
    // Shared ending for both kinds of storage. The running flag is cleared before the screen
    // closes, and whether this device now has sessions is read from backupDates_ holding any date.
    const auto tookOver = [](AvailableDeviceBackupController& self) {
        self.operationRunning_ = false;
        self.fCurrentDeviceHasBackupSessions_ = !self.backupDates_.empty();
        self.finishDismissal();
    };
    if (isAddressBook()) {
        auto helper = ABAddressBookHelper::sharedABAddressBookHelper();
        // Starts as false, so a missing helper, which makes the job return early, ends in the
        // failure message as well.
        auto saved = std::make_shared<bool>(false);
        onStorageQueue([helper, entry, saved] {
            if (!helper) return;
            *saved = CydiaFileManager::takeOverAddressBookNote(*helper, helper->getNoteForABRecordWithFirstName(*entry));
            helper->loadAvailableDeviceBackups();
        }, [tookOver, saved, entry](AvailableDeviceBackupController& self) {
            if (*saved) {
                tookOver(self);
                return;
            }
            // Nothing was taken over: said before the screen closes, which it then does on OK.
            self.operationRunning_ = false;
            // The screen stays until OK is tapped, which leads to finishDismissal(). dismissing_
            // remains set meanwhile, so another request to close cannot start a second take-over.
            self.showAlert(kTakeOverFailedAlertTag, localized(kTakeOverFailedTitleKey),
                           fnd::localizedFormat(kTakeOverFailedMessageKey, self.shownName(*entry)));
        });
        return true;
    }
    supervisor.showActivityIndicatorViewWithMessage(localized(kCopyingKey), false, view());
    // The call captures the entry and the device name by value, since the method may return before
    // the copy is done.
    callFileStorage([entry, deviceName](StorageHelperProtocol& engine) { engine.copyFromPath(*entry, deviceName); },
                    [tookOver](AvailableDeviceBackupController& self, StorageOutcome outcome, const StorageResult&) {
                        // A copy that failed for good has shown the storage's error; the screen closes all the same.
                        if (outcome == StorageOutcome::Succeeded) {
                            tookOver(self);
                            return;
                        }
                        self.operationRunning_ = false;
                        self.handleAvailableDeviceBackupsFailed();
                        self.finishDismissal();
                    });
    // The copy may still be running at this point; its callback closes the screen on success and
    // on failure alike.
    return true;
}

} // namespace tessaly
