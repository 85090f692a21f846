// Conformance cases of a storage with device folders: this device's folder comes with the first thing stored in it,
// never with a look at the storage, so that another device's backups can be renamed to this device's name, with or
// without an entry of this device that holds no backup; and another phone's folder, whatever its name, is listed
// under that name and taken over by it.
#include "StorageConformance.h"

#include "StorageCallRecorder.h"
#include "StorageTestFiles.h"
#include "ftp/PhoneFolderCases.h"

#include "storage/StorageLayout.h"

#include <gmock/gmock.h>

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Optional;

namespace tessaly::testing {

namespace {

// What storeOtherDeviceFolder puts there.
constexpr char kOtherDevice[] = "Other iPhone";
constexpr char kOtherHistory[] = "2016-01-01_10~00~00.tessarc";

} // namespace

TEST_P(StorageConformanceTest, ThisDevicesFolderComesWithTheFirstThingStored) {
    if (!fixture().hasDeviceFolders()) GTEST_SKIP() << "no device folders on this storage";
    const std::string device = fixture().deviceFolderName();
    // The loads of the main screen find nothing and make nothing.
    expectFailure([&] { backend().loadMostRecentBackupSession(); });
    EXPECT_THAT(backend().existingFiles(), Optional(IsEmpty()));
    expectSuccess([&] { backend().loadAvailableDeviceBackups(); });
    EXPECT_THAT(backend().availableDeviceBackups(), Not(Contains(device)));
    EXPECT_FALSE(fixture().otherDeviceFolderExists(device));

    expectSuccess([&] { backend().createDirectoryDated(session(1)); });
    EXPECT_TRUE(fixture().otherDeviceFolderExists(device));
    EXPECT_TRUE(fixture().storedEntryExists(sessionFolderName(session(1))));
    expectSuccess([&] { backend().uploadBackupHistory("first", session(1)); });
    EXPECT_EQ(fixture().storedFileContents(historyFileName(session(1))), "first");
}

TEST_P(StorageConformanceTest, AnotherDevicesBackupsRenamedToThisDeviceBecomeItsOwn) {
    if (!fixture().hasDeviceFolders()) GTEST_SKIP() << "no device folders on this storage";
    const std::string device = fixture().deviceFolderName();
    struct Case {
        const char* name;
        // This device has an entry already: a backup that stopped before its history was stored.
        bool ownEntryWithoutBackup;
    };
    for (const Case& item : {Case{"no entry of this device", false}, Case{"an entry without backups", true}}) {
        SCOPED_TRACE(item.name);
        if (item.ownEntryWithoutBackup) {
            // A fresh storage for the second case.
            TearDown();
            SetUp();
            onWorker([&] { backend().createDirectoryDated(session(2)); });
            ASSERT_TRUE(fixture().otherDeviceFolderExists(device));
        }
        fixture().storeOtherDeviceFolder(kOtherDevice);
        onWorker([&] { backend().loadMostRecentBackupSession(); });
        expectSuccess([&] { backend().loadAvailableDeviceBackups(); });
        EXPECT_THAT(backend().availableDeviceBackups(), Contains(kOtherDevice));
        if (item.ownEntryWithoutBackup) {
            // As the device-backups screen does: an entry whose files hold no history gives way first.
            const auto details = StorageCallRecorder::callOnWorker(
                backend(), [&] { backend().loadBackupDetailsForDevice(device); });
            ASSERT_EQ(details->successCount(), 1u);
            expectSuccess([&] { backend().deleteBackupForDeviceId(device); });
            EXPECT_FALSE(fixture().otherDeviceFolderExists(device));
        }

        expectSuccess([&] { backend().moveFromPath(kOtherDevice, device); });
        EXPECT_FALSE(fixture().otherDeviceFolderExists(kOtherDevice));
        EXPECT_TRUE(fixture().storedEntryExists(kOtherHistory));
        // Closing the screen flushes the storage's records; the next load finds the renamed backups as this device's.
        onWorker([&] { backend().flushCache(); });
        expectSuccess([&] { backend().loadMostRecentBackupSession(); });
        EXPECT_THAT(backend().existingFiles(), Optional(ElementsAre(kOtherHistory)));
        EXPECT_EQ(readFile(temporaryFolder() + "/" + kOtherHistory), "other");
    }
}

// Another phone's folder, whatever its name ("Anna/Phone", "../Escape"): the device list holds the phone's own name,
// and every operation given that name finds the folder: its details, the take-over (renamed to this phone's name,
// or copied where the storage copies) and its deletion.
TEST_P(StorageConformanceTest, AnotherPhonesFolderIsListedAndTakenOverUnderThatPhonesName) {
    if (!fixture().hasDeviceFolders()) GTEST_SKIP() << "no device folders on this storage";
    const std::string device = fixture().deviceFolderName();
    std::vector<bool> takeOvers = {false};
    if (backend().respondsToCopyFromPath()) takeOvers.push_back(true);
    bool fresh = true;
    for (const std::string& name : awkwardPhoneNames()) {
        for (const bool copies : takeOvers) {
            SCOPED_TRACE(name + (copies ? ", copied" : ", renamed"));
            if (!fresh) {
                TearDown();
                SetUp();
            }
            fresh = false;
            fixture().storeOtherDeviceFolder(name);
            onWorker([&] { backend().loadMostRecentBackupSession(); });
            expectSuccess([&] { backend().loadAvailableDeviceBackups(); });
            EXPECT_THAT(backend().availableDeviceBackups(), ElementsAre(name));
            const auto details =
                StorageCallRecorder::callOnWorker(backend(), [&] { backend().loadBackupDetailsForDevice(name); });
            EXPECT_THAT(details->lastSuccessFileNames(), Optional(ElementsAre(kOtherHistory)))
                << details->lastFailureText().value_or("");

            if (copies) {
                expectSuccess([&] { backend().copyFromPath(name, device); });
                EXPECT_TRUE(fixture().otherDeviceFolderExists(name));
            } else {
                expectSuccess([&] { backend().moveFromPath(name, device); });
                EXPECT_FALSE(fixture().otherDeviceFolderExists(name));
            }
            EXPECT_EQ(fixture().storedFileContents(kOtherHistory), "other");
            onWorker([&] { backend().flushCache(); });
            expectSuccess([&] { backend().loadMostRecentBackupSession(); });
            EXPECT_THAT(backend().existingFiles(), Optional(ElementsAre(kOtherHistory)));
            expectSuccess([&] { backend().loadAvailableDeviceBackups(); });
            if (copies) {
                EXPECT_THAT(backend().availableDeviceBackups(), ::testing::UnorderedElementsAre(name, device));
                expectSuccess([&] { backend().deleteBackupForDeviceId(name); });
                EXPECT_FALSE(fixture().otherDeviceFolderExists(name));
                EXPECT_THAT(backend().availableDeviceBackups(), ElementsAre(device));
            } else {
                EXPECT_THAT(backend().availableDeviceBackups(), ElementsAre(device));
            }
        }
    }
}

} // namespace tessaly::testing
