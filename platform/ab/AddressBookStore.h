#pragma once
// AddressBookStore: the address book's two SQLite databases in a folder (the contacts, their pictures), in the
// phone's own tables. Missing databases are made anew. The folder is the mobile user's: every read and write of it
// runs with the rights of the owner of its place (PlaceOwner.h), so what is made there is that owner's. A save
// writes every change in one transaction over both databases, so that it lands whole or not at all. Safe from any
// thread; every method throws StoreError when the databases cannot be read or written.
#include "ab/AddressBookTypes.h"
#include "ab/PersonFields.h"
#include "ab/PlaceOwner.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace ab {

class AddressBookStore {
    struct Private {};

public:
    struct PersonRow {
        RecordID id = kInvalidRecordID;
        PersonFields fields;
    };
    struct GroupRow {
        RecordID id = kInvalidRecordID;
        std::optional<std::string> name;
        std::vector<RecordID> members;
    };

    // A person to write: a new one (no id) or a saved one; its picture is written only when it changed.
    struct PersonChange {
        RecordID id = kInvalidRecordID;
        PersonFields fields;
        bool imageChanged = false;
        std::optional<std::string> image;
    };
    // A member of a group to write: a saved person, or the new person at `newPerson` among the changes' people.
    struct MemberRef {
        RecordID id = kInvalidRecordID;
        size_t newPerson = 0;
    };
    struct GroupChange {
        RecordID id = kInvalidRecordID;
        std::optional<std::string> name;
        std::vector<MemberRef> members;
    };
    struct Changes {
        std::vector<RecordID> removedPeople;
        std::vector<RecordID> removedGroups;
        std::vector<PersonChange> people;
        std::vector<GroupChange> groups;
    };
    // The id of each person and group of the changes, in their order.
    struct SavedIDs {
        std::vector<RecordID> people;
        std::vector<RecordID> groups;
    };

    static std::shared_ptr<AddressBookStore> open(const std::string& folder);
    AddressBookStore(Private, const PlaceOwner& owner, sqlite3* db);
    ~AddressBookStore();
    AddressBookStore(const AddressBookStore&) = delete;
    AddressBookStore& operator=(const AddressBookStore&) = delete;

    // In the order they were made.
    std::vector<PersonRow> people();
    std::vector<GroupRow> groups();
    std::optional<std::string> imageOf(RecordID person);

    SavedIDs save(const Changes& changes);

private:
    RecordID writePerson(const PersonChange& change, double now);
    void writeURLs(RecordID person, const std::vector<LabeledValue>& urls);
    void writeImage(RecordID person, const std::optional<std::string>& image);
    void removePerson(RecordID person);
    RecordID writeGroup(const GroupChange& change, const std::vector<RecordID>& newPeople);
    void removeGroup(RecordID group);

    // Taken when the store was opened; the handle is used with these rights only.
    const PlaceOwner owner_;
    std::mutex mutex_;
    sqlite3* db_;
};

} // namespace ab
