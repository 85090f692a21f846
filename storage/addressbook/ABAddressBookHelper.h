#pragma once
// ABAddressBookHelper: the address book as a place for backups (storage type 0). A device's whole backup history is
// the note of one contact, the backup record ("Tessaly_<device id>", last name "BackUp", in the group "Tessaly
// Data"). It needs the user's leave to use the contacts; without it the run falls back to the local folder. It is
// not a file backend and not the storage interface: callers test isCloudStorage() before any storage operation.
// Results are booleans and log lines; nothing is told through selectors.
//
// Safe from any thread: one operation at a time holds the helper's own lock, and the answer to an access question
// (which arrives on a global queue) takes it too.
#include "contracts/StorageHelperProtocol.h"

#include "fnd/text/Date.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ab {
class AddressBook;
class Person;
} // namespace ab

namespace gui {
class View;
}

namespace tessaly {

class ABAddressBookHelper : public std::enable_shared_from_this<ABAddressBookHelper> {
    struct Private {};

public:
    // Links root's address book to the mobile user's (createSymlink), makes a new helper, keeps it as the shared one
    // (replacing an earlier one) and asks for access (reset).
    static std::shared_ptr<ABAddressBookHelper> createABAddressBookHelper();
    // Empty until created.
    static std::shared_ptr<ABAddressBookHelper> sharedABAddressBookHelper();
    // Root's address-book folder as a link to the mobile user's, through the shell runner; and its removal.
    static void createSymlink();
    static void removeSymlink();

    explicit ABAddressBookHelper(Private);
    ~ABAddressBookHelper();
    ABAddressBookHelper(const ABAddressBookHelper&) = delete;
    ABAddressBookHelper& operator=(const ABAddressBookHelper&) = delete;

    // Closes the address book and asks for access again. Refused access shows the "Contacts Access Error" alert
    // once and, when the address book is the current storage, makes this run use the local folder. While the user
    // has not answered, the helper stays invalid; the answer opens the book later.
    void reset();
    // Access granted and the address book open.
    bool isValid() const;

    // First names of the backup records found by a search for "BackUp" (see the .cpp for who counts).
    void loadAvailableDeviceBackups();
    std::vector<std::string> availableDeviceBackups() const;

    // True when a person of both names was found; it becomes the current record. False when the search found
    // people but none of these names (then there is no current record) or found nobody (the current record stays).
    bool existsABRecordWithFirstName(const std::string& firstName, const std::string& lastName);
    // The note of the backup record (last name "BackUp") of that first name.
    std::optional<std::string> getNoteForABRecordWithFirstName(const std::string& firstName);
    // The nickname of that backup record: the name of the device that made it.
    std::optional<std::string> getNickNameForABRecordWithFirstName(const std::string& firstName);
    // The note of the backup record at that position of availableDeviceBackups().
    std::optional<std::string> getNoteFromDeviceBackupAtIndex(int64_t index);
    std::optional<std::string> getCurrentABRecordNote();
    std::optional<std::string> getCurrentABRecordOrganization();

    // A new, saved, empty person as the current record, with the program icon as its picture (pending).
    bool createABRecord();
    // Puts the current record into "Tessaly Data" (made when missing); the name given is not used.
    bool createABGroupWithName(const std::string& name);
    // Pending changes of the current record. None or an empty text changes nothing and succeeds; without a current
    // record they fail.
    bool updateABRecordFirstName(const std::optional<std::string>& value);
    bool updateABRecordLastName(const std::optional<std::string>& value);
    bool updateABRecordNickName(const std::optional<std::string>& value);
    bool updateABRecordOrganizationName(const std::optional<std::string>& value);
    bool updateABRecordHomepageURLString(const std::optional<std::string>& value);
    bool updateABRecordNoteData(const std::optional<std::string>& value);
    bool updateABRecordImage();
    // Saves the pending changes; false when there were none or the save failed. A failed save drops them, so that
    // no later save writes what the caller was told had failed.
    bool saveABRecordChange();
    // Drops the pending changes (a store that was cancelled before its save), so that no later save writes them;
    // the current record is read again.
    void revertABRecordChange();
    // Takes the current record out of the address book again, with its pending changes and the backup group once it
    // has no member left (a store that made the record and then failed or was cancelled); false when it could not.
    bool removeCurrentABRecord();
    // The contacts on show come from an Exchange account that synchronises them.
    bool isActiveSyncEnabled();

    // The backup records of that first name, and the group "Tessaly Data" once it has no member left.
    void deleteEntryWithFirstName(const std::string& firstName);
    void renameEntryWithFirstName(const std::string& oldFirstName, const std::string& newFirstName);
    // Every backup record ("Tessaly…" / "BackUp") and every "Tessaly Data" group, with progress.
    void deleteAllTessalyABEntries();
    // Records of the older form "Tessaly <id>" become "Tessaly_<id>" with the program icon.
    void upgradeTessalyABEntry();

private:
    // A person the search for "BackUp" found, as listed in availableDeviceBackups().
    struct DeviceBackup {
        std::string firstName;
        std::shared_ptr<ab::Person> person;
    };

    void openAddressBookLocked();
    void answerAccessRequest(uint64_t request, bool granted);
    static void refuseAccess(const std::string& reason);
    std::vector<std::shared_ptr<ab::Person>> searchLocked(const std::string& name) const;
    std::vector<DeviceBackup> findDeviceBackupsLocked(const std::vector<std::shared_ptr<ab::Person>>& found) const;
    bool updateABRecordProperty(const std::optional<std::string>& value,
                                const std::function<void(ab::Person&, const std::string&)>& write);
    void upgradeTessalyABEntryStep3WithIconData(const std::optional<std::string>& iconData);
    bool saveLocked();
    void revertLocked();
    void forgetCurrentRecordIfRemovedLocked();
    void removeGroupIfEmptyLocked();

    mutable std::recursive_mutex lock_;
    std::shared_ptr<ab::AddressBook> addressBookRef_;
    std::shared_ptr<ab::Person> abRecord_;
    bool valid_ = false;
    std::vector<std::string> availableDeviceBackups_;
    // The record of each entry of availableDeviceBackups_, by its number (none for a record not saved yet).
    std::vector<int64_t> deviceBackupRecordIDs_;
    // Counts the access questions, so that the answer to an earlier one is ignored after a reset.
    uint64_t accessRequest_ = 0;
};

} // namespace tessaly
