// Inside a device: the registered defaults, the mirrors, the local-storage migration and the reset of all settings.
#include "core/CoreTestSupport.h"

#include "core/Mirrors.h"
#include "core/PreferenceKeys.h"
#include "contracts/StorageBackendClass.h"
#include "core/Supervisor.h"
#include "app/TessalyAppDelegate.h"
#include "dev/Process.h"
#include "fnd/Localization.h"
#include "gui/AlertView.h"
#include "gui/Device.h"
#include "gui/Driver.h"
#include "gui/ViewController.h"
#include "gui/Window.h"
#include "fnd/values/PropertyList.h"
#include <cmath>

namespace fs = std::filesystem;

namespace tessaly {
namespace {

// A backend class that only notes its unlink.
class RecordingBackendClass : public StorageBackendClass {
public:
    // Runs the given callback in place of signing out of a service, which lets a test see which
    // backends were unlinked and in what order.
    explicit RecordingBackendClass(std::function<void()> onUnlink) : onUnlink_(std::move(onUnlink)) {}
    // There is no instance to give: the reset tests only care about unlink().
    std::shared_ptr<StorageHelperProtocol> sharedInstance() const override { return nullptr; }
    void unlink() override { onUnlink_(); }

private:
    std::function<void()> onUnlink_;
};

// The place local sessions live in by default, and the one the migration moves to. TearDown
// deletes this folder and the old one with all they hold, one more reason why the tests must run
// inside a device.
constexpr char kDefaultLocalPath[] = "/var/mobile/Library/Preferences/Tessaly";
constexpr char kOldLocalPath[] = "/var/mobile/Media/Tessaly";

// Launches no delegate. The defaults are registered directly and each test calls
// refreshPreferences() or resetAllSettings() itself, so it decides what is stored before the
// settings are read.
class SettingsRegistryTest : public testing::CoreTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::getenv("TESSALY_DEVICE")) << "runs inside a device only";
        CoreTest::SetUp();
        gui::resetForTesting();
        dev::setExitHandler([this](int status) { exits_.push_back(status); });
        TessalyAppDelegate::setupUserDefaults();
        // The reset reports through an alert, which needs a key window to appear in; an empty
        // controller is enough for that.
        window_ = gui::Window::create();
        window_->setRootViewController(std::make_shared<gui::ViewController>());
        window_->makeKeyAndVisible();
    }
    // The handler captures this fixture and goes first. Both storage folders are removed because a
    // session left in either would change what the next test's migration finds.
    void TearDown() override {
        dev::setExitHandler({});
        gui::resetForTesting();
        fs::remove_all(kOldLocalPath);
        fs::remove_all(kDefaultLocalPath);
        CoreTest::TearDown();
    }
    // Takes the key first, while the supervisor's call takes the value first. A null value removes
    // the key.
    void store(const char* key, fnd::Value value) { supervisor().lowLevelStorePreferencesData(value, key); }
    static Supervisor& supervisor() { return Supervisor::sharedSupervisor(); }

    std::vector<int> exits_;
    std::shared_ptr<gui::Window> window_;
};

// Ties a setting's key to the global that mirrors it. registered is the value the mirror must show
// while nothing is stored under the key.
struct MirrorCase {
    const char* key;
    Mirror<bool>* mirror;
    bool registered;
};

// Both passes of the mirror test walk this table, so a new switch is covered by adding its row.
// The autobackup row pairs the enabled setting with the requested flag: a refresh copies the one
// into the other.
const MirrorCase kMirrors[] = {
    {kAutoScanPkgEnabled, &fAutoScanPkgEnabled, false},
    {kPkgFWCompatibilityCheckEnabled, &fPkgFWCompatibilityCheckEnabled, true},
    {kAutoScanStockAppsEnabled, &fAutoScanStockAppsEnabled, false},
    {kAutoScanAppStoreAppsEnabled, &fAutoScanAppStoreAppsEnabled, false},
    {kAutoScanOtherOptionsEnabled, &fAutoScanOtherOptionsEnabled, false},
    {kAutoScanPhotosEnabled, &fAutoScanPhotosEnabled, false},
    {kAutoScanVideosEnabled, &fAutoScanVideosEnabled, false},
    {kAutobackupEnabled, &fAutobackupRequested, false},
    {kICalIntegrationEnabled, &fICalIntegrationEnabled, false},
    {kBackupDebsEnabled, &fBackupDebsEnabled, false},
    {kRestoreFromDebsEnabled, &fRestoreFromDebsEnabled, false},
    {kSoundEnabled, &fSoundEnabled, true},
    {kVibrateEnabled, &fVibrateEnabled, true},
    {kConfirmBackup, &fConfirmBackup, true},
    {kConfirmRestore, &fConfirmRestore, true},
    {kFreeSpaceCheckEnabled, &fFreeSpaceCheckEnabled, true},
    {kEncryptBackupEnabled, &fEncryptBackupEnabled, false},
    {kUseSameEncryptionKeyEnabled, &fUseSameEncryptionKeyEnabled, false},
    {kCloudStorageOnWifiOnly, &fCloudStorageOnWifiOnly, false},
    {kPluggedInDeviceOnly, &fPluggedInDeviceOnly, false},
    {kBackupDescriptionEnabled, &fBackupDescriptionEnabled, true},
    {kBackupTitleEnabled, &fBackupTitleEnabled, true},
};

TEST_F(SettingsRegistryTest, MirrorsFollowTheDefaultsAndThenTheStoredValues) {
    TessalyAppDelegate::refreshPreferences();
    for (const MirrorCase& c : kMirrors) EXPECT_EQ(static_cast<bool>(*c.mirror), c.registered) << c.key;

    // Stores the opposite of every default, so each mirror has to change: the backup confirmation
    // goes from true to false, the photo scan from false to true. The mirrors are read only after
    // the one refresh that follows.
    for (const MirrorCase& c : kMirrors) store(c.key, fnd::Value(!c.registered));
    TessalyAppDelegate::refreshPreferences();
    for (const MirrorCase& c : kMirrors) EXPECT_EQ(static_cast<bool>(*c.mirror), !c.registered) << c.key;
}

// A key exists when it has a stored value or a registered default. The reset request has neither
// at first, and exists once false is stored for it, so existing says nothing about being switched
// on.
TEST_F(SettingsRegistryTest, RegisteredDefaultsCountAsExisting) {
    EXPECT_TRUE(supervisor().lowLevelKeyExists(kConfirmBackup));
    EXPECT_TRUE(supervisor().lowLevelGetBooleanPreferencesDataForKey(kConfirmBackup));
    EXPECT_EQ(supervisor().lowLevelGetNumberPreferencesDataForKey(kRepeatSchedule), fnd::Value(-1));
    EXPECT_EQ(supervisor().lowLevelGetNumberPreferencesDataForKey(kCurrentStorageType), fnd::Value(5));
    EXPECT_FALSE(supervisor().lowLevelKeyExists(kResetSettings));
    EXPECT_FALSE(supervisor().lowLevelKeyExists(kMaximumBackupsInOwnCloud)) << "not registered";

    store(kResetSettings, fnd::Value(false));
    EXPECT_TRUE(supervisor().lowLevelKeyExists(kResetSettings));
    // Stored at once: another reader of the file sees it.
    fnd::Settings fromOutside(kSettingsDomain, fnd::Settings::userPreferencesFolder());
    // This object shares only the domain and folder with the shared settings, so it sees the value
    // only if store() has written the file already.
    EXPECT_EQ(fromOutside.objectForKey(kResetSettings), fnd::Value(false));

    store(kResetSettings, fnd::Value());
    EXPECT_FALSE(supervisor().lowLevelKeyExists(kResetSettings)) << "storing none removes the key";
    supervisor().lowLevelStorePreferencesData(fnd::Value(true), "");
    EXPECT_FALSE(fnd::Settings::shared().keyExists("")) << "an empty key stores nothing";
    // A switch read as a text gives no value; it is not turned into "true" or "false".
    EXPECT_EQ(supervisor().lowLevelGetStringPreferencesDataForKey(kConfirmBackup), std::nullopt) << "not a text";
}

// The minimum is a fraction of a full battery, from 0 to 1. Outside that range the mirror becomes
// 0, which means no minimum, and the device is not asked to monitor its battery.
TEST_F(SettingsRegistryTest, BatteryMinimumOutOfRangeReadsAsZeroWithoutMonitoring) {
    struct Case {
        double stored;
        float mirrored;
        bool monitoring;
    };
    // 1.5 and -0.2 lie outside on either side and read as 0. NaN fails every comparison, so a
    // check for "below 0 or above 1" alone would let it through. 0.35 is kept and switches
    // monitoring on, and 1 itself still counts as in range.
    for (const Case& c : {Case{1.5, 0, false}, Case{-0.2, 0, false}, Case{std::nan(""), 0, false}, Case{0.35, 0.35f, true}, Case{1, 1, true}}) {
        store(kMinDeviceBatteryLevel, fnd::Value(c.stored));
        TessalyAppDelegate::refreshPreferences();
        EXPECT_FLOAT_EQ(fMinDeviceBatteryLevel, c.mirrored) << c.stored;
        EXPECT_EQ(gui::Device::current().isBatteryMonitoringEnabled(), c.monitoring) << c.stored;
    }
}

TEST_F(SettingsRegistryTest, RefreshWithdrawsAnAutobackupRequestTheSettingDoesNotMake) {
    // Sets the mirror and not the setting, so the refresh finds nothing stored that asks for a
    // backup and puts the registered false back.
    fAutobackupRequested = true;
    TessalyAppDelegate::refreshPreferences();
    EXPECT_FALSE(fAutobackupRequested);
}

// The first refresh fills in what is missing and stores the paths. The second must leave alone
// what the user has set since: the path "/Elsewhere" and the title switch at false both survive
// it.
TEST_F(SettingsRegistryTest, MissingPathsAndSwitchesAreStoredOnce) {
    TessalyAppDelegate::refreshPreferences();
    EXPECT_EQ(supervisor().lowLevelGetStringPreferencesDataForKey(kDropboxStoragePath), "/Tessaly");
    EXPECT_EQ(supervisor().lowLevelGetStringPreferencesDataForKey(kLocalStoragePath), kDefaultLocalPath);
    EXPECT_EQ(localStoragePath(), kDefaultLocalPath);
    EXPECT_TRUE(fBackupTitleEnabled);

    store(kDropboxStoragePath, fnd::Value("/Elsewhere"));
    store(kBackupTitleEnabled, fnd::Value(false));
    store(kLocalStoragePath, fnd::Value("/var/mobile/Documents/Mine"));
    TessalyAppDelegate::refreshPreferences();
    EXPECT_EQ(supervisor().lowLevelGetStringPreferencesDataForKey(kDropboxStoragePath), "/Elsewhere");
    EXPECT_FALSE(fBackupTitleEnabled);
    EXPECT_EQ(localStoragePath(), "/var/mobile/Documents/Mine");
}

// The setting names the old place, so a refresh moves the folder. Sessions keep their path below
// it, and both the stored setting and localStoragePath() change to the new place.
TEST_F(SettingsRegistryTest, TheOldLocalFolderMovesToTheNewPlace) {
    testing::writeFile(std::string(kOldLocalPath) + "/Tessaly/2016-05-01_10~00~00.tessarc", "history");
    store(kLocalStoragePath, fnd::Value(kOldLocalPath));
    TessalyAppDelegate::refreshPreferences();
    EXPECT_FALSE(fs::exists(kOldLocalPath));
    EXPECT_EQ(testing::fileContents(std::string(kDefaultLocalPath) + "/Tessaly/2016-05-01_10~00~00.tessarc"),
              "history");
    EXPECT_EQ(localStoragePath(), kDefaultLocalPath);
    EXPECT_EQ(supervisor().lowLevelGetStringPreferencesDataForKey(kLocalStoragePath), kDefaultLocalPath);
}

TEST_F(SettingsRegistryTest, TheOldFolderJoinsANonEmptyNewOneAndStaysWhenTheMoveCannotFinish) {
    const std::string oldSession = std::string(kOldLocalPath) + "/Tessaly/2016-05-01_10~00~00.tessarc";
    const std::string newSession = std::string(kDefaultLocalPath) + "/Tessaly/2017-01-01_10~00~00.tessarc";
    // The new place holds sessions already: a rename cannot replace it, so the old folder's entries move in.
    testing::writeFile(std::string(kOldLocalPath) + "/Other/2016-05-01_10~00~00.tessarc", "other device");
    testing::writeFile(newSession, "new");
    store(kLocalStoragePath, fnd::Value(kOldLocalPath));
    // Both folders hold a "Tessaly" device folder: that entry cannot move, so nothing is forgotten and the setting
    // keeps pointing at the old folder until a later start succeeds.
    testing::writeFile(oldSession, "old");
    TessalyAppDelegate::refreshPreferences();
    // Both have to stay on the old folder: if either named the new one, the sessions left behind
    // would vanish from the program's lists.
    EXPECT_EQ(localStoragePath(), kOldLocalPath);
    EXPECT_EQ(supervisor().lowLevelGetStringPreferencesDataForKey(kLocalStoragePath), kOldLocalPath);
    EXPECT_EQ(testing::fileContents(oldSession), "old");
    EXPECT_EQ(testing::fileContents(newSession), "new");
    EXPECT_TRUE(fs::exists(std::string(kOldLocalPath) + "/Other")) << "nothing moves while one entry cannot";

    // Once the clash is gone the next start finishes the move.
    fs::remove_all(std::string(kDefaultLocalPath) + "/Tessaly");
    TessalyAppDelegate::refreshPreferences();
    EXPECT_FALSE(fs::exists(kOldLocalPath));
    // The session that clashed before arrives with its own content, which shows that the failed
    // first attempt neither lost nor overwrote it.
    EXPECT_EQ(testing::fileContents(std::string(kDefaultLocalPath) + "/Tessaly/2016-05-01_10~00~00.tessarc"), "old");
    EXPECT_EQ(testing::fileContents(std::string(kDefaultLocalPath) + "/Other/2016-05-01_10~00~00.tessarc"),
              "other device");
    EXPECT_EQ(localStoragePath(), kDefaultLocalPath);
}

// Puts a recorder in place of every storage type's backend, so a reset reaches no real service and
// unlinked_ shows which ones it signed out of. It also provides a settings file for the mobile
// user, next to the one the program itself writes.
class ResetTest : public SettingsRegistryTest {
protected:
    void SetUp() override {
        SettingsRegistryTest::SetUp();
        for (StorageType type = 0; type < kStorageTypeCount; ++type) {
            // The callback copies type, since the loop's variable is gone by the time a reset
            // calls it.
            Supervisor::sharedSupervisor().setStorageBackendClass(
                type, std::make_shared<RecordingBackendClass>([this, type] { unlinked_.push_back(type); }));
        }
        testing::writeFile(kMobileSettings, "mobile's");
    }
    // The recorders hold a pointer to this fixture and are taken out before it goes. Removing the
    // file is no error when a reset has deleted it already.
    void TearDown() override {
        for (StorageType type = 0; type < kStorageTypeCount; ++type) {
            Supervisor::sharedSupervisor().setStorageBackendClass(type, nullptr);
        }
        fs::remove(kMobileSettings);
        SettingsRegistryTest::TearDown();
    }
    // The alert the reset shows, pressed; answers its title (and, when asked, its message).
    std::string dismissResetAlert(std::string* message = nullptr) {
        gui::Driver driver;
        driver.runUntilIdle();
        auto alert = driver.frontAlert();
        // Without an alert the title is empty, so the caller's comparison fails with a readable
        // message instead of a crash here.
        if (!alert) return {};
        const std::string title = alert->title();
        if (message) *message = alert->message();
        // Title and message were read before this, as the press dismisses the alert. The press is
        // also what makes the reset ask for its exit.
        driver.pressAlertButton(0);
        return title;
    }

    static constexpr char kMobileSettings[] = "/var/mobile/Library/Preferences/com.ondrevo.tessaly.plist";
    // In the order the reset called them.
    std::vector<StorageType> unlinked_;
};

// With the reset request stored, the reset removes the settings of both users. It then writes back
// the little the next start needs: the cleared request and local storage as the current type.
TEST_F(ResetTest, ResetSettingsRemovesBothUsersSettingsAndEndsTheProcess) {
    store(kResetSettings, fnd::Value(true));
    store(kAppleLanguages, fnd::Value(fnd::Array{fnd::Value("en")}));
    store(kConfirmBackup, fnd::Value(false));
    // Starts from a stored type other than local, so that the change to local is visible below.
    supervisor().setStorageToFTP();
    supervisor().persistStorageType();

    supervisor().resetAllSettings();
    // Six services are signed out of, whichever type is current: FTP was selected, yet it is not
    // among them.
    EXPECT_EQ(unlinked_, (std::vector<StorageType>{kStorageBox, kStorageDropbox, kStorageGDrive, kStorageOwnCloud,
                                                   kStorageSkyDrive, kStorageSugarSync}));
    EXPECT_FALSE(fs::exists(kMobileSettings));
    EXPECT_TRUE(supervisor().isStorageLocal());
    EXPECT_TRUE(exits_.empty()) << "the process ends only when the alert goes";

    // What the next start will read: nothing of the old settings comes back.
    fnd::Settings nextStart(kSettingsDomain, fnd::Settings::userPreferencesFolder());
    // Were the request still true, every start would reset again.
    EXPECT_EQ(nextStart.objectForKey(kResetSettings), fnd::Value(false));
    EXPECT_EQ(nextStart.objectForKey(kCurrentStorageType), fnd::Value(kStorageLocal));
    // No defaults were registered on this object, so null means that nothing is stored; the shared
    // settings would answer the registered true.
    EXPECT_TRUE(nextStart.objectForKey(kConfirmBackup).isNull());
    EXPECT_TRUE(fnd::readPropertyListFile(nextStart.path())[kAppleLanguages].isNull());

    EXPECT_EQ(dismissResetAlert(), fnd::localizedString("RESET_SETTINGS_TITLE"));
    EXPECT_EQ(exits_, (std::vector<int>{0}));
}

// No request is stored here, so the reset signs out of the same six services and returns to local
// storage, but leaves the settings files and the user's own choices in place. It still ends the
// process.
TEST_F(ResetTest, ResetFromTheSettingsScreenKeepsTheFiles) {
    store(kConfirmBackup, fnd::Value(false));
    supervisor().setStorageToBox();
    supervisor().resetAllSettings();
    EXPECT_EQ(unlinked_.size(), 6u);
    EXPECT_TRUE(fs::exists(kMobileSettings));
    EXPECT_FALSE(supervisor().lowLevelGetBooleanPreferencesDataForKey(kConfirmBackup));
    EXPECT_EQ(supervisor().lowLevelGetNumberPreferencesDataForKey(kCurrentStorageType), fnd::Value(kStorageLocal));
    EXPECT_EQ(dismissResetAlert(), fnd::localizedString("RESET_SETTINGS_TITLE"));
    EXPECT_EQ(exits_, (std::vector<int>{0}));
}

TEST_F(ResetTest, ResetCloudServicesIsClearedWithoutRemovingSettings) {
    store(kResetCloudServices, fnd::Value(true));
    store(kConfirmBackup, fnd::Value(false));
    supervisor().resetAllSettings();
    // The request is stored as false, so the next start does not repeat it, while the confirmation
    // switch keeps the user's value.
    EXPECT_EQ(supervisor().lowLevelGetNumberPreferencesDataForKey(kResetCloudServices), fnd::Value(false));
    EXPECT_FALSE(supervisor().lowLevelGetBooleanPreferencesDataForKey(kConfirmBackup));
    EXPECT_TRUE(fs::exists(kMobileSettings));
    std::string message;
    EXPECT_EQ(dismissResetAlert(&message), fnd::localizedString("RESET_SETTINGS_TITLE"));
    EXPECT_EQ(message, fnd::localizedString("RESET_CLOUD_SERVICES_MESSAGE")) << "it reset only the accounts";
}

// Each reset says what it did: the accounts only, everything, or everything but the settings files it could not
// remove (a folder where the mobile user's file should be cannot be removed as a file).
TEST_F(ResetTest, EachResetSaysWhatItReset) {
    // A null message stands for the unfinished reset, whose text has to name the file that is
    // stuck and so cannot be compared as a whole.
    struct Case {
        const char* name;
        const char* key;
        bool fileStuck;
        const char* title;
        const char* message;
    };
    const Case cases[] = {
        {"cloud services", kResetCloudServices, false, "RESET_SETTINGS_TITLE", "RESET_CLOUD_SERVICES_MESSAGE"},
        {"all settings", kResetSettings, false, "RESET_SETTINGS_TITLE", "RESET_SETTINGS_MESSAGE"},
        {"all settings, a file stuck", kResetSettings, true, "RESET_NOT_FINISHED_TITLE", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pass before may have left a file, a folder or nothing under this path; remove_all
        // copes with each of them.
        fs::remove_all(kMobileSettings);
        if (c.fileStuck) {
            fs::create_directories(kMobileSettings);
            // The folder must not be empty: the usual remove calls delete an empty folder as
            // readily as a file, and the reset would then succeed.
            testing::writeFile(std::string(kMobileSettings) + "/held", "held");
        } else {
            testing::writeFile(kMobileSettings, "mobile's");
        }
        // Stored again in each pass, because the reset clears its own request.
        store(c.key, fnd::Value(true));
        supervisor().resetAllSettings();
        std::string message;
        EXPECT_EQ(dismissResetAlert(&message), fnd::localizedString(c.title));
        if (c.message) {
            EXPECT_EQ(message, fnd::localizedString(c.message));
        } else {
            // The message must name the file that could not be removed, and must not also claim
            // that all settings were reset.
            EXPECT_NE(message.find(kMobileSettings), std::string::npos) << message;
            EXPECT_EQ(message.find(fnd::localizedString("RESET_SETTINGS_MESSAGE")), std::string::npos) << message;
        }
    }
    // TearDown uses plain remove, which throws on a folder that still holds something.
    fs::remove_all(kMobileSettings);
}

} // namespace
} // namespace tessaly
