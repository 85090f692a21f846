// The choice of the current storage, its keep-count and its upload limit.
#include "CoreTestSupport.h"

#include "core/PreferenceKeys.h"
#include "core/Supervisor.h"
#include "gui/Application.h"

#include <cmath>

namespace tessaly {
namespace {

using testing::CoreTest;
using testing::FakeBackend;
using testing::registerFakeBackend;

// Checks how the Supervisor picks its current storage and which keep-count, name, upload limit and
// backend follow from that choice. Settings supply the starting type and counts, so the tests
// store them before they create a Supervisor. Switching then changes the object alone, until a
// persist call writes the choice back or a reset returns to the stored one. Backends are fakes
// registered by type, and a type may have none. Limits and cache flushes go to those backends,
// while the local folder and the address book have rules of their own.
class StorageSelectionTest : public CoreTest {
protected:
    void storeType(int64_t type) { fnd::Settings::shared().setObject(fnd::Value(type), kCurrentStorageType); }
};

TEST_F(StorageSelectionTest, AbsentSettingMeansTheLocalFolder) {
    Supervisor supervisor;
    EXPECT_EQ(supervisor.currentStorageType(), kStorageLocal);
    EXPECT_TRUE(supervisor.isStorageLocal());
    EXPECT_TRUE(supervisor.isCloudStorage());
    EXPECT_EQ(supervisor.storageEngineName(), "local storage");
}

TEST_F(StorageSelectionTest, EachTypeAnswersOnlyItsOwnTest) {
    Supervisor supervisor;
    // Pairs each switching method with its matching test through member pointers, so that one loop
    // can check all combinations. The numbers are written out because they are stored in the
    // user's settings: renumbering a type would give an existing setting another meaning.
    struct Case {
        void (Supervisor::*select)();
        bool (Supervisor::*test)() const;
        StorageType type;
        const char* name;
    };
    const Case cases[] = {
        {&Supervisor::setStorageToAddressbook, &Supervisor::isStorageAddressbook, 0, "Addressbook"},
        {&Supervisor::setStorageToDropbox, &Supervisor::isStorageDropbox, 1, "Dropbox\u2122"},
        {&Supervisor::setStorageToSugarSync, &Supervisor::isStorageSugarSync, 2, "SugarSync\u2122"},
        {&Supervisor::setStorageToSkyDrive, &Supervisor::isStorageSkyDrive, 3, "OneDrive\u2122"},
        {&Supervisor::setStorageToBox, &Supervisor::isStorageBox, 4, "Box\u2122"},
        {&Supervisor::setStorageToLocal, &Supervisor::isStorageLocal, 5, "local storage"},
        {&Supervisor::setStorageToFTP, &Supervisor::isStorageFTP, 6, "FTP"},
        {&Supervisor::setStorageToGDrive, &Supervisor::isStorageGDrive, 7, "GDrive\u2122"},
        {&Supervisor::setStorageToOwnCloud, &Supervisor::isStorageOwnCloud, 8, "OwnCloud\u2122"},
    };
    for (const Case& selected : cases) {
        (supervisor.*selected.select)();
        EXPECT_EQ(supervisor.currentStorageType(), selected.type);
        EXPECT_EQ(supervisor.storageEngineName(), selected.name);
        // Here cloud means all but the address book, so the local folder counts as cloud storage
        // too.
        EXPECT_EQ(supervisor.isCloudStorage(), selected.type != kStorageAddressbook);
        for (const Case& other : cases) {
            // After each switch exactly one of the tests may answer true. With Box selected,
            // isStorageBox() is true and the other eight are false.
            EXPECT_EQ((supervisor.*other.test)(), other.type == selected.type)
                << "current " << selected.type << ", asked " << other.type;
        }
    }
    EXPECT_FALSE(fnd::Settings::shared().keyExists(kCurrentStorageType)) << "switching stores nothing";
}

TEST_F(StorageSelectionTest, OutOfRangeTypeIsTheLocalFolderThroughout) {
    // No storage has the type 12. The number itself is kept and reported, while the questions
    // asked about it are answered as for the local folder.
    storeType(12);
    fnd::Settings::shared().setObject(fnd::Value(4), kMaximumBackupsInLocal);
    fnd::Settings::shared().setObject(fnd::Value(9), kMaximumBackupsInAddressbook);
    Supervisor supervisor;
    EXPECT_EQ(supervisor.currentStorageType(), 12);
    EXPECT_TRUE(supervisor.isStorageLocal());
    EXPECT_FALSE(supervisor.isStorageAddressbook());
    EXPECT_TRUE(supervisor.isCloudStorage());
    EXPECT_EQ(supervisor.storageEngineName(), "local storage");
    // The 4 is the local folder's count. A 9 here would mean that the unknown type had been mapped
    // to the address book, which is type 0.
    EXPECT_EQ(supervisor.maximumBackupsToKeep(), 4u);
    EXPECT_TRUE(supervisor.isStorageSameAsDefault());

    supervisor.setMaximumBackupToKeep(6);
    // Writing follows the same rule as reading: the 6 goes to the local folder's key, and the
    // address book keeps its 9.
    supervisor.persistMaximumBackupsToKeep();
    EXPECT_EQ(fnd::Settings::shared().integerForKey(kMaximumBackupsInLocal), 6);
    EXPECT_EQ(fnd::Settings::shared().integerForKey(kMaximumBackupsInAddressbook), 9);
}

TEST_F(StorageSelectionTest, SwitchingLastsForTheRunUntilStoredOrReset) {
    storeType(kStorageFTP);
    Supervisor supervisor;
    EXPECT_TRUE(supervisor.isStorageFTP());

    supervisor.setStorageToDropbox();
    EXPECT_FALSE(supervisor.isStorageSameAsDefault());
    // The reset goes back to the stored FTP, not to the local folder that an absent setting would
    // mean.
    supervisor.resetStorageToDefault();
    EXPECT_TRUE(supervisor.isStorageFTP());
    EXPECT_EQ(fnd::Settings::shared().integerForKey(kCurrentStorageType), kStorageFTP);

    supervisor.setStorageToBox();
    supervisor.persistStorageType();
    // Persisting makes Box the new default, so the comparison holds again without a reset.
    EXPECT_TRUE(supervisor.isStorageSameAsDefault());
    EXPECT_EQ(fnd::Settings::shared().objectForKey(kCurrentStorageType), fnd::Value(kStorageBox));
}

// A storage that cannot be used falls back to the local folder, and says so; while a run holds its storage nothing
// changes, and nothing is said: the run's end alert tells what failed.
TEST_F(StorageSelectionTest, AFallBackThatARunRefusedChangesNothingAndSaysNothing) {
    Supervisor supervisor;
    for (const bool running : {true, false}) {
        SCOPED_TRACE(running ? "during a run" : "outside a run");
        // Dialogs left from the previous round would spoil the count below.
        gui::Application::shared().resetForTesting();
        supervisor.setStorageToFTP();
        {
            // The returned object holds the storage for as long as it lives, and the inner block
            // ends that hold before the dialogs are counted. Outside a run the null pointer holds
            // nothing.
            const auto hold = running ? supervisor.holdStorageForRun() : nullptr;
            supervisor.fallBackToLocal("not reached");
            // During the run the storage is still FTP after the refused fall-back. Without a run
            // it has moved to the local folder.
            EXPECT_EQ(supervisor.isStorageFTP(), running);
        }
        // The alert is put up through the main queue, so the queue has to run before a count of 0
        // or 1 means anything.
        fnd::MainQueue::runUntilIdle();
        EXPECT_EQ(gui::Application::shared().queuedDialogs().size(), running ? 0u : 1u);
    }
    gui::Application::shared().resetForTesting();
}

TEST_F(StorageSelectionTest, KeepCountsAreReadOncePerStorageAndNegativeKeepsAll) {
    auto& settings = fnd::Settings::shared();
    settings.setObject(fnd::Value(3), kMaximumBackupsInBox);
    settings.setObject(fnd::Value(-2), kMaximumBackupsInDropbox);
    settings.setObject(fnd::Value(7), kMaximumBackupsInOwnCloud);
    Supervisor supervisor;

    supervisor.setStorageToBox();
    EXPECT_EQ(supervisor.maximumBackupsToKeep(), 3u);
    supervisor.setStorageToDropbox();
    // The stored -2 is read as 0, which stands for keeping all backups. FTP, which has no setting
    // yet, gives 0 further down as well.
    EXPECT_EQ(supervisor.maximumBackupsToKeep(), 0u);
    supervisor.setStorageToOwnCloud();
    EXPECT_EQ(supervisor.maximumBackupsToKeep(), 7u);
    supervisor.setStorageToFTP();
    EXPECT_EQ(supervisor.maximumBackupsToKeep(), 0u);

    // A setting changed behind the supervisor's back is not seen: its count for FTP was taken when
    // it was created.
    settings.setObject(fnd::Value(5), kMaximumBackupsInFTP);
    EXPECT_EQ(supervisor.maximumBackupsToKeep(), 0u) << "read at creation only";

    supervisor.setMaximumBackupToKeep(2);
    EXPECT_EQ(supervisor.maximumBackupsToKeep(), 2u);
    supervisor.setStorageToBox();
    EXPECT_EQ(supervisor.maximumBackupsToKeep(), 3u) << "only the current storage's count changed";
    supervisor.setStorageToFTP();
    supervisor.setMaximumBackupToKeep(-4);
    EXPECT_EQ(supervisor.maximumBackupsToKeep(), 0u);
    supervisor.persistMaximumBackupsToKeep();
    // The -4 was already turned into 0 when it was set, so 0 is what reaches the settings.
    EXPECT_EQ(settings.integerForKey(kMaximumBackupsInFTP), 0);
}

TEST_F(StorageSelectionTest, MissingBackendAnswersNothing) {
    Supervisor supervisor;
    supervisor.setStorageToSugarSync();
    EXPECT_EQ(supervisor.currentStorageEngine(), nullptr);
    // Even a file of size 1 is refused, since it is not below a limit of 0.
    EXPECT_FALSE(supervisor.isFileWithinUploadLimit(1, false, std::nullopt)) << "a missing backend's limit is 0";
    // There is no backend to flush here, and the call has to get by without one.
    supervisor.cloudStorageFlushCache();

    // Known, but not created yet.
    registerFakeBackend(supervisor, kStorageSugarSync, nullptr);
    // A type registered with a null backend must answer just like one that was never registered.
    EXPECT_EQ(supervisor.currentStorageEngine(), nullptr);
}

TEST_F(StorageSelectionTest, UploadLimitOfTheCurrentStorage) {
    Supervisor supervisor;
    auto sugarSync = std::make_shared<FakeBackend>();
    sugarSync->uploadLimit = 500;
    registerFakeBackend(supervisor, kStorageSugarSync, sugarSync);
    auto ftp = std::make_shared<FakeBackend>();
    ftp->uploadLimit = 2147483647;
    registerFakeBackend(supervisor, kStorageFTP, ftp);

    supervisor.setStorageToSugarSync();
    EXPECT_NE(supervisor.currentStorageEngine(), nullptr);
    EXPECT_TRUE(supervisor.isFileWithinUploadLimit(499.9, false, std::nullopt));
    // The limit itself is excluded: 499.9 passes a limit of 500, and 500 does not.
    EXPECT_FALSE(supervisor.isFileWithinUploadLimit(500, false, std::string("big.tbz")));
    supervisor.setStorageToFTP();
    EXPECT_TRUE(supervisor.isFileWithinUploadLimit(100000, false, std::nullopt));
    supervisor.setStorageToAddressbook();
    // No backend is registered for the address book, and still a size of 1e12 passes, so its
    // answer does not come from a missing backend's limit of 0.
    EXPECT_TRUE(supervisor.isFileWithinUploadLimit(1e12, false, std::nullopt));

    // The local folder's limit is the measured free space, cut to whole MiB.
    supervisor.setStorageToLocal();
    // The free space has to be measured before it is compared, because the limit is taken from
    // that measurement.
    supervisor.refreshFreeSpace();
    const double free = supervisor.freeSpace();
    // More than 2 free keeps the sizes tried below positive and the cut limit above 0.
    ASSERT_GT(free, 2);
    const double whole = std::trunc(free);
    EXPECT_TRUE(supervisor.isFileWithinUploadLimit(whole - 0.5, false, std::nullopt));
    // With 10.4 free the limit is 10: 9.5 passes, but 10.2 is refused although it would fit. If
    // the free space is a whole number, the size tried equals the limit and is refused for that
    // reason.
    EXPECT_FALSE(supervisor.isFileWithinUploadLimit(whole + (free - whole) / 2, false, std::nullopt));
}

TEST_F(StorageSelectionTest, CacheFlushReachesTheRemoteBackendsThatExist) {
    Supervisor supervisor;
    std::shared_ptr<FakeBackend> backends[kStorageTypeCount];
    for (StorageType type = 0; type < kStorageTypeCount; ++type) {
        // Leaves one gap among the registered types, so the flush has to pass over it and still
        // reach the types that come after.
        if (type == kStorageSkyDrive) continue; // not created
        backends[type] = std::make_shared<FakeBackend>();
        registerFakeBackend(supervisor, type, backends[type]);
    }
    supervisor.cloudStorageFlushCache();
    for (StorageType type = 0; type < kStorageTypeCount; ++type) {
        if (!backends[type]) continue;
        // The address book and the local folder have fakes too, which proves that they are left
        // out on purpose: their count must stay 0 while the remote ones are flushed exactly once.
        const bool remote = type != kStorageAddressbook && type != kStorageLocal;
        EXPECT_EQ(backends[type]->flushes, remote ? 1 : 0) << type;
    }
}

} // namespace
} // namespace tessaly
