// The restore of the data kinds through the local folder, with the real tar, split, cat and openssl of the device:
// files come back byte for byte and owned by the mobile user, only the selected preference files return, broken and
// hostile storages fail clearly and change nothing outside the kind's folders.
#include "RestoreTestSupport.h"

#include "core/NotificationNames.h"
#include "engine/IndexedDataRestoreOperation.h"
#include "engine/RestoreOperation.h"
#include "engine/RestoreOperationReport.h"
#include "fnd/threads/NotificationCenter.h"
#include "model/PreferenceFile.h"

#include <sys/stat.h>

namespace tessaly::testing {
namespace {

constexpr char kCalendar[] = "/var/mobile/Library/Calendar";
constexpr char kNotes[] = "/var/mobile/Library/Notes";
constexpr char kPreferences[] = "/var/mobile/Library/Preferences";

class DataRestoreTest : public RestoreTest {
protected:
    void SetUp() override {
        RestoreTest::SetUp();
        // Every test starts from the device's own Calendar, whatever the one before it restored or removed.
        if (!fs::exists("/tmp/pristine-calendar")) sh("cp -a /var/mobile/Library/Calendar /tmp/pristine-calendar");
        sh("rm -rf /var/mobile/Library/Calendar && cp -a /tmp/pristine-calendar /var/mobile/Library/Calendar");
        // Something of each kind, more than one part of Calendar, files of other owners to see the ownership back.
        sh("mkdir -p /var/mobile/Library/Notes/attachments /var/mobile/Library/Calendar/Extra");
        // Owned by root: the run gives it back to the mobile user.
        sh("head -c 10000 /dev/urandom > /var/mobile/Library/Calendar/Extra/blob.bin");
        sh("chown 0:0 /var/mobile/Library/Calendar/Extra/blob.bin");
        sh("printf 'first note\\n' > /var/mobile/Library/Notes/notes.sqlite");
        sh("printf 'x' > '/var/mobile/Library/Notes/attachments/it'\\''s here.txt'");
        for (const char* name : {"a", "b", "c", "d", "e"}) {
            sh(std::string("printf '") + name + "' > /var/mobile/Library/Preferences/com.test." + name + ".plist");
        }
        // The run's own clean-up and update must not reach the network.
        sh("rm -f /etc/apt/sources.list.d/*.list");
    }

    // Makes a session whose Calendar, Notes and preference data lie on the storage, then wipes them on the device.
    std::shared_ptr<BackupSession> backUpAndWipe(bool encrypted) {
        auto session = makeCurrentSession();
        session->setHasCalendarData(true);
        session->setHasNotesData(true);
        if (encrypted) session->setEncryptionKey(std::string("0A1B2C"));
        fnd::Value files = fnd::Value::dictionary();
        for (const char* name : {"a", "b", "c", "d", "e"}) {
            files.set(std::string(kPreferences) + "/com.test." + name + ".plist", fnd::Value::data("x"));
        }
        session->setPreferencesData(files);
        session->buildObjects();
        for (const auto& file : session->preferencesFileObjects()) {
            file->setSelected(file->name().ends_with(".b.plist") || file->name().ends_with(".d.plist"));
        }
        calendarBefore_ = treeOf(kCalendar);
        notesBefore_ = treeOf(kNotes);
        storeKind(*session, "CALENDAR", {"var/mobile/Library/Calendar"}, encrypted);
        storeKind(*session, "NOTES", {"var/mobile/Library/Notes"}, encrypted);
        std::vector<std::string> preferenceMembers;
        for (const char* name : {"a", "b", "c", "d", "e"}) {
            preferenceMembers.push_back(std::string("var/mobile/Library/Preferences/com.test.") + name + ".plist");
        }
        storeKind(*session, "PREFERENCES", preferenceMembers, encrypted);
        sh("rm -rf /var/mobile/Library/Calendar /var/mobile/Library/Notes /var/mobile/Library/Preferences/com.test.*");
        return session;
    }

    std::map<std::string, std::string> calendarBefore_;
    std::map<std::string, std::string> notesBefore_;
};

class PlainAndEncrypted : public DataRestoreTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PlainAndEncrypted, TheRunBringsEveryKindBackOwnedByMobile) {
    const auto session = backUpAndWipe(GetParam());
    const auto stored = treeOf(sessionFolder(*session));
    NotificationLog notifications({kRestoreDoneNotification});
    const auto run = runRestore();

    EXPECT_TRUE(run->isFinished());
    EXPECT_EQ(notifications.entries(), std::vector<std::string>{kRestoreDoneNotification});
    EXPECT_EQ(treeOf(kCalendar), calendarBefore_);
    EXPECT_EQ(treeOf(kNotes), notesBefore_);
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        const bool selected = std::string(name) == "b" || std::string(name) == "d";
        EXPECT_EQ(fs::exists(std::string(kPreferences) + "/com.test." + name + ".plist"), selected) << name;
    }
    struct stat info{};
    ASSERT_EQ(::stat("/var/mobile/Library/Calendar/Extra/blob.bin", &info), 0);
    EXPECT_EQ(info.st_uid, 501u);
    EXPECT_EQ(info.st_gid, 501u);
    for (const auto& step : run->steps()) {
        if (auto restore = std::dynamic_pointer_cast<DataRestoreOperation>(step)) {
            EXPECT_EQ(restore->errorMsg(), "") << step->name();
        }
    }
    // The session stays whole on the storage: the parts the restore read where they lie are as they were stored.
    EXPECT_EQ(treeOf(sessionFolder(*session)), stored);
    // The exact commands whose text matters: the ownership of every stock app's folder in one command, in the
    // order of the stock apps, and the clean-up that reads no input.
    const auto owned = shell_->commandsContaining("chown -R mobile:mobile ");
    ASSERT_EQ(owned.size(), 1u);
    EXPECT_THAT(owned.front(), ::testing::HasSubstr(
                                   "(chown -R mobile:mobile \"/var/mobile/Library/Calendar\" \"/var/mobile/Library/SMS\" "
                                   "\"/var/mobile/Library/AddressBook\" \"/var/mobile/Library/Health\" "
                                   "\"/var/mobile/Library/Maps\" \"/var/mobile/Library/Notes\" \"/var/mobile/Media/DCIM\" "
                                   "\"/var/mobile/Media/PhotoData\" \"/var/mobile/Library/Safari\" "
                                   "\"/var/mobile/Media/SHSH\" "
                                   "\"/var/mobile/Library/Keyboard/UserDictionaryWordKeyPairs.plist\" "
                                   "\"/var/mobile/Library/Keyboard/CoreDataUbiquitySupport\" "
                                   "\"/var/mobile/Library/Keyboard/UserDictionary.sqlite\")"));
    EXPECT_EQ(shell_->commandsContaining("(export LC_ALL=C; (apt-get purge; apt-get autoremove; apt-get check; "
                                         "apt-get clean; apt-get autoclean) < /dev/null)").size(),
              1u);
    // Nothing of the kinds is left in the temporary folder.
    for (const auto& entry : fs::directory_iterator(Supervisor::sharedSupervisor().temporaryDirectory())) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with("CALENDAR") || name.ends_with(".tbz")) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Sessions, PlainAndEncrypted, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Encrypted" : "Plain"; });

// The storage or the temporary folder is not as the backup left it.
struct BrokenStorage {
    const char* name;
    std::function<void(const fs::path& session, const fs::path& temporary)> change;
    const char* error; // empty: the kind still comes back whole
};

class BrokenStorageTest : public DataRestoreTest, public ::testing::WithParamInterface<BrokenStorage> {};

TEST_P(BrokenStorageTest, FailsTheKindClearlyOrStillRestoresIt) {
    auto session = makeCurrentSession();
    session->setHasCalendarData(true);
    const auto before = treeOf(kCalendar);
    storeKind(*session, "CALENDAR", {"var/mobile/Library/Calendar"}, false);
    sh("rm -rf /var/mobile/Library/Calendar");
    GetParam().change(sessionFolder(*session), Supervisor::sharedSupervisor().temporaryDirectory());

    auto step = std::make_shared<IndexedDataRestoreOperation>();
    runOffMainThread(step);

    if (std::string(GetParam().error).empty()) {
        EXPECT_EQ(step->errorMsg(), "");
        EXPECT_EQ(treeOf(kCalendar), before);
    } else {
        EXPECT_THAT(step->errorMsg(), ::testing::HasSubstr(GetParam().error));
        EXPECT_FALSE(fs::exists(kCalendar));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenStorageTest,
    ::testing::Values(
        BrokenStorage{"MissingPart",
                      [](const fs::path& session, const fs::path&) { fs::remove(session / "CALENDAR" / "CALENDAR-001"); },
                      "Couldn't fetch <CALENDAR-001>"},
        BrokenStorage{"ShortenedPart",
                      [](const fs::path& session, const fs::path&) {
                          fs::resize_file(session / "CALENDAR" / "CALENDAR-001", 100);
                      },
                      "is not a tar archive"},
        BrokenStorage{"LaterPartsLeftOut",
                      [](const fs::path& session, const fs::path&) {
                          // An index of the first 16 KiB only: the archive then ends inside the database's data.
                          std::ofstream(session / "CALENDAR.idx", std::ios::trunc)
                              << "CALENDAR-000\nCALENDAR-001\nCALENDAR-002\nCALENDAR-003\n";
                      },
                      "ends inside a member"},
        BrokenStorage{"PartNameOutsideTheKind",
                      [](const fs::path& session, const fs::path&) {
                          std::ofstream(session / "CALENDAR.idx", std::ios::app) << "../../CALENDAR-000\n";
                      },
                      "which is no part of it"},
        BrokenStorage{"StaleArchiveOfAnEarlierAttempt",
                      [](const fs::path&, const fs::path& temporary) {
                          std::ofstream(temporary / "Calendar.tbz") << std::string(5000, 'z');
                      },
                      ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Archives a storage could hand back that the backup never writes.
struct HostileArchive {
    const char* name;
    const char* build; // shell commands run in an empty folder /tmp/evil, leaving /tmp/evil/archive
    bool refused;
};

class HostileArchiveTest : public DataRestoreTest, public ::testing::WithParamInterface<HostileArchive> {};

TEST_P(HostileArchiveTest, ChangesNothingOutsideTheKindsFolder) {
    sh("printf 'root only' > /var/root/secret && chmod 600 /var/root/secret");
    sh("rm -rf /tmp/evil && mkdir -p /tmp/evil/root/var/mobile/Library/Calendar /tmp/evil/root/var/root && cd /tmp/evil && "
       + std::string(GetParam().build));
    auto session = makeCurrentSession();
    session->setHasCalendarData(true);
    storeArchive(*session, "CALENDAR", "/tmp/evil/archive");
    sh("printf changed > /tmp/evil/abs");

    auto step = std::make_shared<IndexedDataRestoreOperation>();
    runOffMainThread(step);
    Supervisor::sharedSupervisor().systemExecute("chown -R mobile:mobile /var/mobile/Library/Calendar");

    EXPECT_FALSE(fs::exists("/var/root/evil"));
    EXPECT_FALSE(fs::exists("/evil"));
    EXPECT_EQ(readAll("/tmp/evil/abs"), "changed");
    EXPECT_EQ(readAll("/var/root/secret"), "root only");
    struct stat info{};
    ASSERT_EQ(::stat("/var/root/secret", &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_nlink, 1u);
    if (GetParam().refused) {
        EXPECT_THAT(step->errorMsg(), ::testing::HasSubstr("refused"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileArchiveTest,
    ::testing::Values(
        HostileArchive{"MemberOutsideTheKind",
                       "echo evil > root/var/root/evil && echo ok > root/var/mobile/Library/Calendar/ok && "
                       "tar -cf archive -C root var/mobile/Library/Calendar var/root/evil",
                       false},
        HostileArchive{"ParentComponent",
                       "echo evil > root/evil && tar -P -cf archive root/var/mobile/Library/Calendar/../../../../evil",
                       true},
        HostileArchive{"AbsoluteMember", "echo evil > abs && tar -P -cf archive /tmp/evil/abs", true},
        HostileArchive{"SymbolicLinkThenFileThroughIt",
                       "ln -s /var/root root/var/mobile/Library/Calendar/link && "
                       "tar -cf archive -C root var/mobile/Library/Calendar/link && rm root/var/mobile/Library/Calendar/link && "
                       "mkdir root/var/mobile/Library/Calendar/link && echo evil > root/var/mobile/Library/Calendar/link/evil && "
                       "tar -rf archive -C root var/mobile/Library/Calendar/link/evil",
                       false},
        HostileArchive{"HardLinkToAFileOutside",
                       "echo x > root/var/root/secret && ln root/var/root/secret root/var/mobile/Library/Calendar/h && "
                       "tar -cf archive -C root var/root/secret var/mobile/Library/Calendar/h && "
                       "tar --delete -f archive var/root/secret",
                       true}),
    [](const auto& info) { return std::string(info.param.name); });

// The line under the progress bar names each kind as the screens and the restore log do, never by its archive label.
TEST_F(DataRestoreTest, TheProgressNamesTheKindsAsAPersonKnowsThem) {
    sh("mkdir -p /var/mobile/Library/SMS && printf 'hello' > /var/mobile/Library/SMS/sms.db");
    auto session = makeCurrentSession();
    session->setHasChatData(true);
    storeKind(*session, "CHAT", {"var/mobile/Library/SMS"}, false);
    NotificationLog progress({kUpdateProgressTextNotification});

    auto step = std::make_shared<IndexedDataRestoreOperation>();
    runOffMainThread(step);
    fnd::MainQueue::runUntilIdle();

    std::vector<std::string> texts;
    for (const std::string& entry : progress.entries()) texts.push_back(entry.substr(entry.find(':') + 1));
    EXPECT_THAT(texts, ::testing::Contains("Restoring Messages index..."));
    EXPECT_THAT(texts, ::testing::Contains(::testing::StartsWith("Messages: Downloading\n")));
    EXPECT_THAT(texts, ::testing::Contains("Messages: Unpacking..."));
    EXPECT_THAT(texts, ::testing::Each(::testing::Not(::testing::AnyOf(::testing::StartsWith("Restoring Chat"),
                                                                       ::testing::StartsWith("Chat")))));
}

// A ".zip" unpacks whole into its folder as the mobile user, overwriting what was there, and goes afterwards; an entry
// that names a place above the folder stays inside it.
TEST_F(DataRestoreTest, AZipArchiveUnpacksIntoItsFolderAsTheMobileUser) {
    constexpr char kTarget[] = "/var/mobile/Containers/Data/Application/ZIPTEST";
    sh(std::string("rm -rf ") + kTarget + " && mkdir -p " + kTarget + "/Documents && echo old > " + kTarget +
       "/Documents/a.txt && chown -R 501:501 " + kTarget);
    sh("rm -rf /tmp/z && mkdir -p '/tmp/z/Documents' '/tmp/z/Library/Pre fs' && echo new > /tmp/z/Documents/a.txt && "
       "echo b > '/tmp/z/Library/Pre fs/b c.plist' && cd /tmp/z && zip -qr /tmp/restore.zip Documents Library && "
       "python3 -c 'import zipfile; zipfile.ZipFile(\"/tmp/restore.zip\", \"a\").writestr(\"../escaped.txt\", "
       "\"out\")' && rm -rf /tmp/z");
    makeCurrentSession();
    auto step = std::make_shared<IndexedDataRestoreOperation>();

    const auto unpacked = step->unzip("/tmp/restore.zip", kTarget, {}, uint64_t{1} << 20);

    ASSERT_TRUE(unpacked) << step->errorMsg();
    EXPECT_THAT(*unpacked, ::testing::IsSupersetOf({"Documents/a.txt", "Library/Pre fs/b c.plist"}));
    EXPECT_EQ(readAll(std::string(kTarget) + "/Documents/a.txt"), "new\n");
    EXPECT_EQ(readAll(std::string(kTarget) + "/Library/Pre fs/b c.plist"), "b\n");
    EXPECT_FALSE(fs::exists("/var/mobile/Containers/Data/Application/escaped.txt"));
    struct stat info {};
    ASSERT_EQ(::stat((std::string(kTarget) + "/Library/Pre fs/b c.plist").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 501u);
    EXPECT_FALSE(fs::exists("/tmp/restore.zip"));
    EXPECT_TRUE(step->problems().empty());
    sh(std::string("rm -rf ") + kTarget);
}

// A fetch that got neither answer brought nothing: the run names the kind it belongs to and the file, goes on with
// the other kinds and does not call itself done.
TEST_F(DataRestoreTest, AFetchTheStorageLeftUnansweredFailsItsKindInTheReport) {
    const auto session = backUpAndWipe(false);
    useHookedStorage();
    hooked_->silentFor = "CALENDAR-001";

    const auto run = runRestore();

    const auto report = lastReport();
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->isComplete());
    ASSERT_EQ(report->problems.size(), 1u) << report->problemLines();
    EXPECT_EQ(report->problems.front().item, "Calendar");
    EXPECT_EQ(report->problems.front().reason, RestoreReason::NotFetched);
    bool named = false;
    for (const auto& step : run->steps()) {
        if (auto restore = std::dynamic_pointer_cast<DataRestoreOperation>(step)) {
            named = named || restore->errorMsg().find("Couldn't fetch <CALENDAR-001>: the storage did not answer") !=
                                 std::string::npos;
        }
    }
    EXPECT_TRUE(named);
    EXPECT_EQ(treeOf(kNotes), notesBefore_);
}

// A cancelled run is reported as cancelled, and ends with the cancellation flag clear so that the storage serves the
// loads that follow.
TEST_F(DataRestoreTest, ACancelledRunIsReportedSoAndEndsWithTheFlagClear) {
    backUpAndWipe(false);
    useHookedStorage();
    hooked_->beforeFetch = [](const std::string& name) {
        if (name == "CALENDAR-001") Supervisor::sharedSupervisor().handleProgressCanceled();
    };
    std::optional<bool> canceledAtTheEnd;
    const auto token = fnd::NotificationCenter::shared().addObserver(
        kRestoreDoneNotification,
        [&](const fnd::Notification&) { canceledAtTheEnd = Supervisor::sharedSupervisor().isCanceled(); });

    const auto run = runRestore();
    fnd::NotificationCenter::shared().removeObserver(token);

    const auto report = lastReport();
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->canceled);
    EXPECT_EQ(canceledAtTheEnd, std::optional<bool>(false));
    EXPECT_FALSE(fs::exists(kNotes)) << "the kinds after the cancel are not restored";
}

TEST_F(DataRestoreTest, FetchesFromTheSessionsFolderInOrderAndStopsAtACancellation) {
    auto session = makeCurrentSession();
    session->setHasCalendarData(true);
    session->setHasNotesData(true);
    const auto parts = storeKind(*session, "CALENDAR", {"var/mobile/Library/Calendar"}, false);
    storeKind(*session, "NOTES", {"var/mobile/Library/Notes"}, false);
    ASSERT_GE(parts.size(), 3u);
    sh("rm -rf /var/mobile/Library/Calendar /var/mobile/Library/Notes");
    useHookedStorage();
    // The user cancels while the second part is being fetched.
    hooked_->beforeFetch = [](const std::string& name) {
        if (name == "CALENDAR-001") Supervisor::sharedSupervisor().handleProgressCanceled();
    };

    auto step = std::make_shared<IndexedDataRestoreOperation>();
    runOffMainThread(step);

    EXPECT_EQ(hooked_->fetched(),
              (std::vector<std::string>{"CALENDAR.idx", "CALENDAR/CALENDAR-000", "CALENDAR/CALENDAR-001"}));
    EXPECT_FALSE(fs::exists(kCalendar));
    EXPECT_FALSE(fs::exists(kNotes));
}

} // namespace
} // namespace tessaly::testing
