#pragma once
// Person: one contact of an address book. Its setters are pending changes of the address book it belongs to,
// written by the book's next save; a person made with create() belongs to none until the book adds it. Safe from
// any thread.
#include "ab/AddressBookTypes.h"
#include "ab/PersonFields.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ab {

class AddressBookStore;

class Person {
    struct Private {};

public:
    // A new, empty person.
    static std::shared_ptr<Person> create();
    // A saved person of a store, whose picture is read from the store when first asked for.
    Person(Private, RecordID id, PersonFields fields, std::weak_ptr<AddressBookStore> store);
    explicit Person(Private);

    RecordID recordID() const;

    std::optional<std::string> firstName() const;
    std::optional<std::string> lastName() const;
    std::optional<std::string> nickname() const;
    std::optional<std::string> organization() const;
    std::optional<std::string> note() const;
    // The web addresses, in order.
    std::vector<LabeledValue> urls() const;
    // None or an empty text empties the field.
    void setFirstName(std::optional<std::string> text);
    void setLastName(std::optional<std::string> text);
    void setNickname(std::optional<std::string> text);
    void setOrganization(std::optional<std::string> text);
    void setNote(std::optional<std::string> text);
    void setURLs(std::vector<LabeledValue> urls);

    // The picture's bytes (PNG, JPEG) as given; none without one.
    std::optional<std::string> imageData() const;
    bool hasImageData() const;
    void setImageData(std::optional<std::string> bytes);
    void removeImageData() { setImageData(std::nullopt); }

    // Changed since it was read or last saved (a new person counts as changed).
    bool hasUnsavedChanges() const;

private:
    friend class AddressBook;

    // The book's view of the person for a save.
    struct Snapshot {
        RecordID id = kInvalidRecordID;
        PersonFields fields;
        bool imageChanged = false;
        std::optional<std::string> image;
    };
    Snapshot snapshot() const;
    // After a save of `saved`: the new id, and the changes that were in it are no longer pending.
    void markSaved(RecordID id, const Snapshot& saved, std::weak_ptr<AddressBookStore> store);
    void setField(std::optional<std::string> PersonFields::*field, std::optional<std::string> text);
    void loadImageLocked() const;

    mutable std::mutex mutex_;
    RecordID id_ = kInvalidRecordID;
    PersonFields fields_;
    bool fieldsChanged_ = false;
    std::weak_ptr<AddressBookStore> store_;
    mutable bool imageLoaded_ = false;
    mutable std::optional<std::string> image_;
    bool imageChanged_ = false;
};

} // namespace ab
