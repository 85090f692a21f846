#pragma once
// AddressBook: the device's address book, opened: its people and groups, the search by name, and the pending
// changes that one save writes all together or not at all. Opening asks the privacy setting (Authorization.h); a
// program that may not use the contacts gets no book. Each opened book reads the databases once and keeps its own
// view until it saves or reverts. Safe from any thread.
#include "ab/AddressBookTypes.h"
#include "ab/Group.h"
#include "ab/Person.h"

#include "fnd/Result.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ab {

class AddressBookStore;

struct BookOptions {
    std::string folder = kAddressBookFolder;
    std::string accessFile = kAccessFile;
    std::string simulationFile = kSimulationFile;
};

class AddressBook {
    struct Private {};

public:
    // Fails with a text when access is not authorised or the databases cannot be opened or read.
    static fnd::Result<std::shared_ptr<AddressBook>> create(BookOptions options = {});
    AddressBook(Private, BookOptions options, std::shared_ptr<AddressBookStore> store);

    // Saved and added people, in the order they were made.
    std::vector<std::shared_ptr<Person>> people() const;
    // The people one of whose names (first, last, nickname, organisation, or first and last together) begins with
    // `name`, ignoring case, in the order they were made; nobody for an empty name.
    std::vector<std::shared_ptr<Person>> peopleWithName(std::string_view name) const;
    std::shared_ptr<Person> personWithRecordID(RecordID id) const;
    std::vector<std::shared_ptr<Group>> groups() const;

    // Pending until the next save. A person or group can be added once, and only when it is new.
    fnd::Result<void> addRecord(const std::shared_ptr<Person>& person);
    fnd::Result<void> removeRecord(const std::shared_ptr<Person>& person);
    fnd::Result<void> addGroup(const std::shared_ptr<Group>& group);
    fnd::Result<void> removeGroup(const std::shared_ptr<Group>& group);

    bool hasUnsavedChanges() const;
    // Writes every pending change; on a failure nothing is written and the changes stay pending.
    fnd::Result<void> save();
    // Drops the pending changes and reads the databases again; the people and groups handed out before belong to
    // the book no more.
    fnd::Result<void> revert();

private:
    void loadLocked();
    std::vector<std::shared_ptr<Person>>::const_iterator findLocked(const std::shared_ptr<Person>& person) const;

    const BookOptions options_;
    const std::shared_ptr<AddressBookStore> store_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Person>> people_;
    std::vector<std::shared_ptr<Group>> groups_;
    std::vector<RecordID> removedPeople_;
    std::vector<RecordID> removedGroups_;
};

} // namespace ab
