// The archivable-folder catalogue on the device template: which rows exist, their sizes and contents, the saved
// defaults, the copies a session keeps and their archive form.
#include "model/ArchivableFolder.h"
#include "model/ArchivableFolderCatalogue.h"
#include "model/BackupSession.h"
#include "model/CydiaFileManager.h"

#include "app/ArchiveClasses.h"
#include "model/FileMeasure.h"
#include "model/SHSHBlob.h"
#include "model/WebClip.h"

#include "core/Mirrors.h"
#include "core/Supervisor.h"
#include "dev/ShellText.h"
#include "fnd/Localization.h"
#include "fnd/text/TextCompare.h"
#include "gui/Image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace tessaly {
namespace {

// Handed to saveContentSelectedAsDefault as its writer, which is why it is a free function taking
// the value first and the key second. What it writes lands in the low-level preferences that the
// tests read back through the supervisor.
void storeSetting(const fnd::Value& value, const std::string& key) {
    Supervisor::sharedSupervisor().lowLevelStorePreferencesData(value, key);
}

constexpr char kGenerator[] = TESSALY_SOURCE_DIR "/tools/device-generate-folders.py";
constexpr char kBlob935[] = "2894516723041-iPhone7,2-9.3.5.shsh";
constexpr char kBlob932[] = "2894516723041-iPhone7,2-9.3.2.shsh";
constexpr char kTabletBlob[] = "80361274519-iPad4,1-8.4.1.shsh";
// Preferences emptied around each test of the fixture. A test that writes a key not listed here
// has to empty it itself, or the value stays for later tests.
constexpr const char* kDefaultKeys[] = {"Backup_ArchivableFolders", "Restore_ArchivableFolders", "DefaultSHSH_Backup",
                                        "DefaultSHSH_Restore",      "DefaultROMGames_Backup",    "DefaultWebClips_Backup"};

// Folder and item sizes are compared in units of 1048576 bytes, so 65536 bytes is 0.0625.
double mib(double bytes) { return bytes / 1048576.0; }

// Keeps the order of the items, so a comparison with an expected list checks the sorting as well
// as the names.
std::vector<std::string> namesOf(const ArchivableFolder::Items& items) {
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item->name());
    return names;
}

// The catalogue, the default lists, the storage choice and the two mode flags are all shared by
// the whole process. The fixture therefore puts them in a known state before a test and drops the
// catalogue after it, so that no test depends on which one ran earlier.
class ArchivableFolderTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The places of the folder generator, for a device made before it was part of the device tool.
        if (!fs::exists("/var/mobile/Media/ROMs")) {
            // The quoting keeps the script path one shell argument even when the source directory
            // contains spaces. A non-zero exit ends the suite's set-up here, before the archive
            // classes are registered.
            ASSERT_EQ(std::system(("python3 " + dev::shellQuote(kGenerator) + " /").c_str()), 0);
        }
        registerProgramArchiveClasses();
    }

    void SetUp() override {
        // Done here as well as in TearDown, since an interrupted run can leave its preferences
        // behind on the device.
        clearDefaults();
        Supervisor::sharedSupervisor().setStorageToLocal();
        fAutoScanOtherOptionsEnabled = true;
        fBackupMode = true;
    }
    void TearDown() override {
        clearDefaults();
        // Needed because row() builds a catalogue only when there is none. Without this, the next
        // test would get these rows with the selections made on them.
        ArchivableFolder::clearCatalogue();
    }

    // Emptying the preferences is followed by resetDefaultLists, so that rows built later take
    // their selection from the emptied values and not from lists handed over earlier.
    static void clearDefaults() {
        for (const char* key : kDefaultKeys) store(fnd::Value(), key);
        ArchivableFolder::resetDefaultLists(&CydiaFileManager::savedDefaultList);
    }
    static void store(const fnd::Value& value, const std::string& key) {
        Supervisor::sharedSupervisor().lowLevelStorePreferencesData(value, key);
    }

    // Looks only in the catalogue that already exists and never builds one. No catalogue gives
    // null silently, while an unknown name also records a test failure; callers that go on to use
    // the result rely on the row being there.
    static std::shared_ptr<ArchivableFolder> built(const std::string& name) {
        const auto catalogue = ArchivableFolder::folders();
        if (!catalogue) return nullptr;
        for (const auto& folder : *catalogue) {
            if (folder->name() == name) return folder;
        }
        ADD_FAILURE() << "no row " << name;
        return nullptr;
    }
    // Builds the catalogue on the first call and reuses it afterwards. New defaults stored after
    // that call are not picked up here: the test has to call resetFolder itself and then read with
    // built().
    static std::shared_ptr<ArchivableFolder> row(const std::string& name) {
        if (!ArchivableFolder::folders()) ArchivableFolder::resetFolder(CydiaFileManager::folderCatalogueContext());
        return built(name);
    }
};

TEST_F(ArchivableFolderTest, NoCatalogueWhenSwitchedOffOrOnTheAddressBook) {
    fAutoScanOtherOptionsEnabled = false;
    ArchivableFolder::resetFolder(CydiaFileManager::folderCatalogueContext());
    EXPECT_FALSE(ArchivableFolder::folders());
    EXPECT_FALSE(ArchivableFolder::hasAnythingSelected());

    // Switched back on so that the address-book storage is the only reason left for the missing
    // catalogue. The storage is not put back at the end, because SetUp selects local storage for
    // the next test.
    fAutoScanOtherOptionsEnabled = true;
    Supervisor::sharedSupervisor().setStorageToAddressbook();
    ArchivableFolder::resetFolder(CydiaFileManager::folderCatalogueContext());
    EXPECT_FALSE(ArchivableFolder::folders());
}

TEST_F(ArchivableFolderTest, TheTemplateHasEveryRowSortedWithVoicemailAndVoiceMemos) {
    ArchivableFolder::resetFolder(CydiaFileManager::folderCatalogueContext());
    const auto catalogue = ArchivableFolder::folders();
    ASSERT_TRUE(catalogue);
    EXPECT_EQ(catalogue->size(), 47u) << "an iPhone with the voice-memos application";
    // The comparison ignores case, so a name such as "biteSMS" sorts among the names with
    // capitals. Neighbours that compare equal also pass.
    EXPECT_TRUE(std::is_sorted(catalogue->begin(), catalogue->end(), [](const auto& a, const auto& b) {
        return fnd::compareText(a->name(), b->name(), fnd::CaseInsensitive) == std::weak_ordering::less;
    }));
    EXPECT_TRUE(ArchivableFolder::folderOfType(7));
    EXPECT_TRUE(ArchivableFolder::folderOfType(10));
    EXPECT_FALSE(ArchivableFolder::folderOfType(8));
    EXPECT_TRUE(ArchivableFolder::hasAnythingSelected());
}

TEST_F(ArchivableFolderTest, ExistenceFollowsThePackageOrThePlace) {
    const struct {
        std::string name;
        bool exists;
    } rows[] = {
        {"Flex 2", true},          // installed, its folder present
        {"Flex Beta", false},      // same folder, package not installed
        {"ProTube", false},        // files left behind by a removed package
        {"biteSMS", true},
        {"Springtomize 3", true},  // a file
        {"Hosts file", true},      // no package: a regular file at the path
        {"Activator", false},
        {fnd::localizedString("VOICEMAIL"), true},
        {fnd::localizedString("VOICEMEMOS"), true},
        {fnd::localizedString("KEYBOARD_SHORTCUTS"), true},
    };
    // An absent folder still has its row in the catalogue; it is just unselected and has size 0.
    // That is why the row itself is asserted first, for both kinds.
    for (const auto& [name, exists] : rows) {
        const auto folder = row(name);
        ASSERT_TRUE(folder) << name;
        EXPECT_EQ(folder->exists(), exists) << name;
        EXPECT_EQ(folder->fAccountable(), exists) << name;
        if (!exists) {
            EXPECT_FALSE(folder->isSelected()) << name;
            EXPECT_EQ(folder->size(), 0) << name;
        } else {
            EXPECT_GT(folder->size(), 0) << name;
        }
    }
    const auto keyboard = row(fnd::localizedString("KEYBOARD_SHORTCUTS"));
    EXPECT_EQ(keyboard->dataFolderPath(), "/var/mobile/Library/Keyboard/UserDictionary.sqlite");
    EXPECT_TRUE(keyboard->isFile());
    // A row for a single file lists that file by its full path, while a folder row such as biteSMS
    // lists bare entry names.
    EXPECT_EQ(row("Hosts file")->folderContents()->entries, std::vector<std::string>{"/private/etc/hosts"});
    EXPECT_EQ(row("biteSMS")->folderContents()->entries,
              (std::vector<std::string>{"QuickReply.plist", "Settings.plist"}));
    EXPECT_DOUBLE_EQ(row("biteSMS")->size(), measuredSizeAtPath("/var/mobile/Library/biteSMS"));
}

TEST_F(ArchivableFolderTest, ContentItemsOfEachKindOfPlace) {
    const struct {
        std::string name;
        std::vector<std::string> items;
        double bytes;  // < 0: not checked
    } rows[] = {
        {"SHSH Blobs", {kBlob932, kBlob935, kTabletBlob}, -1},  // no readme, no folder of old blobs
        {fnd::localizedString("ROMS_GAMES"), {"b.rom", "nes/a.rom"}, 24576 + 40960},
        {fnd::localizedString("RINGTONES_CYDIA"),
         {"MyTone.m4r", "Retro Chime.m4r"},
         static_cast<double>(fs::file_size("/Library/Ringtones/MyTone.m4r") + fs::file_size("/Library/Ringtones/Retro Chime.m4r"))},
        {fnd::localizedString("RINGTONES_ITUNES"), {"Harbour Bells", "Unlisted.m4r"}, -1},
        {"Winterboard " + fnd::localizedString("THEMES"), {"Nocturne.theme"}, -1},
        {"Summerboard " + fnd::localizedString("THEMES"), {}, 0},  // only "tmp" and "list.txt"
    };
    for (const auto& [name, items, bytes] : rows) {
        const auto folder = row(name);
        ASSERT_TRUE(folder) << name;
        EXPECT_TRUE(folder->exists()) << name;
        // The order counts too: the two blobs starting with 2894 come before the one starting with
        // 8036, and 9.3.2 comes before 9.3.5.
        EXPECT_EQ(namesOf(folder->contentItems()), items) << name;
        if (bytes >= 0) {
            // For the ROM row, 24576 + 40960 = 65536 bytes, so 0.0625 is expected; the file in the
            // "nes" subfolder is counted.
            EXPECT_DOUBLE_EQ(folder->totalSize(), mib(bytes)) << name;
        }
        // Existing is not enough to be selected. The Summerboard row exists, but with no content
        // items it stays unselected.
        EXPECT_EQ(folder->isSelected(), !items.empty()) << name;
    }
    for (const auto& blob : row("SHSH Blobs")->contentItems()) {
        EXPECT_TRUE(std::dynamic_pointer_cast<SHSHBlob>(blob)) << blob->name();
        EXPECT_GT(blob->size(), 0);
    }

    const auto clips = row(fnd::localizedString("WEB_CLIPS"))->contentItems();
    ASSERT_EQ(clips.size(), 4u);
    std::vector<std::string> titles;
    // A clip without a display name is listed as "(none)", so the comparison below also shows that
    // it sorts before the named ones.
    for (const auto& clip : clips) titles.push_back(clip->displayName().value_or("(none)"));
    EXPECT_EQ(titles, (std::vector<std::string>{"(none)", "Comboios", "Ferry Times", "Tides"}));
}

TEST_F(ArchivableFolderTest, SavedDefaultsChooseFoldersAndItems) {
    // Without a folder list every row without a content key is chosen for a backup; an absent one still is not.
    EXPECT_TRUE(row("biteSMS")->isSelected());
    EXPECT_FALSE(row("Flex Beta")->isSelected());

    // The entry "19" is what selects biteSMS. Once a list is stored, a row missing from it, such
    // as Flex 2, is no longer chosen.
    store(fnd::Value::array({"19"}), "Backup_ArchivableFolders");
    store(fnd::Value::array({kBlob935}), "DefaultSHSH_Backup");
    // The order matters: store the preferences, reset the lists, then rebuild the catalogue. The
    // rows are read with built() afterwards, as their selection is settled by then.
    ArchivableFolder::resetDefaultLists(&CydiaFileManager::savedDefaultList);
    ArchivableFolder::resetFolder(CydiaFileManager::folderCatalogueContext());
    EXPECT_TRUE(built("biteSMS")->isSelected());
    EXPECT_FALSE(built("Flex 2")->isSelected());
    std::vector<std::string> chosen;
    for (const auto& blob : built("SHSH Blobs")->contentItems()) {
        if (blob->isSelected()) chosen.push_back(blob->name());
    }
    EXPECT_EQ(chosen, std::vector<std::string>{kBlob935});
    EXPECT_DOUBLE_EQ(built("SHSH Blobs")->selectedItemsSize(), mib(fs::file_size(std::string("/var/mobile/Media/SHSH/") + kBlob935)));
}

TEST_F(ArchivableFolderTest, SavingContentDefaults) {
    auto& supervisor = Supervisor::sharedSupervisor();
    const auto roms = row(fnd::localizedString("ROMS_GAMES"));
    roms->saveContentSelectedAsDefault(storeSetting);
    EXPECT_FALSE(supervisor.lowLevelKeyExists("DefaultROMGames_Backup")) << "everything chosen: no list";

    // Item 0 is "b.rom", so "nes/a.rom" is the only name left to save. A list is written only now
    // that the choice is partial.
    roms->contentItems()[0]->setSelected(false);
    roms->saveContentSelectedAsDefault(storeSetting);
    EXPECT_EQ(supervisor.lowLevelGetArrayPreferencesDataForKey("DefaultROMGames_Backup"),
              fnd::Array{fnd::Value("nes/a.rom")});

    // The flag picks the suffix of the key, so the same partial choice now goes to the "_Restore"
    // key and leaves the backup list alone.
    fBackupMode = false;
    roms->saveContentSelectedAsDefault(storeSetting);
    EXPECT_TRUE(supervisor.lowLevelKeyExists("DefaultROMGames_Restore"));
    // This key is not among kDefaultKeys, so clearDefaults would not remove it.
    store(fnd::Value(), "DefaultROMGames_Restore");
}

TEST_F(ArchivableFolderTest, ASessionKeepsTheChosenItemsAndReadsThemBack) {
    const auto blobs = row("SHSH Blobs");
    // Leaves out the 9.3.2 blob. The copy then holds two of the three items, which is also the
    // value 2 that trackIt reports below.
    blobs->contentItems()[0]->setSelected(false);
    const auto copy = blobs->duplicateForBackup();
    EXPECT_EQ(namesOf(copy->contentItems()), (std::vector<std::string>{kBlob935, kTabletBlob}));
    EXPECT_EQ(copy->contentItems()[0], blobs->contentItems()[1]) << "the same item objects";
    EXPECT_TRUE(copy->exists());

    const auto usage = copy->trackIt();
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->action, "Backup");
    EXPECT_EQ(usage->label, "ISHSH_BLOBS");
    EXPECT_EQ(usage->value, 2);

    auto session = std::make_shared<BackupSession>(fnd::Date(1000));
    session->addArchivableFolder(copy);
    session->addArchivableFolder(row("biteSMS")->duplicateForBackup());
    // Stored after the copies were made and before decoding. The decoded folders follow these
    // restore lists even though fBackupMode is still true.
    store(fnd::Value::array({"19"}), "Restore_ArchivableFolders");
    store(fnd::Value::array({kTabletBlob}), "DefaultSHSH_Restore");
    ArchivableFolder::resetDefaultLists(&CydiaFileManager::savedDefaultList);
    const std::string bytes = fnd::KeyedArchiver::archivedDataWithRootObject(fnd::ArchiveObject(session));
    const auto decoded =
        fnd::KeyedUnarchiver::unarchiveObjectWithData(bytes, archivableClassNames()).as<BackupSession>();
    ASSERT_TRUE(decoded);
    // Runs after unarchiving and before the folders are read, with the context that the program
    // supplies for decoded sessions.
    decoded->completeDecoding(CydiaFileManager::sessionDecodeContext());
    const auto folders = decoded->archivableFolders();
    ASSERT_EQ(folders.size(), 2u);
    // biteSMS was added second but comes first after decoding.
    EXPECT_EQ(folders[0]->name(), "biteSMS");
    EXPECT_TRUE(folders[0]->isSelected()) << "in the restore list";
    EXPECT_FALSE(folders[0]->isFile());
    const auto restoredBlobs = folders[1]->contentItems();
    EXPECT_EQ(namesOf(restoredBlobs), (std::vector<std::string>{kBlob935, kTabletBlob}));
    EXPECT_FALSE(restoredBlobs[0]->isSelected());
    EXPECT_TRUE(restoredBlobs[1]->isSelected()) << "the restore content default";
    // The size covers both stored blobs, although only the tablet blob is selected after decoding.
    EXPECT_DOUBLE_EQ(folders[1]->size(), copy->selectedItemsSize());
    EXPECT_TRUE(decoded->hasAnyArchivableFolderSelected());
}

TEST_F(ArchivableFolderTest, ArchiveNamesIconsAndContentKeysByType) {
    // Types 12 and 13 share one archive name and one content key, so neither value identifies a
    // type. A type without a value, -1 included, answers with an empty optional.
    const struct {
        ArchivableFolderType type;
        std::optional<std::string> archive;
        std::optional<std::string> contentKey;
    } types[] = {
        {2, "ishsh_blobs", "DefaultSHSH"}, {12, "Protube", "DefaultProTube"}, {13, "Protube", "DefaultProTube"},
        {25, "Flex", std::nullopt},        {40, "WeeTrackData", std::nullopt}, {47, "AudioRecorder", std::nullopt},
        {8, std::nullopt, std::nullopt},   {29, std::nullopt, std::nullopt},   {48, std::nullopt, std::nullopt},
        {-1, std::nullopt, std::nullopt},
    };
    for (const auto& [type, archive, contentKey] : types) {
        EXPECT_EQ(ArchivableFolder::archiveNameOfType(type), archive) << type;
        EXPECT_EQ(ArchivableFolder::defaultKeyOfType(type), contentKey) << type;
    }
    EXPECT_EQ(ArchivableFolder::iconNameOfType(9), "safari-webclip");
    // Every row of a folder type shows its icon: each name is an image of the program's bundle.
    for (ArchivableFolderType type = 0; type <= archivable_folders::kLastFolderType; ++type) {
        // Types without an icon name are skipped; only a name that leads to no image fails.
        if (const auto icon = ArchivableFolder::iconNameOfType(type)) {
            EXPECT_FALSE(gui::Image::named(*icon).isEmpty()) << type << ": " << *icon;
        }
    }
}

} // namespace
} // namespace tessaly
