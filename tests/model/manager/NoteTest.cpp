// The history kept in the note of the device's address-book record: the current format (plain or encrypted), the
// old uuencoded archive with the repositories of the organisation field, and hostile notes of both.
#include "ManagerTestSupport.h"

#include "model/CipherSettingKeys.h"
#include "model/RepositorySource.h"

#include "dev/ShellText.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"
#include "fnd/values/PropertyList.h"

#include <algorithm>

namespace tessaly {
namespace {

using namespace manager_testing;

using SessionList = CydiaFileManager::SessionList;

// The tests expect this passphrase to open a note when no passphrase is stored under
// kFileCipherPassphraseKey. The manager has to hold the same text, or the built-in case below
// fails.
constexpr char kInstallationPassphrase[] = "E7C43E3507072E1B4A61EFA43B2773F00C51DC2F135B3AA7D0EE2C3DFC660B9F";

// Runs through a runner of its own instead of shell_, so the commands that prepare a test's input
// are not recorded among those the manager's code runs.
int shell(const std::string& command) {
    return dev::SystemShellRunner().run(command);
}

// What the store writes for an encrypted note: openssl's salted Base64 output.
std::string encrypted(const std::string& text, const std::string& passphrase) {
    // The text and the passphrase go in through files, so neither has to stand in the command
    // line. openssl takes the first line of the passphrase file, and writeFile adds no newline of
    // its own.
    const std::string in = temporaryPath("note-plain.txt");
    const std::string pass = temporaryPath("note-pass.txt");
    const std::string out = temporaryPath("note-encrypted.txt");
    writeFile(in, text);
    writeFile(pass, passphrase);
    // The salt is random, so the same text encrypts differently on each call. Tests can therefore
    // compare only what the manager decodes, not the encrypted text itself.
    EXPECT_EQ(shell(fnd::format("openssl enc -e -a -salt -aes-256-cbc -in %@ -pass file:%@ -out %@",
                                dev::shellQuote(in), dev::shellQuote(pass), dev::shellQuote(out))),
              0);
    // EXPECT does not stop the function, so after a failed command the text is empty and the
    // temporary files are still removed.
    std::string result = readFile(out).value_or("");
    fs::remove(in);
    fs::remove(pass);
    fs::remove(out);
    return result;
}

// The note of an earlier version: the gzip tar at `archive`, uuencoded in the Base64 variant.
std::string oldNoteOf(const std::string& archive) {
    const std::string uue = archive + ".uue";
    // uuencode -m writes Base64 lines under a header that names cydiaApps.tbz as the file to
    // create. The name is independent of the real archive path.
    EXPECT_EQ(shell(fnd::format("gzip -c %@ > %@.gz && uuencode -m %@.gz cydiaApps.tbz > %@", dev::shellQuote(archive),
                                dev::shellQuote(archive), dev::shellQuote(archive), dev::shellQuote(uue))),
              0);
    return readFile(uue).value_or("");
}

// Looks only at the direct entries of the temporary folder, and matches by the start of the name,
// so a leftover file counts as much as a folder.
bool noteFoldersLeft() {
    for (const auto& entry : fs::directory_iterator(Supervisor::sharedSupervisor().temporaryDirectory())) {
        if (entry.path().filename().string().starts_with("tessaly-note-")) return true;
    }
    return false;
}

// Adds a scratch folder to the manager's fixture, and the two-session note which the plain and the
// encrypted tests both load and check in the same way.
class NoteTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        // The name does not begin with "tessaly-note-", so noteFoldersLeft does not take the
        // test's own folder for something the load left behind.
        stage_ = temporaryPath("stage");
        fs::create_directories(stage_);
    }
    void TearDown() override {
        fs::remove_all(stage_);
        ManagerTest::TearDown();
    }

    // The SpringBoard settings themselves, as the versions that kept no version text stored them.
    static fnd::Value oldSpringBoardSettings() {
        // These keys stand at the top level, without the SPRINGBOARD entry that a loaded session
        // is expected to have around them.
        return fnd::Value::dictionary({{"SBShowBatteryPercentage", true}, {"SBAutoLockTime", 60}});
    }

    // Two sessions as the store writes them, the older from a version that kept no version text.
    std::string currentFormatNote() {
        // The empty version marks this session as one from before version texts were kept.
        // Together with the unwrapped settings it gives the load something to bring up to date.
        auto older = session(100, "older");
        older->setVersion("");
        older->setSpringBoardData(oldSpringBoardSettings());
        return CydiaFileManager::historyTextOf(SessionList{older, session(200, "newer")});
    }

    // Checks date order, the newest session as the current one, and that the note counts as
    // readable. A failed ASSERT leaves only this helper, so the checks after it in the caller
    // still run.
    void expectTheTwoSessions() {
        EXPECT_EQ(datesOf(manager_->backupSessions().items()), (std::vector<double>{100, 200}));
        ASSERT_TRUE(manager_->currentBackupSession());
        EXPECT_EQ(manager_->currentBackupSession()->title(), "newer");
        EXPECT_FALSE(manager_->hasUndecodableNote());
    }

    std::string stage_;
};

TEST_F(NoteTest, CurrentFormatReplacesTheListAndBringsOldSessionsUpToDate) {
    // The note does not hold a session of date 50, so the check for exactly 100 and 200 fails if
    // the load adds to the list instead of replacing it.
    manager_->backupSessions().append(session(50, "from another load"));
    manager_->processABData(currentFormatNote(), std::nullopt);
    expectTheTwoSessions();
    // The list is in date order, so the front is the session of date 100, which was written with
    // an empty version.
    const auto older = manager_->backupSessions().items().front();
    EXPECT_EQ(older->version(), Supervisor::sharedSupervisor().version());
    EXPECT_EQ(older->springBoardData(), fnd::Value::dictionary({{"SPRINGBOARD", oldSpringBoardSettings()}}))
        << "the old settings are wrapped whole, none taken for a stray file entry";

    // A password typed for this run does not make a plain note encrypted.
    manager_->setEncryptionKey("my password");
    // Goes to expandNote directly, with the typed password set. The note has to be recognised as
    // plain from its content, since decrypting it would fail.
    manager_->expandNote(currentFormatNote());
    expectTheTwoSessions();

    // A record without a note changes nothing.
    manager_->processABData(std::nullopt, std::nullopt);
    // An absent note and an empty one are both tried. Each has to keep the sessions of the load
    // before and leave the note unmarked as undecodable.
    manager_->processABData(std::string(), std::nullopt);
    expectTheTwoSessions();
}

TEST_F(NoteTest, EncryptedNoteIsKnownByItsContentAndOpenedWithTheConfiguredPassphrase) {
    const std::string plain = currentFormatNote();
    const std::string configured = "a passphrase of this installation";
    // A case pairs a note with the stored passphrase, if it has one. The third note is really
    // encrypted, but with neither known passphrase, while the fourth is plain text that holds no
    // history. Both have to end in the same state.
    const struct {
        const char* label;
        std::string note;
        std::optional<std::string> setting;
        bool decodes;
    } cases[] = {
        {"built-in passphrase", encrypted(plain, kInstallationPassphrase), std::nullopt, true},
        {"passphrase from the setting", encrypted(plain, configured), configured, true},
        {"another passphrase", encrypted(plain, "somebody else's"), std::nullopt, false},
        {"not a history at all", "Call Anna about the car", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A case without a setting stores an empty value, so that the passphrase of the second
        // case does not carry over into the third and fourth.
        Supervisor::sharedSupervisor().lowLevelStorePreferencesData(c.setting ? fnd::Value(*c.setting) : fnd::Value(),
                                                                    kFileCipherPassphraseKey);
        // Without this a note that fails to open would still leave the two sessions of the case
        // before in the list, and the checks for an empty list would fail.
        manager_->resetAllData();
        manager_->processABData(c.note, std::nullopt);
        if (c.decodes) {
            expectTheTwoSessions();
        } else {
            EXPECT_TRUE(manager_->backupSessions().empty());
            EXPECT_FALSE(manager_->currentBackupSession());
            EXPECT_TRUE(manager_->hasUndecodableNote()) << "the later store must not write over it";
        }
        EXPECT_FALSE(noteFoldersLeft()) << "the decrypted text leaves no file behind";
    }
    // A passphrase in a command line would show in the process list. The openssl calls of
    // encrypted() ran on another runner, so they are not among these commands.
    for (const std::string& command : shell_->commands()) {
        EXPECT_EQ(command.find(kInstallationPassphrase), std::string::npos) << command;
        EXPECT_EQ(command.find(configured), std::string::npos) << command;
    }
}

TEST_F(NoteTest, OldFormatGivesOneSessionWithItsDateRepositoriesAndSpringBoardSettings) {
    const std::string packages =
        "Springtomize 3\tcom.zandrilo.springtomize3\t3.1\tZan <z@example.com>\tTweaks\thookcore\tinstall ok installed\n";
    writeFile(stage_ + "/var/mobile/cydiaApps.txt", packages);
    // tar keeps modification times, so this one survives packing and unpacking and becomes the
    // session's date. It counts from 1970, unlike the dates given to session(), which count from
    // 2001.
    ASSERT_EQ(shell("touch -d @1400000000 " + dev::shellQuote(stage_ + "/var/mobile/cydiaApps.txt")), 0);
    fs::create_directories(stage_ + "/tmp");
    fnd::writePropertyListFile(stage_ + "/tmp/com.apple.springboard.plist",
                               fnd::Value::dictionary({{"SBShowBatteryPercentage", true}}), fnd::PlistFormat::Binary);
    writeFile(stage_ + "/Applications/Old.app/Info.plist", "x");
    // -C makes the member names relative, such as var/mobile/cydiaApps.txt. Only the three named
    // folders are packed, which keeps note.tar, written into the same stage folder, out of itself.
    ASSERT_EQ(shell(fnd::format("tar -C %@ -cf %@ var tmp Applications", dev::shellQuote(stage_),
                                dev::shellQuote(stage_ + "/note.tar"))),
              0);

    manager_->processABData(oldNoteOf(stage_ + "/note.tar"),
                            "deb http://apt.one.example/ ./\ndeb http://repo.two.example/ ./");
    ASSERT_EQ(manager_->backupSessions().size(), 1u);
    const auto old = manager_->currentBackupSession();
    ASSERT_TRUE(old);
    EXPECT_EQ(old->rawData(), packages);
    EXPECT_EQ(old->sessionDate().timeIntervalSince1970(), 1400000000.0) << "dated by the package list's file";
    EXPECT_EQ(old->version(), Supervisor::sharedSupervisor().version());
    EXPECT_EQ(old->springBoardData(),
              fnd::Value::dictionary(
                  {{"SPRINGBOARD", fnd::Value::dictionary({{"SBShowBatteryPercentage", true}})}}));
    std::vector<std::string> keys;
    for (const auto& source : old->repositorySources()) keys.push_back(source->metadataKey());
    EXPECT_EQ(keys, (std::vector<std::string>{"deb:http://apt.one.example/./", "deb:http://repo.two.example/./"}))
        << "the link keeps its \" ./\", which the key shortens";

    EXPECT_FALSE(noteFoldersLeft()) << "the unpacked archive is removed";
    // The uuencode header names this file, so a decoder that obeyed the header would create it in
    // the current folder.
    EXPECT_FALSE(fs::exists(fs::current_path() / "cydiaApps.tbz")) << "nothing is written into the working folder";
}

TEST_F(NoteTest, OldRepositoryTextsInBothLayouts) {
    // The first text has spaces around a line and a final newline, the second has empty items and
    // one that begins with #. The spaces are trimmed and the other items skipped, so both texts
    // give the same two sources.
    const struct {
        const char* label;
        const char* organization;
    } cases[] = {
        {"one line per source", "deb http://apt.one.example/ ./\n  deb http://repo.two.example/ ./  \n"},
        {"comma-separated", "http://apt.one.example/, http://repo.two.example/,#http://skipped.example/,,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto target = session(1, "old");
        // The sources are added to the current session, so each case needs a new one. With a
        // shared session the second case would find four sources.
        manager_->setCurrentBackupSession(target);
        manager_->buildRepoSourcesFromOldFormat(c.organization);
        std::vector<std::string> lines;
        std::vector<std::string> links;
        std::vector<std::string> names;
        for (const auto& source : target->repositorySources()) {
            names.push_back(source->name());
            links.push_back(source->link());
            lines.push_back(source->debSourceAsString());
            EXPECT_EQ(source->type(), "deb");
            EXPECT_EQ(source->distribution(), "./");
            EXPECT_TRUE(source->sections().empty());
        }
        EXPECT_EQ(lines, (std::vector<std::string>{"deb http://apt.one.example/ ./", "deb http://repo.two.example/ ./"}));
        EXPECT_EQ(links, (std::vector<std::string>{"http://apt.one.example/ ./", "http://repo.two.example/ ./"}));
        EXPECT_EQ(names, (std::vector<std::string>{fnd::capitalized("apt.one.example"),
                                                   fnd::capitalized("repo.two.example")}))
            << "named by the capitalised host";
    }

    // A line of another scheme is a name alone; without a session the text is dropped.
    auto target = session(1, "old");
    manager_->setCurrentBackupSession(target);
    manager_->buildRepoSourcesFromOldFormat("deb ftp://mirror.example/ ./");
    ASSERT_EQ(target->repositorySources().size(), 1u);
    // Only the leading "deb " is cut off. The rest, with its " ./", becomes the name, and no link
    // is set.
    EXPECT_EQ(target->repositorySources()[0]->name(), "ftp://mirror.example/ ./");
    EXPECT_EQ(target->repositorySources()[0]->link(), "");
    manager_->setCurrentBackupSession(nullptr);
    // The earlier session still holds its one ftp source and is no longer current, so a count of 2
    // would mean that the manager went on writing to it.
    manager_->buildRepoSourcesFromOldFormat("deb http://apt.one.example/ ./");
    EXPECT_EQ(target->repositorySources().size(), 1u) << "no session took the line";
}

TEST_F(NoteTest, HostileOldArchivesWriteNothingOutsideTheirFolder) {
    // The folder has to exist, since otherwise writing through the link would fail by itself and
    // the check for "/mobile" would prove nothing.
    const std::string outside = "/var/root/hostile-target";
    fs::create_directories(outside);
    const std::string tar = stage_ + "/hostile.tar";
    const std::string q = dev::shellQuote(tar);

    // "var" is a link out of the folder, listed before the package list that would follow it.
    fs::create_directories(stage_ + "/a");
    fs::create_symlink(outside, stage_ + "/a/var");
    ASSERT_EQ(shell(fnd::format("tar -C %@ -cf %@ var", dev::shellQuote(stage_ + "/a"), q)), 0);
    writeFile(stage_ + "/b/var/mobile/cydiaApps.txt", "Real\tcom.example.real\t1\tM\tS\t\tinstall ok installed\n");
    // -r appends to the archive, which keeps the link ahead of the list. If the link were created
    // and followed, the list would land in /var/root/hostile-target/mobile.
    ASSERT_EQ(shell(fnd::format("tar -C %@ -rf %@ var/mobile/cydiaApps.txt", dev::shellQuote(stage_ + "/b"), q)), 0);
    // An absolute member and one that climbs out.
    writeFile("/var/root/hostile-absolute", "absolute");
    ASSERT_EQ(shell(fnd::format("tar -P -rf %@ /var/root/hostile-absolute", q)), 0);
    // Removed once it is packed, so that finding it after the load can only mean that unpacking
    // wrote it.
    fs::remove("/var/root/hostile-absolute");
    fs::create_directories(stage_ + "/c/inner");
    writeFile(stage_ + "/c/climbing", "climbing");
    // Packing from the inner folder names the member "../climbing", and -P stops tar from
    // stripping the "..". The source file stays in the stage folder, where the checks do not look.
    ASSERT_EQ(shell(fnd::format("cd %@ && tar -P -rf %@ ../climbing", dev::shellQuote(stage_ + "/c/inner"), q)), 0);
    // The SpringBoard settings are a link to a file of the system.
    fs::create_directories(stage_ + "/d/tmp");
    // tar stores the link and not the file behind it. The load has to leave it unread, so the
    // session gets a SPRINGBOARD entry that is empty.
    fs::create_symlink("/etc/passwd", stage_ + "/d/tmp/com.apple.springboard.plist");
    ASSERT_EQ(shell(fnd::format("tar -C %@ -rf %@ tmp/com.apple.springboard.plist", dev::shellQuote(stage_ + "/d"), q)),
              0);

    manager_->processABData(oldNoteOf(tar), std::nullopt);
    EXPECT_FALSE(fs::exists(outside + "/mobile")) << "the link out was not followed";
    EXPECT_FALSE(fs::exists("/var/root/hostile-absolute"));
    // A "../climbing" member lands one level above the unpacking folder. Both the temporary folder
    // and its parent are checked, so the test holds at either depth.
    EXPECT_FALSE(fs::exists(Supervisor::sharedSupervisor().temporaryDirectory() + "/climbing"));
    EXPECT_FALSE(fs::exists(fs::path(Supervisor::sharedSupervisor().temporaryDirectory()).parent_path() / "climbing"));
    const auto old = manager_->currentBackupSession();
    ASSERT_TRUE(old) << "the package list itself is a plain member and is read";
    EXPECT_EQ(old->rawData(), "Real\tcom.example.real\t1\tM\tS\t\tinstall ok installed\n");
    EXPECT_EQ(old->springBoardData(), fnd::Value::dictionary({{"SPRINGBOARD", fnd::Value::dictionary()}}))
        << "a linked settings file is not read";
    EXPECT_FALSE(noteFoldersLeft());
    fs::remove_all(outside);

    // A package list that is a link gives no session at all.
    fs::remove_all(stage_ + "/e");
    fs::create_directories(stage_ + "/e/var/mobile");
    fs::create_symlink("/etc/passwd", stage_ + "/e/var/mobile/cydiaApps.txt");
    ASSERT_EQ(shell(fnd::format("tar -C %@ -cf %@ var", dev::shellQuote(stage_ + "/e"), dev::shellQuote(stage_ + "/link.tar"))),
              0);
    // Drops the session read from the first archive, which would otherwise still be the current
    // one in the checks below.
    manager_->resetAllData();
    // A repository text comes along on purpose: without a package list it must not bring a session
    // into being.
    manager_->processABData(oldNoteOf(stage_ + "/link.tar"), "deb http://apt.one.example/ ./");
    EXPECT_FALSE(manager_->currentBackupSession());
    EXPECT_TRUE(manager_->backupSessions().empty());
    EXPECT_FALSE(noteFoldersLeft());
}

} // namespace
} // namespace tessaly
