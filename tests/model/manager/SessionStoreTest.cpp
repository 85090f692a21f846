// New sessions from the device template's inventory, and storing them on the local folder: the history file and
// dated folder, the notifications that end a store, rollover, deletion, the vCard of the current session, and the
// clean-up of what a stopped backup left.
#include "ManagerTestSupport.h"

#include "model/FileMeasure.h"
#include "model/PreferenceFile.h"
#include "model/RepositorySource.h"

#include "app/StorageBackends.h"
#include "contracts/StorageBackendClass.h"
#include "core/NotificationNames.h"
#include "fnd/values/PropertyList.h"
#include "storage/local/LocalStorageHelper.h"
#include "storage/StorageLayout.h"
#include "tests/fakes/ScriptedStorageHelper.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace tessaly {
namespace {

using namespace manager_testing;
using ::testing::ElementsAreArray;

// Dates count in seconds since 2001. Steps of a day keep the sessions apart, because history files
// and folders are named by the date.
constexpr double kFirstDate = 500000000;
constexpr double kDay = 86400;

// The fractions of the progress reports, as the main queue delivers them.
class ProgressFractions {
public:
    // The observer holds a pointer to this object, so it must stay registered no longer than the
    // object lives; the destructor sees to that. Notifications whose object is not a double are
    // ignored.
    ProgressFractions() {
        token_ = fnd::NotificationCenter::shared().addObserver(kUpdateProgressNotification,
                                                               [this](const fnd::Notification& note) {
                                                                   // Guards the list because a notification may be
                                                                   // posted on another thread than the one that reads
                                                                   // the fractions.
                                                                   std::lock_guard guard(mutex_);
                                                                   if (auto value = note.objectAs<double>())
                                                                       fractions_.push_back(*value);
                                                               });
    }
    ~ProgressFractions() { fnd::NotificationCenter::shared().removeObserver(token_); }
    // Reports may still wait in the main queue, so it is run first; without that the list would
    // lack the last ones. The lock is taken only afterwards, because the observer takes the same
    // one and would otherwise block.
    std::vector<double> fractions() {
        fnd::MainQueue::runUntilIdle();
        std::lock_guard guard(mutex_);
        return fractions_;
    }

private:
    std::mutex mutex_;
    std::vector<double> fractions_;
    fnd::NotificationCenter::Token token_ = 0;
};

// Runs the manager against the real local storage folder, with package scanning and backup mode
// on. The storage choice, the cancel state and the backup limit live in the shared Supervisor, so
// the fixture sets them back for the next test.
class SessionStoreTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        fAutoScanPkgEnabled = true;
        fBackupMode = true;
        Supervisor::sharedSupervisor().resetCancelStatus();
        Supervisor::sharedSupervisor().setStorageToLocal();
        // Has to come after the base set-up, which sets the class of each storage type to null.
        registerStorageBackendClasses(Supervisor::sharedSupervisor());
        LocalStorageHelper::createLocalStorageHelper();
        folder_ = LocalStorageHelper::storageFolder();
        // Files left by an earlier run would otherwise turn up in historyFiles() and change the
        // expected lists.
        emptyFolder();
    }
    void TearDown() override {
        emptyFolder();
        // Zero means that no session is rolled over, as the first case of the rollover test shows.
        Supervisor::sharedSupervisor().setMaximumBackupToKeep(0);
        Supervisor::sharedSupervisor().resetCancelStatus();
        Supervisor::sharedSupervisor().setStorageToLocal();
        ManagerTest::TearDown();
    }
    // Removes what is in the folder but keeps the folder. With the error code a missing folder
    // gives an empty loop instead of an exception.
    void emptyFolder() {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder_, ec)) fs::remove_all(entry.path(), ec);
    }
    // Storage calls refuse the main thread: the load and the store run where the program runs them.
    template <class Body> static void offMainThread(Body&& body) {
        // The thread is joined before the call returns, so a body may capture locals by reference
        // and the test can read its results without a lock. A failed ASSERT in a body ends only
        // that body, not the test.
        std::thread worker(std::forward<Body>(body));
        worker.join();
    }
    void load() {
        offMainThread([this] { manager_->loadPackages(); });
    }
    // Lists only names that isHistoryFileName accepts, so dated folders are left out. They are
    // sorted because a directory is read in no fixed order.
    std::vector<std::string> historyFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            if (isHistoryFileName(entry.path().filename().string())) names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string historyName(double date) { return historyFileName(fnd::Date(date)); }

    std::string folder_;
};

// Works out the expected package text, count and progress from the packages' own flags, so the
// test holds for whatever inventory the device template has. It assumes only two repositories and
// one package.
TEST_F(SessionStoreTest, NewSessionCopiesTheSelectionInOrderAndReportsEachPackage) {
    load();
    std::vector<std::shared_ptr<RepositorySource>> repositories = manager_->currentUserRepoSources().items();
    ASSERT_GE(repositories.size(), 2u);
    // All sources are deselected before two are chosen, so the session has to carry exactly those
    // two, whatever was selected by default.
    for (const auto& source : repositories) source->setSelected(false);
    repositories[0]->setSelected(true);
    repositories[1]->setSelected(true);
    const auto packages = manager_->currentPackages().items();
    ASSERT_FALSE(packages.empty());
    // A selected package that is not top level is neither counted nor listed.
    const auto dependency = std::find_if(packages.begin(), packages.end(), [](const auto& p) { return !p->isTopLevel(); });
    // The deselected first package must still report progress but add no line. The restore flag on
    // the last one is there to be cleared by the new session.
    packages.front()->setBackupSelected(false);
    packages.back()->setRestoreSelected(true);

    manager_->setBackupTitle("Before the update");
    manager_->setBackupDescription("All my tweaks");
    manager_->setEncryptionKey("correct horse battery staple");
    ProgressFractions progress;
    const auto session = manager_->createBackupSession(true);
    ASSERT_TRUE(session);

    // A password is set, so the title gets the lock sign and a space in front. The session keeps
    // the password only in the form that encrypt gives.
    EXPECT_EQ(session->title(), std::string(BackupSession::kLockSign) + " Before the update");
    EXPECT_EQ(session->quickDescription(), "All my tweaks");
    EXPECT_EQ(session->encryptionKey(), manager_->encrypt("correct horse battery staple"));
    // The session holds only the encrypted form, so the caller hands in the encryption to check a
    // typed password against it.
    EXPECT_TRUE(session->isValidEncryptionKey("correct horse battery staple",
                                              [&](const std::string& p) { return *manager_->encrypt(p); }));
    // The new session uses up the title and the description. Otherwise the next session would get
    // them as well.
    EXPECT_EQ(manager_->backupTitle(), std::nullopt);
    EXPECT_EQ(manager_->backupDescription(), std::nullopt);
    EXPECT_EQ(manager_->backupSessions().items().back(), session);

    std::string expected;
    std::vector<std::shared_ptr<CydiaFile>> taken;
    for (const auto& package : packages) {
        EXPECT_FALSE(package->isRestoreSelected()) << package->packageName();
        if (!package->isBackupSelected() || !package->isTopLevel()) continue;
        expected += package->backupData() + "\n";
        taken.push_back(package);
    }
    EXPECT_EQ(session->rawData(), expected) << "the selected top-level packages in list order";
    EXPECT_EQ(session->nbPackages(), static_cast<int64_t>(taken.size()));
    // Compares the pointers, so the old packages have to be the very objects of the current list
    // and not copies of them.
    EXPECT_THAT(manager_->oldPackages().items(), ElementsAreArray(taken));
    // An inventory without such a package leaves nothing to look for, and the iterator must not be
    // dereferenced then.
    if (dependency != packages.end()) {
        EXPECT_EQ(expected.find((*dependency)->backupData()), std::string::npos);
    }

    std::vector<double> fractions;
    for (size_t i = 0; i < packages.size(); ++i) {
        // Each package reports its index over the count plus one, selected or not. Four packages
        // give 0, 0.2, 0.4 and 0.6, so this step does not reach 1. The division is done in float
        // because the values are compared exactly, and a division in double would differ in the
        // last digits.
        fractions.push_back(static_cast<float>(i) / static_cast<float>(packages.size() + 1));
    }
    EXPECT_THAT(progress.fractions(), ElementsAreArray(fractions));

    const auto stored = session->repositorySources();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(stored[0]->isEqual(*repositories[0]));
    EXPECT_TRUE(stored[1]->isEqual(*repositories[1]));
    // The expected sections are read from the settings file on the device, so the check does not
    // depend on what the template lists there.
    const fnd::Value settings = fnd::readPropertyListFile("/var/mobile/Library/Preferences/com.velmor.Cydia.plist");
    EXPECT_EQ(session->cydiaSections(), settings["Sections"]);
}

// Makes three sessions from one loaded manager and changes only the storage, the title and the
// password between them, so each difference in the result comes from one of these.
TEST_F(SessionStoreTest, WhatTheStorageKeepsDecidesWhatTheSessionTakes) {
    load();
    fAutoScanStockAppsEnabled = true;
    manager_->setHasCalendarData(true);
    // Only the calendar gets a size. The notes are marked as present without one, which has to
    // give 0 in the session and not a failure.
    manager_->stockAppChoices().setSize(StockAppKind::Calendar, 3.5);
    manager_->setHasNotesData(true);

    const auto onFolder = manager_->createBackupSession(true);
    ASSERT_TRUE(onFolder);
    EXPECT_TRUE(onFolder->hasCalendarData());
    EXPECT_EQ(onFolder->calendarDataSize(), 3.5);
    EXPECT_TRUE(onFolder->hasNotesData());
    EXPECT_EQ(onFolder->notesDataSize(), 0.0) << "no size measured, none copied";
    EXPECT_FALSE(onFolder->hasPhotosData()) << "no photo manager, no photos";

    // The stock app flags stay as they were, so the count of 0 below can come only from the change
    // of storage.
    Supervisor::sharedSupervisor().setStorageToAddressbook();
    manager_->setBackupTitle("On the address book");
    const auto onAddressBook = manager_->createBackupSession(true);
    ASSERT_TRUE(onAddressBook);
    EXPECT_EQ(onAddressBook->title(), "On the address book");
    EXPECT_EQ(onAddressBook->encryptionKey(), std::nullopt);
    EXPECT_EQ(onAddressBook->countAppleStockApps(), 0) << "the address book keeps packages, repositories and files";
    EXPECT_FALSE(onAddressBook->rawData().value_or("").empty());

    // With a password but no title there is nothing to put the lock sign before.
    Supervisor::sharedSupervisor().setStorageToLocal();
    // No title is set here, and the one given before went to the address-book session, so this
    // session has a password and no title.
    manager_->setEncryptionKey("secret");
    const auto untitled = manager_->createBackupSession(true);
    ASSERT_TRUE(untitled);
    EXPECT_EQ(untitled->title(), std::nullopt);
    EXPECT_TRUE(untitled->encryptionKey());

    // Made within one second, each still gets a folder and history file of its own.
    const std::set<std::string> folders = {sessionFolderName(onFolder->sessionDate()),
                                           sessionFolderName(onAddressBook->sessionDate()),
                                           sessionFolderName(untitled->sessionDate())};
    // Equal names fall together in a set, so a size of 3 shows that no two sessions share a folder
    // name, although they are made without a pause.
    EXPECT_EQ(folders.size(), 3u);
}

TEST_F(SessionStoreTest, SizesLeaveOutTheTopLevelCachesAndCookiesContents) {
    const std::string root = temporaryPath("measured");
    // The sizes are chosen so that a wrong sum shows which file was counted: 5 and 7 belong in it,
    // while 10, 100 and 1000 must stay out.
    writeFile(root + "/top.bin", std::string(5, 'x'));
    writeFile(root + "/Caches/cached.bin", std::string(10, 'c'));
    writeFile(root + "/Cookies/Cookies.binarycookies", std::string(100, 'k'));
    writeFile(root + "/.DS_Store", std::string(1000, 'd'));
    // This Caches folder lies one level deeper, so its contents do count. Only the Caches and
    // Cookies folders directly under the measured root are left out.
    writeFile(root + "/Library/Caches/deep.bin", std::string(7, 'z'));
    // The size of a folder entry depends on the file system, so it is read with lstat and not
    // assumed.
    const auto entry = [](const std::string& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return static_cast<double>(info.st_size);
    };
    // The left-out folders still count with their own entry, only their contents do not. The entry
    // of the root itself is not part of the sum.
    const double bytes = 5 + 7 + entry(root + "/Caches") + entry(root + "/Cookies") + entry(root + "/Library") +
                         entry(root + "/Library/Caches");
    EXPECT_DOUBLE_EQ(CydiaFileManager::getFileSizeAtPath(root, std::nullopt), bytes / 1048576.0);
    // A path to a plain file gives that file's size alone. Results are in units of 1048576 bytes,
    // so 5 bytes are about 0.0000048.
    EXPECT_DOUBLE_EQ(CydiaFileManager::getFileSizeAtPath(root + "/top.bin", std::nullopt), 5 / 1048576.0);
    fs::remove_all(root);
}

TEST_F(SessionStoreTest, HistoryFileDecodesAndTheDatedFolderIsAskedForOnlyWhenDataFollows) {
    load();
    // With no preference or SpringBoard file selected, the store has only the history file to
    // write, and sessionNeedsDataFolder has to be false.
    for (const auto& file : manager_->currentPreferencesFiles().items()) file->setSelected(false);
    for (const auto& file : manager_->currentSpringBoardData().items()) file->setSelected(false);
    // Both counters run to the end of the test, so the second store is expected to bring the
    // successes to 2 and not to 1.
    NotificationCounter succeeded(kBackupSucceededNotification);
    NotificationCounter failed(kBackupFailedNotification);

    // Packages only: the history file is all there is.
    manager_->setBackupTitle("Packages only");
    const auto packagesOnly = manager_->createBackupSession(true);
    offMainThread([this] { manager_->storeBackupData(); });
    EXPECT_EQ(succeeded.count(), 1);
    EXPECT_EQ(failed.count(), 0);
    const std::string history = folder_ + "/" + historyFileName(packagesOnly->sessionDate());
    const auto copy = temporaryPath("copy.tessarc");
    // Decodes a copy outside the storage folder, so the stored file itself stays untouched by the
    // reading.
    fs::copy_file(history, copy);
    const auto decoded = std::dynamic_pointer_cast<DecodedSessionHistory>(manager_->retrieveBackupDataFromPath(copy));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->sessions().size(), 1u);
    EXPECT_EQ(decoded->sessions()[0]->title(), "Packages only");
    EXPECT_EQ(decoded->sessions()[0]->rawData(), packagesOnly->rawData());
    EXPECT_FALSE(fs::exists(folder_ + "/" + sessionFolderName(packagesOnly->sessionDate())));
    EXPECT_FALSE(manager_->sessionNeedsDataFolder());

    // A preference file follows: the run has the dated folder made before its steps; the history file, stored
    // once the data is, still only ends the store.
    manager_->backupSessions().clear();
    ASSERT_FALSE(manager_->currentPreferencesFiles().empty());
    // One selected file is enough to make sessionNeedsDataFolder true, which the ASSERT below
    // confirms before the folder is asked for.
    manager_->currentPreferencesFiles().items().front()->setSelected(true);
    std::shared_ptr<BackupSession> withFiles;
    // The steps follow the order of a run. The session comes first because its date names the
    // folder, and the history file comes last because storing it posts the success.
    offMainThread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a session of its own second
        withFiles = manager_->createBackupSession(true);
        ASSERT_TRUE(manager_->sessionNeedsDataFolder());
        (void)manager_->createDirectoryDated();
        (void)manager_->storeBackupData(withFiles);
    });
    // The first store counted 1. Making the dated folder must not post a success of its own, or
    // this would be 3.
    EXPECT_EQ(succeeded.count(), 2);
    EXPECT_EQ(failed.count(), 0);
    EXPECT_TRUE(fs::is_directory(folder_ + "/" + sessionFolderName(withFiles->sessionDate())));
    EXPECT_TRUE(fs::exists(folder_ + "/" + historyFileName(withFiles->sessionDate())));
    // A finished store does not clear the session in progress, so it can still be asked for after
    // the success has been posted.
    EXPECT_EQ(manager_->backupSessionInProgress(), withFiles);
}

TEST_F(SessionStoreTest, AStoreThatCannotBeDoneFailsOnce) {
    load();
    // The stores below are given no session. They work on this one, which the manager keeps.
    manager_->createBackupSession(true);
    NotificationCounter succeeded(kBackupSucceededNotification);
    NotificationCounter failed(kBackupFailedNotification);

    Supervisor::sharedSupervisor().setFCanceled(true);
    offMainThread([this] { manager_->storeBackupData(); });
    EXPECT_EQ(failed.count(), 1);
    EXPECT_TRUE(historyFiles().empty()) << "nothing uploaded after a cancellation";
    // The cancellation has to be cleared before the second half, or the next failure would come
    // from it and not from the broken folder.
    Supervisor::sharedSupervisor().resetCancelStatus();

    // The storage folder is gone and a file stands in its place: the upload fails.
    fs::remove_all(folder_);
    // A plain file of the same name keeps the storage from simply making the folder again.
    writeFile(folder_, "not a folder");
    offMainThread([this] { manager_->storeBackupData(); });
    // Puts a real folder back before the checks, so that the tear-down and the tests that follow
    // find the storage as it was.
    fs::remove(folder_);
    fs::create_directories(folder_);
    // The counter still holds the failure of the cancelled store, so 2 means that the upload
    // failed exactly once as well.
    EXPECT_EQ(failed.count(), 2);
    EXPECT_EQ(succeeded.count(), 0);
}

TEST_F(SessionStoreTest, RolloverKeepsTheNewestOnTheFolderAndInTheList) {
    // Seven sessions are stored in each case. A limit of 0 keeps them all, 5 removes the two
    // oldest, and 9 is more than there are, so nothing goes.
    const struct {
        int keep;
        size_t left;
    } cases[] = {{0, 7}, {5, 5}, {9, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keep);
        // Each case stores the same seven dates, so the files and the list of the case before have
        // to go first.
        emptyFolder();
        manager_->backupSessions().clear();
        LocalStorageHelper::createLocalStorageHelper();
        std::vector<std::string> names;
        offMainThread([&] {
            // Stored newest first: the order of arrival says nothing of the age.
            for (int i = 6; i >= 0; --i) {
                const auto made = session(kFirstDate + i * kDay, "Session " + std::to_string(i));
                manager_->backupSessions().append(made);
                (void)manager_->uploadToCloud(made);
            }
            // The sessions were added newest first. This puts them in ascending order, the order
            // in which the dates are compared below.
            manager_->backupSessions().sortByCompare();
            // The storage's own listing, as a load makes it.
            const auto engine = Supervisor::sharedSupervisor().currentStorageEngine();
            // The handlers are left empty because the load is wanted only for the list of files it
            // makes; nothing has to follow it here.
            engine->setSuccessSelector({}, {}, {});
            engine->loadMostRecentBackupSession();
            Supervisor::sharedSupervisor().setMaximumBackupToKeep(c.keep);
            manager_->rolloverBackups();
        });
        // The first index that stays is 7 - left. With five left that is 2, so days 2 to 6 are
        // expected and days 0 and 1 are gone; with seven left it starts at 0.
        for (size_t i = 7 - c.left; i < 7; ++i) names.push_back(historyName(kFirstDate + static_cast<double>(i) * kDay));
        // The expected names are in date order and historyFiles() sorts by text, so the comparison
        // also needs names that sort as their dates do.
        EXPECT_EQ(historyFiles(), names);
        std::vector<double> dates;
        for (size_t i = 7 - c.left; i < 7; ++i) dates.push_back(kFirstDate + static_cast<double>(i) * kDay);
        EXPECT_EQ(datesOf(manager_->backupSessions().items()), dates);
    }
}

// A storage that takes a history file's deletion and refuses its folder's, as a server may refuse a folder still in
// use: the session's data is then listed nowhere.
class FolderKeepingStorage final : public LocalStorageHelper {
public:
    // Atomic, so that a test can switch it on one thread while a deletion reads it on another.
    // While it is false the class deletes as the local storage does.
    std::atomic<bool> refuseFolders{false};
    void deleteBackupSession(std::optional<fnd::Date> date) override {
        if (!refuseFolders || !date) {
            LocalStorageHelper::deleteBackupSession(date);
            return;
        }
        // Does only the first half of a deletion. The history file leaves both the disk and the
        // list of known files, the dated folder stays, and the operation then ends as a refusal.
        runOperation([&] {
            fs::remove(fs::path(storageFolder()) / historyFileName(*date));
            removeExistingFile(historyFileName(*date));
            performFailureSelector(StorageFailure::of(StorageFailureCause::Refused, "The folder is in use."));
        });
    }
};

// A rollover whose folder deletion is refused after the history file's leaves that data unlisted; the next rollover
// removes it, and then forgets it.
TEST_F(SessionStoreTest, DataARolloverCouldNotRemoveIsRemovedByTheNext) {
    // Hands out the same object on each call, so the flag set by the test reaches the storage that
    // the manager uses.
    struct OneStorage final : StorageBackendClass {
        std::shared_ptr<FolderKeepingStorage> storage = std::make_shared<FolderKeepingStorage>();
        std::shared_ptr<StorageHelperProtocol> sharedInstance() const override { return storage; }
    };
    auto backend = std::make_shared<OneStorage>();
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    supervisor.setStorageBackendClass(kStorageLocal, backend);
    // Stores the days from the first number up to but not including the second, so (0, 3) makes
    // days 0, 1 and 2. The dated folders are made by hand, as the upload of these sessions is not
    // relied on to make them. The listing at the end lets the rollover see the new files.
    const auto storeSessions = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            const auto made = session(kFirstDate + i * kDay, "Session " + std::to_string(i));
            manager_->backupSessions().append(made);
            ASSERT_TRUE(manager_->uploadToCloud(made).ok());
            fs::create_directories(fs::path(folder_) / sessionFolderName(made->sessionDate()));
        }
        backend->storage->setSuccessSelector({}, {}, {});
        backend->storage->loadMostRecentBackupSession();
    };
    const auto folderOf = [&](int day) { return fs::path(folder_) / sessionFolderName(fnd::Date(kFirstDate + day * kDay)); };
    supervisor.setMaximumBackupToKeep(2);
    offMainThread([&] {
        storeSessions(0, 3);
        // Switched on after the uploads and the listing, so that the refusal meets only the
        // deletions of the rollover.
        backend->storage->refuseFolders = true;
        manager_->rolloverBackups();
    });
    // With a limit of 2, day 0 is the one to go. Its history file is gone while its folder
    // remains, so no later listing of history files can lead back to that folder.
    EXPECT_EQ(historyFiles(), (std::vector<std::string>{historyName(kFirstDate + kDay), historyName(kFirstDate + 2 * kDay)}));
    ASSERT_TRUE(fs::exists(folderOf(0))) << "the storage kept the oldest session's folder";

    // The next backup's rollover, with a storage that removes folders again.
    offMainThread([&] {
        // Day 3 makes three listed sessions, days 1 to 3, so the limit of 2 removes day 1. Day 0
        // is no longer listed, and its folder can go only if the rollover before kept a record of
        // it.
        storeSessions(3, 4);
        backend->storage->refuseFolders = false;
        manager_->rolloverBackups();
    });
    EXPECT_FALSE(fs::exists(folderOf(0))) << "no session's data stays unlisted";
    EXPECT_FALSE(fs::exists(folderOf(1)));
    EXPECT_TRUE(fs::exists(folderOf(2)));
    EXPECT_TRUE(fs::exists(folderOf(3)));
    // The record of sessions still to be removed has to go once the folder has, or later rollovers
    // would try the same deletion again.
    EXPECT_FALSE(supervisor.lowLevelKeyExists("RolloverUnremovedSessions"));
    registerStorageBackendClasses(supervisor);
}

TEST_F(SessionStoreTest, DeletionTakesTheSessionOffTheListOnlyAndTheRestoreLogListsTriedPackages) {
    const auto older = session(kFirstDate, "Older");
    const auto newer = session(kFirstDate + kDay, "Newer");
    manager_->backupSessions().append(older);
    manager_->backupSessions().append(newer);
    manager_->setCurrentBackupSession(newer);
    // Only the newer session is uploaded, so the one file in the storage belongs to the session
    // that is then deleted from the list.
    offMainThread([&] { (void)manager_->uploadToCloud(newer); });

    // The session is found by its date. This object is not the one in the list, yet the listed
    // session of the same date is removed, and it stops being the current one.
    manager_->deleteBackupSession(session(kFirstDate + kDay, "Same date, another object"));
    EXPECT_EQ(datesOf(manager_->backupSessions().items()), std::vector<double>{kFirstDate});
    EXPECT_EQ(manager_->currentBackupSession(), nullptr);
    EXPECT_EQ(historyFiles(), std::vector<std::string>{historyName(kFirstDate + kDay)})
        << "the screens delete the storage copy themselves";

    // Changing the session reads its package text. session() gives one package line by default, so
    // one old package is expected, and none is chosen for restoring yet.
    manager_->changeCurrentBackupSessionTo(older);
    ASSERT_EQ(manager_->oldPackages().size(), 1u);
    EXPECT_TRUE(manager_->selectedRestorePackages().empty());
}

TEST_F(SessionStoreTest, VCardOfTheCurrentSessionByteForByte) {
    EXPECT_EQ(manager_->getABVCardCurrentBackupSessionDataFormat(), std::nullopt) << "no current session";
    const auto current = session(kFirstDate, "Mailed");
    manager_->setCurrentBackupSession(current);
    // The card takes its link from this setting, so the test stores a known one to be able to
    // compare the whole text.
    Supervisor::sharedSupervisor().lowLevelStorePreferencesData(fnd::Value("https://guide.example/tessaly"),
                                                                kUserGuideLinkKey);
    const std::string note = CydiaFileManager::historyTextOf(CydiaFileManager::SessionList{current});
    EXPECT_EQ(manager_->getABVCardCurrentBackupSessionDataFormat(), note);
    const fnd::Result<std::string> path = manager_->writeSessionVCard(note);
    ASSERT_TRUE(path);
    EXPECT_EQ(fs::path(path.value()).filename(), "BackUp Tessaly.vcf");
    // The card's lines end in a plain newline, the colon in the link is escaped with a backslash,
    // and nothing follows END:VCARD. The note is put in as it is, without folding or escaping.
    EXPECT_EQ(readFile(path.value()), "BEGIN:VCARD\nVERSION:3.0\nN:BackUp;Tessaly;\nFN:Tessaly Backup\nORG:Ondrevo, Inc.\n"
                                      "URL;type=HOMEPAGE;type=pref:https\\://guide.example/tessaly\nNOTE:" +
                                          note + "\nEND:VCARD");

    // A link that would break the card's lines is not written into it.
    Supervisor::sharedSupervisor().lowLevelStorePreferencesData(fnd::Value("https://guide.example/\r\nNOTE:x"),
                                                                kUserGuideLinkKey);
    // The line break would end the URL line and start a second NOTE field. The call gives a failed
    // result and not a card without the link.
    EXPECT_FALSE(manager_->writeSessionVCard(note));
}

// A web storage as the clean-up of a stopped backup meets it: it lists what a test gives, and its load alerts, as
// one does for a device without history files or for a newest file it could not fetch.
class AlertingStorage : public testing::ScriptedStorageHelper {
public:
    // Decides which way of listing the storage offers: loadDefaultBackupDetails when true,
    // otherwise only loadMostRecentBackupSession.
    bool listsWithoutFetching = false;
    // No value means that the listing could not be made, while an empty vector is a listing that
    // found no files. The clean-up has to treat the two differently.
    std::optional<std::vector<std::string>> listing;

    bool respondsToLoadDefaultBackupDetails() const override { return listsWithoutFetching; }
    void loadDefaultBackupDetails() override { listAndAlert(); }
    void loadMostRecentBackupSession() override { listAndAlert(); }
    size_t deletions() const {
        const auto made = attempts();
        return static_cast<size_t>(std::count_if(made.begin(), made.end(),
                                                 [](const auto& a) { return a.operation == "deleteBackupSession"; }));
    }

private:
    // The files are set before the load fails, so the listing is already known when the failure is
    // reported, as with a storage that could list but not fetch.
    void listAndAlert() {
        setExistingFiles(listing);
        failNext(1);
        // Calls the base class by name. A plain call would come back to the override above and
        // never end.
        ScriptedStorageHelper::loadMostRecentBackupSession();
    }
};

// Registers the alerting storage in the place of the local one, so the clean-up goes through the
// usual choice of storage and the test can count its deletions.
class InterruptedSessionTest : public ManagerTest {
protected:
    struct AlertingClass final : StorageBackendClass {
        explicit AlertingClass(std::shared_ptr<AlertingStorage> storage) : storage(std::move(storage)) {}
        std::shared_ptr<StorageHelperProtocol> sharedInstance() const override { return storage; }
        std::shared_ptr<AlertingStorage> storage;
    };
    void SetUp() override {
        ManagerTest::SetUp();
        Supervisor::sharedSupervisor().setStorageToLocal();
        Supervisor::sharedSupervisor().setStorageBackendClass(kStorageLocal, std::make_shared<AlertingClass>(storage_));
    }
    std::shared_ptr<AlertingStorage> storage_ = std::make_shared<AlertingStorage>();
};

TEST_F(InterruptedSessionTest, TheCleanUpListsTheStorageForItselfAndRemovesOnlyAHalfSession) {
    const fnd::Date date(kFirstDate);
    // The session is deleted only when a listing was made and lacks its history file. If the file
    // is listed, the session is whole, so nothing is deleted and only the record goes. Without a
    // listing neither can be known, so the record stays for a later try.
    const struct {
        const char* name;
        bool listsWithoutFetching;
        std::optional<std::vector<std::string>> listing;
        size_t deletions;
        bool recordStays;
    } cases[] = {
        {"a stopped first backup, listed by the load", false, std::vector<std::string>{}, 1, false},
        {"a stopped first backup, listed without fetching", true, std::vector<std::string>{}, 1, false},
        {"a whole session whose history the load could not fetch", false,
         std::vector<std::string>{historyFileName(date)}, 0, false},
        {"a listing the storage could not make", true, std::nullopt, 0, true},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // A new storage for each case starts with no attempts, so deletions() counts those of this
        // case alone. It has to be registered again, as the class holds the storage it was made
        // with.
        storage_ = std::make_shared<AlertingStorage>();
        storage_->listsWithoutFetching = item.listsWithoutFetching;
        storage_->listing = item.listing;
        Supervisor::sharedSupervisor().setStorageBackendClass(kStorageLocal, std::make_shared<AlertingClass>(storage_));
        // What a run killed while it stored leaves: the record of its session, and no run of this process.
        manager_->markBackupSessionInProgress(date);
        // With false the run ends for this process while its stored record stays, which is the
        // state that the clean-up looks for.
        manager_->endBackupSessionInProgress(date, false);

        // Storage calls refuse the main thread, so the clean-up gets one of its own, which is
        // joined before anything is checked.
        std::thread([this] { manager_->removeInterruptedBackupSession(); }).join();
        // shownAlertMessage runs the main queue first, so an alert that the worker thread had only
        // queued would be found as well.
        EXPECT_EQ(shownAlertMessage(), std::nullopt) << "the person is told nothing of the clean-up's own listing";
        EXPECT_EQ(storage_->deletions(), item.deletions);
        EXPECT_EQ(Supervisor::sharedSupervisor().lowLevelKeyExists("BackupInProgress"), item.recordStays);
        // Clears the record by hand, for the case in which it is meant to stay.
        Supervisor::sharedSupervisor().lowLevelStorePreferencesData(fnd::Value(), "BackupInProgress");
    }
}

} // namespace
} // namespace tessaly
