/*
 * Keeps one in-memory view of the contacts databases and turns its changes into a single store
 * write. create() checks the access status, opens the store and fills the view; the add and remove
 * calls then alter only that view and the lists of removed ids. save() gathers new, changed and
 * removed records and, once the store has written them, marks them saved; revert() loads the view
 * afresh. A record with kInvalidRecordID has not been saved yet, and much of the logic turns on
 * that. The public methods that touch the view hold mutex_, and the Locked helpers expect it to be
 * held already.
 */
#include "ab/AddressBook.h"

#include "ab/AddressBookStore.h"
#include "ab/Authorization.h"
#include "ab/Statement.h"

#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"
#include "fnd/values/PropertyList.h"

#include <algorithm>
#include <unordered_map>

namespace ab {

namespace {

constexpr char kNotAuthorizedFormat[] = "The program may not use the contacts (access %@)";
constexpr char kSaveRefused[] = "The address book could not be saved: the device refused to write it";
constexpr char kAlreadyAdded[] = "The record is in an address book already";
constexpr char kNotInBook[] = "The record is not in this address book";
constexpr char kNoRecord[] = "No record given";
constexpr size_t kMaxSimulationFileBytes = 64 * 1024;

const char* statusName(AuthorizationStatus status) {
    switch (status) {
    case AuthorizationStatus::NotDetermined: return "not determined";
    case AuthorizationStatus::Restricted: return "restricted";
    case AuthorizationStatus::Denied: return "denied";
    case AuthorizationStatus::Authorized: break;
    }
    return "authorized";
}

// Whether the simulated device makes saves fail.
bool savesFail(const std::string& simulationFile) {
    // No simulation file means that saves work. A file that cannot be read or parsed is logged and
    // counts the same, so only a readable file can make them fail.
    if (!fnd::fileExists(simulationFile)) return false;
    try {
        fnd::PlistLimits limits;
        limits.maxBytes = kMaxSimulationFileBytes;
        return fnd::readPropertyListFile(simulationFile, limits)[kSaveFailsKey].asBool();
    } catch (const std::exception& error) {
        FND_LOG(fnd::format("Ignoring <%@>: %s", simulationFile, error.what()));
        return false;
    }
}

// The caller passes a prefix that is folded already, so a search folds it once and not for each
// name. An absent name matches nothing.
bool nameBegins(const std::optional<std::string>& name, const std::string& foldedPrefix) {
    return name && fnd::foldedText(*name, fnd::CaseInsensitive).starts_with(foldedPrefix);
}

} // namespace

fnd::Result<std::shared_ptr<AddressBook>> AddressBook::create(BookOptions options) {
    // The status is asked before the store is opened, because opening creates missing folders and
    // databases; a refused program leaves the disk as it was.
    const AuthorizationStatus status = authorizationStatus(options.accessFile);
    if (status != AuthorizationStatus::Authorized) return fnd::failure(fnd::format(kNotAuthorizedFormat, statusName(status)));
    try {
        std::shared_ptr<AddressBookStore> store = AddressBookStore::open(options.folder);
        auto book = std::make_shared<AddressBook>(Private{}, std::move(options), std::move(store));
        // Nobody else can hold the new book yet; the lock keeps to loadLocked()'s rule that mutex_
        // is held.
        std::lock_guard guard(book->mutex_);
        book->loadLocked();
        return book;
    } catch (const StoreError& error) {
        return fnd::failure(std::string(error.what()));
    }
}

AddressBook::AddressBook(Private, BookOptions options, std::shared_ptr<AddressBookStore> store)
    : options_(std::move(options)), store_(std::move(store)) {}

// Builds the new view in local vectors and moves it into the members at the end. If the store
// throws while reading, the old view and the pending removals are still whole, which revert()
// relies on.
void AddressBook::loadLocked() {
    std::vector<std::shared_ptr<Person>> people;
    std::unordered_map<RecordID, std::shared_ptr<Person>> byID;
    for (AddressBookStore::PersonRow& row : store_->people()) {
        auto person = std::make_shared<Person>(Person::Private{}, row.id, std::move(row.fields), store_);
        // Groups take their members from this map, so a person is the same object in people_ and
        // in each group; findLocked() and forget() work with that pointer.
        byID[row.id] = person;
        people.push_back(std::move(person));
    }
    std::vector<std::shared_ptr<Group>> groups;
    for (AddressBookStore::GroupRow& row : store_->groups()) {
        std::vector<std::shared_ptr<Person>> members;
        for (RecordID member : row.members) {
            const auto found = byID.find(member);
            // A membership whose person has no row is dropped: with people 1 and 2 and the member
            // ids 1 and 9, the group gets person 1 alone.
            if (found != byID.end()) members.push_back(found->second);
        }
        groups.push_back(std::make_shared<Group>(Group::Private{}, row.id, std::move(row.name), std::move(members)));
    }
    people_ = std::move(people);
    groups_ = std::move(groups);
    removedPeople_.clear();
    removedGroups_.clear();
}

std::vector<std::shared_ptr<Person>> AddressBook::people() const {
    std::lock_guard guard(mutex_);
    // The caller gets a copy of the list, which later additions and removals leave alone, but the
    // Person objects in it are shared with the book.
    return people_;
}

std::vector<std::shared_ptr<Person>> AddressBook::peopleWithName(std::string_view name) const {
    std::vector<std::shared_ptr<Person>> found;
    if (name.empty()) return found;
    const std::string prefix = fnd::foldedText(name, fnd::CaseInsensitive);
    std::lock_guard guard(mutex_);
    for (const auto& person : people_) {
        const std::optional<std::string> first = person->firstName();
        const std::optional<std::string> last = person->lastName();
        // The joined name exists only when both parts do. It lets "ann l" find first name "Ann"
        // with last name "Lee", which neither part would match alone.
        const std::optional<std::string> full =
            first && last ? std::optional<std::string>(*first + " " + *last) : std::nullopt;
        // One condition covers all the names, so a person matching by several is still listed
        // once.
        if (nameBegins(first, prefix) || nameBegins(last, prefix) || nameBegins(person->nickname(), prefix) ||
            nameBegins(person->organization(), prefix) || nameBegins(full, prefix)) {
            found.push_back(person);
        }
    }
    return found;
}

std::shared_ptr<Person> AddressBook::personWithRecordID(RecordID id) const {
    // People who are added but not saved all carry this id, so searching for it would return
    // whichever comes first.
    if (id == kInvalidRecordID) return nullptr;
    std::lock_guard guard(mutex_);
    for (const auto& person : people_) {
        if (person->recordID() == id) return person;
    }
    return nullptr;
}

std::vector<std::shared_ptr<Group>> AddressBook::groups() const {
    std::lock_guard guard(mutex_);
    return groups_;
}

// Compares pointers, not ids or contents. The caller holds mutex_ and must use the iterator before
// people_ changes.
std::vector<std::shared_ptr<Person>>::const_iterator AddressBook::findLocked(const std::shared_ptr<Person>& person) const {
    return std::find(people_.begin(), people_.end(), person);
}

fnd::Result<void> AddressBook::addRecord(const std::shared_ptr<Person>& person) {
    if (!person) return fnd::failure(kNoRecord);
    std::lock_guard guard(mutex_);
    // An id shows that the person has been saved, in this book or another; the search catches one
    // that was added here and is still waiting for a save.
    if (person->recordID() != kInvalidRecordID || findLocked(person) != people_.end()) return fnd::failure(kAlreadyAdded);
    people_.push_back(person);
    return {};
}

fnd::Result<void> AddressBook::removeRecord(const std::shared_ptr<Person>& person) {
    if (!person) return fnd::failure(kNoRecord);
    std::lock_guard guard(mutex_);
    const auto found = findLocked(person);
    if (found == people_.end()) return fnd::failure(kNotInBook);
    // Only a saved person has rows to delete at the next save. One that was never saved just
    // leaves the view.
    if (const RecordID id = person->recordID(); id != kInvalidRecordID) removedPeople_.push_back(id);
    people_.erase(found);
    // Without this the groups would go on listing somebody who has left the book.
    for (const auto& group : groups_) group->forget(person);
    return {};
}

fnd::Result<void> AddressBook::addGroup(const std::shared_ptr<Group>& group) {
    if (!group) return fnd::failure(kNoRecord);
    std::lock_guard guard(mutex_);
    if (group->recordID() != kInvalidRecordID || std::find(groups_.begin(), groups_.end(), group) != groups_.end())
        return fnd::failure(kAlreadyAdded);
    groups_.push_back(group);
    return {};
}

fnd::Result<void> AddressBook::removeGroup(const std::shared_ptr<Group>& group) {
    if (!group) return fnd::failure(kNoRecord);
    std::lock_guard guard(mutex_);
    const auto found = std::find(groups_.begin(), groups_.end(), group);
    if (found == groups_.end()) return fnd::failure(kNotInBook);
    // As with people, only a group that has an id needs deleting from the database. Its members
    // stay in the book.
    if (const RecordID id = group->recordID(); id != kInvalidRecordID) removedGroups_.push_back(id);
    groups_.erase(found);
    return {};
}

bool AddressBook::hasUnsavedChanges() const {
    std::lock_guard guard(mutex_);
    if (!removedPeople_.empty() || !removedGroups_.empty()) return true;
    const auto changed = [](const auto& record) {
        return record->recordID() == kInvalidRecordID || record->hasUnsavedChanges();
    };
    return std::any_of(people_.begin(), people_.end(), changed) || std::any_of(groups_.begin(), groups_.end(), changed);
}

// Works in three steps under one lock: collect the changes, let the store write them, then mark
// the records saved. Each early return comes before the third step, so a failed save leaves every
// change pending.
fnd::Result<void> AddressBook::save() {
    std::lock_guard guard(mutex_);
    if (savesFail(options_.simulationFile)) return fnd::failure(kSaveRefused);

    AddressBookStore::Changes changes;
    changes.removedPeople = removedPeople_;
    changes.removedGroups = removedGroups_;
    // Runs parallel to changes.people, and `groups` below to changes.groups. The store returns ids
    // in the same order, so saved.people[i] belongs to people[i].
    std::vector<std::pair<std::shared_ptr<Person>, Person::Snapshot>> people;
    std::unordered_map<const Person*, size_t> newPeople;
    for (const auto& person : people_) {
        Person::Snapshot snapshot = person->snapshot();
        if (snapshot.id != kInvalidRecordID && !person->hasUnsavedChanges()) continue;
        // Remembers where a new person stands among the written ones, since there is no id yet to
        // name them by. With a changed person first and two new ones after, the new ones get 1 and
        // 2; unchanged people take no place.
        if (snapshot.id == kInvalidRecordID) newPeople[person.get()] = changes.people.size();
        changes.people.push_back({snapshot.id, snapshot.fields, snapshot.imageChanged, snapshot.image});
        people.emplace_back(person, std::move(snapshot));
    }
    std::vector<std::pair<std::shared_ptr<Group>, Group::Snapshot>> groups;
    for (const auto& group : groups_) {
        Group::Snapshot snapshot = group->snapshot();
        if (snapshot.id != kInvalidRecordID && !group->hasUnsavedChanges()) continue;
        AddressBookStore::GroupChange change{snapshot.id, snapshot.name, {}};
        for (const auto& member : snapshot.members) {
            // Only people of this book can be members in its databases.
            if (findLocked(member) == people_.end()) continue;
            // A new member is passed as a position in changes.people, which the store swaps for
            // the id it has just made. A saved member is passed by id, and the 0 beside it is not
            // looked at.
            const auto pending = newPeople.find(member.get());
            if (pending != newPeople.end()) {
                change.members.push_back({kInvalidRecordID, pending->second});
            } else {
                change.members.push_back({member->recordID(), 0});
            }
        }
        changes.groups.push_back(std::move(change));
        groups.emplace_back(group, std::move(snapshot));
    }

    AddressBookStore::SavedIDs saved;
    try {
        saved = store_->save(changes);
    } catch (const StoreError& error) {
        return fnd::failure(std::string(error.what()));
    }
    // markSaved() gets the very snapshot that was written, together with the id from the store,
    // which for a new record is its first.
    for (size_t i = 0; i < people.size(); ++i) people[i].first->markSaved(saved.people[i], people[i].second, store_);
    for (size_t i = 0; i < groups.size(); ++i) groups[i].first->markSaved(saved.groups[i], groups[i].second);
    removedPeople_.clear();
    removedGroups_.clear();
    return {};
}

fnd::Result<void> AddressBook::revert() {
    std::lock_guard guard(mutex_);
    try {
        // loadLocked() also empties the removal lists, but only after both reads have succeeded.
        loadLocked();
    } catch (const StoreError& error) {
        return fnd::failure(std::string(error.what()));
    }
    return {};
}

} // namespace ab
