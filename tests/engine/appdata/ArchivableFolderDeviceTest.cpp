// The archivable folders backed up by their step into the session folder with the real tar and bzip2, then restored
// from the session as it decodes: plain places with the files their types add, a folder whose items can be picked
// with two of three chosen, and a session that names another path for a folder.
#include "engine/appdata/AppDataTestSupport.h"

#include "engine/ApplicationDataBackupOperations.h"
#include "engine/ArchivableFolderBackupOperation.h"
#include "engine/ArchivableFolderRestoreOperation.h"
#include "core/PreferenceKeys.h"
#include "model/ArchivableFolder.h"

#include <sys/stat.h>

namespace tessaly::backup_testing {
namespace {

constexpr char kSBSettings[] = "/var/mobile/Library/Preferences/com.iptm.grandhold.sbsettings.plist";
constexpr char kSBSettingsNote[] = "/var/mobile/Library/SBSettings/note.txt";
constexpr char kKeyboard[] = "/var/mobile/Library/Keyboard/UserDictionary.sqlite";
constexpr char kKeyboardText[] = "/var/mobile/Library/Keyboard/dynamic-text.dat";
constexpr char kCopic[] = "/var/mobile/Library/Preferences/com.iarrays.copic.plist";
constexpr char kCopicDatabase[] = "/var/mobile/Library/Copic/Copic.db";
constexpr char kCopicMail[] = "/var/mobile/Library/Mail/Copic";
constexpr char kBlacklist[] = "/var/mobile/Library/iBlacklist";
constexpr char kRingtones[] = "/var/mobile/Media/iTunes_Control/Ringtones";
constexpr char kRingtoneList[] = "/var/mobile/Media/iTunes_Control/iTunes/Ringtones.plist";
constexpr char kVictim[] = "/var/root/victim";
constexpr char kHosts[] = "/private/etc/hosts";
constexpr char kThemes[] = "/Library/Themes/";
constexpr char kCydiaRingtones[] = "/Library/Ringtones/";

uid_t ownerOf(const std::string& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
}

class ArchivableFolderStepsTest : public AppDataTest {
protected:
    void SetUp() override {
        AppDataTest::SetUp();
        sh(std::string("mkdir -p /var/mobile/Library/SBSettings /var/mobile/Library/Copic '") + kCopicMail + "' '" +
           kBlacklist + "/lists' " + kVictim);
        // The folders of the mobile user's places are the mobile user's, as on the phone.
        sh(std::string("chown 501:501 /var/mobile/Library/SBSettings /var/mobile/Library/Copic /var/mobile/Library/Mail '") +
           kCopicMail + "'");
        sh(std::string("echo settings > ") + kSBSettings + " && echo note > " + kSBSettingsNote);
        sh(std::string("echo copic > ") + kCopic + " && echo db > " + kCopicDatabase + " && echo mail > " +
           kCopicMail + "/inbox.txt");
        sh(std::string("echo blocked > '") + kBlacklist + "/lists/blocked.txt' && chown -R 0:0 " + kBlacklist);
        sh(std::string("echo alpha > ") + kRingtones + "/Alpha.m4r && echo beta > " + kRingtones + "/Beta.m4r");
        sh(std::string("echo mine > ") + kVictim + "/file && chown -R 0:0 " + kVictim);
    }

    static std::shared_ptr<ArchivableFolder> place(const char* name, ArchivableFolderType type, const char* path,
                                                   bool asFile, bool content = false) {
        return std::make_shared<ArchivableFolder>(CydiaFileManager::folderCatalogueContext(), name, std::nullopt,
                                                  type, path, asFile, content, false);
    }

    std::shared_ptr<BackupSession> backUp(const std::vector<std::shared_ptr<ArchivableFolder>>& folders) {
        return backUpFolders(folders);
    }
    std::shared_ptr<BackupSession> restoredSession(const std::shared_ptr<BackupSession>& session) {
        return restoredSessionOf(session);
    }
    // Restores the folders of the session as it decodes; without `measured` its blacklist archive has no measure, as
    // in a session of an earlier version. None when the session does not decode.
    std::shared_ptr<ArchivableFolderRestoreOperation> restoreFolders(const std::shared_ptr<BackupSession>& session,
                                                                     bool measured) {
        auto restored = restoredSession(session);
        if (!restored) return nullptr;
        if (!measured) restored->setArchiveMeasure("iBlacklist.tbz", std::nullopt);
        auto step = std::make_shared<ArchivableFolderRestoreOperation>();
        runStep(step);
        return step;
    }
};

TEST_F(ArchivableFolderStepsTest, PlainPlacesAndChosenItemsComeBackAndGoToTheMobileUser) {
    auto ringtones = place("RINGTONES_ITUNES", 26, kRingtones, false, true);
    for (const auto& item : ringtones->contentItems()) {
        // "Harbour Bells" is how the ringtone list shows the file KQTR.m4r.
        item->setSelected(item->name() == "Alpha.m4r" || item->name() == "Unlisted.m4r" ||
                          item->name() == "Harbour Bells");
    }
    const std::vector<std::shared_ptr<ArchivableFolder>> folders = {
        place("SBSettings", 15, kSBSettings, true), place("KEYBOARD_SHORTCUTS", 3, kKeyboard, true),
        place("Copic", 0, kCopic, true), place("iBlackList", 17, kBlacklist, false), ringtones};
    const std::vector<std::string> saved = {kSBSettings, kSBSettingsNote, kKeyboard, kKeyboardText, kCopic,
                                            kCopicDatabase, kCopicMail, kBlacklist, kRingtoneList};
    std::map<std::string, std::map<std::string, std::string>> before;
    for (const auto& path : saved) before[path] = fs::is_directory(path) ? treeOf(path) : treeOf(fs::path(path).parent_path());
    const std::string alpha = commandOutput(std::string("cat ") + kRingtones + "/Alpha.m4r");
    const std::string bells = commandOutput(std::string("cat ") + kRingtones + "/KQTR.m4r");
    ASSERT_FALSE(bells.empty());

    auto session = backUp(folders);
    const std::string stored = sessionFolder(*session) + "/";
    for (const char* name : {"SBSettings", "keyboardShortcuts", "Copic", "iBlacklist", "RingtonesiTunes"}) {
        EXPECT_TRUE(fs::is_regular_file(stored + name + ".tbz")) << name;
    }
    // The chosen ringtones travel in one inner tar, with the ringtone list.
    const auto outer = linesOf(commandOutput("tar -tjf '" + stored + "RingtonesiTunes.tbz'"));
    ASSERT_EQ(outer.size(), 1u);
    EXPECT_TRUE(outer.front().ends_with("/RingtonesiTunes.tar"));
    const auto inner = linesOf(commandOutput("tar -xOjf '" + stored + "RingtonesiTunes.tbz' | tar -tf -"));
    EXPECT_EQ(inner, (std::vector<std::string>{"var/mobile/Media/iTunes_Control/Ringtones/Alpha.m4r",
                                               "var/mobile/Media/iTunes_Control/Ringtones/KQTR.m4r",
                                               "var/mobile/Media/iTunes_Control/Ringtones/Unlisted.m4r",
                                               "var/mobile/Media/iTunes_Control/iTunes/Ringtones.plist"}));

    sh(std::string("rm -rf ") + kSBSettings + " " + kSBSettingsNote + " " + kKeyboard + " " + kKeyboardText + " " +
       kCopic + " " + kCopicDatabase + " " + kCopicMail + " " + kBlacklist + " " + kRingtoneList + " " + kRingtones +
       "/*");
    auto restored = restoredSession(session);
    ASSERT_TRUE(restored);
    auto step = std::make_shared<ArchivableFolderRestoreOperation>();
    runStep(step);

    EXPECT_EQ(step->errorMsg(), "");
    for (const auto& path : {std::string(kSBSettings), std::string(kSBSettingsNote), std::string(kKeyboardText),
                             std::string(kCopicDatabase), std::string(kRingtoneList)}) {
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
    }
    EXPECT_EQ(treeOf(kCopicMail), before[kCopicMail]);
    EXPECT_EQ(treeOf(kBlacklist), before[kBlacklist]);
    EXPECT_EQ(ownerOf(std::string(kBlacklist) + "/lists/blocked.txt"), 501u);
    EXPECT_EQ(commandOutput(std::string("cat ") + kRingtones + "/Alpha.m4r"), alpha);
    EXPECT_TRUE(fs::exists(std::string(kRingtones) + "/Unlisted.m4r"));
    EXPECT_FALSE(fs::exists(std::string(kRingtones) + "/Beta.m4r"));
    EXPECT_EQ(commandOutput(std::string("cat ") + kRingtones + "/KQTR.m4r"), bells);
}

// The fixed bound (lowered by its setting to 1 MiB here) holds only for a session that records nothing of the folder,
// as an earlier version's: the backup's own measure lets the same 8 MB come back.
TEST_F(ArchivableFolderStepsTest, TheFixedBoundHoldsOnlyWhereTheSessionRecordsNoMeasure) {
    sh(std::string("head -c 8000000 /dev/zero > '") + kBlacklist + "/lists/zeros.bin'");
    auto session = backUp({place("iBlackList", 17, kBlacklist, false)});
    ASSERT_LT(fs::file_size(sessionFolder(*session) + "/iBlacklist.tbz"), 64u * 1024);
    const auto measure = session->archiveMeasure("iBlacklist.tbz");
    ASSERT_TRUE(measure);
    EXPECT_GT(measure->bytes, 8000000u);
    EXPECT_EQ(measure->members, 4u); // the folder, "lists" and its two files
    auto& supervisor = Supervisor::sharedSupervisor();
    supervisor.lowLevelStorePreferencesData(fnd::Value(int64_t{1}), DataRestoreOperation::kRestoreUnpackLimitKey);
    for (const bool measured : {true, false}) {
        SCOPED_TRACE(measured ? "measured" : "recorded nothing");
        sh(std::string("rm -rf '") + kBlacklist + "'");
        const auto step = restoreFolders(session, measured);
        ASSERT_TRUE(step);

        if (measured) {
            EXPECT_EQ(step->errorMsg(), "");
            EXPECT_EQ(fs::file_size(std::string(kBlacklist) + "/lists/zeros.bin"), 8000000u);
            continue;
        }
        EXPECT_FALSE(fs::exists(kBlacklist));
        ASSERT_EQ(step->problems().size(), 1u);
        EXPECT_EQ(step->problems().front().item, "iBlackList");
        EXPECT_EQ(step->problems().front().reason, RestoreReason::TooLarge);
        EXPECT_THAT(step->errorMsg(), ::testing::HasSubstr("decompresses to more than the 1048576 bytes allowed"));
        for (const auto& entry : fs::directory_iterator(supervisor.temporaryDirectory())) {
            EXPECT_FALSE(entry.path().filename().string().starts_with("tessaly-archive-")) << entry.path();
        }
    }
    supervisor.lowLevelStorePreferencesData(fnd::Value(), DataRestoreOperation::kRestoreUnpackLimitKey);
}

// More files than a restore takes where nothing is measured: the backup counts them, and the restore takes them all;
// so does the restore of a session that recorded no measure (an earlier version's), which measures the archive itself.
TEST_F(ArchivableFolderStepsTest, AFolderOfMoreFilesThanTheFixedBoundComesBackWhole) {
    sh(std::string("mkdir -p '") + kBlacklist + "/many' && cd '" + kBlacklist +
       "/many' && seq 1 260000 | sed 's/^/f/' | xargs touch && echo last > f260000 && chown -R 501:501 '" +
       kBlacklist + "'");
    const auto before = treeOf(kBlacklist);
    auto session = backUp({place("iBlackList", 17, kBlacklist, false)});
    const auto measure = session->archiveMeasure("iBlacklist.tbz");
    ASSERT_TRUE(measure);
    EXPECT_EQ(measure->members, before.size() + 1); // and the folder itself
    for (const bool measured : {true, false}) {
        SCOPED_TRACE(measured ? "measured" : "recorded nothing");
        sh(std::string("rm -rf '") + kBlacklist + "'");
        const auto step = restoreFolders(session, measured);
        ASSERT_TRUE(step);

        EXPECT_EQ(step->errorMsg(), "");
        EXPECT_TRUE(step->problems().empty());
        EXPECT_EQ(treeOf(kBlacklist), before);
    }
    sh(std::string("rm -rf '") + kBlacklist + "/many'");
}

// Archives of a few kilobytes that name far more than they may unpack: a folder whose items can be picked whose
// inner tar is a sparse member of 64 MiB, and a plain folder of more members than an archive may hold (where the
// session records nothing, as an earlier version's, and the fixed bounds lowered by their settings hold), and a folder
// of more members than its backup counted. Each is refused with its reason before anything of it is written, in its
// place or in the temporary folder.
TEST_F(ArchivableFolderStepsTest, ArchivesThatNameMoreThanTheyMayUnpackWriteNothing) {
    auto ringtones = place("RINGTONES_ITUNES", 26, kRingtones, false, true);
    for (const auto& item : ringtones->contentItems()) item->setSelected(true);
    const struct {
        const char* name;
        std::shared_ptr<ArchivableFolder> folder;
        const char* stored; // the archive's name in the session folder
        const char* pack;    // shell commands that leave /tmp/bomb.tbz
        const char* setting; // lowered for the case, so that the bomb stays small; none: the session's measure holds
        int64_t value;
        const char* mustNotExist;
        RestoreReason reason;
        const char* error;
    } cases[] = {
        {"an inner tar past the bound", ringtones, "RingtonesiTunes.tbz",
         "rm -f /var/mobile/Media/iTunes_Control/Ringtones/* && rm -rf /tmp/b && mkdir -p /tmp/b/var/tmp/elsewhere && "
         "truncate -s 64M /tmp/b/var/tmp/elsewhere/RingtonesiTunes.tar && "
         "tar -S -cjf /tmp/bomb.tbz -C /tmp/b var/tmp/elsewhere/RingtonesiTunes.tar",
         DataRestoreOperation::kRestoreUnpackLimitKey, 1, "/var/mobile/Media/iTunes_Control/Ringtones/Alpha.m4r",
         RestoreReason::TooLarge, "holds 67108864 bytes, more than the 1048576 bytes allowed"},
        {"more members than an archive may hold", place("iBlackList", 17, kBlacklist, false), "iBlacklist.tbz",
         "rm -rf /var/mobile/Library/iBlacklist /tmp/b && mkdir -p /tmp/b/var/mobile/Library/iBlacklist/many && "
         "cd /tmp/b/var/mobile/Library/iBlacklist/many && seq 1 1001 | xargs touch && "
         "tar -cjf /tmp/bomb.tbz -C /tmp/b var/mobile/Library/iBlacklist",
         DataRestoreOperation::kRestoreMemberLimitKey, 1000, "/var/mobile/Library/iBlacklist/many",
         RestoreReason::TooManyFiles, "holds more than 1000 members"},
        {"more members than its backup counted", place("iBlackList", 17, kBlacklist, false), "iBlacklist.tbz",
         "rm -rf /var/mobile/Library/iBlacklist /tmp/b && mkdir -p /tmp/b/var/mobile/Library/iBlacklist/many && "
         "cd /tmp/b/var/mobile/Library/iBlacklist/many && seq 1 100 | xargs touch && "
         "tar -cjf /tmp/bomb.tbz -C /tmp/b var/mobile/Library/iBlacklist",
         nullptr, 0, "/var/mobile/Library/iBlacklist/many", RestoreReason::TooManyFiles, "holds more than 19 members"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder as the set-up made it: an earlier case's pack took it away.
        sh(std::string("mkdir -p '") + kBlacklist + "/lists' && echo blocked > '" + kBlacklist + "/lists/blocked.txt'");
        auto session = backUp({c.folder});
        sh(std::string(c.pack) + " && cp /tmp/bomb.tbz '" + sessionFolder(*session) + "/" + c.stored + "'");
        ASSERT_LT(fs::file_size("/tmp/bomb.tbz"), 64u * 1024);
        auto& supervisor = Supervisor::sharedSupervisor();
        if (c.setting) supervisor.lowLevelStorePreferencesData(fnd::Value(c.value), c.setting);
        auto restored = restoredSession(session);
        ASSERT_TRUE(restored);
        if (c.setting) restored->setArchiveMeasure(c.stored, std::nullopt);
        auto step = std::make_shared<ArchivableFolderRestoreOperation>();
        runStep(step);
        if (c.setting) supervisor.lowLevelStorePreferencesData(fnd::Value(), c.setting);

        EXPECT_FALSE(fs::exists(c.mustNotExist));
        ASSERT_EQ(step->problems().size(), 1u);
        EXPECT_EQ(step->problems().front().reason, c.reason);
        EXPECT_THAT(step->errorMsg(), ::testing::HasSubstr(c.error));
        for (const auto& entry : fs::directory_iterator(supervisor.temporaryDirectory())) {
            EXPECT_FALSE(entry.is_regular_file() && entry.file_size() > 0 &&
                         entry.path().filename().string().starts_with("tessaly-"))
                << entry.path();
        }
    }
}

TEST_F(ArchivableFolderStepsTest, ARestoredFolderGoesToTheOwnerTheSettingNames) {
    const struct {
        const char* setting;
        uid_t owner;
    } cases[] = {{"_wireless:_wireless", 25u}, {"mobile:mobile; touch /var/root/owned", 501u}};
    auto session = backUp({place("iBlackList", 17, kBlacklist, false)});
    for (const auto& c : cases) {
        Supervisor::sharedSupervisor().lowLevelStorePreferencesData(fnd::Value(c.setting), kMobileOwner);
        sh(std::string("rm -rf ") + kBlacklist);
        ASSERT_TRUE(restoredSession(session));
        runStep(std::make_shared<ArchivableFolderRestoreOperation>());
        EXPECT_EQ(ownerOf(std::string(kBlacklist) + "/lists/blocked.txt"), c.owner) << c.setting;
    }
    EXPECT_FALSE(fs::exists("/var/root/owned")) << "the setting reached the shell";
    Supervisor::sharedSupervisor().lowLevelStorePreferencesData(fnd::Value(), kMobileOwner);
}

TEST_F(ArchivableFolderStepsTest, ASessionNamingAnotherPathChangesNothingThere) {
    auto session = backUp({place("iBlackList", 17, kBlacklist, false)});
    sh(std::string("rm -rf ") + kBlacklist);
    auto restored = restoredSession(session);
    ASSERT_TRUE(restored);
    // Pointed at a folder of root's, with the archive's own place left as it is.
    restored->archivableFolders().front()->setDataFolderPath(kVictim);

    auto step = std::make_shared<ArchivableFolderRestoreOperation>();
    runStep(step);

    EXPECT_EQ(ownerOf(kVictim), 0u);
    EXPECT_EQ(ownerOf(std::string(kVictim) + "/file"), 0u);
    EXPECT_TRUE(fs::is_regular_file(std::string(kBlacklist) + "/lists/blocked.txt"));
    EXPECT_EQ(ownerOf(kBlacklist), 501u);
}

// "path uid:gid" of everything outside the mobile user's home that a restore could reach, one a line.
std::map<std::string, std::string> ownersOutsideMobilesHome() {
    std::map<std::string, std::string> owners;
    for (const std::string& line : linesOf(commandOutput(
             "find /etc /Library /Applications /var /usr/local -path /var/mobile -prune -o -printf '%p %U:%G\\n'"))) {
        const size_t blank = line.rfind(' ');
        if (blank != std::string::npos) owners[line.substr(0, blank)] = line.substr(blank + 1);
    }
    return owners;
}

TEST_F(ArchivableFolderStepsTest, ARestoreLeavesEveryPlaceOutsideTheMobileUsersHomeOwnedAsItWas) {
    // On the phone that was backed up these were the mobile user's (an earlier restore made them so), and the
    // archives keep that owner.
    sh(std::string("mkdir -p '") + kThemes + "Glass.theme' '" + kCydiaRingtones + "' && echo glass > '" + kThemes +
       "Glass.theme/Info.plist' && echo chime > '" + kCydiaRingtones + "Chime.m4r' && chown -R 501:501 '" + kThemes +
       "Glass.theme' '" + kCydiaRingtones + "Chime.m4r' " + kHosts);
    auto session = backUp({place("Hosts file", 33, kHosts, true), place("Winterboard", 6, kThemes, false, true),
                           place("RINGTONES_CYDIA", 4, kCydiaRingtones, false, true)});
    // The phone restored onto: its own files are root's, and the theme is new to it.
    sh(std::string("chown 0:0 ") + kHosts + " '" + kCydiaRingtones + "Chime.m4r' && rm -rf '" + kThemes +
       "Glass.theme'");
    const auto before = ownersOutsideMobilesHome();
    ASSERT_EQ(before.at("/etc/hosts"), "0:0");

    ASSERT_TRUE(restoredSession(session));
    auto step = std::make_shared<ArchivableFolderRestoreOperation>();
    runStep(step);

    EXPECT_EQ(step->errorMsg(), "");
    EXPECT_EQ(commandOutput(std::string("cat '") + kThemes + "Glass.theme/Info.plist'"), "glass\n");
    const auto after = ownersOutsideMobilesHome();
    for (const auto& [path, owner] : before) {
        const auto now = after.find(path);
        if (now != after.end()) {
            EXPECT_EQ(now->second, owner) << path;
        }
    }
    // What the restore made there is root's, not the owner the archive names.
    for (const char* made : {"/Library/Themes/Glass.theme", "/Library/Themes/Glass.theme/Info.plist"}) {
        ASSERT_TRUE(after.contains(made)) << made;
        EXPECT_EQ(after.at(made), "0:0") << made;
    }
    sh(std::string("rm -rf '") + kThemes + "Glass.theme' '" + kCydiaRingtones + "Chime.m4r'");
}

} // namespace
} // namespace tessaly::backup_testing
