#pragma once
// Group: one group of an address book with its members, people of the same book. Its changes are pending until
// the book's next save, like a person's. Safe from any thread.
#include "ab/AddressBookTypes.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ab {

class Person;

class Group {
    struct Private {};

public:
    // A new, empty group belonging to no address book yet.
    static std::shared_ptr<Group> create();
    Group(Private, RecordID id, std::optional<std::string> name, std::vector<std::shared_ptr<Person>> members);

    RecordID recordID() const;
    std::optional<std::string> name() const;
    void setName(std::optional<std::string> name);

    std::vector<std::shared_ptr<Person>> members() const;
    bool hasMember(const std::shared_ptr<Person>& person) const;
    // True when the person is a member afterwards (also when it was already one). False for no person.
    bool addMember(const std::shared_ptr<Person>& person);
    // True when the person was a member.
    bool removeMember(const std::shared_ptr<Person>& person);

    bool hasUnsavedChanges() const;

private:
    friend class AddressBook;

    struct Snapshot {
        RecordID id = kInvalidRecordID;
        std::optional<std::string> name;
        std::vector<std::shared_ptr<Person>> members;
    };
    Snapshot snapshot() const;
    void markSaved(RecordID id, const Snapshot& saved);
    // A person removed from the book leaves its groups; the database forgets the membership with the person.
    void forget(const std::shared_ptr<Person>& person);

    mutable std::mutex mutex_;
    RecordID id_ = kInvalidRecordID;
    std::optional<std::string> name_;
    std::vector<std::shared_ptr<Person>> members_;
    bool changed_ = false;
};

} // namespace ab
