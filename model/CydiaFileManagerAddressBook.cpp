// CydiaFileManager: the device's address-book record: reading its history at load (the device record, or the older
// generic one) and writing every session of the device into its note.
#include "model/CydiaFileManager.h"

#include "core/Mirrors.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/text/Format.h"
#include "fnd/values/FormatError.h"
#include "model/FileMeasure.h"
#include "storage/addressbook/ABAddressBookHelper.h"

namespace tessaly {

namespace {

constexpr char kDeviceFirstNamePrefix[] = "Tessaly_";
constexpr char kGenericFirstName[] = "Tessaly";
constexpr char kRecordLastName[] = "BackUp";
constexpr char kRecordGroupName[] = "Tessaly Data";
constexpr char kRecordOrganization[] = "Ondrevo, Inc.";
// Exchange refuses a contact note beyond this many characters.
constexpr size_t kActiveSyncNoteLimit = 8620;

constexpr char kActiveSyncLimitKey[] = "ACTIVE_SYNC_LIMIT";
constexpr char kCreatingEntryKey[] = "CREATING_ADDRESSBOOK_ENTRY";
constexpr char kUpdatingEntryKey[] = "UPDATING_ADDRESSBOOK_ENTRY";
constexpr char kUndecodableNoteKey[] = "ADDRESSBOOK_NOTE_UNREADABLE";

constexpr char kNoEntryFoundMessage[] = "No entry found for previous backup";
constexpr char kNoAddressBookMessage[] = "The address book is not available";
constexpr char kInAddressbookMessage[] = "\tIN addressbook...";
constexpr char kCouldNotWriteFormat[] = "Couldn't write to <%@>. Error: %@";
constexpr char kEncryptionFailedFormat[] = "Error while encrypted data: %@!";
constexpr char kSaveFailedFormat[] = "Data failed to be saved into addressbook! Error: %@";
constexpr char kSaveFailedMessage[] = "Data failed to be saved into addressbook!";
constexpr char kSavedMessage[] = "All data saved into addressbook!";
constexpr char kTakeOverFailedMessage[] = "Failed to save into addressbook!";
constexpr char kRefusedMessage[] = "The address-book note holds a history that could not be read; it is not overwritten";
constexpr char kNotEncodedFormat[] = "The note could not be encoded: %@";
constexpr char kStepAnswerFormat[] = "%@: %d";
constexpr char kCanceledMessage[] = "Store canceled: the record is not saved";
constexpr char kRecordNotRemovedMessage[] = "The record this store made could not be removed again";

std::string deviceFirstName() { return kDeviceFirstNamePrefix + Supervisor::sharedSupervisor().deviceUID(); }

bool logged(const char* step, bool answer) {
    FND_LOG(fnd::format(kStepAnswerFormat, step, answer ? 1 : 0));
    return answer;
}

} // namespace

void CydiaFileManager::buildPreviousBackupPackages() {
    const auto helper = ABAddressBookHelper::sharedABAddressBookHelper();
    fGenericData_ = false;
    if (!helper || !helper->isValid()) {
        FND_LOG(kNoAddressBookMessage);
        fGenericData_ = true;
        return;
    }
    helper->upgradeTessalyABEntry();
    if (!helper->existsABRecordWithFirstName(deviceFirstName(), kRecordLastName)) {
        // The older generic record is read, never written: the next store makes the device's own.
        fGenericData_ = helper->existsABRecordWithFirstName(kGenericFirstName, kRecordLastName);
        if (!fGenericData_) {
            FND_LOG(kNoEntryFoundMessage);
            fGenericData_ = true;
            return;
        }
    }
    processABData(helper->getCurrentABRecordNote(), helper->getCurrentABRecordOrganization());
}

bool CydiaFileManager::createDeviceRecord(ABAddressBookHelper& helper) {
    bool ok = logged("createABRecord", helper.createABRecord());
    ok = logged("createABGroupWithName", helper.createABGroupWithName(kRecordGroupName)) && ok;
    ok = logged("updateABRecordFirstName", helper.updateABRecordFirstName(deviceFirstName())) && ok;
    ok = logged("updateABRecordLastName", helper.updateABRecordLastName(std::string(kRecordLastName))) && ok;
    const std::string nickname = Supervisor::sharedSupervisor().deviceName();
    ok = logged("updateABRecordNickName", helper.updateABRecordNickName(nickname)) && ok;
    const std::string organization = kRecordOrganization;
    ok = logged("updateABRecordOrganizationName", helper.updateABRecordOrganizationName(organization)) && ok;
    return logged("updateABRecordHomepageURLString", helper.updateABRecordHomepageURLString(userGuideLink())) && ok;
}

bool CydiaFileManager::takeOverAddressBookNote(ABAddressBookHelper& helper, const std::optional<std::string>& note) {
    // Where this device has a record already its note is replaced: a second record would leave two histories.
    bool ok = helper.existsABRecordWithFirstName(deviceFirstName(), kRecordLastName) || createDeviceRecord(helper);
    ok = logged("updateABRecordNoteData", helper.updateABRecordNoteData(note)) && ok;
    ok = helper.saveABRecordChange() && ok;
    FND_LOG(ok ? kSavedMessage : kTakeOverFailedMessage);
    return ok;
}

void CydiaFileManager::storeBackupDataInAddressbook() {
    const List<BackupSession> sessions = backupSessions_.items();
    (void)storeInAddressbook(sessions.empty() ? nullptr : sessions.back());
}

void CydiaFileManager::dropSessionAfterFailedStore(const std::shared_ptr<BackupSession>& adding) {
    if (!adding) return;
    backupSessions_.withItems(
        [&](List<BackupSession>& sessions) { std::erase(sessions, adding); });
}

StoreOutcome CydiaFileManager::storeInAddressbook(const std::shared_ptr<BackupSession>& adding) {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    if (supervisor.isCanceled()) {
        dropSessionAfterFailedStore(adding);
        return fnd::failure(StoreFailure{});
    }
    FND_LOG(kInAddressbookMessage);
    FND_LOG(Supervisor::memoryUsageString());

    // Set once this store has made the device's record: a store that then fails or is cancelled takes it out again,
    // or the address book keeps an empty record that no backup fills.
    std::shared_ptr<ABAddressBookHelper> madeRecord;
    const auto fail = [&](const std::optional<std::string>& message) -> StoreOutcome {
        if (madeRecord && !madeRecord->removeCurrentABRecord()) FND_LOG(kRecordNotRemovedMessage);
        dropSessionAfterFailedStore(adding);
        return fnd::failure(StoreFailure{std::nullopt, message});
    };

    // Writing over a history this run could not read would lose every session in it.
    if (hasUndecodableNote()) {
        FND_LOG(kRefusedMessage);
        // The backup run's failure path takes its new session off the list.
        if (adding) fnd::NotificationCenter::shared().post(kBackupFailedNotification);
        return fnd::failure(StoreFailure{std::nullopt, fnd::localizedString(kUndecodableNoteKey)});
    }
    const auto helper = ABAddressBookHelper::sharedABAddressBookHelper();
    if (!helper || !helper->isValid()) {
        FND_LOG(fnd::format(kSaveFailedFormat, kNoAddressBookMessage));
        return fail(std::string());
    }

    std::string note;
    try {
        note = getABDataFormat();
    } catch (const fnd::FormatError& error) {
        FND_LOG(fnd::format(kNotEncodedFormat, error.what()));
        return fail(std::string());
    }

    const List<BackupSession> sessions = backupSessions_.items();
    if (fEncryptBackupEnabled && !sessions.empty() && sessions.back()->encryptionKey()) {
        const std::string path = supervisor.getTemporaryFileName(false);
        std::string error = "no temporary file";
        std::optional<std::string> encrypted;
        if (path.empty() || !writeFileText(path, note, false, error)) {
            FND_LOG(fnd::format(kCouldNotWriteFormat, path, error));
        } else if (!encryptFileAtPath(path)) {
            FND_LOG(fnd::format(kEncryptionFailedFormat, path));
        } else {
            encrypted = readFileWithoutFollowingLinks(path, &error);
            if (!encrypted) FND_LOG(fnd::format(kEncryptionFailedFormat, error));
        }
        if (!path.empty()) supervisor.deleteFileAtPath(path);
        // A note asked to be protected is never written in the clear.
        if (!encrypted) return fail(std::string());
        note = std::move(*encrypted);
    }

    if (note.size() > kActiveSyncNoteLimit && helper->isActiveSyncEnabled()) {
        const std::string message = fnd::localizedFormat(kActiveSyncLimitKey, note.size());
        FND_LOG(fnd::format(kSaveFailedFormat, message));
        return fail(message);
    }

    bool ok = true;
    const bool creating = fGenericData_;
    if (creating) {
        showProgressTextOfKey(kCreatingEntryKey);
        (void)createDeviceRecord(*helper);
        madeRecord = helper;
        if (recordMadeObserver_) recordMadeObserver_();
    }
    showProgressTextOfKey(kUpdatingEntryKey);
    ok = helper->updateABRecordNoteData(note) && ok;

    if (supervisor.isCanceled()) {
        FND_LOG(kCanceledMessage);
        // Left pending, the note would be written by the next save of anything (the device-backups screen's).
        helper->revertABRecordChange();
        return fail(std::nullopt);
    }
    ok = helper->saveABRecordChange() && ok;
    FND_LOG(Supervisor::memoryUsageString());
    supervisor.removeTemporaryFolders();
    supervisor.removeTemporaryFiles();

    if (!ok) {
        FND_LOG(kSaveFailedMessage);
        return fail(std::string());
    }
    FND_LOG(kSavedMessage);
    // The new record is the current one: a second store of this run replaces its note.
    if (creating) fGenericData_ = false;
    return {};
}

} // namespace tessaly
