// The local folder on the device's real paths: the conformance suite, and what only this backend does.
#include "FakeHistoryReceiver.h"
#include "FolderOutOfReach.h"
#include "StorageCallRecorder.h"
#include "StorageTestFiles.h"
#include "StorageConformance.h"

#include "core/Mirrors.h"
#include "core/Supervisor.h"
#include "fnd/threads/NotificationCenter.h"
#include "dev/FileSystemSpace.h"
#include "storage/local/LocalFiles.h"
#include "storage/local/LocalStorageHelper.h"
#include "storage/local/LocalStorageBackendClass.h"
#include "storage/StorageLayout.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <filesystem>

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Optional;

namespace tessaly::testing {

namespace {

// The default of "LocalStoragePath" on the device.
constexpr char kDeviceStorageFolder[] = "/var/mobile/Library/Preferences/Tessaly";

// Puts the storage into a known state before making the backend: the path setting first, then an
// emptied folder, then the supervisor back on local storage, which an earlier failure to make the
// folder may have changed. The overload with an error code keeps remove_all from throwing, so a
// folder that cannot be removed shows up in the backend's own answer and not here.
std::shared_ptr<LocalStorageHelper> freshLocalStorage(const std::string& folder = kDeviceStorageFolder) {
    setLocalStoragePath(folder);
    std::error_code ec;
    fs::remove_all(folder, ec);
    Supervisor::sharedSupervisor().setStorageToLocal();
    return LocalStorageHelper::createLocalStorageHelper();
}

// Looks at and changes the files on the disk directly, not through the backend, so that the suite
// compares what the backend says with what is really stored.
class LocalStorageFixture : public StorageBackendFixture {
public:
    // Each call empties the storage folder, so files stored by hand have to be written after the
    // backend is made.
    std::shared_ptr<AbstractStorageHelper> makeBackend() override { return freshLocalStorage(); }
    // symlink_status looks at the entry itself, so a link whose target is missing still counts as
    // stored.
    bool storedEntryExists(const std::string& path) override { return fs::exists(fs::symlink_status(at(path))); }
    std::optional<std::string> storedFileContents(const std::string& path) override { return readFile(at(path)); }
    void storeFile(const std::string& path, const std::string& bytes) override { writeFile(at(path), bytes); }
    bool hasDeviceFolders() const override { return false; }
    int32_t expectedUploadLimit() const override { return -1; }
    bool breakStorage() override {
        outOfReach_.breakAt(kDeviceStorageFolder);
        return true;
    }
    void mendStorage() override { outOfReach_.mend(); }

private:
    static fs::path at(const std::string& path) { return fs::path(kDeviceStorageFolder) / path; }
    FolderOutOfReach outOfReach_;
};

INSTANTIATE_STORAGE_CONFORMANCE(LocalFolder, [] { return std::make_unique<LocalStorageFixture>(); });

// Gives each test an empty folder and a new helper. The path setting, the storage choice and the
// history receiver outlive a test, so TearDown puts them back for the tests that change them.
class LocalStorageHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The cancel status belongs to the shared supervisor, so one left by an earlier test would
        // otherwise still hold here.
        Supervisor::sharedSupervisor().resetCancelStatus();
        Supervisor::sharedSupervisor().setStorageBackendClass(kStorageLocal, std::make_shared<LocalStorageBackendClass>());
        helper_ = freshLocalStorage();
    }
    void TearDown() override {
        Supervisor::sharedSupervisor().setHistoryReceiver({});
        setLocalStoragePath(kDeviceStorageFolder);
        Supervisor::sharedSupervisor().setStorageToLocal();
    }

    LocalStorageHelper& helper() { return *helper_; }
    static fs::path stored(const std::string& name) { return fs::path(kDeviceStorageFolder) / name; }

    std::shared_ptr<LocalStorageHelper> helper_;
};

// Nothing here hands the helper to the supervisor: creating it has to be enough to make it both
// the current engine and the shared local helper.
TEST_F(LocalStorageHelperTest, IsTheCurrentEngineOfTheLocalFolderOnceCreated) {
    EXPECT_TRUE(fs::is_directory(kDeviceStorageFolder));
    EXPECT_EQ(Supervisor::sharedSupervisor().currentStorageEngine(), std::shared_ptr<StorageHelperProtocol>(helper_));
    EXPECT_EQ(sharedLocalStorageHelper(), helper_);

    // A new backend replaces the shared one.
    auto replacement = LocalStorageHelper::createLocalStorageHelper();
    EXPECT_EQ(Supervisor::sharedSupervisor().currentStorageEngine(), std::shared_ptr<StorageHelperProtocol>(replacement));
}

TEST_F(LocalStorageHelperTest, MeasuresFreeSpaceOnTheFileSystemOfTheStorageFolder) {
    constexpr double kMiB = 1048576.0;
    const auto storage = dev::fileSystemSpace(kDeviceStorageFolder);
    const auto temporary = dev::fileSystemSpace(Supervisor::sharedSupervisor().temporaryDirectory());
    // Both results are optional and storage is dereferenced below, so a failed measurement must
    // end the test here.
    ASSERT_TRUE(storage && temporary);
    // In the device the temporary folder shares the device's disk with the storage folder, as on the phone, so the
    // two measures no longer tell apart; the measure must still be the storage folder's.

    helper().refreshFreeSpace();

    // The helper answers in MiB: 10737418240 free bytes, for example, are 10240. The tolerance of
    // 16 MiB allows for other writes to the disk between the two measurements.
    EXPECT_NEAR(helper().freeSpace(), static_cast<double>(storage->freeBytes) / kMiB, 16.0);
    EXPECT_EQ(helper().fileSizeUploadLimit(), -1);
}

TEST_F(LocalStorageHelperTest, FollowsTheStoragePathSettingOnEveryOperation) {
    const std::string other = "/var/mobile/Documents/Backups";
    fs::remove_all(other);
    // The helper was made while the setting named the default folder and is not made again. The
    // upload below lands in the new folder only if the path is read anew for the operation and not
    // kept from creation.
    setLocalStoragePath(other);
    // The backend was created for the other path, so the test makes this folder itself.
    fs::create_directories(other);

    onWorker([&] { helper().uploadBackupHistory("text", session(1)); });

    EXPECT_EQ(readFile(fs::path(other) / historyFileName(session(1))), "text");
    EXPECT_FALSE(fs::exists(stored(historyFileName(session(1)))));
}

TEST_F(LocalStorageHelperTest, AFolderThatCannotBeMadeSendsThisRunToTheAddressBook) {
    // A file where the folder should be.
    const std::string blocked = "/var/mobile/Library/Preferences/NotAFolder";
    // A folder cannot be made below a regular file whoever asks, so this fails for root too, where
    // missing permissions would not stop it.
    writeFile(blocked, "x");
    // The switch to the address book made by this call is shared state; TearDown sets the storage
    // back to local.
    auto helper = freshLocalStorage(blocked + "/Tessaly");

    EXPECT_THAT(helper->errorMessage(), Optional(HasSubstr("Couldn't create <" + blocked + "/Tessaly>!")));
    EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageAddressbook());
    fs::remove(blocked);
}

TEST_F(LocalStorageHelperTest, FindsHistoryFilesAnywhereInTheFolderInNameOrder) {
    writeFile(stored(historyFileName(session(2))), "2");
    writeFile(stored("older/" + historyFileName(session(1))), "1");
    // Not a history file, though it lies in the same tree: the expected list below has no entry
    // for it.
    writeFile(stored(sessionFolderName(session(2)) + "/NOTES.idx"), "n");

    onWorker([&] { helper().loadMostRecentBackupSession(); });

    // The entries are paths relative to the storage folder. The one in a subfolder keeps its
    // "older/" prefix, and its copy is found under the same prefix in the temporary folder.
    EXPECT_THAT(helper().existingFiles(),
                Optional(ElementsAre(historyFileName(session(2)), "older/" + historyFileName(session(1)))));
    EXPECT_EQ(readFile(Supervisor::sharedSupervisor().temporaryDirectory() + "/older/" + historyFileName(session(1))), "1");
}

// A folder that cannot be read holds no empty history: the load fails, and once the folder is back its sessions
// are found without a flush.
TEST_F(LocalStorageHelperTest, AFolderThatCannotBeReadIsNoEmptyHistory) {
    writeFile(stored(historyFileName(session(1))), "1");
    FolderOutOfReach outOfReach;
    outOfReach.breakAt(kDeviceStorageFolder);
    const auto refused = StorageCallRecorder::callOnWorker(helper(), [&] { helper().loadMostRecentBackupSession(); });
    EXPECT_EQ(refused->failureCount(), 1u);
    // An empty list would pass for a history without sessions. With no list kept, the second load
    // has to read the folder again, and it then finds the session.
    EXPECT_EQ(helper().existingFiles(), std::nullopt);
    outOfReach.mend();
    const auto loaded = StorageCallRecorder::callOnWorker(helper(), [&] { helper().loadMostRecentBackupSession(); });
    EXPECT_EQ(loaded->successCount(), 1u) << helper().errorMessage().value_or("");
    EXPECT_EQ(readFile(Supervisor::sharedSupervisor().temporaryDirectory() + "/" + historyFileName(session(1))), "1");
}

TEST_F(LocalStorageHelperTest, DeletingASessionWithoutHistoryFileStillRemovesItsFolder) {
    // Only the session's folder is written, no history file. The missing file must not count as a
    // failure, nor keep the folder from being removed.
    writeFile(stored(sessionFolderName(session(1)) + "/DEBS/a_1_iphoneos-arm.deb"), "deb");
    const auto caller = StorageCallRecorder::callOnWorker(helper(), [&] { helper().deleteBackupSession(session(1)); });

    EXPECT_EQ(caller->successCount(), 1u);
    // Together with the success count this shows that no failure was answered beside the success.
    EXPECT_EQ(caller->answerCount(), 1u);
    EXPECT_FALSE(fs::exists(stored(sessionFolderName(session(1)))));
    EXPECT_FALSE(helper().hasError());
}

TEST_F(LocalStorageHelperTest, RestOfHistoryStopsAtAMissingFileAndStillTellsItIsDone) {
    auto receiver = FakeHistoryReceiver::install();
    for (int number : {1, 2, 3}) writeFile(stored(historyFileName(session(number))), std::to_string(number));
    onWorker([&] { helper().loadMostRecentBackupSession(); });
    // Removed only after the load has built the list, so the list still names a file that is no
    // longer there.
    fs::remove(stored(historyFileName(session(2))));
    int posted = 0;
    auto& center = fnd::NotificationCenter::shared();
    // Observed only from here on, so the count covers the call below and not the load before it.
    const auto token = center.addObserver(kBackupHistoryLoadedNotification, [&](const fnd::Notification&) { ++posted; });

    onWorker([&] { helper().retrieveRestOfBackupHistory(); });
    center.removeObserver(token);

    // The text "3" is missing as well as "2": the first missing file ends the whole run and is not
    // merely skipped. The notification is still posted, exactly once, so whoever waits for the end
    // of the history does not hang.
    EXPECT_THAT(receiver->texts(), ElementsAre("1"));
    EXPECT_THAT(helper().errorMessage(), Optional(HasSubstr(historyFileName(session(2)) + "> doesn't exist!")));
    EXPECT_EQ(posted, 1);
}

TEST_F(LocalStorageHelperTest, EraseRemovesEverythingAndStartsAnEmptyFolder) {
    writeFile(stored(historyFileName(session(1))), "1");
    writeFile(stored(sessionFolderName(session(1)) + "/NOTES.idx"), "n");
    // Gives the helper a list to forget. Without this load existingFiles() would be empty anyway,
    // and the check after the erase would prove nothing.
    onWorker([&] { helper().loadMostRecentBackupSession(); });

    onWorker([&] { helper().eraseAllData(); });

    EXPECT_TRUE(fs::is_directory(kDeviceStorageFolder));
    EXPECT_TRUE(fs::is_empty(kDeviceStorageFolder));
    EXPECT_EQ(helper().existingFiles(), std::nullopt);
    EXPECT_FALSE(helper().hasError());
}

TEST_F(LocalStorageHelperTest, UploadMovesTheFileOutOfTheTemporaryFolder) {
    // The temporary folder and the storage lie on different file systems in the device.
    const std::string local = Supervisor::sharedSupervisor().temporaryDirectory() + "/App.tbz";
    writeFile(local, "archive");
    onWorker([&] { helper().createDirectoryForDate("APPLICATIONS_DATA", session(1)); });

    onWorker([&] { helper().uploadFile(local, session(1), std::string("APPLICATIONS_DATA")); });

    // A successful upload takes the local file away, so a caller that still needs it must keep a
    // copy of its own. A refused upload leaves it in place, as the test of planted links checks.
    EXPECT_FALSE(fs::exists(local));
    EXPECT_EQ(readFile(stored(sessionFolderName(session(1)) + "/APPLICATIONS_DATA/App.tbz")), "archive");
}

TEST_F(LocalStorageHelperTest, AFolderIsUploadedAndFetchedWhole) {
    const fs::path local = fs::path(Supervisor::sharedSupervisor().temporaryDirectory()) / "Photos";
    writeFile(local / "album/IMG_0001.JPG", "jpeg");
    // One link is relative and points to a file beside it, the other is absolute and points to a
    // folder outside the tree; both have to survive the upload and the fetch.
    fs::create_symlink("IMG_0001.JPG", local / "album/latest");
    fs::create_symlink("/var/root", local / "root");
    onWorker([&] { helper().createDirectoryDated(session(1)); });

    onWorker([&] { helper().uploadFile(local.string(), session(1), std::nullopt); });
    // With the local tree gone, whatever is found there afterwards can only have come from the
    // storage.
    fs::remove_all(local);
    onWorker([&] { helper().loadFile("Photos", session(1), std::nullopt); });

    EXPECT_EQ(readFile(local / "album/IMG_0001.JPG"), "jpeg");
    EXPECT_TRUE(fs::is_symlink(local / "album/latest"));
    // A link to a folder stays a link: what it points to is not copied.
    EXPECT_TRUE(fs::is_symlink(local / "root"));
}

TEST_F(LocalStorageHelperTest, EraseRemovesOnlyAFolderOfItsOwn) {
    struct Case {
        const char* folder;
        bool removed;
    };
    // The refused paths are folders that hold more than the storage, one that names such a folder
    // through "..", and a relative one. The last path shows that a trailing slash does no harm: it
    // leaves an empty last component in the path, yet the folder still counts as the program's
    // own.
    const Case cases[] = {
        {"/var/mobile", false},
        {"/var/mobile/Library/Preferences/Tessaly/..", false},
        {"/var/mobile/Library", false},
        {"Tessaly", false},
        {"/var/mobile/Documents/Tessaly/", true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.folder);
        // A relative path names no folder of the program's either; nothing is put there.
        const bool absolute = item.folder[0] == '/';
        // The witness: it must outlive a refused erase and vanish with an accepted one. For the
        // path ending in ".." it lands in Preferences, beside the storage folder and not in it.
        const fs::path kept = fs::path(item.folder) / "keep.txt";
        if (absolute) writeFile(kept, "keep");
        setLocalStoragePath(item.folder);

        onWorker([&] { helper().eraseAllData(); });

        if (absolute) {
            EXPECT_EQ(fs::exists(kept), !item.removed);
        }
        // The same helper runs all the cases, so the last one, which expects no error, also shows
        // that an erase clears the error of the refusal before it.
        EXPECT_EQ(helper().hasError(), !item.removed);
        if (!item.removed) {
            // The message quotes the setting as it was given, without resolving it: the second
            // case reads "Couldn't remove </var/mobile/Library/Preferences/Tessaly/..>!".
            EXPECT_EQ(helper().errorMessage(), "Couldn't remove <" + std::string(item.folder) + ">!");
        }
        // After an accepted erase the file is already gone; remove then returns false and does not
        // throw.
        if (absolute) fs::remove(kept);
    }
}

TEST_F(LocalStorageHelperTest, LinksPlantedInTheStorageAreNotFollowed) {
    // What only root may read, and a folder outside the storage.
    const fs::path secret = "/var/root/secret";
    writeFile(secret, "root only");
    // The test wrote this file and so may read it in spite of the narrow mode. A load that fails
    // below was therefore stopped by the link and not by the permissions.
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path outside = "/var/root/outside";
    fs::create_directories(outside);
    const fs::path date = stored(sessionFolderName(session(1)));
    fs::create_directories(date);
    fs::create_symlink(secret, date / "NOTES.idx");
    fs::create_symlink(outside, date / "DEBS");
    writeFile(outside / "secret.deb", "root only");
    fs::create_directories(stored(sessionFolderName(session(2))));
    // Here the session folder itself is the link, so checking only the parts below it would not be
    // enough.
    fs::create_symlink(outside, stored(sessionFolderName(session(3))));
    const std::string local = Supervisor::sharedSupervisor().temporaryDirectory() + "/a_1_iphoneos-arm.deb";
    writeFile(local, "deb");

    // The calls meet a link at different places in the path: as the file itself, as the subfolder
    // given apart, as a subfolder inside the name, and as the session folder. The last three would
    // write through it, not read.
    const std::vector<std::function<void()>> operations = {
        [&] { helper().loadFile("NOTES.idx", session(1), std::nullopt); },
        [&] { helper().loadFile("secret.deb", session(1), std::string("DEBS")); },
        [&] { helper().loadFile("DEBS/secret.deb", session(1), std::nullopt); },
        [&] { helper().loadFile("secret.deb", session(3), std::nullopt); },
        [&] { helper().createDirectoryForDate("DEBS/more", session(1)); },
        [&] { helper().uploadFile(local, session(1), std::string("DEBS")); },
        [&] { helper().uploadFile(local, session(3), std::nullopt); },
    };
    for (size_t index = 0; index < operations.size(); ++index) {
        SCOPED_TRACE(index);
        const auto caller = StorageCallRecorder::callOnWorker(helper(), operations[index]);
        // Exactly one answer is expected, and it is a failure; a call that only kept silent would
        // leave its caller waiting.
        EXPECT_EQ(caller->failureCount(), 1u);
        EXPECT_EQ(caller->successCount(), 0u);
    }
    const std::string temporary = Supervisor::sharedSupervisor().temporaryDirectory();
    // Looks at the entry itself, so a link copied into the temporary folder would be noticed too,
    // and not only a copy of the contents.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary + "/NOTES.idx")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary + "/secret.deb")));
    EXPECT_FALSE(fs::exists(outside / "more"));
    EXPECT_FALSE(fs::exists(outside / "a_1_iphoneos-arm.deb"));
    // Uploading moves the file, so a refusal must come before the source is removed, or the only
    // copy would be lost.
    EXPECT_TRUE(fs::exists(local));
}

TEST_F(LocalStorageHelperTest, AHistoryFileThatIsALinkIsNotListed) {
    writeFile("/var/root/forged.tessarc", "forged");
    writeFile(stored(historyFileName(session(1))), "real");
    // The link has a proper history name and its target exists, so being a link is the only thing
    // that can keep it off the list.
    fs::create_symlink("/var/root/forged.tessarc", stored(historyFileName(session(2))));

    onWorker([&] { helper().loadMostRecentBackupSession(); });

    EXPECT_THAT(helper().existingFiles(), Optional(ElementsAre(historyFileName(session(1)))));
    EXPECT_EQ(readFile(Supervisor::sharedSupervisor().temporaryDirectory() + "/" + historyFileName(session(1))), "real");
}

// Entries another user made or may change (left from a store the mobile user could reach, or put there through a
// folder it held open) are neither listed nor handed out, with the cause in the answer; the program's own are.
TEST_F(LocalStorageHelperTest, OnlyWhatIsTheProgramsOwnIsListedOrHandedOut) {
    struct Case {
        const char* name;
        const char* change; // shell commands run in the session folder
        const char* cause;  // in the answer's text; none: handed out
    };
    // In the last case a.deb itself stays the program's own and only its folder changes hands.
    // That must be enough to refuse it, since the owner of a folder can replace what lies in it.
    const Case cases[] = {
        {"the program's own", "true", nullptr},
        {"a file of the mobile user's", "chown 501:501 DEBS/a.deb", "owned by user 501"},
        {"a file others may write", "chmod 0666 DEBS/a.deb", "writable by other users"},
        {"a folder of the mobile user's on the way", "chown 501:501 DEBS", "owned by user 501"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that the owners and modes changed by one case do not
        // reach the next.
        helper_ = freshLocalStorage();
        const fs::path date = stored(sessionFolderName(session(1)));
        writeFile(date / "DEBS/a.deb", "deb");
        writeFile(stored(historyFileName(session(1))), "history");
        writeFile(stored(historyFileName(session(2))), "planted");
        // For the second case this gives session 2's history file to user 501, enters session 1's
        // folder and runs "chown 501:501 DEBS/a.deb" there. The commands are joined by && and the
        // result is asserted, because a change that did not take place would leave the case
        // testing nothing.
        ASSERT_EQ(std::system(("chown 501:501 '" + stored(historyFileName(session(2))).string() + "' && cd '" +
                               date.string() + "' && " + c.change)
                                  .c_str()),
                  0);
        const std::string temporary = Supervisor::sharedSupervisor().temporaryDirectory();
        // freshLocalStorage() does not empty the temporary folder, so the copy handed out in the
        // first case would still lie there and spoil the later checks.
        fs::remove(temporary + "/a.deb");

        const auto caller = StorageCallRecorder::callOnWorker(
            helper(), [&] { helper().loadFile("a.deb", session(1), std::string("DEBS")); });
        // Read before the next load, which works with the same helper and may replace the message.
        const std::string said = helper().errorMessage().value_or("");
        const size_t handedOut = caller->successCount(), refused = caller->failureCount();
        onWorker([&] { helper().loadMostRecentBackupSession(); });

        // Session 2's file belongs to user 501 in every case, so it has to be missing from the
        // list even where a.deb is handed out.
        EXPECT_THAT(helper().existingFiles(), Optional(ElementsAre(historyFileName(session(1)))));
        if (!c.cause) {
            EXPECT_EQ(handedOut, 1u);
            EXPECT_EQ(readFile(temporary + "/a.deb"), "deb");
            continue;
        }
        EXPECT_EQ(refused, 1u);
        EXPECT_THAT(said, HasSubstr(c.cause));
        EXPECT_FALSE(fs::exists(fs::symlink_status(temporary + "/a.deb")));
    }
}

// What the disk said becomes the answer's cause: a full disk is the storage full (the run's end alert says so), a
// missing file not found, a refusal of the file system refused.
TEST(LocalStorageFailureTest, TheDisksAnswerIsTheCause) {
    struct Case {
        int code;
        StorageFailureCause cause;
    };
    // A used-up quota counts as a full storage just like a full disk, and an input/output error
    // stands for the codes without a cause of their own, which become Other.
    for (const Case& item : {Case{ENOSPC, StorageFailureCause::StorageFull}, Case{EDQUOT, StorageFailureCause::StorageFull},
                             Case{ENOENT, StorageFailureCause::NotFound}, Case{EACCES, StorageFailureCause::Refused},
                             Case{EIO, StorageFailureCause::Other}}) {
        SCOPED_TRACE(item.code);
        const auto error = fnd::FileError::fromSystem(item.code, "/var/mobile/Library/Preferences/Tessaly/x");
        const StorageFailure failure = localStorageFailure(error, "Error <x> while creating file!");
        EXPECT_EQ(failure.cause, item.cause);
        // The caller's text comes through unchanged; neither the system's wording nor the path in
        // the error is added to it.
        EXPECT_EQ(failure.text, "Error <x> while creating file!");
    }
}

} // namespace

} // namespace tessaly::testing
