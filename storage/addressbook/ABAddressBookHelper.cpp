/*
 * Opens the address book once the user allows it, and finds and reads the backup records in it.
 * createABAddressBookHelper links the folder, publishes the helper and then calls reset, which
 * opens the book at once, waits for the user's answer or reports a refusal. Searches run under
 * lock_ and find nobody while no book is open. loadAvailableDeviceBackups fills two parallel
 * lists, names and record numbers, and getNoteFromDeviceBackupAtIndex goes through the numbers.
 * existsABRecordWithFirstName picks the current record that the getCurrent methods read.
 */
#include "storage/addressbook/ABAddressBookHelper.h"

#include "ab/AddressBook.h"
#include "ab/Authorization.h"
#include "core/Alerts.h"
#include "core/PreferenceKeys.h"
#include "core/Supervisor.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"
#include "storage/addressbook/AddressBookNames.h"
#include "storage/addressbook/AddressBookSupport.h"

#include <algorithm>

namespace tessaly {

namespace {

// The old link must go first: ln -sf onto a link that leads to a folder would put the new link
// inside that folder. Without a trailing slash, rm removes the link itself and not the folder
// behind it.
constexpr char kCreateSymlinkCommandFormat[] =
    "rm -rf %@/root/Library/AddressBook; ln -sf %@/mobile/Library/AddressBook %@/root/Library/AddressBook";
constexpr char kRemoveSymlinkCommandFormat[] = "rm -rf %@/root/Library/AddressBook";
constexpr char kRootAddressBookFormat[] = "%@/root/Library/AddressBook";
constexpr char kMobileAddressBookFormat[] = "%@/mobile/Library/AddressBook";
constexpr char kNotOurLinkFormat[] = "<%@> is not the link to <%@>: left as it is";

// Only nothing, or the link this backend makes, may be removed at root's address-book path: a folder or another
// link there is somebody else's.
bool rootAddressBookIsReplaceable() {
    const std::string path = fnd::format(kRootAddressBookFormat, kVariableDataRoot);
    const std::string target = fnd::format(kMobileAddressBookFormat, kVariableDataRoot);
    // A path that reports no file but is a link goes on to the target check, so somebody else's
    // dangling link is not taken for a free place.
    if (!fnd::fileExists(path) && !fnd::isSymlink(path)) return true;
    if (fnd::isSymlink(path)) {
        const auto link = fnd::readLink(path);
        // The target is compared as exact text; a link that cannot be read, or that spells the
        // same folder differently, counts as foreign and stays.
        if (link && link.value() == target) return true;
    }
    FND_LOG(fnd::format(kNotOurLinkFormat, path, target));
    return false;
}

constexpr char kAuthorizedLog[] = "Addressbook access authorized!";
constexpr char kCreatedLog[] = "ABAddressBookHelper created!";
constexpr char kFailedLog[] = "Failed to create ABAddressBookHelper!";
constexpr char kCouldNotOpenFormat[] = "Couldn't open the address book: %@";
constexpr char kAnsweredNoReason[] = "The user has denied access to it.";
constexpr char kRestrictedReason[] = "The user has restricted access to it.";
constexpr char kDeniedReason[] = "The user has denied access to it. Try enabling it from Settings>Privacy>Contacts.";
constexpr char kAccessErrorTitle[] = "Contacts Access Error";
constexpr char kAccessErrorMessageFormat[] = "%@ Using local storage now.";

constexpr char kNoEntryWithLastNameFormat[] = "No entry with last name <%@>";
constexpr char kNoEntryWithNameFormat[] = "No entry with name <%@,%@>";
constexpr char kFoundFormat[] = "\tFound <%@,%@>...";
constexpr char kSkippingFormat[] = "\tSkipping <%@>...";
constexpr char kNoEntryAtIndexFormat[] = "Can't find entry at index: %ld";

// A function-local static is built on first use, so the lock is ready whenever the first caller
// comes.
std::mutex& sharedHelperLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<ABAddressBookHelper>& sharedHelper() {
    static std::shared_ptr<ABAddressBookHelper> helper;
    return helper;
}

std::string shownName(const std::optional<std::string>& name) { return name.value_or("(null)"); }

} // namespace

namespace addressbook {

// A person without that name matches nothing, not even an empty `wanted`.
bool sameName(const std::optional<std::string>& name, const std::string& wanted) {
    return name && fnd::textEquals(*name, wanted, fnd::CaseInsensitive);
}

void sendProgressText(const std::string& text) { Supervisor::sharedSupervisor().notifyProgress(std::nullopt, text); }

} // namespace addressbook

using addressbook::sameName;

std::shared_ptr<ABAddressBookHelper> ABAddressBookHelper::sharedABAddressBookHelper() {
    std::lock_guard guard(sharedHelperLock());
    // Hands out a copy of the pointer, so a caller's helper lives on when
    // createABAddressBookHelper replaces the shared one.
    return sharedHelper();
}

std::shared_ptr<ABAddressBookHelper> ABAddressBookHelper::createABAddressBookHelper() {
    createSymlink();
    auto helper = std::make_shared<ABAddressBookHelper>(Private{});
    {
        std::lock_guard guard(sharedHelperLock());
        sharedHelper() = helper;
    }
    // Runs only once a shared_ptr owns the helper: in the constructor weak_from_this would be
    // empty and the access answer would reach nobody. The shared lock is released by then, so
    // callers asking for the shared helper do not wait for the book to open.
    helper->reset();
    return helper;
}

void ABAddressBookHelper::createSymlink() {
    if (!rootAddressBookIsReplaceable()) return;
    Supervisor::sharedSupervisor().systemExecute(
        fnd::format(kCreateSymlinkCommandFormat, kVariableDataRoot, kVariableDataRoot, kVariableDataRoot));
}

void ABAddressBookHelper::removeSymlink() {
    // A path with nothing on it passes this check too; rm -rf then has nothing to do.
    if (!rootAddressBookIsReplaceable()) return;
    Supervisor::sharedSupervisor().systemExecute(fnd::format(kRemoveSymlinkCommandFormat, kVariableDataRoot));
}

ABAddressBookHelper::ABAddressBookHelper(Private) {}

ABAddressBookHelper::~ABAddressBookHelper() = default;

void ABAddressBookHelper::reset() {
    std::optional<std::string> refusal;
    bool open = false;
    {
        std::lock_guard guard(lock_);
        // The lists of device backups are not cleared here; they stand until the next load with an
        // open book.
        valid_ = false;
        addressBookRef_.reset();
        abRecord_.reset();
        const uint64_t request = ++accessRequest_;
        switch (ab::authorizationStatus()) {
        case ab::AuthorizationStatus::NotDetermined: {
            // The answer comes later on a global queue and then opens the book, or tells the refusal itself.
            std::weak_ptr<ABAddressBookHelper> weak = weak_from_this();
            // The weak pointer keeps an unanswered question from holding a replaced helper alive,
            // and `request` tells the answer which reset it belongs to.
            ab::requestAccess([weak, request](bool granted) {
                if (auto self = weak.lock()) self->answerAccessRequest(request, granted);
            });
            break;
        }
        case ab::AuthorizationStatus::Restricted: refusal = kRestrictedReason; break;
        case ab::AuthorizationStatus::Denied: refusal = kDeniedReason; break;
        case ab::AuthorizationStatus::Authorized:
            FND_LOG(kAuthorizedLog);
            openAddressBookLocked();
            break;
        }
        open = addressBookRef_ != nullptr;
    }
    // Told after lock_ is released, so neither the supervisor nor the alert is called while it is
    // held.
    if (refusal) refuseAccess(*refusal);
    // The failure line is also logged while the user's answer is still awaited.
    FND_LOG(open ? kCreatedLog : kFailedLog);
}

// Needs lock_ held. A failed open leaves the book empty and valid_ false, as reset set them, and
// is only logged, with no alert.
void ABAddressBookHelper::openAddressBookLocked() {
    fnd::Result<std::shared_ptr<ab::AddressBook>> book = ab::AddressBook::create();
    if (!book) {
        FND_LOG(fnd::format(kCouldNotOpenFormat, book.error()));
        return;
    }
    addressBookRef_ = book.value();
    valid_ = true;
}

void ABAddressBookHelper::answerAccessRequest(uint64_t request, bool granted) {
    {
        std::lock_guard guard(lock_);
        // After two resets of a new helper accessRequest_ is 2, so an answer carrying 1 neither
        // opens the book nor shows an alert.
        if (request != accessRequest_) return;
        if (granted) {
            openAddressBookLocked();
            return;
        }
    }
    // Told when the user answers, so that a refusal is never silent (the access check itself could not know it yet).
    refuseAccess(kAnsweredNoReason);
}

void ABAddressBookHelper::refuseAccess(const std::string& reason) {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    if (supervisor.isStorageAddressbook()) supervisor.setStorageToLocal();
    showAlert(kAccessErrorTitle, fnd::format(kAccessErrorMessageFormat, reason));
}

bool ABAddressBookHelper::isValid() const {
    std::lock_guard guard(lock_);
    return valid_;
}

// Needs lock_ held. The list is empty both for a closed book and for a name nobody has;
// loadAvailableDeviceBackups tells the two apart by testing addressBookRef_.
std::vector<std::shared_ptr<ab::Person>> ABAddressBookHelper::searchLocked(const std::string& name) const {
    if (!addressBookRef_) return {};
    return addressBookRef_->peopleWithName(name);
}

// Every backup record, and once each first name of the others that the search found by another of their names.
std::vector<ABAddressBookHelper::DeviceBackup> ABAddressBookHelper::findDeviceBackupsLocked(
    const std::vector<std::shared_ptr<ab::Person>>& found) const {
    std::vector<DeviceBackup> backups;
    for (const auto& person : found) {
        const std::optional<std::string> firstName = person->firstName();
        if (!firstName || firstName->empty()) continue;
        const auto sameFirstName = [&](const DeviceBackup& backup) { return sameName(firstName, backup.firstName); };
        const bool listed = std::any_of(backups.begin(), backups.end(), sameFirstName);
        // Two backup records named "Tessaly_1" give two entries, so each can be reached by its
        // index. Anyone else is added only while that first name is not listed yet, which makes
        // the order of `found` matter: such a person found ahead of a backup record of the same
        // first name is listed beside it.
        if (sameName(person->lastName(), kABBackupLastName) || !listed) backups.push_back({*firstName, person});
    }
    return backups;
}

void ABAddressBookHelper::loadAvailableDeviceBackups() {
    std::lock_guard guard(lock_);
    const std::vector<std::shared_ptr<ab::Person>> found = searchLocked(kABBackupLastName);
    if (found.empty()) FND_LOG(fnd::format(kNoEntryWithLastNameFormat, fnd::uppercased(kABBackupLastName)));
    // Without access nothing was searched: what was found before stands. An open address book that has none has none
    // (after an erase of every record, say).
    if (!addressBookRef_) return;
    // Both lists are cleared and filled together under the lock, because an index into the names
    // is used as an index into the record numbers.
    availableDeviceBackups_.clear();
    deviceBackupRecordIDs_.clear();
    for (DeviceBackup& backup : findDeviceBackupsLocked(found)) {
        availableDeviceBackups_.push_back(std::move(backup.firstName));
        deviceBackupRecordIDs_.push_back(backup.person->recordID());
    }
}

std::vector<std::string> ABAddressBookHelper::availableDeviceBackups() const {
    std::lock_guard guard(lock_);
    return availableDeviceBackups_;
}

bool ABAddressBookHelper::existsABRecordWithFirstName(const std::string& firstName, const std::string& lastName) {
    std::lock_guard guard(lock_);
    const std::vector<std::shared_ptr<ab::Person>> found = searchLocked(lastName);
    if (found.empty()) {
        FND_LOG(fnd::format(kNoEntryWithNameFormat, fnd::uppercased(lastName), fnd::capitalized(firstName)));
        return false;
    }
    // From here on a search without a match leaves no current record, so a later update cannot
    // land on the person of an earlier search.
    abRecord_.reset();
    for (const auto& person : found) {
        // Both names must match: the search also finds people by their nickname or organisation.
        if (!sameName(person->firstName(), firstName) || !sameName(person->lastName(), lastName)) continue;
        abRecord_ = person;
        FND_LOG(fnd::format(kFoundFormat, firstName, lastName));
        return true;
    }
    return false;
}

std::optional<std::string> ABAddressBookHelper::getNoteForABRecordWithFirstName(const std::string& firstName) {
    std::lock_guard guard(lock_);
    // The first backup record of that name decides, even when it has no note: the answer is then
    // none, as it is when nobody matches.
    for (const auto& person : searchLocked(firstName)) {
        if (sameName(person->firstName(), firstName) && sameName(person->lastName(), kABBackupLastName)) {
            return person->note();
        }
        FND_LOG(fnd::format(kSkippingFormat, shownName(person->lastName())));
    }
    return std::nullopt;
}

std::optional<std::string> ABAddressBookHelper::getNickNameForABRecordWithFirstName(const std::string& firstName) {
    std::lock_guard guard(lock_);
    // The same walk as for the note, so with duplicate records both methods answer from the first
    // match in search order.
    for (const auto& person : searchLocked(firstName)) {
        if (sameName(person->firstName(), firstName) && sameName(person->lastName(), kABBackupLastName)) {
            return person->nickname();
        }
    }
    return std::nullopt;
}

std::optional<std::string> ABAddressBookHelper::getNoteFromDeviceBackupAtIndex(int64_t index) {
    std::lock_guard guard(lock_);
    std::shared_ptr<ab::Person> person;
    // The index counts in the list as last loaded. With three entries, -1 and 3 both leave
    // `person` empty and end in the log line below.
    if (addressBookRef_ && index >= 0 && static_cast<uint64_t>(index) < deviceBackupRecordIDs_.size()) {
        person = addressBookRef_->personWithRecordID(deviceBackupRecordIDs_[static_cast<size_t>(index)]);
    }
    // Only a backup record carries a history; the list also names people found by another of their names.
    std::optional<std::string> note;
    if (person && sameName(person->lastName(), kABBackupLastName)) note = person->note();
    // An empty note counts as no history here, whereas getNoteForABRecordWithFirstName hands an
    // empty note back as it is.
    if (!note || note->empty()) {
        FND_LOG(fnd::format(kNoEntryAtIndexFormat, index));
        return std::nullopt;
    }
    return note;
}

std::optional<std::string> ABAddressBookHelper::getCurrentABRecordNote() {
    std::lock_guard guard(lock_);
    // None stands both for no current record and for one without a note; after a reset it is none
    // until a record is chosen again.
    return abRecord_ ? abRecord_->note() : std::nullopt;
}

std::optional<std::string> ABAddressBookHelper::getCurrentABRecordOrganization() {
    std::lock_guard guard(lock_);
    return abRecord_ ? abRecord_->organization() : std::nullopt;
}

} // namespace tessaly
