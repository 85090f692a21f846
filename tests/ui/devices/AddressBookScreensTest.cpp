// The history and device-backups screens over the address book of the device: every backup record listed, the
// dates of the current and the old note forms read without touching the data manager's sessions, a deletion that
// rewrites this device's note, and a take-over that replaces this device's note instead of adding a record.
#include "DeviceScreenSupport.h"

#include "gui/Label.h"

#include "ab/AddressBook.h"
#include "ab/AddressBookTypes.h"
#include "ab/Person.h"
#include "dev/RecordingShellRunner.h"
#include "dev/ShellText.h"
#include "fnd/text/Format.h"
#include "fnd/values/PropertyList.h"
#include "model/FileCipher.h"
#include "storage/addressbook/ABAddressBookHelper.h"
#include "ui/selection/BackupSessionsViewController.h"

#include <gmock/gmock.h>

#include <cstdlib>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace tessaly::testing {
namespace {

const std::string kBookPath = std::string(ab::kAddressBookFolder) + "/" + ab::kAddressBookFile;
constexpr double kOldBackupTime = 1400000000;

int shell(const std::string& command) { return std::system(command.c_str()); }

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A note of an earlier version: the package list in a gzip tar, uuencoded in the Base64 variant.
std::string oldFormNote() {
    const fs::path stage = fs::path(Supervisor::sharedSupervisor().temporaryDirectory()) / "old-note-stage";
    fs::remove_all(stage);
    fs::create_directories(stage / "var/mobile");
    std::ofstream(stage / "var/mobile/cydiaApps.txt") << "Old\tcom.example.old\t1\tM\tTweaks\t\n";
    const std::string q = dev::shellQuote(stage.string());
    EXPECT_EQ(shell(fnd::format("touch -d @%ld %@/var/mobile/cydiaApps.txt && tar -C %@ -czf %@/note.tgz var && "
                                "uuencode -m %@/note.tgz cydiaApps.tbz > %@/note.uue",
                                static_cast<long>(kOldBackupTime), q, q, q, q, q)),
              0);
    return readText(stage / "note.uue");
}

// A note as a backup with a password writes it: the history text in the file cipher's form.
std::string encryptedNote(const std::string& history) {
    const fs::path path = fs::path(Supervisor::sharedSupervisor().temporaryDirectory()) / "encrypted-note";
    std::ofstream(path) << history;
    EXPECT_TRUE(FileCipher::fromSettings().encryptFileAtPath(path.string()));
    std::string note = readText(path);
    fs::remove(path);
    return note;
}

class AddressBookScreensTest : public DeviceScreenTest {
protected:
    void SetUp() override {
        DeviceScreenTest::SetUp();
        fs::copy_file(kBookPath, kBookPath + ".saved", fs::copy_options::overwrite_existing);
        ownEntry_ = "Tessaly_" + Supervisor::sharedSupervisor().deviceUID();
        ownSessions_ = {makeSession(1, {"One"}), makeSession(2, {"Two"})};
        otherNote_ = CydiaFileManager::historyTextOf(CydiaFileManager::SessionList{makeSession(3, {"Three"})});
        secretNote_ = encryptedNote(
            CydiaFileManager::historyTextOf(CydiaFileManager::SessionList{makeSession(4, {}), makeSession(5, {})}));
        ASSERT_TRUE(secretNote_.starts_with("U2FsdGVkX1")) << secretNote_;
        addRecords({{ownEntry_, CydiaFileManager::historyTextOf(ownSessions_)},
                    {"Tessaly_OTHER", otherNote_},
                    {"Tessaly_SECRET", secretNote_},
                    {"Tessaly_OLD", oldFormNote()},
                    {"Tessaly_BROKEN", "no history in here"}});
        dev::ScopedShellRunner scoped(std::make_shared<dev::RecordingShellRunner>());
        helper_ = ABAddressBookHelper::createABAddressBookHelper();
        ASSERT_TRUE(fnd::MainQueue::runUntil([&] { return helper_->isValid(); }, 30, 10));
        Supervisor::sharedSupervisor().setStorageToAddressbook();
        // The data manager holds this device's sessions, read from its record as the start-up load does.
        manager()->buildPreviousBackupPackages();
        ASSERT_EQ(manager()->backupSessions().items().size(), 2u);
    }
    void TearDown() override {
        DeviceScreenTest::TearDown();
        fs::rename(kBookPath + ".saved", kBookPath);
    }

    static void addRecords(const std::vector<std::pair<std::string, std::string>>& records) {
        auto book = ab::AddressBook::create();
        ASSERT_TRUE(book);
        for (const auto& [first, note] : records) {
            auto person = ab::Person::create();
            person->setFirstName(first);
            person->setLastName(std::string("BackUp"));
            person->setNote(note);
            // A record keeps the name of the device that made it.
            if (first == "Tessaly_OTHER") person->setNickname(std::string("Alma's iPhone"));
            ASSERT_TRUE(book.value()->addRecord(person).ok());
        }
        ASSERT_TRUE(book.value()->save().ok());
    }
    // The backup records of a first name, as another reader of the address book sees them.
    static size_t recordsNamed(const std::string& first) {
        auto book = ab::AddressBook::create();
        if (!book) return 0;
        size_t count = 0;
        for (const auto& person : book.value()->people()) count += person->firstName() == first;
        return count;
    }

    // The history screen of this device's two sessions, its shown session deleted (Yes to the question).
    std::shared_ptr<BackupSessionsViewController> openHistoryAndDeleteTheShownSession() {
        auto history = std::make_shared<BackupSessionsViewController>();
        present(history);
        if (history->listBackupSessions().size() != 2u) return nullptr;
        driver_.tap(history->backupTitle()->viewId());
        driver_.settle();
        driver_.tap(history->deleteButton()->viewId());
        driver_.pressAlertButton(1);
        settle();
        return history;
    }

    std::string ownEntry_;
    CydiaFileManager::SessionList ownSessions_;
    std::string otherNote_;
    std::string secretNote_;
    std::shared_ptr<ABAddressBookHelper> helper_;
};

TEST_F(AddressBookScreensTest, ListsEveryRecordAndReadsEachNoteFormWithoutTouchingThisDevicesSessions) {
    const auto current = manager()->currentBackupSession();
    open();
    EXPECT_FALSE(ProgressOverlay::isActive());
    EXPECT_THAT(screen_->deviceEntries(), ::testing::UnorderedElementsAre(ownEntry_, "Tessaly_OTHER", "Tessaly_SECRET",
                                                                            "Tessaly_OLD", "Tessaly_BROKEN"));
    // The wheel names each record's device as a person knows it, not the record's identifier.
    const auto shownAt = [&](const std::string& entry) {
        const auto& entries = screen_->deviceEntries();
        const int row = static_cast<int>(std::find(entries.begin(), entries.end(), entry) - entries.begin());
        auto label = std::dynamic_pointer_cast<gui::Label>(screen_->deviceBackupPickerView()->viewForRow(row, 0));
        return label ? label->text() : std::string("(no row)");
    };
    EXPECT_EQ(shownAt("Tessaly_OTHER"), "Alma's iPhone");
    EXPECT_EQ(shownAt(ownEntry_), deviceName());
    EXPECT_EQ(chosenEntry(), ownEntry_);
    EXPECT_THAT(screen_->backupDates(), ElementsAre(display(2), display(1)));

    choose("Tessaly_OTHER");
    EXPECT_THAT(screen_->backupDates(), ElementsAre(display(3)));
    // A backup with a password: its note is encrypted with the installation's passphrase, not with the password.
    choose("Tessaly_SECRET");
    EXPECT_THAT(screen_->backupDates(), ElementsAre(display(5), display(4)));
    choose("Tessaly_OLD");
    const auto formatter = fnd::DateFormatter::withFormat(fnd::displayDateFormat);
    EXPECT_THAT(screen_->backupDates(), ElementsAre(formatter.stringFromDate(fnd::Date::fromUnixTime(kOldBackupTime))));
    choose("Tessaly_BROKEN");
    EXPECT_THAT(screen_->backupDates(), IsEmpty());

    EXPECT_EQ(manager()->currentBackupSession(), current);
    EXPECT_EQ(manager()->backupSessions().items().size(), 2u);
}

TEST_F(AddressBookScreensTest, AnotherDevicesNoteThatDoesNotDecodeGivesNoDateAndStaysOutOfTheLog) {
    const std::string secret = "c2VjcmV0LW5vdGUtdGV4dA";
    const std::vector<std::string> notes = {secret + "==", "secret-note-text in the clear", otherNote_.substr(0, 40)};
    for (const std::string& note : notes) {
        ::testing::internal::CaptureStderr();
        const auto dates = CydiaFileManager::backupDatesOfNote(note);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_THAT(dates, IsEmpty()) << note;
        EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr(note.substr(0, 12))));
        EXPECT_THAT(log, ::testing::HasSubstr(std::to_string(note.size()))) << "the note's length is logged";
    }
}

TEST_F(AddressBookScreensTest, TakingOverReplacesThisDevicesNoteInsteadOfAddingARecord) {
    // This device's sessions are gone from the data manager (as after deleting them): the take-over may go on.
    manager()->backupSessions().clear();
    open();
    choose("Tessaly_OTHER");
    close();
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(answerAlert(), std::nullopt);
    EXPECT_EQ(recordsNamed(ownEntry_), 1u);
    EXPECT_EQ(helper_->getNoteForABRecordWithFirstName(ownEntry_), otherNote_);
    EXPECT_EQ(helper_->getNoteForABRecordWithFirstName("Tessaly_OTHER"), otherNote_);
    EXPECT_EQ(reloads_, 1);
}

TEST_F(AddressBookScreensTest, TakingOverWithoutARecordOfThisDeviceMakesOne) {
    helper_->deleteEntryWithFirstName(ownEntry_);
    manager()->backupSessions().clear();
    open();
    ASSERT_EQ(screen_->deviceEntries().size(), 4u);
    choose("Tessaly_OTHER");
    close();
    EXPECT_EQ(recordsNamed(ownEntry_), 1u);
    EXPECT_EQ(helper_->getNoteForABRecordWithFirstName(ownEntry_), otherNote_);
}

// Only a record without backups gives way to a renamed one: an encrypted note's backups count as backups.
TEST_F(AddressBookScreensTest, RenamingOntoARecordWhoseEncryptedNoteHoldsBackupsIsRefused) {
    open();
    choose("Tessaly_OTHER");
    rename("Tessaly_SECRET");
    EXPECT_EQ(answerAlert(), fnd::localizedString("DUPLICATE_NAME_TITLE"));
    EXPECT_EQ(helper_->getNoteForABRecordWithFirstName("Tessaly_SECRET"), secretNote_);
    EXPECT_EQ(helper_->getNoteForABRecordWithFirstName("Tessaly_OTHER"), otherNote_);
    EXPECT_EQ(recordsNamed("Tessaly_SECRET"), 1u);
}

TEST_F(AddressBookScreensTest, TheHistoryScreenDeletesASessionFromThisDevicesNote) {
    auto history = openHistoryAndDeleteTheShownSession();
    ASSERT_TRUE(history);
    EXPECT_EQ(history->listBackupSessions().size(), 1u);
    EXPECT_THAT(CydiaFileManager::backupDatesOfNote(helper_->getNoteForABRecordWithFirstName(ownEntry_)),
                ElementsAre(ownSessions_[0]->sessionDate()));
}

// The address book cannot be saved (a full disk): a take-over and a deletion each say so, and nothing changes, on
// the address book or in the history screen's list.
TEST_F(AddressBookScreensTest, WhenTheAddressBookCannotBeSavedTheTakeOverAndTheDeletionSaySoAndChangeNothing) {
    const auto ownNote = helper_->getNoteForABRecordWithFirstName(ownEntry_);
    struct SavesAgain {
        ~SavesAgain() { fs::remove(ab::kSimulationFile); }
    } savesAgain;
    fs::create_directories(fs::path(ab::kSimulationFile).parent_path());
    fnd::writePropertyListFile(ab::kSimulationFile, fnd::Value::dictionary({{ab::kSaveFailsKey, true}}),
                               fnd::PlistFormat::Binary);

    auto history = openHistoryAndDeleteTheShownSession();
    ASSERT_TRUE(history);
    ASSERT_TRUE(driver_.frontAlert());
    EXPECT_EQ(driver_.frontAlert()->title(), fnd::localizedString("DELETE_FAILED_TITLE"));
    driver_.pressAlertButton(0);
    settle();
    EXPECT_EQ(history->listBackupSessions().size(), 2u) << "the record still holds it";
    EXPECT_EQ(manager()->backupSessions().items().size(), 2u);
    EXPECT_TRUE(manager()->currentBackupSession() && manager()->currentBackupSession()->isEqual(*ownSessions_[1]));
    EXPECT_EQ(helper_->getNoteForABRecordWithFirstName(ownEntry_), ownNote);
    driver_.tap(history->closeButton()->viewId());
    settle();

    manager()->backupSessions().clear();
    open();
    choose("Tessaly_OTHER");
    close();
    ASSERT_TRUE(driver_.frontAlert());
    EXPECT_EQ(driver_.frontAlert()->title(), fnd::localizedString("TAKE_OVER_FAILED_TITLE"));
    EXPECT_THAT(driver_.frontAlert()->message(), ::testing::HasSubstr("Alma's iPhone"));
    EXPECT_TRUE(isOpen()) << "the screen closes once the person has read it";
    answerAlert();
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(helper_->getNoteForABRecordWithFirstName(ownEntry_), ownNote);
    EXPECT_EQ(recordsNamed(ownEntry_), 1u);
}

} // namespace
} // namespace tessaly::testing
