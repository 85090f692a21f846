// Default selections saved by the data manager for each mode and applied to the next inventory and the next decoded
// session; the stock-app data measured in the device; what the counts and the backup total weigh.
#include "../manager/ManagerTestSupport.h"

#include "model/Application.h"
#include "model/BackupSessionAlbum.h"
#include "model/DefaultSelections.h"
#include "model/PreferenceFile.h"

#include "app/StorageBackends.h"
#include "fnd/text/DateFormatter.h"
#include "storage/local/LocalStorageHelper.h"

#include <thread>

namespace tessaly {
namespace {

using namespace manager_testing;

// These three have to be installed on the device that runs the tests: the inventory must list at
// least three applications, and the decoded session expects each of these to be marked installed.
constexpr char kFieldnote[] = "com.pinecrest.fieldnote";
constexpr char kTidewatch[] = "net.harbourline.tidewatch";
constexpr char kLumen[] = "com.brightfold.lumen";
constexpr char kPreferences[] = "/var/mobile/Library/Preferences";
// The manager keeps sizes in mebibytes as doubles, so byte counts from the file system are divided
// by this before they are compared.
constexpr double kMiB = 1048576.0;

// Carries a name and two choices, which is what the saved album lists are made from. Sizes and
// counts are zero because the tests set totals on FakePhotoManager instead.
class Album final : public BackupSessionAlbum {
public:
    Album(std::string name, bool photos, bool videos) : BackupSessionAlbum(std::move(name)), photos_(photos), videos_(videos) {}
    bool isPhotoSelected() const override { return photos_; }
    void setPhotoSelected(bool selected) override { photos_ = selected; }
    bool isVideoSelected() const override { return videos_; }
    void setVideoSelected(bool selected) override { videos_ = selected; }
    double photoSize() const override { return 0; }
    double videoSize() const override { return 0; }
    size_t photoCount() const override { return 0; }
    size_t videoCount() const override { return 0; }

private:
    bool photos_;
    bool videos_;
};

// The photo manager as the data manager reads it.
class FakePhotoManager final : public PhotoVideoReceiver {
public:
    // False stands for albums still being measured: the totals then answer -1, while the selected
    // sizes and counts go on returning the plain fields.
    bool accounted = true;
    std::vector<std::shared_ptr<BackupSessionAlbum>> albumList;
    double photoSize = 0, videoSize = 0;
    int32_t photoCount = 0, videoCount = 0;

    bool isAllAcccounted() const override { return accounted; }
    double totalPhotoSize() const override { return accounted ? photoSize : -1.0; }
    double totalVideoSize() const override { return accounted ? videoSize : -1.0; }
    double selectedPhotoSize() const override { return photoSize; }
    double selectedVideoSize() const override { return videoSize; }
    int32_t totalPhotoCount() const override { return photoCount; }
    int32_t totalVideoCount() const override { return videoCount; }
    int32_t selectedPhotoCount() const override { return photoCount; }
    int32_t selectedVideoCount() const override { return videoCount; }
    std::vector<std::shared_ptr<BackupSessionAlbum>> albums() const override { return albumList; }
};

// Moves a device path aside for one test and puts it back afterwards.
class MovedAside {
public:
    // The default aside name lies in the same folder as the original. Where a leftover there could
    // still be found by its name, pass a path outside the folder with the second constructor.
    explicit MovedAside(std::string path) : MovedAside(path, path + ".aside") {}
    MovedAside(std::string path, std::string aside) : path_(std::move(path)), aside_(std::move(aside)) {
        // This rename throws when the path is missing, so a test fails at once on a device without
        // the item. The object then counts as never constructed, and the destructor doesn't run
        // and remove anything.
        fs::rename(path_, aside_);
    }
    ~MovedAside() {
        std::error_code ec;
        // Whatever the test made at the path goes first, since a folder can't be renamed onto one
        // that holds files. Both calls take an error code because a destructor must not throw.
        fs::remove_all(path_, ec);
        fs::rename(aside_, path_, ec);
    }

private:
    std::string path_;
    std::string aside_;
};

Supervisor& supervisor() { return Supervisor::sharedSupervisor(); }

// Joins the kind's stem and the mode, so Photos gives "Photos_Backup" or "Photos_Restore", the
// names some tests spell out.
std::string key(StockAppKind kind, bool forBackup) { return defaultSelectionKey(stockAppDefaultStem(kind), forBackup); }

// Keeps a key that was not saved (nullopt) apart from one saved as false; the boolean getter alone
// would not let a test tell which it met.
std::optional<bool> savedBoolean(const std::string& name) {
    if (!supervisor().lowLevelKeyExists(name)) return std::nullopt;
    return supervisor().lowLevelGetBooleanPreferencesDataForKey(name);
}

using Names = std::optional<std::vector<std::string>>;

class DefaultsTest : public ManagerTest {
protected:
    void SetUp() override {
        // The base comes first because manager_ belongs to it, and the photo manager is handed
        // over at the end.
        ManagerTest::SetUp();
        registerStorageBackendClasses(supervisor());
        LocalStorageHelper::createLocalStorageHelper();
        folder_ = LocalStorageHelper::storageFolder();
        // Emptied before the test as well as after it, so that an archive left by a run that broke
        // off can't be the session load() decodes.
        emptyFolder();
        photos_ = std::make_shared<FakePhotoManager>();
        manager_->setPhotoVideoManager(photos_);
    }
    void TearDown() override {
        emptyFolder();
        ManagerTest::TearDown();
        // The flag is a global and the default lists are static, so both outlive the fixture. They
        // are reset after the base's own teardown, so that the next test doesn't start with this
        // one's values.
        fAutoScanPkgEnabled = false;
        CydiaFileManager::loadDefaultLists();
    }
    void emptyFolder() {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder_, ec)) fs::remove_all(entry.path(), ec);
    }
    // The load runs on a background queue in the program, and storage calls refuse the main thread.
    void load() {
        // Joining makes the load synchronous for the test: its results can be read on the next
        // line, and no other thread is still changing the manager.
        std::thread loading([this] { manager_->loadPackages(); });
        loading.join();
    }
    void store(const std::shared_ptr<BackupSession>& session) {
        // The file takes its name from the session's date through the program's own formatter, and
        // its text from historyTextOf, so that load() finds it as a stored session.
        writeFile(folder_ + "/" + sessionDateFormatter().stringFromDate(session->sessionDate()) + ".tessarc",
                  CydiaFileManager::historyTextOf(session));
    }

    std::string folder_;
    // Shared with the manager, so a test can change the fake's fields after SetUp and the manager
    // sees the change on its next read.
    std::shared_ptr<FakePhotoManager> photos_;
};

// Returns null when no application has the identifier, so callers have to assert the result before
// they use it.
std::shared_ptr<Application> withIdentifier(const CydiaFileManager::List<Application>& applications, const std::string& identifier) {
    for (const auto& application : applications) {
        if (application->bundleIdentifier() == identifier) return application;
    }
    return nullptr;
}

TEST_F(DefaultsTest, EachModeSavesOnlyItsOwnKeys) {
    // Restore keys are filled before anything is saved in backup mode; without values there, a
    // save that wrongly touched them could pass unnoticed.
    supervisor().lowLevelStorePreferencesData(false, key(StockAppKind::Chat, false));
    supervisor().lowLevelStorePreferencesData(fnd::Value::array({"Kept"}), key(StockAppKind::Photos, false));

    fBackupMode = true;
    manager_->setHasCalendarData(true);
    manager_->setHasNotesData(true);
    // Photos are chosen in one album of two, which must save a list with that name. Videos are
    // chosen in both, which must save no list at all.
    photos_->albumList = {std::make_shared<Album>("Sintra", true, true), std::make_shared<Album>("Porto", false, true)};
    manager_->saveDefaultAppleAppsOptions();
    manager_->saveDefaultApplications(std::vector<std::string>{"com.pinecrest.fieldnote,1,0"});

    EXPECT_EQ(savedBoolean(key(StockAppKind::Calendar, true)), true);
    EXPECT_EQ(savedBoolean(key(StockAppKind::Notes, true)), true);
    for (StockAppKind kind : {StockAppKind::Chat, StockAppKind::Contacts, StockAppKind::Health, StockAppKind::Maps,
                              StockAppKind::Phone, StockAppKind::Safari}) {
        // Kinds that are not chosen are written as false, not left out, so a later load can tell a
        // refusal from a choice that was never saved.
        EXPECT_EQ(savedBoolean(key(kind, true)), false) << stockAppDefaultStem(kind);
    }
    EXPECT_EQ(CydiaFileManager::savedDefaultList("Photos_Backup"), Names(std::vector<std::string>{"Sintra"}));
    EXPECT_FALSE(supervisor().lowLevelKeyExists("Videos_Backup")) << "every album chosen for videos: no list";
    EXPECT_EQ(savedBoolean(key(StockAppKind::Chat, false)), false) << "restore keys untouched";
    EXPECT_EQ(CydiaFileManager::savedDefaultList("Photos_Restore"), Names(std::vector<std::string>{"Kept"}));
    EXPECT_FALSE(supervisor().lowLevelKeyExists(key(StockAppKind::Calendar, false)));
    EXPECT_FALSE(supervisor().lowLevelKeyExists("DefaultApps_Restore"));

    // Restore mode saves the current session's choices; a session without albums has no album lists.
    fBackupMode = false;
    // The manager's own Calendar flag is still true from the backup half, yet the restore key must
    // come out false and Chat true. That shows the choices are read from the session and not from
    // the manager.
    auto current = session(480000000, "Before the update");
    current->setHasChatData(true);
    manager_->setCurrentBackupSession(current);
    manager_->saveDefaultAppleAppsOptions();
    // No value means no list: the key must be absent afterwards, which is different from saving an
    // empty list.
    manager_->saveDefaultApplications(std::nullopt);

    EXPECT_EQ(savedBoolean(key(StockAppKind::Chat, false)), true);
    EXPECT_EQ(savedBoolean(key(StockAppKind::Calendar, false)), false);
    EXPECT_FALSE(supervisor().lowLevelKeyExists("Photos_Restore"));
    EXPECT_FALSE(supervisor().lowLevelKeyExists("Videos_Restore"));
    EXPECT_FALSE(supervisor().lowLevelKeyExists("DefaultApps_Restore"));
    EXPECT_EQ(savedBoolean(key(StockAppKind::Calendar, true)), true) << "backup keys untouched";
    EXPECT_EQ(CydiaFileManager::savedDefaultList("Photos_Backup"), Names(std::vector<std::string>{"Sintra"}));
    EXPECT_EQ(CydiaFileManager::savedDefaultList("DefaultApps_Backup"),
              Names(std::vector<std::string>{"com.pinecrest.fieldnote,1,0"}));
}

TEST_F(DefaultsTest, AlbumChoicesAreSavedOnlyOnceEveryAlbumIsMeasured) {
    fBackupMode = true;
    supervisor().lowLevelStorePreferencesData(fnd::Value::array({"Old"}), "Photos_Backup");
    manager_->setHasSafariData(true);
    // While albums are still being measured their choices are not final. The stock-app flags are
    // saved all the same, but the old photo list must stay as it was, and no video list may
    // appear.
    photos_->accounted = false;
    photos_->albumList = {std::make_shared<Album>("Sintra", false, false)};
    manager_->saveDefaultAppleAppsOptions();
    EXPECT_EQ(savedBoolean(key(StockAppKind::Safari, true)), true);
    EXPECT_EQ(CydiaFileManager::savedDefaultList("Photos_Backup"), Names(std::vector<std::string>{"Old"}));
    EXPECT_FALSE(supervisor().lowLevelKeyExists("Videos_Backup"));

    photos_->accounted = true;
    manager_->saveDefaultAppleAppsOptions();
    EXPECT_EQ(CydiaFileManager::savedDefaultList("Photos_Backup"), Names(std::vector<std::string>{}))
        << "no album chosen: an empty list";
    // With no albums the key itself is removed, even though the step before had just saved an
    // empty list under it.
    photos_->albumList.clear();
    manager_->saveDefaultAppleAppsOptions();
    EXPECT_FALSE(supervisor().lowLevelKeyExists("Photos_Backup")) << "no albums: no list";
}

TEST_F(DefaultsTest, SavedApplicationDefaultsChooseTheNextInventorysApplications) {
    fBackupMode = true;
    fAutoScanAppStoreAppsEnabled = true;
    // Names holds the saved entries, or nullopt for no list. The flags are what the load must
    // give: documents and library for the fieldnote application, others for the selection of every
    // other one.
    struct Case {
        Names saved;
        bool documents, library, others;
    };
    // An entry may carry two flags after the identifier, documents then library: ",1,0" keeps
    // documents and drops library. A bare identifier takes both, and no list chooses every
    // application.
    const Case cases[] = {
        {std::vector<std::string>{"com.pinecrest.fieldnote,1,0"}, true, false, false},
        {std::vector<std::string>{"com.pinecrest.fieldnote"}, true, true, false},
        {std::nullopt, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved ? c.saved->front() : "everything");
        // Saving has to come before load(), which applies the defaults while it builds the
        // inventory. The nullopt case also has to clear the list that the case before it saved.
        manager_->saveDefaultApplications(c.saved);
        load();
        const auto applications = manager_->currentApplications().items();
        // Without this floor the loop could pass over an empty inventory, or over one with no
        // application left unchosen to check.
        ASSERT_GE(applications.size(), 3u);
        for (const auto& application : applications) {
            if (application->bundleIdentifier() == kFieldnote) {
                EXPECT_TRUE(application->isSelected());
                EXPECT_EQ(application->hasDocumentsDir(), c.documents);
                EXPECT_EQ(application->hasLibraryDir(), c.library);
            } else {
                EXPECT_EQ(application->isSelected(), c.others) << application->name();
            }
        }
    }
}

TEST_F(DefaultsTest, SavedRestoreDefaultsChooseWhatTheNextDecodedSessionRestores) {
    fAutoScanPkgEnabled = true;
    fAutoScanAppStoreAppsEnabled = true;
    auto stored = session(480000000, "Before the update");
    CydiaFileManager::List<Application> applications;
    for (const char* identifier : {kFieldnote, kTidewatch, kLumen}) {
        auto application = std::make_shared<Application>(identifier);
        application->setBundleIdentifier(std::string(identifier));
        applications.push_back(application);
    }
    stored->setApplications(applications);
    // The stored session is given sizes for these two kinds and no explicit choices. With no
    // restore default saved, both must still come out chosen after decoding.
    stored->stockAppChoices().setSize(StockAppKind::Calendar, 1.5);
    stored->stockAppChoices().setSize(StockAppKind::Chat, 2.0);
    store(stored);

    fBackupMode = false;
    load();
    auto current = manager_->currentBackupSession();
    ASSERT_TRUE(current);
    for (const auto& application : current->applications()) {
        EXPECT_TRUE(application->isInstalled()) << application->name();
        // The opposite of backup mode, where having no saved list chooses every application.
        EXPECT_FALSE(application->isSelected()) << "no restore default: nothing chosen";
    }
    EXPECT_TRUE(current->hasCalendarData());
    EXPECT_TRUE(current->hasChatData());

    manager_->saveDefaultApplications(std::vector<std::string>{"com.pinecrest.fieldnote,1,0", kTidewatch});
    // Chat is switched off on the current session because restore mode saves from there. Calendar
    // is left on, so the next load must bring back one false and one true.
    current->setHasChatData(false);
    manager_->saveDefaultAppleAppsOptions();
    load();
    // Fetched again after the load, so the checks look at the newly decoded session and not at the
    // object whose choices were just edited.
    current = manager_->currentBackupSession();
    ASSERT_TRUE(current);
    const auto fieldnote = withIdentifier(current->applications(), kFieldnote);
    const auto tidewatch = withIdentifier(current->applications(), kTidewatch);
    const auto lumen = withIdentifier(current->applications(), kLumen);
    ASSERT_TRUE(fieldnote && tidewatch && lumen);
    EXPECT_TRUE(fieldnote->isSelected());
    EXPECT_TRUE(fieldnote->hasDocumentsDir());
    EXPECT_FALSE(fieldnote->hasLibraryDir());
    EXPECT_TRUE(tidewatch->isSelected());
    EXPECT_TRUE(tidewatch->hasDocumentsDir() && tidewatch->hasLibraryDir());
    EXPECT_FALSE(lumen->isSelected());
    EXPECT_TRUE(current->hasCalendarData());
    EXPECT_FALSE(current->hasChatData()) << "the saved restore default";
}

TEST_F(DefaultsTest, StockAppDataIsMeasuredInTheDevice) {
    // Restore mode measures nothing.
    fBackupMode = false;
    manager_->setHasNotesData(true);
    manager_->stockAppChoices().setSize(StockAppKind::Notes, 7.0);
    manager_->setAppleStockAppsSize();
    EXPECT_TRUE(manager_->hasNotesData());
    EXPECT_EQ(manager_->notesDataSize(), 7.0);

    fBackupMode = true;
    // Notes is moved away and made again as an empty folder, while Maps is moved away and left
    // missing. Both must end with size 0 and the choice withdrawn.
    const MovedAside notes("/var/mobile/Library/Notes");
    fs::create_directories("/var/mobile/Library/Notes");
    const MovedAside maps("/var/mobile/Library/Maps");
    const std::string phoneFolder = std::string(kPreferences) + "/com.apple.mobilephone.cache";
    writeFile(phoneFolder + "/recents", std::string(4096, 'x'));
    // Health is left out on purpose: it must still be measured without becoming chosen. Notes and
    // Maps are chosen, so that finding them cleared later proves the measuring did it.
    for (StockAppKind kind : {StockAppKind::Calendar, StockAppKind::Chat, StockAppKind::Contacts, StockAppKind::Maps,
                              StockAppKind::Notes, StockAppKind::Phone, StockAppKind::Safari}) {
        manager_->stockAppChoices().setHas(kind, true);
    }
    manager_->setAppleStockAppsSize();

    for (StockAppKind kind : {StockAppKind::Calendar, StockAppKind::Chat, StockAppKind::Contacts, StockAppKind::Safari}) {
        EXPECT_TRUE(manager_->stockAppChoices().has(kind)) << stockAppDefaultStem(kind);
        EXPECT_GT(manager_->stockAppChoices().size(kind), 0) << stockAppDefaultStem(kind);
    }
    EXPECT_FALSE(manager_->hasHealthData()) << "not chosen stays unchosen";
    EXPECT_GT(manager_->healthDataSize(), 0);
    EXPECT_FALSE(manager_->hasNotesData()) << "empty folder";
    EXPECT_EQ(manager_->notesDataSize(), 0);
    EXPECT_FALSE(manager_->hasMapsData()) << "missing folder";
    EXPECT_EQ(manager_->mapsDataSize(), 0);

    // Each phone item counts once: the two files, and the folder with what it holds (a folder's measure is what
    // lies below it).
    const double phoneBytes = static_cast<double>(
        fs::file_size(std::string(kPreferences) + "/com.apple.mobilephone.plist") +
        fs::file_size(std::string(kPreferences) + "/com.apple.mobilephone.speeddial.plist") + 4096);
    EXPECT_TRUE(manager_->hasPhoneData());
    // The recents file adds 4096 / 1048576 = 0.00390625 to the size; counting it both alone and
    // with its folder would add that twice.
    EXPECT_DOUBLE_EQ(manager_->phoneDataSize(), phoneBytes / kMiB);

    // Without the phone's items, Phone is empty and unchosen.
    fs::remove_all(phoneFolder);
    // These are put aside outside the Preferences folder, so no file whose name starts like the
    // phone's own is left there to be measured.
    const MovedAside phone(std::string(kPreferences) + "/com.apple.mobilephone.plist", "/var/mobile/Library/phone.aside");
    const MovedAside speedDial(std::string(kPreferences) + "/com.apple.mobilephone.speeddial.plist",
                               "/var/mobile/Library/speeddial.aside");
    // Chosen again just before measuring, so a false afterwards can come from nothing but the
    // missing items.
    manager_->setHasPhoneData(true);
    manager_->setAppleStockAppsSize();
    EXPECT_FALSE(manager_->hasPhoneData());
    EXPECT_EQ(manager_->phoneDataSize(), 0);
}

TEST_F(DefaultsTest, CountsWeighTheAlbumsAndTheTopLevelPackagesOfTheMode) {
    manager_->setHasCalendarData(true);
    // The Photos flag is set but no photo is counted, so Photos adds nothing. Two chosen videos
    // add one for Videos, not two: Calendar 1 + Videos 1 = 2.
    manager_->setHasPhotosData(true);
    photos_->photoCount = 0;
    photos_->videoCount = 2;
    EXPECT_EQ(manager_->countAppleStockApps(), 2) << "Calendar and the chosen videos, not the Photos flag";

    auto tweak = std::make_shared<CydiaFile>("Tweak\tcom.example.tweak\t1.0\tM\tTweaks\t\tinstall ok installed");
    auto library = std::make_shared<CydiaFile>("Library\tcom.example.lib\t1.0\tM\tLibraries\t\tinstall ok installed");
    tweak->setTopLevel(true);
    library->setTopLevel(false);
    // Both packages are selected alike, so the top-level flag is the one thing that can bring the
    // count down to 1.
    tweak->setBackupSelected(true);
    library->setBackupSelected(true);
    manager_->currentPackages().append(tweak);
    manager_->currentPackages().append(library);
    // The same object now stands in both lists. Backup and restore selections are separate flags,
    // and the mode decides which one counts.
    library->setRestoreSelected(true);
    manager_->oldPackages().append(library);

    fBackupMode = true;
    EXPECT_EQ(manager_->countCurrentPackages(), 1);
    EXPECT_TRUE(CydiaFileManager::hasSelectedItemOfList(manager_->currentPackages()));
    EXPECT_EQ(CydiaFileManager::countSelectedItemOfList(manager_->currentPackages()), 0u) << "packages are no items";
    tweak->setBackupSelected(false);
    EXPECT_FALSE(CydiaFileManager::hasSelectedItemOfList(manager_->currentPackages())) << "only a dependency";

    fBackupMode = false;
    EXPECT_EQ(manager_->countRestorePackages(), 0);
    EXPECT_FALSE(CydiaFileManager::hasSelectedItemOfList(manager_->oldPackages())) << "only a dependency";
    // The tweak's backup selection was cleared above, so a count of 1 here can come only from its
    // restore selection.
    tweak->setRestoreSelected(true);
    manager_->oldPackages().append(tweak);
    EXPECT_EQ(manager_->countRestorePackages(), 1);
    EXPECT_TRUE(CydiaFileManager::hasSelectedItemOfList(manager_->oldPackages()));
}

TEST_F(DefaultsTest, BackupTotalWeighsWhatIsChosen) {
    fBackupMode = true;
    manager_->setHasCalendarData(true);
    manager_->stockAppChoices().setSize(StockAppKind::Calendar, 1.5);
    manager_->stockAppChoices().setSize(StockAppKind::Chat, 9.0);  // not chosen
    // Notes is chosen, so its negative size reaches the sum and has to be left out there; added
    // in, it would pull the total far below zero.
    manager_->stockAppChoices().setSize(StockAppKind::Notes, -2147483648.0);  // unmeasurable
    manager_->setHasNotesData(true);
    // The total goes by this flag and the size, although photoCount is still 0. The Videos flag
    // stays off, so their 3.0 must not be added.
    manager_->setHasPhotosData(true);
    photos_->photoSize = 2.0;
    photos_->videoSize = 3.0;  // videos not chosen

    // Left at its default selection, which has to count as chosen: 2 MiB and 512 KiB make 2.5. The
    // second application is explicitly deselected, so its 10 MiB stay out.
    auto chosen = std::make_shared<Application>("Fieldnote");
    chosen->setDocumentsDirSize(2, Application::kMiB);
    chosen->setLibraryDirSize(512, Application::kKiB);
    auto left = std::make_shared<Application>("Tidewatch");
    left->setDocumentsDirSize(10, Application::kMiB);
    left->setLibraryDirSize(0, Application::kMiB);
    left->deselect();
    manager_->currentApplications().append(chosen);
    manager_->currentApplications().append(left);

    auto preference = std::make_shared<PreferenceFile>("/var/mobile/Library/Preferences/com.example.a.plist");
    preference->setSize(0.25);
    auto springBoard = std::make_shared<PreferenceFile>("/var/mobile/Library/SpringBoard/IconState.plist");
    springBoard->setSize(0.125);
    auto unchosen = std::make_shared<PreferenceFile>("/var/mobile/Library/SpringBoard/LockBackground.plist");
    unchosen->setSize(4.0);
    unchosen->setSelected(false);
    manager_->currentPreferencesFiles().append(preference);
    manager_->currentSpringBoardData().append(springBoard);
    manager_->currentSpringBoardData().append(unchosen);

    // Calendar 1.5, photos 2.0, the application 2.5, the preference file 0.25 and the SpringBoard
    // file 0.125 come to 6.375.
    EXPECT_DOUBLE_EQ(manager_->backupTotalSize(), 1.5 + 2.0 + 2.5 + 0.25 + 0.125);
    EXPECT_EQ(manager_->photosDataSize(), 2.0) << "taken from the chosen albums";
    // The size is still reported although videos are not chosen; it is the total that leaves it
    // out.
    EXPECT_EQ(manager_->videosDataSize(), 3.0);
}

} // namespace
} // namespace tessaly
