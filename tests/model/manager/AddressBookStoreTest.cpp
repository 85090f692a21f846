// The device's address-book record through the real backend on the device's own address-book database: the
// record a first store creates, the note later stores replace, the encrypted note, the ActiveSync limit, a failed
// save, and a note the load could not read, which no store may overwrite.
#include "ManagerTestSupport.h"

#include "ab/AddressBook.h"
#include "ab/ExchangeAccounts.h"
#include "core/NotificationNames.h"
#include "engine/BackupOperation.h"
#include "fnd/Localization.h"
#include "fnd/threads/OperationQueue.h"
#include "fnd/values/PropertyList.h"
#include "storage/addressbook/ABAddressBookHelper.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace tessaly {
namespace {

using namespace manager_testing;

const std::string kBookPath = std::string(ab::kAddressBookFolder) + "/" + ab::kAddressBookFile;
const std::string kImagesPath = std::string(ab::kAddressBookFolder) + "/" + ab::kImagesFile;
constexpr double kFirstDate = 500000000;
constexpr double kDay = 86400;

void writePlist(const std::string& path, const fnd::Value& value) {
    fs::create_directories(fs::path(path).parent_path());
    fnd::writePropertyListFile(path, value, fnd::PlistFormat::Binary);
}

class AddressBookStoreTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        for (const std::string& path : {kBookPath, kImagesPath}) {
            fs::copy_file(path, path + ".saved", fs::copy_options::overwrite_existing);
        }
        Supervisor::sharedSupervisor().resetCancelStatus();
        Supervisor::sharedSupervisor().setStorageToAddressbook();
        helper_ = ABAddressBookHelper::createABAddressBookHelper();
        ASSERT_TRUE(helper_->isValid());
    }
    void TearDown() override {
        helper_.reset();
        for (const std::string& path : {kBookPath, kImagesPath}) fs::rename(path + ".saved", path);
        for (const char* path : {ab::kSimulationFile, ab::kPeoplePickerFile, ab::kAccountSettingsFile}) fs::remove(path);
        fEncryptBackupEnabled = false;
        Supervisor::sharedSupervisor().setStorageToLocal();
        ManagerTest::TearDown();
    }

    static std::string deviceFirstName() { return "Tessaly_" + Supervisor::sharedSupervisor().deviceUID(); }

    // The backup records as another reader of the database sees them.
    static std::vector<std::shared_ptr<ab::Person>> records() {
        auto book = ab::AddressBook::create();
        EXPECT_TRUE(book.ok());
        std::vector<std::shared_ptr<ab::Person>> found;
        if (!book) return found;
        for (const auto& person : book.value()->people()) {
            if (person->lastName() == "BackUp") found.push_back(person);
        }
        return found;
    }
    static std::optional<std::string> storedNote() {
        const auto found = records();
        if (found.size() != 1) return std::nullopt;
        return found[0]->note();
    }

    // A backup's store: a new session appended, then stored (off the main thread, as the run does).
    void storeNewSession(double date, const std::string& rawData = "Name\tcom.example.name\t1.0\tM\tTweaks\t\n") {
        const auto made = session(date, "Session", rawData);
        if (manager_->encryptionKey()) made->setEncryptionKey(manager_->encrypt(*manager_->encryptionKey()));
        manager_->backupSessions().append(made);
        std::thread worker([this, made] {
            const StoreOutcome stored = manager_->storeBackupData(made);
            stored_ = static_cast<bool>(stored);
            storeMessage_ = stored ? std::nullopt : stored.error().message;
        });
        worker.join();
    }
    // Whether the last store took, by its own answer.
    bool stored_ = false;
    // What the last store told the person, when it failed with words; none otherwise.
    std::optional<std::string> storeMessage_;
    // The note as the next load reads it.
    std::vector<double> reloadedDates() {
        manager_->resetAllData();
        manager_->buildPreviousBackupPackages();
        return datesOf(manager_->backupSessions().items());
    }

    std::shared_ptr<ABAddressBookHelper> helper_;
};

TEST_F(AddressBookStoreTest, FirstStoreCreatesTheRecordAndLaterStoresReplaceItsNote) {
    manager_->buildPreviousBackupPackages();
    ASSERT_TRUE(manager_->fGenericData()) << "the template has no record of this device";

    storeNewSession(kFirstDate);
    EXPECT_TRUE(stored_);
    EXPECT_EQ(storeMessage_, std::nullopt);
    auto found = records();
    ASSERT_EQ(found.size(), 1u);
    const auto& record = found[0];
    EXPECT_EQ(record->firstName(), deviceFirstName());
    EXPECT_EQ(record->nickname(), Supervisor::sharedSupervisor().deviceName());
    EXPECT_EQ(record->organization(), "Ondrevo, Inc.");
    ASSERT_EQ(record->urls().size(), 1u);
    EXPECT_EQ(record->urls()[0], (ab::LabeledValue{ab::kHomePageLabel, CydiaFileManager::userGuideLink()}));
    auto book = ab::AddressBook::create();
    ASSERT_TRUE(book.ok());
    bool inGroup = false;
    for (const auto& group : book.value()->groups()) {
        for (const auto& member : group->members()) {
            inGroup |= group->name() == "Tessaly Data" && member->recordID() == record->recordID();
        }
    }
    EXPECT_TRUE(inGroup);

    // A second backup of the same run, then a deletion: the one record's note follows the list.
    storeNewSession(kFirstDate + kDay);
    EXPECT_EQ(records().size(), 1u);
    EXPECT_EQ(storedNote(), CydiaFileManager::historyTextOf(manager_->backupSessions().items()));
    manager_->deleteBackupSession(manager_->backupSessions().items().front());
    EXPECT_EQ(records().size(), 1u);
    EXPECT_EQ(reloadedDates(), std::vector<double>{kFirstDate + kDay});
    EXPECT_FALSE(manager_->fGenericData()) << "the next load finds the device's own record";
}

TEST_F(AddressBookStoreTest, ProtectedNoteIsNeverInTheClearAndReadsBackWithThePassword) {
    fEncryptBackupEnabled = true;
    manager_->setEncryptionKey("a typed password");
    manager_->buildPreviousBackupPackages();
    storeNewSession(kFirstDate);
    ASSERT_TRUE(stored_);
    const std::optional<std::string> note = storedNote();
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->starts_with("U2FsdGVkX1")) << *note;
    EXPECT_EQ(note->find(CydiaFileManager::historyTextOf(manager_->backupSessions().items())), std::string::npos);
    EXPECT_EQ(reloadedDates(), std::vector<double>{kFirstDate});
}

TEST_F(AddressBookStoreTest, AFailedStoreDropsOnlyTheSessionItWasAdding) {
    manager_->buildPreviousBackupPackages();
    storeNewSession(kFirstDate);
    ASSERT_EQ(records().size(), 1u);
    const std::optional<std::string> saved = storedNote();

    // An Exchange account that syncs the contacts, and a note far beyond its limit.
    writePlist(ab::kPeoplePickerFile, fnd::Value::dictionary({{"displayedGroupRepresentation",
                                                               fnd::Value::dictionary({{"AccountIdentifier", "EX-1"}})}}));
    writePlist(ab::kAccountSettingsFile,
               fnd::Value::dictionary({{"Accounts", fnd::Value::array({fnd::Value::dictionary(
                                                        {{"Identifier", "EX-1"},
                                                         {"Type", "Exchange"},
                                                         {"Enabled Dataclasses",
                                                          fnd::Value::array({"com.apple.Dataclass.Contacts"})}})})}}));
    // Text that compresses badly, so that the note stays long.
    std::string packages = "Big\tcom.example.big\t1.0\tM\t";
    uint32_t state = 12345;
    for (int i = 0; i < 40000; ++i) {
        state = state * 1103515245u + 12345u;
        packages += "0123456789abcdef"[(state >> 16) & 15];
    }
    packages += "\t\n";
    storeNewSession(kFirstDate + kDay, packages);
    EXPECT_FALSE(stored_);
    ASSERT_TRUE(storeMessage_);
    EXPECT_FALSE(storeMessage_->empty()) << "the limit is told to the user";
    EXPECT_EQ(datesOf(manager_->backupSessions().items()), std::vector<double>{kFirstDate});
    EXPECT_EQ(storedNote(), saved);
    fs::remove(ab::kPeoplePickerFile);

    // The save fails: the new session goes; a deletion of a stored session the record cannot take keeps it listed
    // (and current), as the record still holds it.
    writePlist(ab::kSimulationFile, fnd::Value::dictionary({{ab::kSaveFailsKey, true}}));
    storeNewSession(kFirstDate + 2 * kDay);
    EXPECT_FALSE(stored_);
    EXPECT_EQ(storeMessage_, std::string());
    EXPECT_EQ(datesOf(manager_->backupSessions().items()), std::vector<double>{kFirstDate});
    manager_->backupSessions().append(session(kFirstDate + 3 * kDay, "Another"));
    const auto deleted = manager_->backupSessions().items().front();
    manager_->setCurrentBackupSession(deleted);
    EXPECT_FALSE(manager_->deleteStoredBackupSession(deleted));
    EXPECT_EQ(datesOf(manager_->backupSessions().items()), (std::vector<double>{kFirstDate, kFirstDate + 3 * kDay}));
    EXPECT_EQ(manager_->currentBackupSession(), deleted);
    EXPECT_EQ(storedNote(), saved);
    // A session the record never held (a failed run's) goes from the list all the same.
    const auto unstored = manager_->backupSessions().items().back();
    EXPECT_FALSE(manager_->deleteBackupSession(unstored));
    EXPECT_EQ(datesOf(manager_->backupSessions().items()), std::vector<double>{kFirstDate});
    EXPECT_EQ(storedNote(), saved);
}

// A backup run whose note the address book does not save (a store that posts nothing) ends as a failed backup: none
// of the success path's feedback (usage event, "Done"), no rollover taking the earlier session, the note unchanged.
TEST_F(AddressBookStoreTest, ABackupWhoseNoteIsNotSavedEndsAsAFailure) {
    auto& supervisor = Supervisor::sharedSupervisor();
    // The run works on the program's own data manager.
    const auto shared = CydiaFileManager::sharedCydiaFileManager();
    shared->backupSessions().clear();
    shared->setCurrentBackupSession(nullptr);
    supervisor.setHistoryReceiver(shared);
    supervisor.setBackupSelectionSource(shared);
    std::vector<std::string> events;
    supervisor.setTrackActionObserverForTesting(
        [&](const std::string& action, const std::string& label, int64_t) { events.push_back(action + label); });
    supervisor.setMaximumBackupToKeep(1);
    std::vector<std::string> texts;
    const auto token = fnd::NotificationCenter::shared().addObserver(
        kUpdateProgressTextNotification, [&](const fnd::Notification& posted) {
            if (auto text = posted.objectAs<std::string>()) texts.push_back(*text);
        });
    const auto runBackup = [&] {
        texts.clear();
        events.clear();
        auto queue = fnd::OperationQueue::create("test.backup");
        auto operation = std::make_shared<BackupOperation>();
        queue->addOperation(operation);
        EXPECT_TRUE(fnd::MainQueue::runUntil([&] { return operation->isFinished(); }, 600, 60));
        fnd::MainQueue::runUntilIdle();
        return operation->result().ending;
    };

    shared->buildPreviousBackupPackages();
    ASSERT_EQ(runBackup(), BackupRunResult::Ending::Done);
    EXPECT_FALSE(events.empty()) << "a saved note sends the usage event";
    const std::vector<double> before = datesOf(shared->backupSessions().items());
    ASSERT_EQ(before.size(), 1u);
    const std::optional<std::string> saved = storedNote();

    writePlist(ab::kSimulationFile, fnd::Value::dictionary({{ab::kSaveFailsKey, true}}));
    fnd::MainQueue::runUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100)); // a session date of its own
    const BackupRunResult::Ending ending = runBackup();
    fnd::NotificationCenter::shared().removeObserver(token);
    supervisor.setTrackActionObserverForTesting({});
    supervisor.setMaximumBackupToKeep(0);

    EXPECT_EQ(ending, BackupRunResult::Ending::Failed);
    EXPECT_TRUE(events.empty()) << events.front();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), fnd::localizedString("CLOUD_UPLOAD_FAILED"));
    EXPECT_EQ(std::find(texts.begin(), texts.end(), fnd::localizedString("DONE_MESSAGE")), texts.end());
    EXPECT_EQ(datesOf(shared->backupSessions().items()), before);
    EXPECT_EQ(storedNote(), saved);
    shared->backupSessions().clear();
    supervisor.setHistoryReceiver(manager_);
    supervisor.setBackupSelectionSource(manager_);
}

// A note written but left unsaved (a cancel came between the two) is dropped: no later save writes it.
TEST_F(AddressBookStoreTest, ANoteLeftUnsavedIsNotWrittenByALaterSave) {
    manager_->buildPreviousBackupPackages();
    storeNewSession(kFirstDate);
    const std::optional<std::string> saved = storedNote();
    ASSERT_TRUE(helper_->existsABRecordWithFirstName(deviceFirstName(), "BackUp"));
    ASSERT_TRUE(helper_->updateABRecordNoteData(std::string("the cancelled session's note")));
    helper_->revertABRecordChange();
    EXPECT_FALSE(helper_->saveABRecordChange()) << "nothing is pending";
    // The device-backups screen renames a record and saves.
    helper_->renameEntryWithFirstName(deviceFirstName(), deviceFirstName());
    EXPECT_EQ(storedNote(), saved);
}

// A cancel that comes once the first store has made the device's record takes the record out again: no empty
// contact stays behind, and the next store makes the whole record.
TEST_F(AddressBookStoreTest, ACancelAfterTheRecordWasMadeLeavesNoRecordBehind) {
    const auto contents = [] {
        auto book = ab::AddressBook::create();
        EXPECT_TRUE(book.ok());
        std::pair<size_t, size_t> counted{0, 0};
        if (!book) return counted;
        counted.first = book.value()->people().size();
        for (const auto& group : book.value()->groups()) counted.second += group->name() == "Tessaly Data";
        return counted;
    };
    manager_->buildPreviousBackupPackages();
    ASSERT_TRUE(manager_->fGenericData());
    const auto before = contents();
    bool made = false;
    manager_->setRecordMadeObserverForTesting([&] {
        made = records().size() == 0 && contents().first == before.first + 1;
        Supervisor::sharedSupervisor().setFCanceled(true);
    });
    storeNewSession(kFirstDate);
    manager_->setRecordMadeObserverForTesting({});
    Supervisor::sharedSupervisor().resetCancelStatus();

    EXPECT_TRUE(made) << "the store had saved a new, still empty record when the cancel came";
    EXPECT_FALSE(stored_);
    EXPECT_EQ(contents(), before);
    EXPECT_TRUE(manager_->backupSessions().items().empty());
    EXPECT_TRUE(manager_->fGenericData());

    storeNewSession(kFirstDate + kDay);
    EXPECT_TRUE(stored_);
    const auto found = records();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->firstName(), deviceFirstName());
    EXPECT_EQ(contents().first, before.first + 1);
}

TEST_F(AddressBookStoreTest, ANoteTheLoadCouldNotReadIsNeverOverwritten) {
    auto book = ab::AddressBook::create();
    ASSERT_TRUE(book.ok());
    auto person = ab::Person::create();
    person->setFirstName(deviceFirstName());
    person->setLastName("BackUp");
    person->setNote("U2FsdGVkX1+written with a passphrase this installation does not have");
    ASSERT_TRUE(book.value()->addRecord(person).ok());
    ASSERT_TRUE(book.value()->save().ok());
    // The backend reads the book when it opens it, as at the program's start.
    helper_ = ABAddressBookHelper::createABAddressBookHelper();

    manager_->buildPreviousBackupPackages();
    ASSERT_TRUE(manager_->hasUndecodableNote());
    NotificationCounter failed(kBackupFailedNotification);
    storeNewSession(kFirstDate);
    EXPECT_EQ(failed.count(), 1);
    EXPECT_FALSE(stored_);
    EXPECT_TRUE(storeMessage_.has_value());
    EXPECT_EQ(storedNote(), person->note());
}

} // namespace
} // namespace tessaly
