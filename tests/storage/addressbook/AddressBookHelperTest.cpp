// The address book as storage, on the device's own address-book databases: who counts as a device backup, the
// lookups, the record the store writes, the backup group, refused access, renames, deletions, the upgrade of older
// records, the Exchange check and the link commands.
#include "ab/AddressBook.h"
#include "ab/ExchangeAccounts.h"
#include "core/Mirrors.h"
#include "core/NotificationNames.h"
#include "core/Supervisor.h"
#include "dev/RecordingShellRunner.h"
#include "fnd/files/File.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "fnd/values/PropertyList.h"
#include "gui/AlertView.h"
#include "gui/Application.h"
#include "storage/addressbook/ABAddressBookHelper.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <mutex>

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::string_literals;

// Both database files are named once here because the fixture saves and restores them as a pair.
const std::string kBookPath = std::string(ab::kAddressBookFolder) + "/" + ab::kAddressBookFile;
const std::string kImagesPath = std::string(ab::kAddressBookFolder) + "/" + ab::kImagesFile;
const std::string kBundle = "/tmp/addressbook-test/Tessaly.app";
// A 1×1 PNG, the program icon of the test bundle.
const std::string kIconPNG =
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\nIDATx\x9c"
    "c\0\x01\0\0\x05\0\x01\r\n-\xb4\0\0\0\0IEND\xae\x42`\x82"s;

// The program icon comes from a bundle of the test's own, before anything asks for the bundle.
class IconBundleEnvironment : public ::testing::Environment {
public:
    // The order matters: the icon file is on disk before the variable points at its bundle, and
    // both are in place before the icon is loaded. The tests compare stored record images with
    // kIconPNG byte for byte.
    void SetUp() override {
        fs::create_directories(kBundle + "/images");
        ASSERT_TRUE(fnd::writeFileAtomically(kBundle + "/images/AppIcon60x60.png", kIconPNG, 0644).ok());
        setenv("TESSALY_BUNDLE_PATH", kBundle.c_str(), 1);
        loadAppIconImage();
    }
};

// The variable exists only so that its initializer registers the environment before the tests
// start. GoogleTest owns the object from then on and deletes it, so nothing here may.
[[maybe_unused]] ::testing::Environment* const iconBundle =
    ::testing::AddGlobalTestEnvironment(new IconBundleEnvironment);

// Tests fill this by position, so the field order is part of their meaning: {"Rui", "Costa", "his
// own note", "Backup guy"} sets a nickname as the fourth value. A field left out or nullopt is
// passed to the person as no value.
struct Contact {
    std::optional<std::string> first;
    std::optional<std::string> last;
    std::optional<std::string> note = {};
    std::optional<std::string> nickname = {};
    std::optional<std::string> organization = {};
};

// The address book as another reader of the databases sees it, opened afresh.
std::shared_ptr<ab::AddressBook> freshBook() {
    // A failed open is recorded as a test failure and gives null, so callers check the pointer
    // before using it. ASSERT macros cannot be used here because the function returns a value.
    fnd::Result<std::shared_ptr<ab::AddressBook>> book = ab::AddressBook::create();
    if (!book) ADD_FAILURE() << book.error();
    return book ? book.value() : nullptr;
}

// Keeps the order of `people` and puts "-" for a person without a first name, so that such a
// person still shows up in a comparison instead of shortening the list.
std::vector<std::string> firstNames(const std::vector<std::shared_ptr<ab::Person>>& people) {
    std::vector<std::string> names;
    for (const auto& person : people) names.push_back(person->firstName().value_or("-"));
    return names;
}

// Gives the first group whose name matches exactly, case included, or null. Tests also use the
// null to show that a group was deleted.
std::shared_ptr<ab::Group> groupNamed(ab::AddressBook& book, const std::string& name) {
    for (const auto& group : book.groups()) {
        if (group->name() == name) return group;
    }
    return nullptr;
}

// Saves people into the device's address book, members of `group` when one is named.
void addContacts(const std::vector<Contact>& contacts, const std::optional<std::string>& group = {}) {
    // Works on a book of its own, so the contacts have to be saved here before a test makes its
    // helper. A failed ASSERT in this function ends only this function; the calling test goes on.
    auto book = freshBook();
    ASSERT_TRUE(book);
    std::shared_ptr<ab::Group> members;
    if (group) {
        members = groupNamed(*book, *group);
        // An existing group of that name is reused, and a new one is made only when none is found,
        // so repeated calls do not add groups of the same name.
        if (!members) {
            members = ab::Group::create();
            members->setName(*group);
            ASSERT_TRUE(book->addGroup(members).ok());
        }
    }
    for (const Contact& contact : contacts) {
        auto person = ab::Person::create();
        person->setFirstName(contact.first);
        person->setLastName(contact.last);
        person->setNote(contact.note);
        person->setNickname(contact.nickname);
        person->setOrganization(contact.organization);
        ASSERT_TRUE(book->addRecord(person).ok());
        if (members) members->addMember(person);
    }
    // One save covers the group, the people and the memberships together.
    ASSERT_TRUE(book->save().ok());
}

void writePlist(const std::string& path, const fnd::Value& value, fnd::PlistFormat format = fnd::PlistFormat::Binary) {
    fs::create_directories(fs::path(path).parent_path());
    fnd::writePropertyListFile(path, value, format);
}

// The status texts sent while something ran, once the main queue has posted them.
class ProgressTexts {
public:
    // The observer captures `this`, so the object has to stay where it is until the destructor
    // removes the observer. Only texts sent after construction are collected, which is why tests
    // create it just before the calls they watch.
    ProgressTexts() {
        token_ = fnd::NotificationCenter::shared().addObserver(kUpdateProgressTextNotification,
                                                               [this](const fnd::Notification& note) {
                                                                   std::lock_guard guard(mutex_);
                                                                   // A notification whose object is not a string is
                                                                   // passed over.
                                                                   if (auto text = note.objectAs<std::string>())
                                                                       texts_.push_back(*text);
                                                               });
    }
    ~ProgressTexts() { fnd::NotificationCenter::shared().removeObserver(token_); }
    std::vector<std::string> texts() {
        // The queue is drained before the lock is taken. The observer locks the same mutex, which
        // is not recursive, so running it from here with the lock held would block.
        fnd::MainQueue::runUntilIdle();
        std::lock_guard guard(mutex_);
        return texts_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> texts_;
    fnd::NotificationCenter::Token token_;
};

// Keeps the device's address book and privacy setting as the template made them, whatever a test writes.
class AddressBookHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The copies lie beside the originals under ".saved". An old copy left by an interrupted
        // run is overwritten.
        for (const std::string& path : {kBookPath, kImagesPath}) {
            fs::copy_file(path, path + ".saved", fs::copy_options::overwrite_existing);
        }
        // Work still queued, an open dialog or a cancel from an earlier case would otherwise reach
        // into this one. The storage is set to the address book so that a fallback to the local
        // folder can be seen as a change.
        fnd::MainQueue::reset();
        gui::Application::shared().resetForTesting();
        Supervisor::sharedSupervisor().resetCancelStatus();
        Supervisor::sharedSupervisor().setStorageToAddressbook();
    }
    void TearDown() override {
        fnd::MainQueue::reset();
        gui::Application::shared().resetForTesting();
        // The rename puts the saved copy in the place of whatever the test wrote and leaves no
        // ".saved" file behind.
        for (const std::string& path : {kBookPath, kImagesPath}) fs::rename(path + ".saved", path);
        // Either file may be absent, which fs::remove accepts. Left in place, they would refuse
        // access or make saves fail in later cases.
        fs::remove(ab::kAccessFile);
        fs::remove(ab::kSimulationFile);
        Supervisor::sharedSupervisor().setStorageToLocal();
    }

    // A helper as the program makes it, with the link commands recorded instead of run.
    std::shared_ptr<ABAddressBookHelper> makeHelper() {
        // The recording runner is in force only until this function returns. Link commands a test
        // calls afterwards go to the device's shell unless the test opens a scope of its own.
        dev::ScopedShellRunner scoped(shell_);
        auto helper = ABAddressBookHelper::createABAddressBookHelper();
        // Making a helper also makes it the shared one, so a second call within a test replaces
        // the first as the shared helper.
        EXPECT_EQ(ABAddressBookHelper::sharedABAddressBookHelper(), helper);
        return helper;
    }

    // One recorder per test case, since the fixture is built anew for each; a test can therefore
    // count the commands from zero.
    std::shared_ptr<dev::RecordingShellRunner> shell_ = std::make_shared<dev::RecordingShellRunner>();
};

// The list of device backups is wider than the set of backup records: it ignores case, keeps two
// records of one name as two entries, and also holds Rui Costa, who is found by his nickname. The
// note lookups are stricter and give nothing for him.
TEST_F(AddressBookHelperTest, ListsDeviceBackupsAndFindsTheirNotes) {
    addContacts({
        {"Tessaly_AAA", "BackUp", "history A1"},
        {"Tessaly_AAA", "BackUp", "history A2"},
        {"tessaly_bbb", "backup"},
        // Found by the search for "BackUp" through another of their names only.
        {"Rui", "Costa", "his own note", "Backup guy"},
        {"Rui", "Backupson"},
    });
    auto helper = makeHelper();
    ASSERT_TRUE(helper->isValid());
    helper->loadAvailableDeviceBackups();
    EXPECT_THAT(helper->availableDeviceBackups(), ElementsAre("Tessaly_AAA", "Tessaly_AAA", "tessaly_bbb", "Rui"));

    // Indexes follow the list checked above, so 0 and 1 tell the two Tessaly_AAA records apart.
    // Index 2 is a record without a note, 3 is Rui, who is no backup record, and 4 and -1 lie
    // outside the list.
    const std::pair<int64_t, std::optional<std::string>> notes[] = {
        {0, "history A1"}, {1, "history A2"}, {2, std::nullopt},
        {3, std::nullopt}, {4, std::nullopt}, {-1, std::nullopt},
    };
    for (const auto& [index, note] : notes) EXPECT_EQ(helper->getNoteFromDeviceBackupAtIndex(index), note) << index;
    // Lookup by first name ignores case, and of two records with the same name the first one
    // answers.
    EXPECT_EQ(helper->getNoteForABRecordWithFirstName("TESSALY_aaa"), "history A1");
    EXPECT_EQ(helper->getNoteForABRecordWithFirstName("Rui"), std::nullopt) << "not a backup record";

    // This lookup also chooses the current record, with three outcomes: a match becomes current, a
    // search that finds nobody leaves the current record alone, and a search that finds people of
    // whom none matches both names clears it. The notes read after each call show which one
    // happened.
    EXPECT_TRUE(helper->existsABRecordWithFirstName("tessaly_AAA", "backup"));
    EXPECT_EQ(helper->getCurrentABRecordNote(), "history A1");
    EXPECT_FALSE(helper->existsABRecordWithFirstName("Tessaly_AAA", "Nobody")) << "the search finds nobody";
    EXPECT_EQ(helper->getCurrentABRecordNote(), "history A1") << "kept when nobody was found";
    EXPECT_FALSE(helper->existsABRecordWithFirstName("Rui", "BackUp")) << "found, but only by his nickname";
    EXPECT_EQ(helper->getCurrentABRecordNote(), std::nullopt);
}

// Access is looked at while the helper is made, so each round writes the access file first. The
// alert comes later through the main queue.
TEST_F(AddressBookHelperTest, RefusedAccessAlertsAndFallsBackToTheLocalFolder) {
    // `answer` is what the user replies when asked; only the undetermined case has one, and
    // nullptr leaves the key out of the file.
    struct Case {
        const char* access;
        const char* answer;
        const char* message;
    };
    const Case cases[] = {
        {"denied", nullptr,
         "The user has denied access to it. Try enabling it from Settings>Privacy>Contacts. Using local storage now."},
        {"restricted", nullptr, "The user has restricted access to it. Using local storage now."},
        {"undetermined", "denied", "The user has denied access to it. Using local storage now."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.access);
        // Without this reset the dialog and the local storage left by the previous round would
        // satisfy the checks of this one.
        gui::Application::shared().resetForTesting();
        Supervisor::sharedSupervisor().setStorageToAddressbook();
        fnd::Value setting = fnd::Value::dictionary({{ab::kAccessKey, c.access}});
        if (c.answer) setting.set(ab::kAnswerKey, c.answer);
        writePlist(ab::kAccessFile, setting);

        auto helper = makeHelper();
        ASSERT_TRUE(fnd::MainQueue::runUntil([] { return gui::Application::shared().frontDialog() != nullptr; }));
        auto alert = std::dynamic_pointer_cast<gui::AlertView>(gui::Application::shared().frontDialog());
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), "Contacts Access Error");
        EXPECT_EQ(alert->message(), c.message);
        EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageLocal());
        EXPECT_FALSE(helper->isValid());
        // With no open book, making a record fails and reports it by returning false.
        EXPECT_FALSE(helper->createABRecord());
    }

    // Asked, the user allows: the book opens when the answer comes, and the storage stays.
    gui::Application::shared().resetForTesting();
    // The round before ended on local storage, so the address book is chosen again. The setting
    // written next holds no answer key, and the user then counts as allowing access.
    Supervisor::sharedSupervisor().setStorageToAddressbook();
    writePlist(ab::kAccessFile, fnd::Value::dictionary({{ab::kAccessKey, "undetermined"}}));
    auto helper = makeHelper();
    ASSERT_TRUE(fnd::MainQueue::runUntil([&] { return helper->isValid(); }));
    // Runs what is still queued, so that an alert arriving late would be seen by the next check.
    fnd::MainQueue::runUntilIdle();
    EXPECT_EQ(gui::Application::shared().frontDialog(), nullptr);
    EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageAddressbook());
}

// What the data manager's first store on a device does, then its second.
TEST_F(AddressBookHelperTest, AFirstStoreMakesTheWholeRecordAndASecondReplacesTheNote) {
    // Shows the order a store follows: look the record up, make it when it is missing, add the
    // group, fill the fields, save once. Until a record is current, an update returns false.
    auto helper = makeHelper();
    EXPECT_FALSE(helper->existsABRecordWithFirstName("Tessaly_DEV", "BackUp"));
    EXPECT_FALSE(helper->updateABRecordNoteData("no record yet"s));
    ProgressTexts progress;
    ASSERT_TRUE(helper->createABRecord());
    // The argument does not name the group: the one found in the stored book below is "Tessaly
    // Data", and the record is its member.
    EXPECT_TRUE(helper->createABGroupWithName("whatever name"));
    EXPECT_TRUE(helper->updateABRecordFirstName("Tessaly_DEV"s));
    EXPECT_TRUE(helper->updateABRecordLastName("BackUp"s));
    EXPECT_TRUE(helper->updateABRecordNickName("Anna's iPhone"s));
    EXPECT_TRUE(helper->updateABRecordOrganizationName("Ondrevo, Inc."s));
    EXPECT_TRUE(helper->updateABRecordHomepageURLString("https://guide.example/tessaly"s));
    EXPECT_TRUE(helper->updateABRecordNoteData("first history"s));
    // Empty and absent texts count as success yet leave the field as it was, so the stored
    // nickname is still "Anna's iPhone" and the organization "Ondrevo, Inc.".
    EXPECT_TRUE(helper->updateABRecordNickName(""s)) << "an empty text changes nothing";
    EXPECT_TRUE(helper->updateABRecordOrganizationName(std::nullopt));
    ASSERT_TRUE(helper->saveABRecordChange());
    EXPECT_FALSE(helper->saveABRecordChange()) << "nothing left to save";
    EXPECT_THAT(progress.texts(), ::testing::IsSupersetOf({"Adding new Tessaly record"s, "Saving new Tessaly record"s,
                                                          "Searching for Backup group"s, "Creating Backup group"s}));

    auto book = freshBook();
    ASSERT_TRUE(book);
    const auto records = book->peopleWithName("Tessaly_DEV");
    ASSERT_EQ(records.size(), 1u);
    const auto& record = records.front();
    EXPECT_EQ(record->lastName(), "BackUp");
    EXPECT_EQ(record->nickname(), "Anna's iPhone");
    EXPECT_EQ(record->organization(), "Ondrevo, Inc.");
    EXPECT_THAT(record->urls(), ElementsAre(ab::LabeledValue{ab::kHomePageLabel, "https://guide.example/tessaly"}));
    EXPECT_EQ(record->note(), "first history");
    // No update call above carried an image; the helper puts the program icon on a new record by
    // itself.
    EXPECT_EQ(record->imageData(), kIconPNG);
    auto group = groupNamed(*book, "Tessaly Data");
    ASSERT_TRUE(group);
    EXPECT_THAT(firstNames(group->members()), ElementsAre("Tessaly_DEV"));

    // The next run finds the record and replaces only the note; another device joins the same group.
    auto next = makeHelper();
    // The lookup makes the stored record current, so the note update that follows changes that
    // record and adds none.
    ASSERT_TRUE(next->existsABRecordWithFirstName("Tessaly_DEV", "BackUp"));
    EXPECT_EQ(next->getCurrentABRecordOrganization(), "Ondrevo, Inc.");
    EXPECT_TRUE(next->updateABRecordNoteData("second history"s));
    EXPECT_TRUE(next->saveABRecordChange());
    // From here the new record is the current one, and the updates below go to it and no longer to
    // Tessaly_DEV.
    ASSERT_TRUE(next->createABRecord());
    EXPECT_TRUE(next->updateABRecordFirstName("Tessaly_OTHER"s));
    EXPECT_TRUE(next->updateABRecordLastName("BackUp"s));
    EXPECT_TRUE(next->createABGroupWithName("Tessaly Data"));
    EXPECT_TRUE(next->saveABRecordChange());

    book = freshBook();
    ASSERT_TRUE(book);
    ASSERT_EQ(book->peopleWithName("Tessaly_DEV").size(), 1u);
    EXPECT_EQ(book->peopleWithName("Tessaly_DEV").front()->note(), "second history");
    EXPECT_EQ(book->peopleWithName("Tessaly_DEV").front()->nickname(), "Anna's iPhone");
    // Each comparison adds 0 or 1. A total of 1 shows that the second group call found the
    // existing group instead of making another.
    int backupGroups = 0;
    for (const auto& each : book->groups()) backupGroups += each->name() == "Tessaly Data";
    EXPECT_EQ(backupGroups, 1);
    EXPECT_THAT(firstNames(groupNamed(*book, "Tessaly Data")->members()), ElementsAre("Tessaly_DEV", "Tessaly_OTHER"));
}

// A save that fails has to drop the pending changes. Otherwise the note refused here would be
// written along with the nickname by the next save that works.
TEST_F(AddressBookHelperTest, AFailedSaveLeavesNothingForTheNextSave) {
    addContacts({{"Tessaly_DEV", "BackUp", "stored history", "Anna's iPhone"}});
    auto helper = makeHelper();
    ASSERT_TRUE(helper->existsABRecordWithFirstName("Tessaly_DEV", "BackUp"));
    // From now on saves fail, while updates still succeed because they change only the record in
    // memory.
    writePlist(ab::kSimulationFile, fnd::Value::dictionary({{ab::kSaveFailsKey, true}}));
    EXPECT_TRUE(helper->updateABRecordNoteData("history the caller drops"s));
    EXPECT_FALSE(helper->saveABRecordChange());

    // Saving works again from here, so whatever was still pending would reach the database with
    // the next save.
    fs::remove(ab::kSimulationFile);
    EXPECT_EQ(helper->getCurrentABRecordNote(), "stored history") << "the current record is the stored one again";
    EXPECT_TRUE(helper->updateABRecordNickName("Renamed iPhone"s));
    EXPECT_TRUE(helper->saveABRecordChange());
    auto book = freshBook();
    ASSERT_TRUE(book);
    const auto record = book->peopleWithName("Tessaly_DEV").at(0);
    EXPECT_EQ(record->note(), "stored history");
    EXPECT_EQ(record->nickname(), "Renamed iPhone");
}

// Deleting takes each backup record of the name, ignoring case, and saves by itself: a freshly
// opened book shows the result without any save call in the test.
TEST_F(AddressBookHelperTest, DeletingADeviceBackupKeepsContactsAndTheGroupWhileItHasMembers) {
    addContacts({{"Tessaly_AAA", "BackUp", "A"}, {"Tessaly_AAA", "BackUp", "A again"}, {"Tessaly_BBB", "BackUp", "B"}},
                "Tessaly Data");
    addContacts({{"Rui", "Costa", "his own note", "Backup guy"}});
    auto helper = makeHelper();
    // Makes a Tessaly_AAA record current so that its deletion can be seen to clear the current
    // record.
    ASSERT_TRUE(helper->existsABRecordWithFirstName("Tessaly_AAA", "BackUp"));

    helper->deleteEntryWithFirstName("Rui");
    helper->deleteEntryWithFirstName("tessaly_aaa");
    // loadAvailableDeviceBackups is not called in this test; the deletion brings the list up to
    // date. Rui stays on it through his nickname.
    EXPECT_THAT(helper->availableDeviceBackups(), ElementsAre("Tessaly_BBB", "Rui"));
    EXPECT_EQ(helper->getCurrentABRecordNote(), std::nullopt) << "the current record was deleted";
    EXPECT_FALSE(helper->updateABRecordNoteData("into a deleted record"s));
    auto book = freshBook();
    ASSERT_TRUE(book);
    EXPECT_THAT(firstNames(book->peopleWithName("Rui")), ElementsAre("Rui")) << "a contact is never deleted";
    EXPECT_THAT(book->peopleWithName("Tessaly_AAA"), IsEmpty());
    ASSERT_TRUE(groupNamed(*book, "Tessaly Data"));
    EXPECT_THAT(firstNames(groupNamed(*book, "Tessaly Data")->members()), ElementsAre("Tessaly_BBB"));

    // This was the last member, so the group goes together with the record.
    helper->deleteEntryWithFirstName("Tessaly_BBB");
    book = freshBook();
    ASSERT_TRUE(book);
    EXPECT_EQ(groupNamed(*book, "Tessaly Data"), nullptr);
    EXPECT_TRUE(groupNamed(*book, "Family")) << "the template's own group stays";
}

TEST_F(AddressBookHelperTest, RenameNeedsACurrentRecordAndTakesOnlyBackupRecords) {
    addContacts({{"Tessaly_OLD", "BackUp", "old device"}, {"Tessaly_ME", "BackUp", "this device"},
                 {"Tessaly_OLD", "Ferreira", "a contact of that name"}});
    auto helper = makeHelper();
    // No lookup has run on this helper yet, so there is no current record and the call does
    // nothing. The two people counted below are the backup record and the contact Ferreira.
    helper->renameEntryWithFirstName("Tessaly_OLD", "Tessaly_ME");
    auto book = freshBook();
    ASSERT_TRUE(book);
    EXPECT_EQ(book->peopleWithName("Tessaly_OLD").size(), 2u) << "nothing changes without a current record";

    ASSERT_TRUE(helper->existsABRecordWithFirstName("Tessaly_ME", "BackUp"));
    helper->renameEntryWithFirstName("Tessaly_OLD", "Tessaly_ME");
    // The renamed record now shares its name with this device's own, so the name is listed twice.
    // The current record is still the one that was current before, as its note shows.
    EXPECT_THAT(helper->availableDeviceBackups(), ElementsAre("Tessaly_ME", "Tessaly_ME"));
    EXPECT_EQ(helper->getCurrentABRecordNote(), "this device");
    book = freshBook();
    ASSERT_TRUE(book);
    EXPECT_EQ(book->peopleWithName("Tessaly_ME").size(), 2u);
    ASSERT_EQ(book->peopleWithName("Tessaly_OLD").size(), 1u);
    EXPECT_EQ(book->peopleWithName("Tessaly_OLD").front()->lastName(), "Ferreira");
}

// A person found by the search for "BackUp" is deleted only when the record itself is a backup
// record. The contact here is found through the organization "BackUp Ltd", but the last name is
// Costa.
TEST_F(AddressBookHelperTest, DeleteAllTakesEveryBackupRecordAndGroupButNoContact) {
    addContacts({{"Tessaly_AAA", "BackUp"}, {"TESSALY_BBB", "BackUp"}}, "Tessaly Data");
    addContacts({{"Tessaly", "Costa", std::nullopt, std::nullopt, "BackUp Ltd"}});
    auto helper = makeHelper();
    ProgressTexts progress;
    helper->deleteAllTessalyABEntries();

    const std::vector<std::string> texts = progress.texts();
    // The progress text shows the first name in capitals: the record Tessaly_AAA is announced as
    // "TESSALY_AAA BackUp...". The contact would appear as "TESSALY BackUp...", so the absence of
    // that text shows that it was not taken.
    EXPECT_THAT(texts, ::testing::IsSupersetOf({"TESSALY_AAA BackUp..."s, "TESSALY_BBB BackUp..."s, "Tessaly Data"s}));
    EXPECT_THAT(texts, ::testing::Not(::testing::Contains("TESSALY BackUp...")));
    auto book = freshBook();
    ASSERT_TRUE(book);
    EXPECT_THAT(firstNames(book->peopleWithName("Tessaly")), ElementsAre("Tessaly")) << "a contact, not a record";
    EXPECT_EQ(groupNamed(*book, "Tessaly Data"), nullptr);
    EXPECT_TRUE(groupNamed(*book, "Family"));
    // The contact is still listed, since the list also takes people found through another of their
    // names.
    EXPECT_THAT(helper->availableDeviceBackups(), ElementsAre("Tessaly"));
}

// Erasing every record leaves no device backup listed: the list follows the address book, not what it held.
TEST_F(AddressBookHelperTest, ErasingEveryRecordLeavesNoDeviceBackupListed) {
    addContacts({{"Tessaly_AAA", "BackUp"}}, "Tessaly Data");
    auto helper = makeHelper();
    // The list is filled before the deletion, so that entries it merely kept would show up in the
    // last check.
    helper->loadAvailableDeviceBackups();
    ASSERT_THAT(helper->availableDeviceBackups(), ElementsAre("Tessaly_AAA"));
    helper->deleteAllTessalyABEntries();
    EXPECT_THAT(helper->availableDeviceBackups(), IsEmpty());
}

// Only the first of the five people is changed. The others each miss one condition: the name
// already has its underscore, does not begin with "Tessaly", has three parts, or belongs to a
// person whose last name is not "BackUp".
TEST_F(AddressBookHelperTest, UpgradeJoinsTheOlderFirstNameAndSetsTheIcon) {
    addContacts({{"Tessaly 3f2c9a", "BackUp", "older record"}, {"Tessaly_77aa", "BackUp"}, {"Mary Ann", "BackUp"},
                 {"Tessaly a b", "BackUp"}, {"Tessaly 5d", "Smith", std::nullopt, "backup"}});
    auto helper = makeHelper();
    helper->upgradeTessalyABEntry();
    // The upgraded record keeps its place in the list, and the names that do not qualify come
    // through unchanged.
    EXPECT_THAT(helper->availableDeviceBackups(),
                ElementsAre("Tessaly_3f2c9a", "Tessaly_77aa", "Mary Ann", "Tessaly a b", "Tessaly 5d"));
    auto book = freshBook();
    ASSERT_TRUE(book);
    const auto upgraded = book->peopleWithName("Tessaly_3f2c9a");
    ASSERT_EQ(upgraded.size(), 1u);
    EXPECT_EQ(upgraded.front()->note(), "older record");
    EXPECT_EQ(upgraded.front()->imageData(), kIconPNG);
    EXPECT_FALSE(book->peopleWithName("Tessaly_77aa").front()->hasImageData()) << "already of the current form";
}

// The answer comes from two files: the people picker names the account in use, and the account
// settings say which kinds of data that account has enabled. Both carry the identifier "EX-1"
// here, so only the enabled kind decides.
TEST_F(AddressBookHelperTest, ActiveSyncFollowsTheDevicesAccountFiles) {
    const fnd::Value picker = fnd::Value::dictionary(
        {{"displayedGroupRepresentation", fnd::Value::dictionary({{"AccountIdentifier", "EX-1"}})}});
    const auto accounts = [](const char* dataclass) {
        return fnd::Value::dictionary({{"Accounts", fnd::Value::array({fnd::Value::dictionary(
                                                        {{"Identifier", "EX-1"},
                                                         {"Type", "Exchange"},
                                                         {"Enabled Dataclasses", fnd::Value::array({dataclass})}})})}});
    };
    auto helper = makeHelper();
    EXPECT_FALSE(helper->isActiveSyncEnabled()) << "the template has no Exchange account";
    // Both property list formats are tried, and each pass writes the files anew. The same helper
    // answers true and then false, so it reads the files at each call and keeps no earlier answer.
    for (const fnd::PlistFormat format : {fnd::PlistFormat::Binary, fnd::PlistFormat::Xml}) {
        writePlist(ab::kPeoplePickerFile, picker, format);
        writePlist(ab::kAccountSettingsFile, accounts("com.apple.Dataclass.Contacts"), format);
        EXPECT_TRUE(helper->isActiveSyncEnabled());
        writePlist(ab::kAccountSettingsFile, accounts("com.apple.Dataclass.Mail"), format);
        EXPECT_FALSE(helper->isActiveSyncEnabled());
    }
    // The fixture does not restore these two files, so the test removes them itself.
    fs::remove(ab::kPeoplePickerFile);
    fs::remove(ab::kAccountSettingsFile);
}

TEST_F(AddressBookHelperTest, LinksRootsAddressBookToTheMobileUsers) {
    makeHelper();
    const char* link = "rm -rf /var/root/Library/AddressBook; ln -sf /var/mobile/Library/AddressBook "
                       "/var/root/Library/AddressBook";
    // Making the helper runs exactly one command, which clears root's path and then links it.
    ASSERT_EQ(shell_->commands().size(), 1u);
    EXPECT_THAT(shell_->commands().front(), ::testing::HasSubstr(link));

    // Run by the device's shell.
    ABAddressBookHelper::createSymlink();
    // read_symlink throws when the path is no link, so this checks both that the link exists and
    // where it leads.
    EXPECT_EQ(fs::read_symlink("/var/root/Library/AddressBook"), "/var/mobile/Library/AddressBook");
    ABAddressBookHelper::removeSymlink();
    // symlink_status looks at the link itself. A plain exists() would follow it and miss a link
    // whose target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status("/var/root/Library/AddressBook")));
    {
        // Recorded only, to check the text of the removal command; the link itself is already
        // gone.
        dev::ScopedShellRunner scoped(shell_);
        ABAddressBookHelper::removeSymlink();
    }
    EXPECT_THAT(shell_->commands().back(), ::testing::HasSubstr("(rm -rf /var/root/Library/AddressBook)"));
}

// Creating and removing are run one after the other on a path that something else already
// occupies, and that must survive both. The file in the folder shows that its contents were kept
// too.
TEST_F(AddressBookHelperTest, OnlyItsOwnLinkIsEverRemoved) {
    const fs::path root = "/var/root/Library/AddressBook";
    // Starts with nothing at the path, whatever earlier cases or the template left there.
    fs::remove_all(root);
    // Root's own folder, and a link somebody else made: neither is removed nor replaced.
    for (const bool folder : {true, false}) {
        if (folder) {
            fs::create_directories(root);
            std::ofstream(root / "kept.sqlitedb") << "root's own";
        } else {
            fs::create_directories("/var/root/other");
            fs::create_directory_symlink("/var/root/other", root);
        }
        ABAddressBookHelper::createSymlink();
        ABAddressBookHelper::removeSymlink();
        // The path has to be what it was before: a plain folder in the first pass, a link in the
        // second.
        EXPECT_EQ(fs::is_symlink(root), !folder);
        if (folder) {
            EXPECT_TRUE(fs::exists(root / "kept.sqlitedb"));
        } else {
            // The target matters as well: a link replaced by the helper's own would lead to
            // /var/mobile/Library/AddressBook.
            EXPECT_EQ(fs::read_symlink(root), "/var/root/other");
        }
        // On a link this removes the link and not its target, so the folder it led to is removed
        // separately after the loop.
        fs::remove_all(root);
    }
    fs::remove_all("/var/root/other");
}

} // namespace
} // namespace tessaly
