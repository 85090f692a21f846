// What a storage hands back is outside input and is unpacked as root: crafted sessions and archives, on the local
// folder and served by a real FTP server, must not write outside the folders of their kind, through a link, or past
// the bytes the kind may unpack to; every refusal is in the run's report.
#include "MobileRacer.h"
#include "RestoreTestSupport.h"

#include "engine/CompressedArchiveRestoreOperation.h"
#include "engine/IndexedDataRestoreOperation.h"
#include "engine/RestoreOperation.h"
#include "engine/RestoreOperationReport.h"
#include "ftp/FtpTestSupport.h"
#include "model/PreferenceFile.h"
#include "storage/StorageBackendClasses.h"

namespace tessaly::testing {
namespace {

constexpr char kStage[] = "/tmp/stage";

// Lays out `files` (path below "/" to contents; contents "-> target" make a link) in the stage folder and packs the
// listed members from there into /tmp/stage.tar.
void packStage(const std::vector<std::pair<std::string, std::string>>& files) {
    sh(std::string("rm -rf ") + kStage + " /tmp/stage.tar && mkdir -p " + kStage);
    std::string members;
    for (const auto& [path, contents] : files) {
        const fs::path full = fs::path(kStage) / path;
        fs::create_directories(full.parent_path());
        if (contents.starts_with("-> ")) {
            fs::create_symlink(contents.substr(3), full);
        } else {
            std::ofstream(full) << contents;
        }
        members += " " + dev::shellQuote(path);
    }
    sh(std::string("tar -cf /tmp/stage.tar -C ") + kStage + members);
}

bool hasProblem(const std::vector<RestoreProblem>& problems, const std::string& item, RestoreReason reason) {
    return std::any_of(problems.begin(), problems.end(),
                       [&](const RestoreProblem& problem) { return problem.item == item && problem.reason == reason; });
}

std::string describe(const std::vector<RestoreProblem>& problems) {
    std::string text;
    for (const auto& problem : problems) text += problem.line() + "\n";
    return text;
}

class ConfinementTest : public RestoreTest {
protected:
    void SetUp() override {
        RestoreTest::SetUp();
        // The run's own clean-up and update must not reach the network.
        sh("rm -f /etc/apt/sources.list.d/*.list");
        sh("rm -rf /var/mobile/Media/DCIM/x /var/mobile/Media/DCIM/y /var/mobile/Media/DCIM/latest "
           "/var/mobile/Media/DCIM/100APPLE/IMG_9001.JPG /var/root/planted /etc/evil");
    }

    std::vector<RestoreProblem> runIndexedStep() {
        auto step = std::make_shared<IndexedDataRestoreOperation>();
        runOffMainThread(step);
        errors_ = step->errorMsg();
        return step->problems();
    }

    std::string errors_;
};

// ---- preference and SpringBoard entries of a crafted session

enum class Storage { Local, Ftp };

class CraftedEntriesTest : public ConfinementTest, public ::testing::WithParamInterface<Storage> {
protected:
    void SetUp() override {
        ConfinementTest::SetUp();
        if (GetParam() == Storage::Ftp) {
            server_ = std::make_unique<FtpTestServer>(FtpTestServerOptions{});
            Supervisor::sharedSupervisor().setStorageBackendClass(
                kStorageFTP,
                std::make_shared<SharedStorageBackendClass<FTPHelper, &sharedFTPHelper, &FTPHelper::unlink>>());
            storeServer(*server_);
            Supervisor::sharedSupervisor().setStorageToFTP();
            ASSERT_TRUE(makeFtpBackend()->isInitialized());
            storage_ = deviceFolderOn(*server_).string();
        }
    }
    void TearDown() override {
        Supervisor::sharedSupervisor().setStorageToLocal();
        ConfinementTest::TearDown();
    }

    std::unique_ptr<FtpTestServer> server_;
};

TEST_P(CraftedEntriesTest, RestoreOnlyInsideTheirOwnFoldersAndSayWhatWasRefused) {
    const std::string passwd = readAll("/etc/passwd");
    sh("rm -f /var/root/.profile /etc/apt/apt.conf.d/99hook /etc/IconEvil.plist "
       "/var/mobile/Library/Preferences/com.test.b.plist /var/mobile/Library/SpringBoard/IconState.plist");
    // A folder of the kind that somebody made a link: nothing is written through it.
    sh("mkdir -p /var/root/planted /var/preferences && rm -rf /var/preferences/SystemConfiguration && "
       "ln -s /var/root/planted /var/preferences/SystemConfiguration");

    auto session = makeCurrentSession();
    fnd::Value preferences = fnd::Value::dictionary();
    for (const char* path : {"/var/mobile/Library/Preferences/com.test.b.plist", "/etc/passwd", "/var/root/.profile",
                             "/etc/apt/apt.conf.d/99hook", "/var/preferences/SystemConfiguration/evil.plist",
                             "/var/mobile/Library/Preferences/x/../../../../../etc/shadowed.plist"}) {
        preferences.set(path, fnd::Value::data("x"));
    }
    session->setPreferencesData(preferences);
    fnd::Value springBoard = fnd::Value::dictionary();
    for (const char* path : {"/var/mobile/Library/SpringBoard/IconState.plist", "/etc/IconEvil.plist"}) {
        springBoard.set(path, fnd::Value::dictionary());
    }
    session->setSpringBoardData(springBoard);
    session->buildObjects();
    // Files missing on the device are chosen for the restore.
    for (const auto& file : session->preferencesFileObjects()) file->setSelected(true);
    for (const auto& file : session->springboardDataObjects()) file->setSelected(true);

    packStage({{"var/mobile/Library/Preferences/com.test.b.plist", "kept"},
               {"etc/passwd", "evil::0:0::/:/bin/sh\n"},
               {"var/root/.profile", "evil"},
               {"etc/apt/apt.conf.d/99hook", "APT::Update::Pre-Invoke {\"touch /evil\";};"},
               {"var/preferences/SystemConfiguration/evil.plist", "evil"}});
    storeArchive(*session, "PREFERENCES", "/tmp/stage.tar");
    packStage({{"var/mobile/Library/SpringBoard/IconState.plist", "icons"}, {"etc/IconEvil.plist", "evil"}});
    storeArchive(*session, "SPRINGBOARD", "/tmp/stage.tar");

    const auto run = runRestore();

    EXPECT_EQ(readAll("/etc/passwd"), passwd);
    for (const char* path : {"/var/root/.profile", "/etc/apt/apt.conf.d/99hook", "/etc/IconEvil.plist",
                             "/var/root/planted/evil.plist", "/etc/shadowed.plist", "/evil"}) {
        EXPECT_FALSE(fs::exists(path)) << path;
    }
    // The entries inside their folders, stored with full paths as every session does, still come back.
    EXPECT_EQ(readAll("/var/mobile/Library/Preferences/com.test.b.plist"), "kept");
    EXPECT_EQ(readAll("/var/mobile/Library/SpringBoard/IconState.plist"), "icons");

    const auto report = lastReport();
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->isComplete());
    for (const char* item : {"passwd", ".profile", "99hook", "evil.plist", "shadowed.plist", "IconEvil.plist"}) {
        EXPECT_TRUE(hasProblem(report->problems, item, RestoreReason::OutsideFolder))
            << item << " in\n" << describe(report->problems);
    }
    EXPECT_EQ(report->problems.size(), 6u) << describe(report->problems);
    sh("rm /var/preferences/SystemConfiguration");
}

INSTANTIATE_TEST_SUITE_P(Storages, CraftedEntriesTest, ::testing::Values(Storage::Local, Storage::Ftp),
                         [](const auto& info) { return info.param == Storage::Local ? "Local" : "Ftp"; });

// ---- links across the kinds that share the camera folders

struct LinkCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> photos; // the PHOTOS archive
    std::vector<std::pair<std::string, std::string>> videos; // the VIDEOS archive
    const char* onDevice;                                   // a link there before the restore, or none
    std::vector<std::string> refusedKinds;
    const char* mustNotExist;
    const char* restoredLink; // a link inside the kind that must come back, or none
};

class LinkTest : public ConfinementTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkTest, NoKindWritesThroughALink) {
    const LinkCase& c = GetParam();
    sh("mkdir -p /var/root/planted");
    if (c.onDevice) sh(std::string("ln -s /var/root/planted ") + c.onDevice);
    auto session = makeCurrentSession();
    session->setHasPhotosData(true);
    packStage(c.photos);
    storeArchive(*session, "PHOTOS", "/tmp/stage.tar");
    session->setHasVideosData(!c.videos.empty());
    if (!c.videos.empty()) {
        packStage(c.videos);
        storeArchive(*session, "VIDEOS", "/tmp/stage.tar");
    }

    const auto problems = runIndexedStep();

    EXPECT_FALSE(fs::exists(fs::symlink_status(c.mustNotExist))) << c.mustNotExist;
    for (const char* kind : {"Photos", "Videos"}) {
        const bool refused = std::find(c.refusedKinds.begin(), c.refusedKinds.end(), kind) != c.refusedKinds.end();
        EXPECT_EQ(hasProblem(problems, kind, RestoreReason::Refused), refused) << kind << "\n" << describe(problems);
    }
    EXPECT_EQ(problems.size(), c.refusedKinds.size()) << describe(problems);
    if (!c.refusedKinds.empty()) {
        EXPECT_THAT(errors_, ::testing::HasSubstr("refused"));
    }
    if (c.restoredLink) {
        EXPECT_TRUE(fs::is_symlink(c.restoredLink)) << c.restoredLink;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkTest,
    ::testing::Values(
        LinkCase{"PhotosPlantALinkThatVideosWriteThrough",
                 {{"var/mobile/Media/DCIM/x", "-> /etc"}},
                 {{"var/mobile/Media/DCIM/x/evil", "evil"}},
                 nullptr,
                 {"Photos"},
                 "/etc/evil",
                 nullptr},
        LinkCase{"ALinkLeftOnTheDevice",
                 {{"var/mobile/Media/DCIM/100APPLE/IMG_9001.JPG", "photo"}},
                 {{"var/mobile/Media/DCIM/y/evil.MOV", "evil"}},
                 "/var/mobile/Media/DCIM/y",
                 {"Videos"},
                 "/var/root/planted/evil.MOV",
                 nullptr},
        LinkCase{"ALinkToAFileOutside",
                 {{"var/mobile/Media/DCIM/100APPLE/IMG_9001.JPG", "-> /etc/passwd"}},
                 {},
                 nullptr,
                 {"Photos"},
                 "/var/mobile/Media/DCIM/100APPLE/IMG_9001.JPG",
                 nullptr},
        LinkCase{"ALinkThatStaysInsideTheKind",
                 {{"var/mobile/Media/DCIM/100APPLE/IMG_9001.JPG", "photo"},
                  {"var/mobile/Media/DCIM/latest", "-> 100APPLE/IMG_9001.JPG"}},
                 {},
                 nullptr,
                 {},
                 "/var/root/planted/IMG_9001.JPG",
                 "/var/mobile/Media/DCIM/latest"},
        LinkCase{"AnAbsoluteLinkThroughPrivateThatStaysInside",
                 {{"var/mobile/Media/DCIM/100APPLE/IMG_9001.JPG", "photo"},
                  {"var/mobile/Media/DCIM/latest", "-> /private/var/mobile/Media/DCIM/100APPLE/IMG_9001.JPG"}},
                 {},
                 nullptr,
                 {},
                 "/var/root/planted/IMG_9001.JPG",
                 "/var/mobile/Media/DCIM/latest"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the bytes an archive may unpack to

TEST_F(ConfinementTest, AnArchiveThatUnpacksPastItsBoundWritesNothing) {
    sh("rm -rf /var/mobile/Library/Notes && mkdir -p /var/mobile/Library/Notes && chown 501:501 /var/mobile/Library/Notes");
    auto session = makeCurrentSession();
    session->setHasNotesData(true);
    session->stockAppChoices().setSize(StockAppKind::Notes, 0.01);
    // A few hundred bytes of archive that unpack to 256 MiB of zeros.
    sh("rm -rf /tmp/sparse && mkdir -p /tmp/sparse/var/mobile/Library/Notes && "
       "truncate -s 256M /tmp/sparse/var/mobile/Library/Notes/notes.sqlite && "
       "tar -S -cf /tmp/sparse.tar -C /tmp/sparse var/mobile/Library/Notes");
    ASSERT_LT(fs::file_size("/tmp/sparse.tar"), 64u * 1024);
    storeArchive(*session, "NOTES", "/tmp/sparse.tar");

    const auto problems = runIndexedStep();

    EXPECT_FALSE(fs::exists("/var/mobile/Library/Notes/notes.sqlite"));
    EXPECT_TRUE(hasProblem(problems, "Notes", RestoreReason::TooLarge)) << describe(problems);
    EXPECT_THAT(errors_, ::testing::HasSubstr("would unpack to 268435456 bytes"));
    // The same archive within a session that measured that much comes back.
    session->stockAppChoices().setSize(StockAppKind::Notes, 512.0);
    EXPECT_TRUE(runIndexedStep().empty());
    EXPECT_EQ(fs::file_size("/var/mobile/Library/Notes/notes.sqlite"), uint64_t{256} << 20);
    sh("rm -rf /var/mobile/Library/Notes/notes.sqlite");
}

// The kind grew after the load measured it: the session records what the backup stored, and the restore judges by
// that (its bytes and the members they can hold), not by the older measure; an archive with more members than the
// recorded bytes can hold is damaged, and said so.
TEST_F(ConfinementTest, TheBoundsComeFromWhatTheBackupStored) {
    sh("rm -rf /tmp/grown && mkdir -p /tmp/grown/var/mobile/Library/Notes && "
       "head -c 73400320 /dev/zero > /tmp/grown/var/mobile/Library/Notes/notes.sqlite && "
       "for i in $(seq 1 40); do echo $i > /tmp/grown/var/mobile/Library/Notes/n$i; done && "
       "tar -cf /tmp/grown.tar -C /tmp/grown var/mobile/Library/Notes");
    const uint64_t stored = fs::file_size("/tmp/grown.tar");
    const struct {
        const char* name;
        uint64_t recorded;
        std::optional<RestoreReason> reason;
    } cases[] = {
        {"as the backup stored it", stored, std::nullopt},
        {"fewer members than it holds", 20 * 512, RestoreReason::TooManyFiles},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sh("rm -rf /var/mobile/Library/Notes && mkdir -p /var/mobile/Library/Notes && chown 501:501 /var/mobile/Library/Notes");
        auto session = makeCurrentSession();
        session->setHasNotesData(true);
        // The load measured a tenth of a megabyte; the kind then grew to 70 MiB, past that measure and its slack.
        session->stockAppChoices().setSize(StockAppKind::Notes, 0.1);
        session->setArchiveMeasure("NOTES", ArchiveMeasure{c.recorded, std::nullopt});
        storeArchive(*session, "NOTES", "/tmp/grown.tar", 8 << 20);

        const auto problems = runIndexedStep();

        if (!c.reason) {
            EXPECT_TRUE(problems.empty()) << describe(problems);
            EXPECT_EQ(fs::file_size("/var/mobile/Library/Notes/notes.sqlite"), 73400320u);
        } else {
            EXPECT_TRUE(hasProblem(problems, "Notes", *c.reason)) << describe(problems);
            EXPECT_FALSE(fs::exists("/var/mobile/Library/Notes/notes.sqlite"));
        }
    }
    sh("rm -rf /tmp/grown /tmp/grown.tar /var/mobile/Library/Notes/notes.sqlite");
}

// ---- members that the kind does not restore

// What no restore writes (a FIFO, whatever its name holds; the set-id bits of a file or a folder) is left out member
// by member; the rest of the kind comes back, a set-uid file with its bytes and without its bit, and the person
// reads what was left out.
TEST_F(ConfinementTest, SpecialMembersAreLeftOutAndTheRestOfTheKindIsWritten) {
    sh("rm -rf /tmp/sg && mkdir -p /tmp/sg/var/mobile/Library/Notes/shared && chmod 2775 "
       "/tmp/sg/var/mobile/Library/Notes/shared && echo n > /tmp/sg/var/mobile/Library/Notes/shared/n.txt && "
       "mkfifo /tmp/sg/var/mobile/Library/Notes/pipe \"$(printf '/tmp/sg/var/mobile/Library/Notes/odd\\npipe')\" && "
       "echo x > /tmp/sg/var/mobile/Library/Notes/run && chmod 4755 /tmp/sg/var/mobile/Library/Notes/run && "
       "echo keep > /tmp/sg/var/mobile/Library/Notes/keep.txt && "
       "tar -cf /tmp/stage.tar -C /tmp/sg var/mobile/Library/Notes");
    sh("rm -rf /var/mobile/Library/Notes && mkdir -p /var/mobile/Library/Notes && chown 501:501 /var/mobile/Library/Notes");
    auto session = makeCurrentSession();
    session->setHasNotesData(true);
    storeArchive(*session, "NOTES", "/tmp/stage.tar");

    const auto problems = runIndexedStep();

    EXPECT_FALSE(fs::exists("/var/mobile/Library/Notes/pipe"));
    EXPECT_FALSE(fs::exists("/var/mobile/Library/Notes/odd\npipe"));
    EXPECT_EQ(readAll("/var/mobile/Library/Notes/run"), "x\n");
    EXPECT_EQ(fs::status("/var/mobile/Library/Notes/run").permissions() & fs::perms::mask,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                  fs::perms::others_exec);
    EXPECT_EQ(readAll("/var/mobile/Library/Notes/keep.txt"), "keep\n");
    EXPECT_TRUE(fs::is_regular_file("/var/mobile/Library/Notes/shared/n.txt"));
    const auto shared = fs::status("/var/mobile/Library/Notes/shared").permissions();
    EXPECT_EQ(shared & (fs::perms::set_gid | fs::perms::set_uid), fs::perms::none);
    ASSERT_EQ(problems.size(), 1u) << describe(problems);
    EXPECT_TRUE(hasProblem(problems, "Notes", RestoreReason::SpecialFile)) << describe(problems);
    EXPECT_THAT(errors_, ::testing::HasSubstr("2 device node(s), FIFO(s) or set-id hard link(s) were left out"));
}

// A process of the mobile user swaps the Notes folder for a link to /etc over and over while Notes is restored:
// nothing of /etc is written or changes owner, in any round, and what could not be written is said.
TEST_F(ConfinementTest, AKindFolderSwappedForALinkThroughoutTheRestoreLeadsNowhere) {
    sh("rm -rf /tmp/sg && mkdir -p /tmp/sg/var/mobile/Library/Notes/many && cd /tmp/sg/var/mobile/Library/Notes && "
       "for i in $(seq 1 1500); do echo $i > many/$i; done && echo 'root::0:0::/:/bin/sh' > passwd && "
       "tar -cf /tmp/stage.tar -C /tmp/sg var/mobile/Library/Notes");
    auto session = makeCurrentSession();
    session->setHasNotesData(true);
    storeArchive(*session, "NOTES", "/tmp/stage.tar", 1 << 20);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        sh("rm -rf /var/mobile/Library/Notes /var/mobile/Library/Notes.racer-link && "
           "mkdir -p /var/mobile/Library/Notes && chown 501:501 /var/mobile/Library/Notes");
        const auto etc = pictureOf("/etc");
        std::vector<RestoreProblem> problems;
        {
            MobileRacer racer({std::pair<std::string, std::string>{"/var/mobile/Library/Notes", "/etc"}});
            ASSERT_TRUE(racer.started());
            problems = runIndexedStep();
            EXPECT_GT(racer.stop(), 0);
        }
        EXPECT_EQ(changedEntries(etc, pictureOf("/etc")), std::vector<std::string>{});
        const auto written = [](const std::string& file) {
            return fs::exists("/var/mobile/Library/Notes/" + file) ||
                   fs::exists(MobileRacer::linkOf("/var/mobile/Library/Notes") + "/" + file);
        };
        if (!written("passwd") || !written("many/1500")) {
            // Refused when the link stood there as the links were checked, not written when it came later.
            EXPECT_TRUE(hasProblem(problems, "Notes", RestoreReason::NotWritten) ||
                        hasProblem(problems, "Notes", RestoreReason::Refused))
                << describe(problems);
        }
    }
}

// A file the restore makes gets the owner of the folder it lands in outside the mobile user's places (the call
// history stays the wireless daemon's), and the mobile user's inside them, whatever owner the archive names; what
// was there keeps its owner.
TEST_F(ConfinementTest, FilesTheRestoreMakesTakeTheOwnerOfTheirPlace) {
    const struct {
        const char* kind;
        const char* folder;
        uid_t owner;
    } cases[] = {
        {"PHONE", "var/wireless/Library/CallHistory", 25},
        {"NOTES", "var/mobile/Library/Notes", 501},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string folder = std::string("/") + c.folder;
        sh("rm -rf /tmp/own && mkdir -p /tmp/own/" + std::string(c.folder) + " && echo new > /tmp/own/" + c.folder +
           "/made.db && echo kept > /tmp/own/" + c.folder + "/kept.db && chown -R 0:0 /tmp/own && "
           "tar -cf /tmp/stage.tar -C /tmp/own " + c.folder);
        sh("rm -f '" + folder + "/made.db' && echo old > '" + folder + "/kept.db' && chown 0:0 '" + folder + "/kept.db'");
        auto session = makeCurrentSession();
        if (std::string(c.kind) == "PHONE") session->setHasPhoneData(true);
        else session->setHasNotesData(true);
        storeArchive(*session, c.kind, "/tmp/stage.tar");

        const auto problems = runIndexedStep();

        EXPECT_TRUE(problems.empty()) << describe(problems);
        struct stat made {};
        struct stat kept {};
        ASSERT_EQ(::lstat((folder + "/made.db").c_str(), &made), 0);
        ASSERT_EQ(::lstat((folder + "/kept.db").c_str(), &kept), 0);
        EXPECT_EQ(made.st_uid, c.owner);
        EXPECT_EQ(made.st_gid, c.owner);
        EXPECT_EQ(kept.st_uid, 0u);
    }
}

// One preference archive holds a tweak's settings (the mobile user's) and a system file (root's): on a phone that
// has neither, each comes back with its own owner, so that the tweak running as mobile can write its settings.
TEST_F(ConfinementTest, APreferenceArchiveGivesEachFileItMakesItsOwnOwner) {
    constexpr char kTweak[] = "var/mobile/Library/Preferences/com.tweakmaker.glow.plist";
    constexpr char kNetworkd[] = "var/preferences/com.apple.networkd.plist";
    sh(std::string("rm -f /") + kTweak + " /" + kNetworkd);
    sh(std::string("rm -rf /tmp/own && mkdir -p /tmp/own/var/mobile/Library/Preferences /tmp/own/var/preferences && "
                   "echo glow > /tmp/own/") + kTweak + " && echo tfo > /tmp/own/" + kNetworkd +
       " && chown 501:501 /tmp/own/" + kTweak + " && chown 0:0 /tmp/own/" + kNetworkd +
       " && tar -cf /tmp/stage.tar -C /tmp/own " + kTweak + " " + kNetworkd);
    auto session = makeCurrentSession();
    fnd::Value preferences = fnd::Value::dictionary();
    for (const char* path : {kTweak, kNetworkd}) preferences.set(std::string("/") + path, fnd::Value::data("x"));
    session->setPreferencesData(preferences);
    session->buildObjects();
    for (const auto& file : session->preferencesFileObjects()) file->setSelected(true);
    storeArchive(*session, "PREFERENCES", "/tmp/stage.tar");

    const auto run = runRestore();

    const auto report = lastReport();
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->isComplete()) << describe(report->problems);
    const struct {
        const char* path;
        uid_t owner;
        const char* contents;
    } expected[] = {{kTweak, 501, "glow\n"}, {kNetworkd, 0, "tfo\n"}};
    for (const auto& file : expected) {
        SCOPED_TRACE(file.path);
        const std::string path = std::string("/") + file.path;
        struct stat made {};
        ASSERT_EQ(::lstat(path.c_str(), &made), 0);
        EXPECT_EQ(made.st_uid, file.owner);
        EXPECT_EQ(made.st_gid, file.owner);
        EXPECT_EQ(readAll(path), file.contents);
    }
}

TEST_F(ConfinementTest, AKindWhoseMembersAllLieElsewhereIsNotRestored) {
    sh("rm -rf /var/mobile/Library/Notes && mkdir -p /var/mobile/Library/Notes && chown 501:501 /var/mobile/Library/Notes");
    auto session = makeCurrentSession();
    session->setHasNotesData(true);
    sh("rm -rf /tmp/sg && mkdir -p /tmp/sg/etc && echo evil > /tmp/sg/etc/evil && "
       "tar -cf /tmp/stage.tar -C /tmp/sg etc/evil");
    storeArchive(*session, "NOTES", "/tmp/stage.tar");

    const auto problems = runIndexedStep();

    EXPECT_FALSE(fs::exists("/etc/evil"));
    EXPECT_TRUE(hasProblem(problems, "Notes", RestoreReason::NotInBackup)) << describe(problems);
    EXPECT_THAT(errors_, ::testing::HasSubstr("holds none of the restored folders"));
}

TEST(DecompressionRoom, LeavesTheTemporaryFolderRoomForWhatIsUnpackedFromIt) {
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    for (const uint64_t free : {uint64_t{0}, 10 * kMiB, 64 * kMiB, 65 * kMiB, 1024 * kMiB, uint64_t{20} << 30}) {
        SCOPED_TRACE(free);
        const uint64_t room = CompressedArchiveRestoreOperation::decompressionRoom(free);
        // The tar and the members unpacked from it fit together, and something stays free.
        EXPECT_LT(2 * room, free == 0 ? 1 : free);
        if (free >= 1024 * kMiB) {
            EXPECT_GE(room, free / 3);
        }
        // Where the members land on another file system, the tar may have all that can be spared.
        const uint64_t apart = CompressedArchiveRestoreOperation::decompressionRoom(free, false);
        EXPECT_EQ(apart, DataRestoreOperation::spareBytes(free));
        EXPECT_LT(apart, free == 0 ? 1 : free);
    }
}

} // namespace
} // namespace tessaly::testing
