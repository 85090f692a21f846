// The address book on the device's own databases: the template's contacts and groups, new contacts as the phone's
// tables hold them, pending changes, a failing save, removal, and a device without an address book.
#include "ab/AddressBook.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ab {
namespace {

namespace fs = std::filesystem;

using Row = std::vector<std::optional<std::string>>;

// Runs the address book against real SQLite files: the device's own databases, and for two tests
// copies or new files in a separate folder. A test opens a book, changes its people and groups in
// memory, saves, and then checks the outcome through a second book or by querying the tables
// directly, so an error shared by the book's reading and writing can still show. The fixture sets
// the device's databases aside before each test and puts them back afterwards. The tests share
// those files, so they must not run at the same time.
const std::string kBookPath = std::string(kAddressBookFolder) + "/" + kAddressBookFile;
const std::string kImagesPath = std::string(kAddressBookFolder) + "/" + kImagesFile;
using namespace std::string_literals;
// The s suffix keeps the whole literal, zero bytes included; a plain C string would end after the
// eighth byte. The picture must come back from the database byte for byte.
const std::string kPNG = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR picture bytes"s;

// What another reader of the phone's tables finds: the rows of a query, every column as text.
std::vector<Row> rowsOf(const std::string& path, const std::string& query, std::optional<int64_t> parameter = {}) {
    sqlite3* db = nullptr;
    // Opening read-only means a check can neither create a missing database nor change it. EXPECT
    // is used because gtest's ASSERT macros cannot return from a function that yields a value.
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    // A query without a parameter skips the binding. A query has at most one placeholder, at index
    // 1.
    if (parameter) sqlite3_bind_int64(statement, 1, *parameter);
    std::vector<Row> rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        Row row;
        // Reading each column as a blob turns numbers into their decimal text, so a Kind of 0 is
        // compared as "0", and keeps zero bytes inside pictures.
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_blob(statement, i));
            if (sqlite3_column_type(statement, i) == SQLITE_NULL) {
                row.emplace_back();
            } else {
                // SQLite returns a null pointer for an empty blob, which becomes an empty string
                // here, distinct from the empty optional that stands for NULL. The length is asked
                // for after the pointer so that it matches the converted value.
                row.emplace_back(std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(statement, i))));
            }
        }
        rows.push_back(std::move(row));
    }
    // The statement goes first, because sqlite3_close refuses to close a connection that still has
    // unfinalized statements.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// Falls back to the organization and then to "?", so a company without a first name can still be
// recognised in an expected list.
std::vector<std::string> firstNames(const std::vector<std::shared_ptr<Person>>& people) {
    std::vector<std::string> names;
    for (const auto& person : people) names.push_back(person->firstName().value_or(person->organization().value_or("?")));
    return names;
}

// A failed open is recorded as a test failure and gives null, so a test that goes on with the book
// should assert the pointer first.
std::shared_ptr<AddressBook> openBook(BookOptions options = {}) {
    fnd::Result<std::shared_ptr<AddressBook>> book = AddressBook::create(std::move(options));
    EXPECT_TRUE(book.ok()) << (book.ok() ? "" : book.error());
    return book.ok() ? book.value() : nullptr;
}

// Returns the group object belonging to the given book, or null if no group has that name. Two
// books opened on the same files need a lookup each.
std::shared_ptr<Group> groupNamed(AddressBook& book, const std::string& name) {
    for (const auto& group : book.groups()) {
        if (group->name() == name) return group;
    }
    return nullptr;
}

// Keeps the device's address book as the template made it, whatever a test writes.
class AddressBookTest : public ::testing::Test {
protected:
    // Copies are taken before any book is opened; an older .saved file left by an interrupted run
    // is overwritten.
    void SetUp() override {
        for (const std::string& path : {kBookPath, kImagesPath}) {
            fs::copy_file(path, path + ".saved", fs::copy_options::overwrite_existing);
        }
    }
    // Renaming replaces the changed database and uses up the copy in one step. The simulation file
    // is removed here too, since a test that stops at an ASSERT would otherwise leave later saves
    // failing.
    void TearDown() override {
        for (const std::string& path : {kBookPath, kImagesPath}) fs::rename(path + ".saved", path);
        fs::remove(kSimulationFile);
    }
};

// Relies on the template's fixed content: five people in this order, and record IDs 1, 2 and 4 for
// Anna, Margaret and Priya.
TEST_F(AddressBookTest, ReadsTheDevicesContactsAndGroups) {
    auto book = openBook();
    ASSERT_TRUE(book);
    EXPECT_EQ(firstNames(book->people()),
              (std::vector<std::string>{"Anna", "Margaret", "Tomás", "Priya", "Clínica Dentária Avenida"}));
    const auto family = groupNamed(*book, "Family");
    ASSERT_TRUE(family);
    EXPECT_EQ(firstNames(family->members()), (std::vector<std::string>{"Margaret", "Tomás"}));
    // Margaret has her full picture, Priya only the phone's thumbnail, Anna none.
    EXPECT_TRUE(book->personWithRecordID(2)->imageData()->starts_with("\xFF\xD8"));
    // A thumbnail alone is enough for hasImageData, which is why removing a picture must clear
    // both image tables.
    EXPECT_TRUE(book->personWithRecordID(4)->hasImageData());
    EXPECT_FALSE(book->personWithRecordID(1)->hasImageData());
    EXPECT_EQ(book->personWithRecordID(4)->note(), "Met at the design meetup");

    // The search ignores case, accented letters included, and matches from the start of a name:
    // "ferr" finds the three Ferreiras, but "eira", the end of the same name, finds nobody. "Priya
    // Ra" runs across first and last name, "clínica" matches an organization, and an empty search
    // returns nobody rather than everybody.
    const std::pair<std::string, std::vector<std::string>> searches[] = {
        {"ferr", {"Anna", "Margaret", "Tomás"}},
        {"FERREIRA", {"Anna", "Margaret", "Tomás"}},
        {"tomás", {"Tomás"}},
        {"Priya Ra", {"Priya"}},
        {"halvenport", {"Priya"}},
        {"clínica", {"Clínica Dentária Avenida"}},
        {"eira", {}},
        {"", {}},
    };
    for (const auto& [name, expected] : searches) EXPECT_EQ(firstNames(book->peopleWithName(name)), expected) << name;
}

// Follows one contact with every kind of value set here through a save, first in the raw tables
// and then through a fresh book.
TEST_F(AddressBookTest, SavesANewContactIntoThePhonesTables) {
    auto book = openBook();
    ASSERT_TRUE(book);
    const std::string note(10000, 'N');
    auto person = Person::create();
    person->setFirstName("Tessaly_0123abcd");
    person->setLastName("BackUp");
    // The quote and the SQL behind it must be stored as plain text. If the value were pasted into
    // a statement, the quote would end the string early.
    person->setNickname("Robert'); DROP TABLE ABPerson;--");
    person->setOrganization("Ondrevo, Inc.");
    person->setNote(note);
    person->setURLs({{kHomePageLabel, "https://guide.example/tessaly"}});
    person->setImageData(kPNG);
    auto group = Group::create();
    group->setName("Tessaly Data");
    // The person joins the group before either has a record ID, so the save has to give both their
    // IDs before it can write the membership row.
    ASSERT_TRUE(group->addMember(person));
    ASSERT_TRUE(book->addRecord(person).ok());
    ASSERT_TRUE(book->addGroup(group).ok());
    // Adding the same person twice is refused, so one object cannot become two rows.
    EXPECT_FALSE(book->addRecord(person).ok());
    EXPECT_TRUE(book->hasUnsavedChanges());

    ASSERT_TRUE(book->save().ok());
    EXPECT_FALSE(book->hasUnsavedChanges());
    // The save fills in the ID on the object the caller already holds. The template's five
    // contacts make the next one 6.
    const RecordID id = person->recordID();
    EXPECT_EQ(id, 6);

    // Besides the values set above, the row needs those other readers of the table use: a kind, a
    // store, a 36-character guid and an upper-case sort key, here TESSALY_0123ABCD.
    const std::vector<Row> people = rowsOf(kBookPath,
        "SELECT First, Last, Nickname, Organization, Note, Kind, StoreID, length(guid), FirstSort FROM ABPerson "
        "WHERE ROWID = ?", id);
    ASSERT_EQ(people.size(), 1u);
    EXPECT_EQ(people[0], (Row{"Tessaly_0123abcd", "BackUp", "Robert'); DROP TABLE ABPerson;--", "Ondrevo, Inc.", note,
                              "0", "1", "36", "TESSALY_0123ABCD"}));
    // URLs are the rows with property 22. Their label is a reference into a table of its own,
    // hence the join.
    EXPECT_EQ(rowsOf(kBookPath,
                     "SELECT l.value, v.value FROM ABMultiValue v JOIN ABMultiValueLabel l ON l.ROWID = v.label "
                     "WHERE v.record_id = ? AND v.property = 22", id),
              (std::vector<Row>{{kHomePageLabel, "https://guide.example/tessaly"}}));
    EXPECT_EQ(rowsOf(kBookPath,
                     "SELECT g.Name FROM ABGroupMembers m JOIN ABGroup g ON g.ROWID = m.group_id "
                     "WHERE m.member_type = 0 AND m.member_id = ?", id),
              (std::vector<Row>{{"Tessaly Data"}}));
    // Pictures lie in the second database, keyed by the same record ID, so one save has to write
    // two files.
    EXPECT_EQ(rowsOf(kImagesPath, "SELECT data FROM ABFullSizeImage WHERE record_id = ?", id),
              (std::vector<Row>{{kPNG}}));

    // A book opened afterwards reads it all back.
    auto again = openBook();
    const auto found = again->peopleWithName("Tessaly_0123abcd");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->nickname(), "Robert'); DROP TABLE ABPerson;--");
    EXPECT_EQ(found[0]->note(), note);
    EXPECT_EQ(found[0]->urls(), (std::vector<LabeledValue>{{kHomePageLabel, "https://guide.example/tessaly"}}));
    EXPECT_EQ(found[0]->imageData(), kPNG);
    EXPECT_EQ(firstNames(groupNamed(*again, "Tessaly Data")->members()), (std::vector<std::string>{"Tessaly_0123abcd"}));
}

// Uses separate books to tell what is pending in memory from what is stored, then checks that a
// revert goes back to the stored state.
TEST_F(AddressBookTest, ChangesReachTheDatabaseOnlyWhenSaved) {
    auto book = openBook();
    auto anna = book->personWithRecordID(1);
    // The person comes from the book, so changing it is enough to mark the book as unsaved; there
    // is no call to hand it back.
    anna->setNote("a new note");
    anna->setImageData(kPNG);
    book->personWithRecordID(2)->removeImageData();
    EXPECT_TRUE(book->hasUnsavedChanges());
    // A second book opened while the change is pending still reads the old note.
    EXPECT_EQ(openBook()->personWithRecordID(1)->note(), "Me");

    ASSERT_TRUE(book->save().ok());
    EXPECT_FALSE(book->hasUnsavedChanges());
    auto reread = openBook();
    EXPECT_EQ(reread->personWithRecordID(1)->note(), "a new note");
    EXPECT_EQ(reread->personWithRecordID(1)->imageData(), kPNG);
    EXPECT_FALSE(reread->personWithRecordID(2)->hasImageData());
    // The thumbnail row must go along with the full picture, or the contact would still count as
    // having an image.
    EXPECT_TRUE(rowsOf(kImagesPath, "SELECT 1 FROM ABThumbnailImage WHERE record_id = ?", 2).empty());
    // Other values of a changed contact stay.
    EXPECT_EQ(rowsOf(kBookPath, "SELECT value FROM ABMultiValue WHERE record_id = ? ORDER BY UID", 1),
              (std::vector<Row>{{"+351 912 555 014"}, {"anna.ferreira@mail.example"}}));

    // Reverting drops what was not saved.
    reread->personWithRecordID(1)->setNote("not kept");
    // The person is looked up again after the revert instead of being kept from before it.
    ASSERT_TRUE(reread->revert().ok());
    EXPECT_FALSE(reread->hasUnsavedChanges());
    EXPECT_EQ(reread->personWithRecordID(1)->note(), "a new note");
}

TEST_F(AddressBookTest, AFailedSaveWritesNothingAndKeepsTheChanges) {
    // This setting makes saves fail on purpose. It is consulted at save time: the same book saves
    // successfully below once the file is gone.
    std::ofstream(kSimulationFile) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                      "<key>SaveFails</key><true/></dict></plist>\n";
    auto book = openBook();
    book->personWithRecordID(1)->setNote("pending");
    auto person = Person::create();
    person->setFirstName("New");
    ASSERT_TRUE(book->addRecord(person).ok());

    const fnd::Result<void> saved = book->save();
    ASSERT_FALSE(saved.ok());
    // A failed save must give a reason and leave the book as it was: changes still pending, and
    // the new person without an ID, so that a retry inserts it as new.
    EXPECT_FALSE(saved.error().empty());
    EXPECT_TRUE(book->hasUnsavedChanges());
    EXPECT_EQ(person->recordID(), kInvalidRecordID);
    EXPECT_EQ(openBook()->personWithRecordID(1)->note(), "Me");
    EXPECT_EQ(openBook()->people().size(), 5u);

    fs::remove(kSimulationFile);
    // The retry needs no repeated edits. Both pending changes arrive, the note on Anna and a sixth
    // person beside the original five.
    ASSERT_TRUE(book->save().ok());
    EXPECT_EQ(openBook()->personWithRecordID(1)->note(), "pending");
    EXPECT_EQ(openBook()->people().size(), 6u);
}

// Provokes a genuine failure midway through the writing by letting a second book delete a group
// that the first still holds in memory.
TEST_F(AddressBookTest, ASaveThatFailsHalfwayIsUndoneWhole) {
    auto book = openBook();
    auto other = openBook();
    ASSERT_TRUE(other->removeGroup(groupNamed(*other, "Family")).ok());
    ASSERT_TRUE(other->save().ok());

    // The new person is written before the group that is no longer there fails the save.
    auto person = Person::create();
    person->setFirstName("Written first");
    ASSERT_TRUE(book->addRecord(person).ok());
    // Renaming the group gives the save a change to a row that no longer exists, which must be
    // reported as an error and not passed over.
    groupNamed(*book, "Family")->setName("Relatives");
    ASSERT_FALSE(book->save().ok());
    // The person's row had been written when the group failed, so both that row and any ID given
    // to the object must be taken back. An ID left behind would point to a row that does not
    // exist.
    EXPECT_EQ(person->recordID(), kInvalidRecordID);
    EXPECT_TRUE(rowsOf(kBookPath, "SELECT 1 FROM ABPerson WHERE First = 'Written first'").empty());
    EXPECT_TRUE(book->hasUnsavedChanges());
}

// Removes Margaret, who has values, a group membership and a picture, so that leftovers in any of
// those tables would show.
TEST_F(AddressBookTest, RemovesPeopleWithTheirValuesMembershipsAndPictures) {
    auto book = openBook();
    ASSERT_TRUE(book->removeRecord(book->personWithRecordID(2)).ok());
    // A person who was never added to the book cannot be removed from it.
    EXPECT_FALSE(book->removeRecord(Person::create()).ok());
    // The group loses its member in memory at once, before anything is saved.
    EXPECT_EQ(firstNames(groupNamed(*book, "Family")->members()), (std::vector<std::string>{"Tomás"}));
    ASSERT_TRUE(book->save().ok());

    EXPECT_EQ(openBook()->personWithRecordID(2), nullptr);
    // The queries go to the tables directly, since rows left without their owner might not show
    // when reading through a book.
    for (const char* query : {"SELECT 1 FROM ABMultiValue WHERE record_id = ?",
                              "SELECT 1 FROM ABGroupMembers WHERE member_id = ?"}) {
        EXPECT_TRUE(rowsOf(kBookPath, query, 2).empty()) << query;
    }
    for (const char* query : {"SELECT 1 FROM ABFullSizeImage WHERE record_id = ?",
                              "SELECT 1 FROM ABThumbnailImage WHERE record_id = ?"}) {
        EXPECT_TRUE(rowsOf(kImagesPath, query, 2).empty()) << query;
    }
    EXPECT_EQ(firstNames(groupNamed(*openBook(), "Family")->members()), (std::vector<std::string>{"Tomás"}));

    // Family is the only group and Tomás its last member, so removing it must leave the membership
    // table completely empty.
    ASSERT_TRUE(book->removeGroup(groupNamed(*book, "Family")).ok());
    ASSERT_TRUE(book->save().ok());
    EXPECT_TRUE(openBook()->groups().empty());
    EXPECT_TRUE(rowsOf(kBookPath, "SELECT 1 FROM ABGroupMembers").empty());
}

// Starts from an empty folder, so opening the book has to create both databases.
TEST_F(AddressBookTest, MakesAMissingAddressBookForItsFolderOwner) {
    const std::string folder = "/var/mobile/Library/AddressBook-new";
    fs::remove_all(folder);
    fs::create_directories(folder);
    // Giving the folder to user 501 requires the test to run as root, which is what makes the
    // ownership check below meaningful.
    ASSERT_EQ(chown(folder.c_str(), 501, 501), 0);
    BookOptions options;
    options.folder = folder;
    auto book = openBook(options);
    ASSERT_TRUE(book);
    EXPECT_TRUE(book->people().empty());
    auto person = Person::create();
    person->setLastName("BackUp");
    ASSERT_TRUE(book->addRecord(person).ok());
    ASSERT_TRUE(book->save().ok());
    // The contact has only a last name, so firstNames yields "?" for it; just the count is
    // checked. Searching "backup" also shows that case is ignored in a newly made database.
    EXPECT_EQ(firstNames(openBook(options)->peopleWithName("backup")).size(), 1u);
    for (const char* name : {kAddressBookFile, kImagesFile}) {
        struct stat info {};
        ASSERT_EQ(stat((folder + "/" + name).c_str(), &info), 0);
        // Files created by a root process would belong to user 0, so seeing 501 proves that they
        // were made for, or handed to, the folder's owner.
        EXPECT_EQ(info.st_uid, 501u) << name;
    }

    // A database of something else is not taken for an address book.
    fs::remove(folder + "/" + kAddressBookFile);
    // sqlite3_open creates a valid but foreign database under the address book's name. Opening a
    // book on it must fail, even though the file itself is readable SQLite.
    sqlite3* other = nullptr;
    sqlite3_open((folder + "/" + kAddressBookFile).c_str(), &other);
    sqlite3_exec(other, "CREATE TABLE notes (text TEXT)", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_FALSE(AddressBook::create(options).ok());
    fs::remove_all(folder);
}

// A database root made in the mobile user's folder (an older program, a copy) is handed to that user, whose rights
// the book is then opened with; another name of a root file there (a hard link) changes no hands.
TEST_F(AddressBookTest, DatabasesRootMadeInTheMobileUsersFolderBecomeThatUsersOwn) {
    // The folder and the copies in it are created by the test's own root process, so all three
    // start out owned by user 0.
    const std::string folder = "/var/mobile/Library/AddressBook-root";
    const std::string rootsFile = "/var/root/linked.sqlitedb";
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const std::string& path : {kBookPath, kImagesPath})
        fs::copy_file(path, folder + "/" + fs::path(path).filename().string());
    BookOptions options;
    options.folder = folder;
    auto book = openBook(options);
    ASSERT_TRUE(book);
    auto person = Person::create();
    person->setLastName("Saved as the mobile user");
    ASSERT_TRUE(book->addRecord(person).ok());
    ASSERT_TRUE(book->save().ok());
    // The folder is checked as well as the two files. lstat looks at the entry itself, so a link
    // in its place would not be mistaken for its target.
    for (const std::string& path : {folder, folder + "/" + kAddressBookFile, folder + "/" + kImagesFile}) {
        struct stat info {};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 501u) << path;
    }

    fs::copy_file(kImagesPath, rootsFile, fs::copy_options::overwrite_existing);
    fs::remove(folder + "/" + kImagesFile);
    // A hard link is a second name for the same file, and ownership belongs to the file, not the
    // name. Handing over the name in the mobile folder would therefore hand over root's file in
    // /var/root too.
    ASSERT_EQ(::link(rootsFile.c_str(), (folder + "/" + kImagesFile).c_str()), 0);
    (void)AddressBook::create(options);
    struct stat info {};
    // Whether the book opened does not matter here, only that the file seen by its name in
    // /var/root still belongs to user 0.
    ASSERT_EQ(::stat(rootsFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    fs::remove_all(folder);
    fs::remove(rootsFile);
}

} // namespace
} // namespace ab
