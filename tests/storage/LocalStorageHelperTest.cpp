// The local folder on the device's real paths: the conformance suite, and what only this backend does.
#include "FakeHistoryReceiver.h"
#include "StorageCallRecorder.h"
#include "StorageTestFiles.h"
#include "StorageConformance.h"

#include "core/Mirrors.h"
#include "core/StorageEngineRegistry.h"
#include "core/Supervisor.h"
#include "fnd/threads/NotificationCenter.h"
#include "storage/LocalStorageHelper.h"
#include "storage/StorageLayout.h"

#include <gmock/gmock.h>

#include <filesystem>

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Optional;

namespace tessaly::testing {

namespace {

// The default of "LocalStoragePath" on the device.
constexpr char kDeviceStorageFolder[] = "/var/mobile/Library/Preferences/Tessaly";

// The order matters: the path setting comes first because the helper takes its folder from it, the
// old contents go next, and creating the helper makes the folder anew. It deletes whatever lies at
// `folder`, so callers must pass only a folder that the tests may wipe.
std::shared_ptr<LocalStorageHelper> freshLocalStorage(const std::string& folder = kDeviceStorageFolder) {
    setLocalStoragePath(folder);
    // With `ec` passed, a folder that cannot be removed does not throw here; the blocked-folder
    // test goes on to read the helper's own error instead.
    std::error_code ec;
    fs::remove_all(folder, ec);
    // A helper that cannot make its folder switches the run to the address book, so the choice is
    // set back to local before each new one.
    Supervisor::shared().setStorageToLocal();
    return LocalStorageHelper::createLocalStorageHelper();
}

class LocalStorageFixture : public StorageBackendFixture {
public:
    std::shared_ptr<AbstractStorageHelper> makeBackend() override { return freshLocalStorage(); }
    // `symlink_status` looks at the entry itself, so a link whose target is gone still counts as
    // stored.
    bool storedEntryExists(const std::string& path) override { return fs::exists(fs::symlink_status(at(path))); }
    std::optional<std::string> storedFileContents(const std::string& path) override { return readFile(at(path)); }
    void storeFile(const std::string& path, const std::string& bytes) override { writeFile(at(path), bytes); }
    // With false here the device-folder conformance cases skip themselves, as they ask this first.
    bool hasDeviceFolders() const override { return false; }
    int32_t expectedUploadLimit() const override { return -1; }

private:
    // `path` must be relative: joining an absolute path with `/` would drop the storage folder and
    // point outside it.
    static fs::path at(const std::string& path) { return fs::path(kDeviceStorageFolder) / path; }
};

INSTANTIATE_STORAGE_CONFORMANCE(LocalFolder, [] { return std::make_unique<LocalStorageFixture>(); });

class LocalStorageHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The cancel flag is shared by the whole process, so one left set by an earlier test would
        // reach this one.
        Supervisor::shared().resetCancelStatus();
        helper_ = freshLocalStorage();
    }
    // Puts back the shared state that single tests change: the history receiver, the storage path
    // and the choice of storage. Stored files stay behind; the next `freshLocalStorage` wipes
    // them.
    void TearDown() override {
        BackupHistoryReceiver::setShared({});
        setLocalStoragePath(kDeviceStorageFolder);
        Supervisor::shared().setStorageToLocal();
    }

    LocalStorageHelper& helper() { return *helper_; }
    static fs::path stored(const std::string& name) { return fs::path(kDeviceStorageFolder) / name; }

    std::shared_ptr<LocalStorageHelper> helper_;
};

TEST_F(LocalStorageHelperTest, IsTheCurrentEngineOfTheLocalFolderOnceCreated) {
    EXPECT_TRUE(fs::is_directory(kDeviceStorageFolder));
    EXPECT_EQ(Supervisor::shared().currentStorageEngine(), std::shared_ptr<StorageHelperProtocol>(helper_));
    EXPECT_EQ(sharedLocalStorageHelper(), helper_);
    // The local folder's limit is the device's free space, which the core reads through the registry.
    EXPECT_EQ(StorageEngineRegistry::shared().fileSizeUploadLimit(kStorageLocal), -1);
    EXPECT_DOUBLE_EQ(StorageEngineRegistry::shared().freeSpace(kStorageLocal), Supervisor::shared().freeSpace());

    // A new backend replaces the shared one.
    auto replacement = LocalStorageHelper::createLocalStorageHelper();
    // `helper_` still keeps the first backend alive, so the two have different addresses and this
    // cannot pass by a reused one.
    EXPECT_EQ(Supervisor::shared().currentStorageEngine(), std::shared_ptr<StorageHelperProtocol>(replacement));
}

// The helper was created while the setting named the default folder. The upload must land in
// `other` all the same, so the path has to be read at each operation and not kept from creation.
TEST_F(LocalStorageHelperTest, FollowsTheStoragePathSettingOnEveryOperation) {
    const std::string other = "/var/mobile/Documents/Backups";
    fs::remove_all(other);
    setLocalStoragePath(other);
    fs::create_directories(other);

    helper().uploadBackupHistory("text", session(1));

    EXPECT_EQ(readFile(fs::path(other) / historyFileName(session(1))), "text");
    EXPECT_FALSE(fs::exists(stored(historyFileName(session(1)))));
}

TEST_F(LocalStorageHelperTest, AFolderThatCannotBeMadeSendsThisRunToTheAddressBook) {
    // A file where the folder should be.
    const std::string blocked = "/var/mobile/Library/Preferences/NotAFolder";
    writeFile(blocked, "x");
    // A folder cannot be made below a plain file, whatever rights the process has, so creation is
    // sure to fail.
    auto helper = freshLocalStorage(blocked + "/Tessaly");

    EXPECT_THAT(helper->errorMessage(), Optional(HasSubstr("Couldn't create <" + blocked + "/Tessaly>!")));
    EXPECT_TRUE(Supervisor::shared().isStorageAddressbook());
    fs::remove(blocked);
}

TEST_F(LocalStorageHelperTest, FindsHistoryFilesAnywhereInTheFolderInNameOrder) {
    writeFile(stored(historyFileName(session(2))), "2");
    writeFile(stored("older/" + historyFileName(session(1))), "1");
    writeFile(stored(sessionFolderName(session(2)) + "/NOTES.idx"), "n");

    helper().loadMostRecentBackupSession();

    // The order is that of the paths relative to the storage folder: a history name starts with a
    // digit, which sorts before the "o" of "older/". NOTES.idx is left out, being no history file.
    EXPECT_THAT(helper().existingFiles(),
                Optional(ElementsAre(historyFileName(session(2)), "older/" + historyFileName(session(1)))));
    // The last entry in name order counts as the most recent, and its copy keeps the "older/"
    // subfolder below the temporary folder.
    EXPECT_EQ(readFile(Supervisor::shared().temporaryDirectory() + "/older/" + historyFileName(session(1))), "1");
}

TEST_F(LocalStorageHelperTest, DeletingASessionWithoutHistoryFileStillRemovesItsFolder) {
    writeFile(stored(sessionFolderName(session(1)) + "/DEBS/a_1_iphoneos-arm.deb"), "deb");
    auto caller = StorageCallRecorder::make();
    caller->registerOn(helper());

    // One success and one answer in total mean that the missing history file brings no failure,
    // neither instead of the success nor beside it.
    helper().deleteBackupSession(session(1));

    EXPECT_EQ(caller->successCount(), 1u);
    EXPECT_EQ(caller->answerCount(), 1u);
    EXPECT_FALSE(fs::exists(stored(sessionFolderName(session(1)))));
    EXPECT_FALSE(helper().hasError());
}

TEST_F(LocalStorageHelperTest, RestOfHistoryStopsAtAMissingFileAndStillTellsItIsDone) {
    auto receiver = FakeHistoryReceiver::install();
    for (int number : {1, 2, 3}) writeFile(stored(historyFileName(session(number))), std::to_string(number));
    helper().loadMostRecentBackupSession();
    // Removed only after the load, so the helper's list still names it. The walk starts at the
    // oldest: "1" is handed over, session 2 is missing, and "3" never reaches the receiver.
    fs::remove(stored(historyFileName(session(2))));
    int posted = 0;
    auto& center = fnd::NotificationCenter::shared();
    const auto token = center.addObserver(kBackupHistoryLoadedNotification, [&](const fnd::Notification&) { ++posted; });

    helper().retrieveRestOfBackupHistory();
    // The observer holds `posted` by reference, so it must be gone before this test's scope ends.
    center.removeObserver(token);

    EXPECT_THAT(receiver->texts(), ElementsAre("1"));
    EXPECT_THAT(helper().errorMessage(), Optional(HasSubstr(historyFileName(session(2)) + "> doesn't exist!")));
    EXPECT_EQ(posted, 1);
}

TEST_F(LocalStorageHelperTest, EraseRemovesEverythingAndStartsAnEmptyFolder) {
    writeFile(stored(historyFileName(session(1))), "1");
    writeFile(stored(sessionFolderName(session(1)) + "/NOTES.idx"), "n");
    // Fills the list of existing files, so that the check below sees the erase clear it.
    helper().loadMostRecentBackupSession();

    helper().eraseAllData();

    EXPECT_TRUE(fs::is_directory(kDeviceStorageFolder));
    EXPECT_TRUE(fs::is_empty(kDeviceStorageFolder));
    // No value means that nothing has been loaded, unlike the empty list that a load of an empty
    // storage gives.
    EXPECT_EQ(helper().existingFiles(), std::nullopt);
    EXPECT_FALSE(helper().hasError());
}

// A plain rename fails between file systems, so the move has to copy the bytes and then remove the
// source; both halves are checked.
TEST_F(LocalStorageHelperTest, UploadMovesTheFileOutOfTheTemporaryFolder) {
    // The temporary folder and the storage lie on different file systems in the device.
    const std::string local = Supervisor::shared().temporaryDirectory() + "/App.tbz";
    writeFile(local, "archive");
    helper().createDirectoryForDate("APPLICATIONS_DATA", session(1));

    helper().uploadFile(local, session(1), std::string("APPLICATIONS_DATA"));

    EXPECT_FALSE(fs::exists(local));
    EXPECT_EQ(readFile(stored(sessionFolderName(session(1)) + "/APPLICATIONS_DATA/App.tbz")), "archive");
}

TEST_F(LocalStorageHelperTest, AFolderIsUploadedAndFetchedWhole) {
    const fs::path local = fs::path(Supervisor::shared().temporaryDirectory()) / "Photos";
    writeFile(local / "album/IMG_0001.JPG", "jpeg");
    // The target is relative, so the link finds its neighbour wherever the folder is moved.
    fs::create_symlink("IMG_0001.JPG", local / "album/latest");
    helper().createDirectoryDated(session(1));

    helper().uploadFile(local.string(), session(1), std::nullopt);
    // Makes sure that nothing local is left, so what is found after `loadFile` came from the
    // storage.
    fs::remove_all(local);
    helper().loadFile("Photos", session(1), std::nullopt);

    EXPECT_EQ(readFile(local / "album/IMG_0001.JPG"), "jpeg");
    // The link must come back as a link, not as a second copy of the picture.
    EXPECT_TRUE(fs::is_symlink(local / "album/latest"));
}

} // namespace

} // namespace tessaly::testing
