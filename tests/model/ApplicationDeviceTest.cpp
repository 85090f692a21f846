// App Store applications of the device in both container layouts: data folders, sizes and units, install dates,
// default selections, the session archive and the tie to the installed copy.
#include "model/CydiaFileManager.h"
#include "model/Application.h"
#include "model/DefaultSelections.h"
#include "model/ItemArchiveClasses.h"

#include "SavedDefaults.h"

#include "core/Mirrors.h"
#include "fnd/Localization.h"
#include "fnd/threads/Clock.h"
#include "fnd/values/PropertyList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace tessaly {
namespace {

using testing_support::storeDefaultList;

// The first two roots belong to the newer layout, where an application's bundle and its data sit
// in separate folders with unrelated identifiers. Under the third, one folder holds both. Each
// root ends with a slash, so the table below can append the rest of a path directly.
constexpr char kBundles[] = "/var/mobile/Containers/Bundle/Application/";
constexpr char kData[] = "/var/mobile/Containers/Data/Application/";
constexpr char kLegacy[] = "/var/mobile/Applications/";

// One row of the expected device. The bundle path keeps its trailing slash, while the container
// has none, because the tests append "/Documents" and "/Library" to it.
struct Installed {
    const char* name;
    const char* identifier;
    std::string bundle;     // the bundle folder
    std::string container;  // the data container expected, empty for none
};

// The tests pick rows by position (0 Fieldnote, 1 Café Menu, 2 TransitPal, 3 Harbour Log, 4 Quick
// Sketch), so a new application belongs at the end. Reordering would send the per-application
// checks to the wrong record.
const std::vector<Installed>& installedApplications() {
    static const std::vector<Installed> apps = {
        // Found by its preference file.
        {"Fieldnote", "com.pinecrest.fieldnote", kBundles + std::string("5C1E7A3B-2D4F-4B8E-9A61-0F3C8D27B4E5/Fieldnote.app/"),
         kData + std::string("A83F02D6-71C4-4E9B-B5D2-6E19C0F4A7B3")},
        // No preference file: only the container manager's record tells.
        {"Café Menu", "com.pinecrest.cafemenu", kBundles + std::string("8A3C5E7F-1B2D-4F60-9E8A-7C6B5D4E3F21/Café Menu.app/"),
         kData + std::string("D4E6F809-2A1B-4C3D-8E5F-6A7B8C9D0E1F")},
        // Never opened: an empty container.
        {"TransitPal", "com.orbitway.transitpal", kBundles + std::string("2F84B6C1-D7E3-4A09-8C52-E16B9A0F37D4/TransitPal.app/"),
         kData + std::string("7E1C5A93-B2F6-4D8A-9E04-C3A7D5182B6F")},
        // The layout of earlier systems: the bundle's own folder holds the data.
        {"Harbour Log", "net.harbourline.harbourlog", kLegacy + std::string("F1E2D3C4-B5A6-4978-8695-A4B3C2D1E0F9/Harbour Log.app/"),
         kLegacy + std::string("F1E2D3C4-B5A6-4978-8695-A4B3C2D1E0F9")},
        {"Quick Sketch", "com.brightfold.quicksketch", kLegacy + std::string("0A9B8C7D-6E5F-4041-B2C3-D4E5F6071829/Quick Sketch.app/"),
         kLegacy + std::string("0A9B8C7D-6E5F-4041-B2C3-D4E5F6071829")},
    };
    return apps;
}

// Builds a record from a table row. The measuring call comes last because the data is found
// through what is set before it: by bundle identifier in the newer layout, from the bundle's own
// folder in the old one.
std::shared_ptr<Application> inventoryRecord(const Installed& installed) {
    auto app = std::make_shared<Application>(installed.name);
    app->setBundleIdentifier(std::string(installed.identifier));
    app->setHomePath(installed.bundle);
    app->setDisplayName(std::string(installed.name));
    app->setDocsAndLibsDirSizes();
    return app;
}

// The saved default lists and the container list are shared by the whole process and not held by a
// record, so the fixture resets them around each test. Otherwise one test's selections or made-up
// containers would show in the next.
class ApplicationTest : public testing::Test {
protected:
    void SetUp() override { clearDefaults(); }
    void TearDown() override {
        clearDefaults();
        // The folders go first and the list is reloaded after that; in the other order the list
        // would still name containers that no longer exist. Tests that made none skip the rescan.
        for (const auto& folder : madeContainers_) fs::remove_all(folder);
        if (!madeContainers_.empty()) Application::reloadContainerList();
    }

    // Clears both lists: the key made with true is the backup default, the one with false the
    // restore default. Storing alone is not enough, since Application works from what
    // initializeDefaults last read; a test that stores a list must call it again too.
    static void clearDefaults() {
        storeDefaultList(defaultSelectionKey(kDefaultAppsStem, true), std::nullopt);
        storeDefaultList(defaultSelectionKey(kDefaultAppsStem, false), std::nullopt);
        Application::initializeDefaults(&CydiaFileManager::savedDefaultList);
    }

    // A data container recorded as `identifier`'s, with one Documents file of `bytes` bytes (none for -1).
    void makeContainer(const std::string& identifier, long bytes) {
        // The folder name is only a label that keeps test containers apart. The identifier in the
        // metadata file is what ties the container to an application, and the caller must run
        // reloadContainerList before a record can find it.
        const fs::path folder = fs::path(kData) / ("TEST-" + identifier);
        fs::create_directories(folder / "Documents");
        fnd::writePropertyListFile((folder / ".com.apple.mobile_container_manager.metadata.plist").string(),
                                   fnd::Value::dictionary({{"MCMMetadataIdentifier", identifier}}),
                                   fnd::PlistFormat::Binary);
        // The temporary stream closes at the end of this statement, so the full size is on disk
        // before anything measures it. With -1 the Documents folder exists but stays empty.
        if (bytes >= 0) std::ofstream(folder / "Documents/file.bin", std::ios::binary) << std::string(bytes, 'x');
        madeContainers_.push_back(folder);
    }

    // Sends a record through the session archive, as a backup followed by a read would. The
    // classes are registered first because the decoder is handed their names. The result is a
    // separate object, so changing it leaves the original alone.
    static std::shared_ptr<Application> archivedAndBack(const std::shared_ptr<Application>& app) {
        registerSelectableItemArchiveClasses();
        const std::string archive = fnd::KeyedArchiver::archivedDataWithRootObject(fnd::ArchiveObject(app));
        return fnd::KeyedUnarchiver::unarchiveObjectWithData(archive, selectableItemArchiveClassNames())
            .as<Application>();
    }

    std::vector<fs::path> madeContainers_;
};

// The paths are optional values compared with plain strings, so a missing path fails the check
// without being dereferenced. Quick Sketch passes as well: its paths are worked out even though
// the folders do not exist.
TEST_F(ApplicationTest, DataContainersOfBothLayouts) {
    for (const Installed& installed : installedApplications()) {
        auto app = inventoryRecord(installed);
        SCOPED_TRACE(installed.name);
        EXPECT_EQ(app->documentPath(), installed.container + "/Documents");
        EXPECT_EQ(app->libraryPath(), installed.container + "/Library");
        EXPECT_GE(app->documentsDirSize(), 0);
        EXPECT_GE(app->libraryDirSize(), 0);
        EXPECT_TRUE(app->isInstalled());
        ASSERT_TRUE(app->installDate());
        EXPECT_NEAR(app->installDate()->timeIntervalSinceReferenceDate(),
                    fnd::Date::fromSystemClock(std::chrono::system_clock::now()).timeIntervalSinceReferenceDate(),
                    7 * 86400.0)
            << "the bundle folder was made when the device was";
        // totalSize is in MiB and totalBytes in bytes, hence the factor of 1024 * 1024.
        EXPECT_DOUBLE_EQ(app->totalSize() * 1048576.0, app->totalBytes());
    }
}

TEST_F(ApplicationTest, DataOfEachApplication) {
    auto fieldnote = inventoryRecord(installedApplications()[0]);
    EXPECT_EQ(fieldnote->documentsDirSizeUnit(), Application::kKiB) << "notes of a few KiB";
    EXPECT_GT(fieldnote->documentsDirSize(), 2.8);

    auto cafe = inventoryRecord(installedApplications()[1]);
    // Archive names are percent-encoded byte by byte: "é" is the two UTF-8 bytes C3 A9 and the
    // space is 20.
    EXPECT_EQ(cafe->archiveName(), "Caf%C3%A9%20Menu.tbz");
    EXPECT_GT(cafe->documentsDirSize(), 0) << "found without a preference file";

    auto transit = inventoryRecord(installedApplications()[2]);
    EXPECT_EQ(transit->documentsDirSize(), 0);
    // A size of zero is reported in MiB, yet the text on the next line writes it as "0 bytes".
    EXPECT_EQ(transit->documentsDirSizeUnit(), Application::kMiB);
    EXPECT_NE(transit->detailString().find("(Documents: 0 bytes, "), std::string::npos) << transit->detailString();

    // The old layout's caches are not data: the Library holds a 4 KiB cache file and less than that otherwise.
    auto harbour = inventoryRecord(installedApplications()[3]);
    EXPECT_GT(harbour->documentsDirSize(), 1.7);
    // The unit is used as a power of 1024, which turns the size back into bytes: a size of 2 with
    // unit 1 would be 2048.
    EXPECT_LT(harbour->libraryDirSize() * std::pow(1024.0, harbour->libraryDirSizeUnit()), 2 * 4096 + 1024);

    auto sketch = inventoryRecord(installedApplications()[4]);
    EXPECT_EQ(sketch->totalSize(), 0) << "no data folders at all";
    EXPECT_FALSE(fs::exists(*sketch->documentPath()));
}

TEST_F(ApplicationTest, ApplicationWithoutContainer) {
    // Taken before the record exists, because an application with no bundle folder gives the
    // current time as its install date, which can then be no earlier than this.
    const double before = fnd::Clock::shared().wallTime();
    Application ghost("Ghost");
    ghost.setBundleIdentifier(std::string("com.example.ghost"));
    // Unlike inventoryRecord, nothing here has called setDocsAndLibsDirSizes, so asking for the
    // total has to start the measuring itself.
    EXPECT_EQ(ghost.totalSize(), 0) << "measured on first use";
    EXPECT_EQ(ghost.documentsDirSize(), 0);
    EXPECT_EQ(ghost.libraryDirSize(), 0);
    EXPECT_FALSE(ghost.documentPath());
    EXPECT_FALSE(ghost.libraryPath());
    EXPECT_FALSE(ghost.isInstalled());
    ASSERT_TRUE(ghost.installDate());
    EXPECT_GE(ghost.installDate()->timeIntervalSinceReferenceDate(), before);
    EXPECT_TRUE(ghost.isSelected()) << "it can still be chosen";
}

TEST_F(ApplicationTest, FolderSizesAndTheirUnits) {
    struct Case {
        const char* identifier;
        long bytes;
        double size;
        int32_t unit;
        const char* detail;
    };
    // The unit is the largest that leaves at least 1: 3145728 bytes give 3 MiB, 524288 give 512
    // KiB, and 500 stay bytes. An empty folder is the exception, with 0 in MiB. The texts say MB
    // and KB for these 1024-based units. No Library folder is made, so that part stays at 0 bytes.
    const Case cases[] = {
        {"com.example.threemib", 3 * 1048576, 3.0, Application::kMiB, "3 MB (Documents: 3 MB, Library: 0 bytes)"},
        {"com.example.halfmib", 524288, 512.0, Application::kKiB, "512 KB (Documents: 512 KB, Library: 0 bytes)"},
        {"com.example.bytes", 500, 500.0, Application::kBytes, "500 bytes (Documents: 500 bytes, Library: 0 bytes)"},
        {"com.example.empty", -1, 0.0, Application::kMiB, "0 bytes (Documents: 0 bytes, Library: 0 bytes)"},
    };
    for (const Case& c : cases) makeContainer(c.identifier, c.bytes);
    // One reload after all four containers are made is enough; without it the records would not
    // find them and every size would be zero.
    Application::reloadContainerList();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        Application app(c.identifier);
        app.setBundleIdentifier(std::string(c.identifier));
        app.setDocsAndLibsDirSizes();
        EXPECT_DOUBLE_EQ(app.documentsDirSize(), c.size);
        EXPECT_EQ(app.documentsDirSizeUnit(), c.unit);
        EXPECT_DOUBLE_EQ(app.totalBytes(), c.bytes < 0 ? 0 : static_cast<double>(c.bytes));
        EXPECT_EQ(app.detailString(), c.detail);
        app.deselect();
        EXPECT_EQ(app.detailString(), c.detail) << "an application not chosen still shows its own size";
    }
}

TEST_F(ApplicationTest, NotInstalledCopyOfASession) {
    auto installed = inventoryRecord(installedApplications()[0]);
    auto stored = archivedAndBack(installed);
    ASSERT_TRUE(stored);
    fAutoScanAppStoreAppsEnabled = true;
    // A decoded record comes back unselected, so it is chosen here before its text is read.
    stored->select();
    EXPECT_NE(stored->detailString().find(" | " + fnd::localizedString("APP_NOT_INSTALLED")), std::string::npos) << stored->detailString();
    // The same record changes its text when the flag changes, so the note is put together on each
    // call and not kept from decoding.
    fAutoScanAppStoreAppsEnabled = false;
    EXPECT_NE(stored->detailString().find(" | " + fnd::localizedString("APP_NOT_SCANNED")), std::string::npos);
    EXPECT_EQ(installed->detailString().find(" | "), std::string::npos) << "an installed copy says nothing";
}

TEST_F(ApplicationTest, SessionArchiveKeepsTheRecord) {
    auto installed = inventoryRecord(installedApplications()[0]);
    // The home path ends with a slash, so the icon's name is appended without one.
    installed->setIconPath(*installed->homePath() + "Icon@2x.png");
    auto stored = archivedAndBack(installed);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name(), "Fieldnote");
    EXPECT_EQ(stored->displayName(), installed->displayName());
    EXPECT_EQ(stored->bundleIdentifier(), installed->bundleIdentifier());
    EXPECT_EQ(stored->homePath(), installed->homePath());
    EXPECT_EQ(stored->iconPath(), installed->iconPath());
    EXPECT_EQ(stored->documentPath(), installed->documentPath());
    EXPECT_EQ(stored->libraryPath(), installed->libraryPath());
    EXPECT_EQ(stored->documentsDirSize(), installed->documentsDirSize());
    EXPECT_EQ(stored->libraryDirSizeUnit(), installed->libraryDirSizeUnit());
    EXPECT_DOUBLE_EQ(stored->totalBytes(), installed->totalBytes());
    EXPECT_EQ(stored->installDate(), installed->installDate());
    EXPECT_EQ(stored->archiveName(), "Fieldnote.tbz");
    // Selection and the tie to an installed copy are not carried by the archive: the original was
    // selected and installed, the decoded record is neither.
    EXPECT_FALSE(stored->isSelected());
    EXPECT_FALSE(stored->isInstalled());
    EXPECT_TRUE(stored->hasDocumentsDir());

    // A folder that held nothing at backup time is not offered for restore.
    auto transit = archivedAndBack(inventoryRecord(installedApplications()[2]));
    EXPECT_FALSE(transit->hasDocumentsDir());
    EXPECT_TRUE(transit->hasLibraryDir()) << "its Library holds folders";
    // Quick Sketch has paths but no folders behind them, so a path alone does not make a folder
    // count as present.
    auto sketch = archivedAndBack(inventoryRecord(installedApplications()[4]));
    EXPECT_FALSE(sketch->hasDocumentsDir());
    EXPECT_FALSE(sketch->hasLibraryDir());
}

TEST_F(ApplicationTest, SessionRecordTakesThePathsOfTheInstalledCopy) {
    auto stored = std::make_shared<Application>("Fieldnote");
    stored->setBundleIdentifier(std::string("com.pinecrest.fieldnote"));
    stored->setHomePath(std::string("/var/mobile/Containers/Bundle/Application/OTHER-PHONE/Fieldnote.app/"));
    stored->setDocumentPath(std::string("/var/mobile/Containers/Data/Application/OTHER-PHONE/Documents"));
    stored->setDocumentsDirSize(1.5, Application::kMiB);
    stored->setLibraryDirSize(2, Application::kKiB);
    // The round trip makes this a real session record, with the other phone's paths and no
    // installed copy.
    stored = archivedAndBack(stored);

    auto installed = inventoryRecord(installedApplications()[0]);
    stored->replacePathUsingApplication(*installed);
    EXPECT_EQ(stored->homePath(), installed->homePath());
    EXPECT_EQ(stored->documentPath(), installed->documentPath());
    EXPECT_TRUE(stored->isInstalled());
    // 1.5 MiB and 2 KiB are 1572864 + 2048 = 1574912 bytes. Taking the paths must not measure the
    // local folders again, since these figures describe what the backup holds.
    EXPECT_DOUBLE_EQ(stored->totalBytes(), 1.5 * 1048576 + 2 * 1024) << "the sizes stay those of the backup";

    // This home path does not exist on the device. Handing it to a record already tied to an
    // installed copy must undo that tie.
    Application gone("Gone");
    gone.setHomePath(std::string("/var/mobile/Containers/Bundle/Application/NOT-THERE/Gone.app/"));
    stored->replacePathUsingApplication(gone);
    EXPECT_FALSE(stored->isInstalled());
}

TEST_F(ApplicationTest, BackupDefaults) {
    std::vector<std::shared_ptr<Application>> apps;
    for (const Installed& installed : installedApplications()) apps.push_back(inventoryRecord(installed));
    EXPECT_FALSE(Application::defaultListOf(apps)) << "all chosen: nothing to save";

    // An entry is the bundle identifier, then a flag for Documents and one for Library, so "1,0"
    // chooses the documents without the library.
    storeDefaultList(defaultSelectionKey(kDefaultAppsStem, true), std::vector<std::string>{"com.pinecrest.fieldnote,1,0"});
    Application::initializeDefaults(&CydiaFileManager::savedDefaultList);
    for (const auto& app : apps) app->selectIfBackupDefault();
    EXPECT_TRUE(apps[0]->isSelected());
    EXPECT_TRUE(apps[0]->hasDocumentsDir());
    EXPECT_FALSE(apps[0]->hasLibraryDir());
    for (size_t i = 1; i < apps.size(); ++i) EXPECT_FALSE(apps[i]->isSelected()) << apps[i]->name();
    // Building the list from the current selection gives back the stored entry, so saving
    // unchanged defaults does not alter them.
    EXPECT_EQ(Application::defaultListOf(apps), std::vector<std::string>{"com.pinecrest.fieldnote,1,0"});

    // An entry without flags means both folders. The Library, switched off by the earlier list,
    // must come back on.
    storeDefaultList(defaultSelectionKey(kDefaultAppsStem, true), std::vector<std::string>{"com.pinecrest.fieldnote"});
    Application::initializeDefaults(&CydiaFileManager::savedDefaultList);
    apps[0]->selectIfBackupDefault();
    EXPECT_TRUE(apps[0]->hasDocumentsDir());
    EXPECT_TRUE(apps[0]->hasLibraryDir());
}

TEST_F(ApplicationTest, RestoreDefaults) {
    auto fieldnote = inventoryRecord(installedApplications()[0]);
    auto cafe = inventoryRecord(installedApplications()[1]);
    // A new record starts out selected, so this call has to deselect it actively and not merely
    // leave it alone.
    fieldnote->selectIfRestoreDefault();
    EXPECT_FALSE(fieldnote->isSelected()) << "without a restore default nothing is chosen";

    // The key made with false is the restore list. Its flags mirror the backup test: "0,1" leaves
    // out Documents and keeps Library, which shows that the two are read in the right order.
    storeDefaultList(defaultSelectionKey(kDefaultAppsStem, false),
                     std::vector<std::string>{"com.pinecrest.cafemenu,0,1"});
    Application::initializeDefaults(&CydiaFileManager::savedDefaultList);
    fieldnote->selectIfRestoreDefault();
    cafe->selectIfRestoreDefault();
    EXPECT_FALSE(fieldnote->isSelected());
    EXPECT_TRUE(cafe->isSelected());
    EXPECT_FALSE(cafe->hasDocumentsDir());
    EXPECT_TRUE(cafe->hasLibraryDir());
}

} // namespace
} // namespace tessaly
