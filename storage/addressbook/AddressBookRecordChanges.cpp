// ABAddressBookHelper: the changes of records and of the backup group, and their saving.
#include "storage/addressbook/ABAddressBookHelper.h"

#include "ab/AddressBook.h"
#include "ab/ExchangeAccounts.h"
#include "core/Mirrors.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"
#include "fnd/text/TextPieces.h"
#include "gui/Image.h"
#include "storage/addressbook/AddressBookNames.h"
#include "storage/addressbook/AddressBookSupport.h"

#include <algorithm>
#include <utility>

namespace tessaly {

namespace {

// These three are keys that go through localizedString before they are shown; the five texts after
// them are sent to the progress display as they stand.
constexpr char kSettingImageKey[] = "SETTING_ADDRESSBOOK_IMAGE";
constexpr char kSavingChangesKey[] = "SAVING_ADDRESSBOOK_CHANGES";
constexpr char kDeleteEntriesKey[] = "DELETE_ADDRESSBOOK_ENTRIES";
constexpr char kAddingRecordText[] = "Adding new Tessaly record";
constexpr char kSavingRecordText[] = "Saving new Tessaly record";
constexpr char kSearchingGroupText[] = "Searching for Backup group";
constexpr char kFoundGroupText[] = "Found Backup group";
constexpr char kCreatingGroupText[] = "Creating Backup group";
constexpr char kDeletingProgressFormat[] = "%@ %@...";

constexpr char kNoImageLog[] = "No image found!";
constexpr char kUnreadableImageFormat[] = "Couldn't read the image <%@>: %@";
constexpr char kNotPNGImageFormat[] = "<%@> is not a PNG image";
constexpr char kBackupDataSizeFormat[] = "Backup data size: %lu";
constexpr char kNoCurrentRecordLog[] = "No current record!";
constexpr char kSaveFailedFormat[] = "Couldn't save the address book: %@";
constexpr char kNotAddedFormat[] = "Couldn't add the record: %@";
constexpr char kGroupNotAddedFormat[] = "Couldn't add the group: %@";
constexpr char kMemberAddedLog[] = "Group member added!";
constexpr char kMemberNotAddedLog[] = "Error adding group member!";
constexpr char kDefaultRecordNotFoundLog[] = "Default record not found!";
constexpr char kNoEntryWithFirstNameFormat[] = "No entry with first name <%@>";
constexpr char kNoEntryWithLastNameFormat[] = "No entry with last name <%@>";
constexpr char kEmptyNewNameLog[] = "No new first name given!";
constexpr char kDeletingFormat[] = "Deleting <%@,%@>...";
constexpr char kDeletedFormat[] = "\tDeleted <%@,%@>...";
constexpr char kNotDeletedFormat[] = "\tCouldn't deleted <%@,%@>. Error: %@";
constexpr char kNoGroupFormat[] = "No group with name <%@>";
constexpr char kGroupKeptFormat[] = "Group <%@> still has members: kept";
constexpr char kGroupNotRemovedFormat[] = "Couldn't remove the group <%@>: %@";
constexpr char kUpgradedFormat[] = "Upgraded <%@> to <%@>";

// 4u << 20 is 4 * 1,048,576 = 4,194,304 bytes, the limit handed to readFile for the icon.
constexpr size_t kMaxIconBytes = 4u << 20;
constexpr std::string_view kPNGSignature = "\x89PNG\r\n\x1a\n";

using addressbook::sameName;
using addressbook::sendProgressText;

std::string shownName(const std::optional<std::string>& name) { return name.value_or("(null)"); }

// The program icon as PNG bytes; none without one.
std::optional<std::string> appIconPNGData() {
    const gui::Image icon = appIconImage();
    if (icon.isEmpty()) return std::nullopt;
    fnd::FileResult<std::string> bytes = fnd::readFile(icon.path(), kMaxIconBytes);
    if (!bytes) {
        FND_LOG(fnd::format(kUnreadableImageFormat, icon.path(), bytes.error().text));
        return std::nullopt;
    }
    if (!bytes.value().starts_with(kPNGSignature)) {
        FND_LOG(fnd::format(kNotPNGImageFormat, icon.path()));
        return std::nullopt;
    }
    return bytes.value();
}

// An exact comparison, case included, unlike the record names, which go through sameName. A group
// called "tessaly data" is therefore not taken for the backup group.
bool isBackupGroup(const std::shared_ptr<ab::Group>& group) { return group->name() == kABBackupGroupName; }

// A first name of the older form "Tessaly <id>": the same with "_" in place of the blank; none for any other.
std::optional<std::string> upgradedFirstName(const std::optional<std::string>& firstName) {
    if (!firstName) return std::nullopt;
    const std::vector<std::string> parts = fnd::split(*firstName, ' ');
    // Exactly two parts are wanted: "Tessaly a1b2" splits into "Tessaly" and "a1b2" and becomes
    // "Tessaly_a1b2". "Tessaly my phone" has three parts and is left alone, and so is
    // "Tessaly_a1b2", which has no blank, so a second upgrade run changes nothing. The stem keeps
    // the case it had: "TESSALY a1b2" gives "TESSALY_a1b2".
    if (parts.size() != 2 || parts[1].empty() || !sameName(parts[0], kABRecordFirstNameStem)) return std::nullopt;
    return parts[0] + "_" + parts[1];
}

} // namespace

// The shared path of the field setters below: it takes the lock, checks for a current record and
// lets write set one field. The change is only pending afterwards; saveABRecordChange stores it
// and revertABRecordChange drops it.
bool ABAddressBookHelper::updateABRecordProperty(const std::optional<std::string>& value,
                                                 const std::function<void(ab::Person&, const std::string&)>& write) {
    // A missing or empty value counts as success and writes nothing, even without a current
    // record, so the setters can't be used to clear a field.
    if (!value || value->empty()) return true;
    std::lock_guard guard(lock_);
    if (!abRecord_) {
        FND_LOG(kNoCurrentRecordLog);
        return false;
    }
    write(*abRecord_, *value);
    return true;
}

bool ABAddressBookHelper::updateABRecordFirstName(const std::optional<std::string>& value) {
    return updateABRecordProperty(value,
                                  [](ab::Person& person, const std::string& text) { person.setFirstName(text); });
}

bool ABAddressBookHelper::updateABRecordLastName(const std::optional<std::string>& value) {
    return updateABRecordProperty(value, [](ab::Person& person, const std::string& text) { person.setLastName(text); });
}

bool ABAddressBookHelper::updateABRecordNickName(const std::optional<std::string>& value) {
    return updateABRecordProperty(value, [](ab::Person& person, const std::string& text) { person.setNickname(text); });
}

bool ABAddressBookHelper::updateABRecordOrganizationName(const std::optional<std::string>& value) {
    return updateABRecordProperty(value,
                                  [](ab::Person& person, const std::string& text) { person.setOrganization(text); });
}

bool ABAddressBookHelper::updateABRecordHomepageURLString(const std::optional<std::string>& value) {
    return updateABRecordProperty(value, [](ab::Person& person, const std::string& link) {
        person.setURLs({ab::LabeledValue{ab::kHomePageLabel, link}});
    });
}

bool ABAddressBookHelper::updateABRecordNoteData(const std::optional<std::string>& value) {
    FND_LOG(fnd::format(kBackupDataSizeFormat, static_cast<uint64_t>(value ? value->size() : 0)));
    return updateABRecordProperty(value, [](ab::Person& person, const std::string& text) { person.setNote(text); });
}

bool ABAddressBookHelper::updateABRecordImage() {
    sendProgressText(fnd::localizedString(kSettingImageKey));
    const std::optional<std::string> icon = appIconPNGData();
    // A missing or unusable icon is no failure: the record simply gets no image. False comes back
    // only when there is an icon but no current record.
    if (!icon) {
        FND_LOG(kNoImageLog);
        return true;
    }
    return updateABRecordProperty(icon, [](ab::Person& person, const std::string& png) { person.setImageData(png); });
}

// Also called by methods that already hold lock_, such as createABRecord, so lock_ has to let the
// same thread in again. False means either that the save failed or that there was nothing to save;
// the caller can't tell the two apart.
bool ABAddressBookHelper::saveABRecordChange() {
    std::lock_guard guard(lock_);
    if (!addressBookRef_ || !addressBookRef_->hasUnsavedChanges()) return false;
    sendProgressText(fnd::localizedString(kSavingChangesKey));
    return saveLocked();
}

// Expects lock_ to be held and addressBookRef_ to be set. When it returns false, revertLocked has
// run, so abRecord_ may be another object than before.
bool ABAddressBookHelper::saveLocked() {
    const fnd::Result<void> saved = addressBookRef_->save();
    if (saved) return true;
    FND_LOG(fnd::format(kSaveFailedFormat, saved.error()));
    // The caller is told the changes failed; left pending, the next save of anything would write them after all.
    revertLocked();
    return false;
}

void ABAddressBookHelper::revertABRecordChange() {
    std::lock_guard guard(lock_);
    if (addressBookRef_ && addressBookRef_->hasUnsavedChanges()) revertLocked();
}

void ABAddressBookHelper::revertLocked() {
    // The id is taken before the record is let go, because the current record is looked up afresh
    // by it after the revert. A failed revert is only logged, and the lookup still takes place.
    const ab::RecordID current = abRecord_ ? abRecord_->recordID() : ab::kInvalidRecordID;
    abRecord_.reset();
    if (const fnd::Result<void> reverted = addressBookRef_->revert(); !reverted) {
        FND_LOG(fnd::format(kSaveFailedFormat, reverted.error()));
    }
    abRecord_ = addressBookRef_->personWithRecordID(current);
}

bool ABAddressBookHelper::createABRecord() {
    std::lock_guard guard(lock_);
    // The former current record is let go first, so a failure here can't leave later updates
    // writing to the old one.
    abRecord_.reset();
    if (!addressBookRef_) {
        FND_LOG(kNoCurrentRecordLog);
        return false;
    }
    abRecord_ = ab::Person::create();
    sendProgressText(kAddingRecordText);
    const fnd::Result<void> added = addressBookRef_->addRecord(abRecord_);
    if (!added) FND_LOG(fnd::format(kNotAddedFormat, added.error()));
    sendProgressText(kSavingRecordText);
    // Saved while the record is still empty, so that it is stored before names, note and
    // membership are set. removeCurrentABRecord counts on this: it reverts what is pending and
    // then deletes the record itself.
    const bool saved = saveABRecordChange();
    // Comes after the save, so the image needs a later save to be stored. Its result is not part
    // of the return value: a record without an image still counts as created.
    updateABRecordImage();
    return added && saved;
}

bool ABAddressBookHelper::removeCurrentABRecord() {
    std::lock_guard guard(lock_);
    if (!addressBookRef_) return false;
    // What was pending (names, note, the membership, a new group) goes first; the record itself was saved when made.
    if (addressBookRef_->hasUnsavedChanges()) revertLocked();
    // After a revert the record has been looked up again; if there is none, nothing is left to
    // delete, and that counts as success.
    if (!abRecord_) return true;
    // abRecord_ is cleared before the removal, so no later update writes to a record that is being
    // deleted, while the local pointer keeps the object alive for the calls below.
    const std::shared_ptr<ab::Person> record = std::exchange(abRecord_, nullptr);
    const std::string first = shownName(record->firstName());
    const std::string last = shownName(record->lastName());
    FND_LOG(fnd::format(kDeletingFormat, first, last));
    if (const fnd::Result<void> removed = addressBookRef_->removeRecord(record); !removed) {
        FND_LOG(fnd::format(kNotDeletedFormat, first, last, removed.error()));
        return false;
    }
    if (!saveLocked()) return false;
    FND_LOG(fnd::format(kDeletedFormat, first, last));
    removeGroupIfEmptyLocked();
    return true;
}

// Finds or makes the backup group and adds the current record, which has to be set before the
// call. Nothing is saved here: a new group and the membership stay pending until
// saveABRecordChange, so one revert undoes both.
bool ABAddressBookHelper::createABGroupWithName(const std::string& name) {
    (void)name; // the backup group has one name on every device
    std::lock_guard guard(lock_);
    sendProgressText(kSearchingGroupText);
    if (!addressBookRef_) return false;
    const std::vector<std::shared_ptr<ab::Group>> groups = addressBookRef_->groups();
    const auto found = std::find_if(groups.begin(), groups.end(), isBackupGroup);
    std::shared_ptr<ab::Group> group;
    // Stays true for a group that was found; only a failed addGroup clears it. The membership is
    // still tried then, but the method returns false.
    bool made = true;
    if (found != groups.end()) {
        sendProgressText(kFoundGroupText);
        group = *found;
    } else {
        sendProgressText(kCreatingGroupText);
        group = ab::Group::create();
        group->setName(kABBackupGroupName);
        const fnd::Result<void> added = addressBookRef_->addGroup(group);
        if (!added) FND_LOG(fnd::format(kGroupNotAddedFormat, added.error()));
        made = static_cast<bool>(added);
    }
    const bool member = group->addMember(abRecord_);
    FND_LOG(member ? kMemberAddedLog : kMemberNotAddedLog);
    return made && member;
}

bool ABAddressBookHelper::isActiveSyncEnabled() { return ab::isActiveSyncEnabled(); }

// Compares pointers, not ids, so it relies on people() handing out the same object for a record
// that is still there. It runs after removals, so that abRecord_ doesn't keep a deleted person to
// which later updates would write.
void ABAddressBookHelper::forgetCurrentRecordIfRemovedLocked() {
    if (!abRecord_) return;
    const std::vector<std::shared_ptr<ab::Person>> people = addressBookRef_->people();
    if (std::find(people.begin(), people.end(), abRecord_) == people.end()) abRecord_.reset();
}

void ABAddressBookHelper::renameEntryWithFirstName(const std::string& oldFirstName, const std::string& newFirstName) {
    std::lock_guard guard(lock_);
    if (!abRecord_) {
        FND_LOG(kDefaultRecordNotFoundLog);
        return;
    }
    if (newFirstName.empty()) {
        FND_LOG(kEmptyNewNameLog);
        return;
    }
    const std::vector<std::shared_ptr<ab::Person>> found = searchLocked(oldFirstName);
    if (found.empty()) {
        FND_LOG(fnd::format(kNoEntryWithFirstNameFormat, oldFirstName));
        return;
    }
    for (const auto& person : found) {
        // The search result is wider than the records meant here, so both names are checked again
        // before one is changed.
        if (sameName(person->firstName(), oldFirstName) && sameName(person->lastName(), kABBackupLastName)) {
            person->setFirstName(newFirstName);
        }
    }
    // One save covers all renamed records, so if it fails, they are reverted together. The backups
    // are loaded again either way, so that the list follows what the address book now holds.
    saveABRecordChange();
    loadAvailableDeviceBackups();
}

void ABAddressBookHelper::deleteEntryWithFirstName(const std::string& firstName) {
    std::lock_guard guard(lock_);
    const std::vector<std::shared_ptr<ab::Person>> found = searchLocked(firstName);
    if (found.empty()) {
        FND_LOG(fnd::format(kNoEntryWithFirstNameFormat, firstName));
        return;
    }
    for (const auto& person : found) {
        // Only backup records: the search also finds the user's own contacts by other names of theirs.
        if (!sameName(person->firstName(), firstName) || !sameName(person->lastName(), kABBackupLastName)) continue;
        const std::string first = shownName(person->firstName());
        const std::string last = shownName(person->lastName());
        FND_LOG(fnd::format(kDeletingFormat, first, last));
        const fnd::Result<void> removed = addressBookRef_->removeRecord(person);
        FND_LOG(removed ? fnd::format(kDeletedFormat, first, last)
                        : fnd::format(kNotDeletedFormat, first, last, removed.error()));
    }
    // The two lists run in parallel, a name and a record id at the same index, so an entry is
    // erased from both. Going from the back keeps the remaining indexes valid: with matches at 1
    // and 2, erasing 2 first leaves 1 where it was.
    for (size_t i = availableDeviceBackups_.size(); i-- > 0;) {
        if (!sameName(availableDeviceBackups_[i], firstName)) continue;
        availableDeviceBackups_.erase(availableDeviceBackups_.begin() + static_cast<std::ptrdiff_t>(i));
        deviceBackupRecordIDs_.erase(deviceBackupRecordIDs_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    forgetCurrentRecordIfRemovedLocked();
    saveABRecordChange();
    removeGroupIfEmptyLocked();
    loadAvailableDeviceBackups();
}

// The backup group goes with the last backup record: other devices' records may still be members.
void ABAddressBookHelper::removeGroupIfEmptyLocked() {
    const std::vector<std::shared_ptr<ab::Group>> groups = addressBookRef_->groups();
    const auto found = std::find_if(groups.begin(), groups.end(), isBackupGroup);
    if (found == groups.end()) {
        FND_LOG(fnd::format(kNoGroupFormat, kABBackupGroupName));
        return;
    }
    if (!(*found)->members().empty()) {
        FND_LOG(fnd::format(kGroupKeptFormat, kABBackupGroupName));
        return;
    }
    if (const fnd::Result<void> removed = addressBookRef_->removeGroup(*found); !removed) {
        FND_LOG(fnd::format(kGroupNotRemovedFormat, kABBackupGroupName, removed.error()));
        return;
    }
    // A save of its own, because the callers have already saved the removal of the record; if this
    // one fails, only the removal of the group is undone.
    saveABRecordChange();
}

void ABAddressBookHelper::deleteAllTessalyABEntries() {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    // Shown before the lock is taken, so the message is up even while another thread still holds
    // the helper.
    supervisor.showProgressViewWithMessage(fnd::localizedString(kDeleteEntriesKey), false, nullptr);
    std::lock_guard guard(lock_);
    const std::vector<std::shared_ptr<ab::Person>> found = searchLocked(kABBackupLastName);
    if (found.empty()) {
        FND_LOG(fnd::format(kNoEntryWithLastNameFormat, fnd::uppercased(kABBackupLastName)));
        supervisor.notifyProgress(1.0, std::nullopt);
        return;
    }
    for (size_t i = 0; i < found.size(); ++i) {
        const std::optional<std::string> firstName = found[i]->firstName();
        // starts_with respects case, hence the test for two spellings.
        const bool tessalyName = firstName && (firstName->starts_with(kABRecordFirstNameStem) ||
                                               firstName->starts_with(kABRecordFirstNameStemUpper));
        // Only backup records: a contact of the user may be called "Tessaly" too.
        if (!tessalyName || !sameName(found[i]->lastName(), kABBackupLastName)) continue;
        if (const fnd::Result<void> removed = addressBookRef_->removeRecord(found[i]); !removed) {
            FND_LOG(fnd::format(kNotDeletedFormat, *firstName, kABBackupLastName, removed.error()));
        }
        // The value stays below 1: four records found give 0, 0.25, 0.5 and 0.75, and the closing
        // 1.0 follows after both loops. Without the casts the integer division would give 0 each
        // time. Skipped records report nothing.
        supervisor.notifyProgress(static_cast<double>(i) / static_cast<double>(found.size()),
                                  fnd::format(kDeletingProgressFormat, fnd::uppercased(*firstName), kABBackupLastName));
    }
    const std::vector<std::shared_ptr<ab::Group>> groups = addressBookRef_->groups();
    if (groups.empty()) FND_LOG(fnd::format(kNoGroupFormat, kABBackupGroupName));
    for (size_t i = 0; i < groups.size(); ++i) {
        if (!isBackupGroup(groups[i])) continue;
        if (const fnd::Result<void> removed = addressBookRef_->removeGroup(groups[i]); !removed) {
            FND_LOG(fnd::format(kGroupNotRemovedFormat, kABBackupGroupName, removed.error()));
        }
        supervisor.notifyProgress(static_cast<double>(i) / static_cast<double>(groups.size()),
                                  std::string(kABBackupGroupName));
    }
    supervisor.notifyProgress(1.0, std::nullopt);
    forgetCurrentRecordIfRemovedLocked();
    // One save for the removed records and the group; if it fails, all the removals are reverted
    // together.
    saveABRecordChange();
    loadAvailableDeviceBackups();
}

// The icon is read while the argument is built, before the called method takes lock_, so the file
// access doesn't hold up other threads.
void ABAddressBookHelper::upgradeTessalyABEntry() { upgradeTessalyABEntryStep3WithIconData(appIconPNGData()); }

void ABAddressBookHelper::upgradeTessalyABEntryStep3WithIconData(const std::optional<std::string>& iconData) {
    std::lock_guard guard(lock_);
    for (const auto& person : searchLocked(kABBackupLastName)) {
        if (!sameName(person->lastName(), kABBackupLastName)) continue;
        const std::optional<std::string> firstName = person->firstName();
        const std::optional<std::string> upgraded = upgradedFirstName(firstName);
        if (!upgraded) continue;
        person->setFirstName(*upgraded);
        // Without a usable icon the name is still upgraded and the image is left as it was.
        if (iconData) person->setImageData(*iconData);
        FND_LOG(fnd::format(kUpgradedFormat, *firstName, *upgraded));
        // Saved record by record, so a failure costs only the one at hand; those renamed and saved
        // before it are already stored.
        saveABRecordChange();
    }
    loadAvailableDeviceBackups();
}

} // namespace tessaly
