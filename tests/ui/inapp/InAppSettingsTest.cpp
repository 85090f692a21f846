// The in-app settings as a user changes them: every switch writes its setting and the running process's mirror,
// the battery slider its level and colour, the language switch only its setting, and the resets what they reset.
#include "InAppTestSupport.h"

#include "dev/Process.h"

#include "ui/main/InAppSettingsViewController.h"

#include "contracts/StorageBackendClass.h"
#include "core/PreferenceKeys.h"
#include "gui/AlertView.h"
#include "gui/Application.h"
#include "gui/NavigationBar.h"
#include "gui/NavigationController.h"
#include "gui/Slider.h"
#include "gui/Switch.h"

namespace tessaly {
namespace {

// Changes each control of the in-app settings screen and compares three places afterwards: the
// control, the global mirror the running process reads, and the stored preference. The mirrors are
// set directly by the tests, so the table must be reloaded before a switch can show them. Cells
// are looked up by section and row when needed, since a reload may replace them. For the resets, a
// counting backend takes the place of the cloud services and an exit handler takes the place of
// ending the program. Both are held outside the test and have to be taken out again.
class CountingBackendClass : public StorageBackendClass {
public:
    // There is no helper to hand out; the tests learn what a reset did from the unlink count
    // alone.
    std::shared_ptr<StorageHelperProtocol> sharedInstance() const override { return nullptr; }
    void unlink() override { ++unlinks; }
    int unlinks = 0;
};

class InAppSettingsTest : public inapp_testing::ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        screen_ = std::make_shared<InAppSettingsViewController>();
        show(screen_);
    }
    void TearDown() override {
        // The supervisor is shared by all tests and would go on holding the counting backend.
        // Every type is cleared, whether or not the test registered one.
        for (StorageType type = 0; type < kStorageTypeCount; ++type)
            Supervisor::sharedSupervisor().setStorageBackendClass(type, nullptr);
        // The screen is released while what the base fixture set up still exists.
        screen_.reset();
        ScreenTest::TearDown();
    }
    // Gives null both for a missing cell and for a row whose accessory is not a switch, so callers
    // must check the result before using it.
    std::shared_ptr<gui::Switch> switchAt(int section, int row) {
        auto cell = cellAt(*screen_->tableView(), gui::IndexPath::forRow(row, section));
        return cell ? std::dynamic_pointer_cast<gui::Switch>(cell->accessoryView()) : nullptr;
    }
    // The slider's row is the second one in section 3, below the "Only plugged in/powered" switch.
    std::shared_ptr<gui::TableViewCell> batteryCell() {
        return cellAt(*screen_->tableView(), gui::IndexPath::forRow(1, 3));
    }
    // Reads the stored preference and not the mirror. The plain bool does not tell a stored false
    // from a missing key, so tests that care also ask whether the key exists.
    static bool stored(const char* key) {
        return Supervisor::sharedSupervisor().lowLevelGetBooleanPreferencesDataForKey(key);
    }

    std::shared_ptr<InAppSettingsViewController> screen_;
};

TEST_F(InAppSettingsTest, EverySwitchWritesItsSettingAndTheMirrorTheRunningProcessReads) {
    struct Row {
        int section, row;
        const char* title;
        const char* key;
        // Points at the global itself, so the loops can both set it and read what the switch
        // wrote.
        Mirror<bool>* mirror;
    };
    // Section and row are the screen's own positions, so a row added or moved there has to be
    // changed here too. Sections 7 to 9 are left out: the language switch and the two resets
    // behave differently and have their own tests.
    const Row rows[] = {
        {0, 0, "Scan Cydia packages", kAutoScanPkgEnabled, &fAutoScanPkgEnabled},
        {0, 1, "Scan Apple stock apps", kAutoScanStockAppsEnabled, &fAutoScanStockAppsEnabled},
        {0, 2, "Scan AppStore\u2122 applications", kAutoScanAppStoreAppsEnabled, &fAutoScanAppStoreAppsEnabled},
        {0, 3, "Scan other options", kAutoScanOtherOptionsEnabled, &fAutoScanOtherOptionsEnabled},
        {0, 4, "Scan Photos", kAutoScanPhotosEnabled, &fAutoScanPhotosEnabled},
        {0, 5, "Scan Videos", kAutoScanVideosEnabled, &fAutoScanVideosEnabled},
        // The request flag of this run, not only the stored setting.
        {0, 6, "Automatic backup", kAutobackupEnabled, &fAutobackupRequested},
        {1, 0, "Backup package as DEB", kBackupDebsEnabled, &fBackupDebsEnabled},
        {1, 1, "Restore package from DEB", kRestoreFromDebsEnabled, &fRestoreFromDebsEnabled},
        {2, 0, "Only on Wifi", kCloudStorageOnWifiOnly, &fCloudStorageOnWifiOnly},
        {3, 0, "Only plugged in/powered", kPluggedInDeviceOnly, &fPluggedInDeviceOnly},
        {4, 0, "Confirm backup", kConfirmBackup, &fConfirmBackup},
        {4, 1, "Confirm restore", kConfirmRestore, &fConfirmRestore},
        {4, 2, "Backup title", kBackupTitleEnabled, &fBackupTitleEnabled},
        {4, 3, "Backup description", kBackupDescriptionEnabled, &fBackupDescriptionEnabled},
        {4, 4, "Check free space", kFreeSpaceCheckEnabled, &fFreeSpaceCheckEnabled},
        {4, 5, "Check firmware compatibility", kPkgFWCompatibilityCheckEnabled, &fPkgFWCompatibilityCheckEnabled},
        {4, 6, "Encrypt backup", kEncryptBackupEnabled, &fEncryptBackupEnabled},
        {4, 7, "Save encryption key", kUseSameEncryptionKeyEnabled, &fUseSameEncryptionKeyEnabled},
        {5, 0, "Enable sound", kSoundEnabled, &fSoundEnabled},
        {5, 1, "Enable vibration", kVibrateEnabled, &fVibrateEnabled},
        {6, 0, "iCal integration", kICalIntegrationEnabled, &fICalIntegrationEnabled},
    };
    // All mirrors are cleared before the one reload, so that each switch starts off and turning it
    // on is a real change.
    for (const Row& r : rows) *r.mirror = false;
    screen_->tableView()->reloadData();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        auto control = switchAt(r.section, r.row);
        ASSERT_TRUE(control);
        // The switch sits in its cell as the accessory, so its superview gives the row's title.
        // This ties the position to the right setting.
        EXPECT_EQ(control->superview()->displayText(), r.title);
        EXPECT_FALSE(control->isOn()) << "the switch shows the mirror";
        driver_.setSwitch(control->viewId(), true);
        EXPECT_TRUE(*r.mirror);
        EXPECT_TRUE(stored(r.key));
        // Off is tried as well as on, since a handler that only ever wrote true would pass the
        // first half.
        driver_.setSwitch(control->viewId(), false);
        EXPECT_FALSE(*r.mirror);
        EXPECT_FALSE(stored(r.key));
        EXPECT_TRUE(Supervisor::sharedSupervisor().lowLevelKeyExists(r.key)) << "stored as false, not removed";
    }
    EXPECT_EQ(screen_->tableView()->numberOfRowsInSection(4), 8);
    // Seven sections from the table above, one for the language and two for the resets.
    EXPECT_EQ(screen_->tableView()->numberOfSections(), 10);
}

TEST_F(InAppSettingsTest, UnderANavigationBarTheFirstSwitchIsReachedByATapAtItsPlace) {
    // A second screen is pushed here, because the fixture has already shown its own without a
    // navigation bar.
    auto pushed = std::make_shared<InAppSettingsViewController>();
    auto navigation = gui::NavigationController::create(std::make_shared<gui::ViewController>());
    show(navigation);
    navigation->pushViewController(pushed, false);
    driver_.runUntilIdle();
    fAutoScanPkgEnabled = false;
    // The reload makes the switch take up the cleared mirror, and the layout gives the cells their
    // final places before they are measured.
    pushed->tableView()->reloadData();
    pushed->tableView()->layoutIfNeeded();
    auto cell = pushed->tableView()->cellForRowAtIndexPath(gui::IndexPath::forRow(0, 0));
    ASSERT_TRUE(cell);
    auto control = std::dynamic_pointer_cast<gui::Switch>(cell->accessoryView());
    ASSERT_TRUE(control);
    // Converting to no view gives window coordinates. The bar and the switch live in different
    // views, so their places can be compared only after this.
    const gui::Rect bar = navigation->navigationBar()->convertRect(navigation->navigationBar()->bounds(), nullptr);
    const gui::Rect place = control->convertRect(control->bounds(), nullptr);
    EXPECT_GE(place.y, bar.maxY()) << "the switch lies under the bar";
    // A tap by position goes to whatever lies on top there. Setting the switch by its id would
    // also succeed if the bar covered it.
    driver_.tapAt({place.midX(), place.midY()});
    EXPECT_TRUE(fAutoScanPkgEnabled);
    EXPECT_TRUE(stored(kAutoScanPkgEnabled));
}

TEST_F(InAppSettingsTest, TheBatterySliderStoresTheLevelAndColoursItsPercentage) {
    // The levels sit on the limits of the colours: 0.25 is already blue while 0.249 is still red,
    // and 0.75 is green. The percentage is cut and not rounded, so 0.249 shows "24%".
    const struct {
        double level;
        const char* shown;
        gui::Color color;
    } cases[] = {
        {0.75, "75%", gui::Color::greenColor()}, {0.25, "25%", gui::Color::blueColor()},
        {0.249, "24%", gui::Color::redColor()},  {0.5, "50%", gui::Color::blueColor()},
        {0.0, "0%", gui::Color::redColor()},     {1.0, "100%", gui::Color::greenColor()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        auto cell = batteryCell();
        ASSERT_TRUE(cell);
        auto slider = std::dynamic_pointer_cast<gui::Slider>(cell->accessoryView());
        ASSERT_TRUE(slider);
        // A drag lands on whole points; the exact levels go in as the slider would send them.
        slider->setValue(c.level);
        // Setting the value in code sends no action, so the event is sent by hand to make the
        // screen store the level.
        slider->sendActions(gui::ControlEventValueChanged);
        // Compared as floats, because a level such as 0.249 has a different value as a double.
        EXPECT_FLOAT_EQ(fMinDeviceBatteryLevel, static_cast<float>(c.level));
        // The same cell is read without a reload: the row has to follow the slider while it moves.
        EXPECT_EQ(cell->detailTextLabel()->text(), c.shown);
        EXPECT_EQ(cell->detailTextLabel()->textColor(), c.color);
        EXPECT_FLOAT_EQ(static_cast<float>(fnd::Settings::shared().doubleForKey(kMinDeviceBatteryLevel)),
                        static_cast<float>(c.level));
    }

    // A drag sends the level as it moves; a fresh row shows the level at once.
    auto slider = std::dynamic_pointer_cast<gui::Slider>(batteryCell()->accessoryView());
    driver_.slide(slider->viewId(), 0.9);
    // The drag ends on a whole point, so the level may be slightly off 0.9.
    EXPECT_NEAR(fMinDeviceBatteryLevel, 0.9, 0.02);
    screen_->tableView()->reloadData();
    // The text is worked out from the level the drag really left. The order of cast and product
    // matters: the float 0.9 widened to double gives 89.99... and is cut to 89, while the product
    // taken in float would round to 90.
    EXPECT_EQ(batteryCell()->detailTextLabel()->text(),
              std::to_string(static_cast<int>(static_cast<double>(fMinDeviceBatteryLevel) * 100)) + "%");
}

TEST_F(InAppSettingsTest, TheLanguageSwitchOnlyStoresItsSettingForTheNextStart) {
    // A known list is stored first, so that a switch which touched the languages at once would be
    // noticed.
    fnd::Settings::shared().setObject(fnd::Value::array({"en", "fr"}), kAppleLanguages);
    auto control = switchAt(7, 0);
    ASSERT_TRUE(control);
    EXPECT_FALSE(control->isOn());
    driver_.setSwitch(control->viewId(), true);
    EXPECT_TRUE(stored(kEnableLocalization));
    EXPECT_EQ(fnd::Settings::shared().objectForKey(kAppleLanguages), fnd::Value::array({"en", "fr"}));
    // This switch has no mirror; rebuilding the row shows that its state comes from the stored
    // setting.
    screen_->tableView()->reloadData();
    EXPECT_TRUE(switchAt(7, 0)->isOn()) << "the switch reads the stored setting";
}

TEST_F(InAppSettingsTest, TheResetsUnlinkTheServicesAndResetAllSettingsAlsoForgetsThePreferences) {
    auto& supervisor = Supervisor::sharedSupervisor();
    auto accounts = std::make_shared<CountingBackendClass>();
    // One object stands for all six services, so a single complete reset adds exactly six to its
    // count.
    for (StorageType type : {kStorageBox, kStorageDropbox, kStorageGDrive, kStorageOwnCloud, kStorageSkyDrive,
                             kStorageSugarSync})
        supervisor.setStorageBackendClass(type, accounts);

    // Turning a reset off does nothing.
    supervisor.setStorageToFTP();
    auto cloud = switchAt(8, 0);
    ASSERT_TRUE(cloud);
    // Set in code, the switch turns on without sending an action and so without starting a reset.
    // The driver can then turn it off as a user would.
    cloud->setOn(true);
    driver_.setSwitch(cloud->viewId(), false);
    EXPECT_EQ(accounts->unlinks, 0);

    // A reset asks first: No leaves everything as it was and the switch off again.
    supervisor.lowLevelStorePreferencesData(fnd::Value(false), kConfirmBackup);
    driver_.setSwitch(cloud->viewId(), true);
    ASSERT_TRUE(driver_.frontAlert());
    EXPECT_EQ(driver_.frontAlert()->title(), fnd::localizedString("RESET_CLOUD_SERVICES_CONFIRM_TITLE"));
    driver_.pressAlertButton(fnd::localizedString("NO_BUTTON"));
    driver_.settle();
    EXPECT_EQ(accounts->unlinks, 0);
    EXPECT_FALSE(cloud->isOn());
    // FTP is not among the unlinked services, and it being still current shows that No did not
    // switch the storage either.
    EXPECT_TRUE(supervisor.isStorageFTP());

    driver_.setSwitch(cloud->viewId(), true);
    driver_.pressAlertButton(fnd::localizedString("YES_BUTTON"));
    // Six services were unlinked once each; the refused attempt before added nothing.
    EXPECT_EQ(accounts->unlinks, 6);
    EXPECT_TRUE(supervisor.isStorageLocal());
    // The change must reach the stored preference too, or the next start would come back with the
    // old storage.
    EXPECT_EQ(supervisor.lowLevelGetNumberPreferencesDataForKey(kCurrentStorageType),
              fnd::Value(int64_t{kStorageLocal}));
    EXPECT_FALSE(stored(kResetCloudServices));
    // The key was stored as false, so its existence is checked and not its value.
    EXPECT_TRUE(supervisor.lowLevelKeyExists(kConfirmBackup)) << "the cloud reset keeps the preferences";
    driver_.settle();
    auto alert = driver_.frontAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), fnd::localizedString("RESET_SETTINGS_TITLE"));
    // Its button ends the program (here: says so to the test) once the reset is done.
    int exits = 0;
    // Must be set before the button is pressed, as the press would otherwise end the test process
    // itself.
    dev::setExitHandler([&](int) { ++exits; });
    driver_.pressAlertButton(0);
    driver_.settle();
    EXPECT_EQ(exits, 1);

    // The language list and the FTP storage are set anew, so that the second reset has something
    // to undo.
    fnd::Settings::shared().setObject(fnd::Value::array({"de"}), kAppleLanguages);
    supervisor.setStorageToFTP();
    auto all = switchAt(9, 0);
    ASSERT_TRUE(all);
    driver_.setSwitch(all->viewId(), true);
    ASSERT_TRUE(driver_.frontAlert());
    EXPECT_EQ(driver_.frontAlert()->title(), fnd::localizedString("RESET_ALL_SETTINGS_CONFIRM_TITLE"));
    EXPECT_TRUE(supervisor.lowLevelKeyExists(kConfirmBackup)) << "nothing is erased before the answer";
    driver_.pressAlertButton(fnd::localizedString("YES_BUTTON"));
    // Six from the cloud reset and six more from this one, which unlinks the services as well.
    EXPECT_EQ(accounts->unlinks, 12);
    EXPECT_TRUE(supervisor.isStorageLocal());
    EXPECT_FALSE(supervisor.lowLevelKeyExists(kConfirmBackup)) << "stored preferences are gone";
    // Only the stored "de" has to be gone; what the setting reads afterwards is left open.
    EXPECT_NE(fnd::Settings::shared().objectForKey(kAppleLanguages), fnd::Value::array({"de"}));
    EXPECT_FALSE(stored(kResetSettings));
    // Nothing comes back from memory when the settings are written again.
    fnd::Settings::shared().synchronize();
    EXPECT_FALSE(supervisor.lowLevelKeyExists(kConfirmBackup));
    // The handler refers to the local counter, so it must not stay in place after the test
    // returns.
    dev::setExitHandler({});
}

} // namespace
} // namespace tessaly
