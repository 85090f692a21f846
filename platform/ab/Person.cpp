/*
 * Holds one contact's texts, web addresses and picture in memory and tracks changes to the fields
 * and to the picture apart, so that a save can leave an untouched picture alone. Setters bring
 * their input to one form, compare it with the present value and raise a flag only on a real
 * difference. The picture of a saved person is fetched from the store at first need. A save takes
 * snapshot() and ends with markSaved(), which lowers the flags for what was written.
 */
#include "ab/Person.h"

#include "ab/AddressBookStore.h"
#include "ab/Statement.h"

#include "fnd/Log.h"

namespace ab {

namespace {

// Turns an empty text into none, so that an empty field has a single form and comparisons need not
// tell the two apart.
std::optional<std::string> nonEmpty(std::optional<std::string> text) {
    if (text && text->empty()) return std::nullopt;
    return text;
}

} // namespace

std::shared_ptr<Person> Person::create() {
    return std::make_shared<Person>(Private{});
}

// A new person is unsaved even with no field set, and has no stored picture, so the image counts
// as loaded and no store is asked.
Person::Person(Private) : fieldsChanged_(true), imageLoaded_(true) {}

Person::Person(Private, RecordID id, PersonFields fields, std::weak_ptr<AddressBookStore> store)
    : id_(id), fields_(std::move(fields)), store_(std::move(store)) {}

RecordID Person::recordID() const {
    std::lock_guard guard(mutex_);
    return id_;
}

// Defines a getter that copies the field under the lock and a setter that hands the field's member
// pointer to setField, where the locking and comparing happen.
#define AB_PERSON_TEXT(getter, setter, field)                                                                     \
    std::optional<std::string> Person::getter() const {                                                           \
        std::lock_guard guard(mutex_);                                                                            \
        return fields_.field;                                                                                     \
    }                                                                                                             \
    void Person::setter(std::optional<std::string> text) { setField(&PersonFields::field, std::move(text)); }

AB_PERSON_TEXT(firstName, setFirstName, firstName)
AB_PERSON_TEXT(lastName, setLastName, lastName)
AB_PERSON_TEXT(nickname, setNickname, nickname)
AB_PERSON_TEXT(organization, setOrganization, organization)
AB_PERSON_TEXT(note, setNote, note)

#undef AB_PERSON_TEXT

void Person::setField(std::optional<std::string> PersonFields::*field, std::optional<std::string> text) {
    text = nonEmpty(std::move(text));
    std::lock_guard guard(mutex_);
    if (fields_.*field == text) return;
    fields_.*field = std::move(text);
    fieldsChanged_ = true;
}

std::vector<LabeledValue> Person::urls() const {
    std::lock_guard guard(mutex_);
    return fields_.urls;
}

void Person::setURLs(std::vector<LabeledValue> urls) {
    std::lock_guard guard(mutex_);
    // The comparison covers labels and order, so the same addresses in another order are a change.
    if (fields_.urls == urls) return;
    fields_.urls = std::move(urls);
    fieldsChanged_ = true;
}

// The caller must hold mutex_; the database read runs under it, so other callers of this person
// wait meanwhile. The flag is set before the read, so the store is asked at most once.
void Person::loadImageLocked() const {
    if (imageLoaded_) return;
    imageLoaded_ = true;
    const std::shared_ptr<AddressBookStore> store = store_.lock();
    if (!store) return;
    try {
        image_ = store->imageOf(id_);
    } catch (const StoreError& error) {
        FND_LOG(error.what());
    }
}

std::optional<std::string> Person::imageData() const {
    std::lock_guard guard(mutex_);
    loadImageLocked();
    return image_;
}

bool Person::hasImageData() const {
    std::lock_guard guard(mutex_);
    loadImageLocked();
    return image_.has_value();
}

void Person::setImageData(std::optional<std::string> bytes) {
    bytes = nonEmpty(std::move(bytes));
    std::lock_guard guard(mutex_);
    // The stored picture must be in memory first: setting identical bytes is then seen as no
    // change, and a later load cannot overwrite the new picture.
    loadImageLocked();
    if (image_ == bytes) return;
    image_ = std::move(bytes);
    imageChanged_ = true;
}

bool Person::hasUnsavedChanges() const {
    std::lock_guard guard(mutex_);
    return fieldsChanged_ || imageChanged_;
}

Person::Snapshot Person::snapshot() const {
    std::lock_guard guard(mutex_);
    return Snapshot{id_, fields_, imageChanged_, imageChanged_ ? image_ : std::nullopt};
}

void Person::markSaved(RecordID id, const Snapshot& saved, std::weak_ptr<AddressBookStore> store) {
    std::lock_guard guard(mutex_);
    id_ = id;
    store_ = std::move(store);
    // A change made while the save ran stays pending.
    if (fields_ == saved.fields) fieldsChanged_ = false;
    // The saved.imageChanged test matters because a snapshot with an unchanged picture carries
    // none. If the picture is removed while such a save runs, both sides are none, and without the
    // test the removal would no longer be pending.
    if (saved.imageChanged && image_ == saved.image) imageChanged_ = false;
}

} // namespace ab
