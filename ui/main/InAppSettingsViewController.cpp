// InAppSettingsViewController: each row's control, its setting and the mirror kept in step.
#include "ui/main/InAppSettingsViewController.h"

#include "ui/main/MainScreenRoutes.h"

#include "core/Mirrors.h"
#include "core/PreferenceKeys.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/settings/Settings.h"
#include "fnd/text/Format.h"
#include "gui/AlertView.h"
#include "gui/Device.h"
#include "gui/Slider.h"
#include "gui/Switch.h"

#include <cmath>

namespace tessaly {

namespace {

// The doubled percent sign prints as one: the argument 50 gives "50%".
constexpr char kBatteryLevelFormat[] = "%d%%";
constexpr char kResettingCloudServices[] = "Resetting cloud services...";
constexpr char kResettingAllSettings[] = "Resetting all settings...";
constexpr double kGreenLevel = 0.75;
// Below this the level is red; exactly 0.25 is already in the blue middle band, which runs up to
// but not including kGreenLevel.
constexpr double kRedLevel = 0.25;

// Decides which control a row gets and what a change of it does: Mirrored writes the mirror and
// the store, StoredOnly the store alone, Reset asks first, and BatteryLevel is served by the
// slider's own action.
enum class RowKind { Mirrored, StoredOnly, Reset, BatteryLevel };

// `mirror` must be set for a Mirrored row, since switchValueChanged dereferences it without a
// test. The other kinds carry null, which makes switchCell read the stored value instead.
struct RowSetting {
    const char* key;
    RowKind kind;
    Mirror<bool>* mirror;
};

// Per section, the rows on screen.
const std::vector<std::vector<RowSetting>>& rowSettings() {
    // Position is the only link between a row here and its title in texts(): section 3, row 1 is
    // the battery level here and "Minimum battery level" there. A row added, moved or removed in
    // one table needs the same change in the other.
    static const std::vector<std::vector<RowSetting>> rows = {
        {{kAutoScanPkgEnabled, RowKind::Mirrored, &fAutoScanPkgEnabled},
         {kAutoScanStockAppsEnabled, RowKind::Mirrored, &fAutoScanStockAppsEnabled},
         {kAutoScanAppStoreAppsEnabled, RowKind::Mirrored, &fAutoScanAppStoreAppsEnabled},
         {kAutoScanOtherOptionsEnabled, RowKind::Mirrored, &fAutoScanOtherOptionsEnabled},
         {kAutoScanPhotosEnabled, RowKind::Mirrored, &fAutoScanPhotosEnabled},
         {kAutoScanVideosEnabled, RowKind::Mirrored, &fAutoScanVideosEnabled},
         {kAutobackupEnabled, RowKind::Mirrored, &fAutobackupRequested}},
        {{kBackupDebsEnabled, RowKind::Mirrored, &fBackupDebsEnabled},
         {kRestoreFromDebsEnabled, RowKind::Mirrored, &fRestoreFromDebsEnabled}},
        {{kCloudStorageOnWifiOnly, RowKind::Mirrored, &fCloudStorageOnWifiOnly}},
        {{kPluggedInDeviceOnly, RowKind::Mirrored, &fPluggedInDeviceOnly},
         {kMinDeviceBatteryLevel, RowKind::BatteryLevel, nullptr}},
        {{kConfirmBackup, RowKind::Mirrored, &fConfirmBackup},
         {kConfirmRestore, RowKind::Mirrored, &fConfirmRestore},
         {kBackupTitleEnabled, RowKind::Mirrored, &fBackupTitleEnabled},
         {kBackupDescriptionEnabled, RowKind::Mirrored, &fBackupDescriptionEnabled},
         {kFreeSpaceCheckEnabled, RowKind::Mirrored, &fFreeSpaceCheckEnabled},
         {kPkgFWCompatibilityCheckEnabled, RowKind::Mirrored, &fPkgFWCompatibilityCheckEnabled},
         {kEncryptBackupEnabled, RowKind::Mirrored, &fEncryptBackupEnabled},
         // Without it every backup of a run asks for the password and its confirmation again.
         {kUseSameEncryptionKeyEnabled, RowKind::Mirrored, &fUseSameEncryptionKeyEnabled}},
        {{kSoundEnabled, RowKind::Mirrored, &fSoundEnabled}, {kVibrateEnabled, RowKind::Mirrored, &fVibrateEnabled}},
        {{kICalIntegrationEnabled, RowKind::Mirrored, &fICalIntegrationEnabled}},
        // Read at start only: the language override waits for the next run.
        {{kEnableLocalization, RowKind::StoredOnly, nullptr}},
        {{kResetCloudServices, RowKind::Reset, nullptr}},
        {{kResetSettings, RowKind::Reset, nullptr}},
    };
    return rows;
}

// Answers null for a path outside the table. The negative values are ruled out before the casts,
// as a cast of -1 to size_t would give a huge index.
const RowSetting* settingAt(gui::IndexPath path) {
    const auto& rows = rowSettings();
    if (path.section < 0 || path.section >= static_cast<int>(rows.size())) return nullptr;
    const auto& section = rows[static_cast<size_t>(path.section)];
    if (path.row < 0 || path.row >= static_cast<int>(section.size())) return nullptr;
    // The table is a function-local static that is never changed, so this pointer stays valid for
    // the rest of the run.
    return &section[static_cast<size_t>(path.row)];
}

Supervisor& supervisor() { return Supervisor::sharedSupervisor(); }

// The cell that holds a control in its accessory place.
std::shared_ptr<gui::TableViewCell> cellHolding(gui::View& control) {
    // Starts at the parent and climbs, so the nearest enclosing cell wins however many views lie
    // between it and the control. A control outside a cell gives null.
    for (gui::View* view = control.superviewPointer(); view; view = view->superviewPointer()) {
        if (auto* cell = dynamic_cast<gui::TableViewCell*>(view))
            return std::static_pointer_cast<gui::TableViewCell>(cell->shared_from_this());
    }
    return nullptr;
}

} // namespace

const InAppSettingsViewController::Texts& InAppSettingsViewController::texts() {
    // Sections and rows follow the order of rowSettings(). These strings are shown as they stand,
    // without a lookup by localisation key, unlike the texts of the reset question.
    static const Texts table = {
        {"AT STARTUP", "PACKAGES AS DEB FILES", "BACKUP/RESTORE NETWORK USAGE", "BACKUP/RESTORE POWER RESTRICTION",
         "DIALOGS", "ALERTS", "BACKUP/RESTORE EVENTS", "LOCALIZATION", "RESET CLOUD SERVICES", "RESET ALL SETTINGS"},
        {{"Scan Cydia packages", "Scan Apple stock apps", "Scan AppStore\u2122 applications", "Scan other options",
          "Scan Photos", "Scan Videos", "Automatic backup"},
         {"Backup package as DEB", "Restore package from DEB"},
         {"Only on Wifi"},
         {"Only plugged in/powered", "Minimum battery level"},
         {"Confirm backup", "Confirm restore", "Backup title", "Backup description", "Check free space",
          "Check firmware compatibility", "Encrypt backup", "Save encryption key"},
         {"Enable sound", "Enable vibration"},
         {"iCal integration"},
         {"Enable"},
         {"Activate"},
         {"Activate"}},
    };
    return table;
}

void InAppSettingsViewController::loadView() {
    table_ = std::make_shared<gui::TableView>(gui::Screen::bounds(), gui::TableViewStyle::Plain);
    table_->setAutoresizingMask(gui::FlexibleWidth | gui::FlexibleHeight);
    // The screen owns the table through table_; handing the table weak references to the screen
    // avoids an ownership cycle between the two.
    table_->setDataSource(gui::weakFrom(this));
    table_->setDelegate(gui::weakFrom(this));
    setView(table_);
}

void InAppSettingsViewController::viewWillAppear(bool animated) {
    (void)animated;
    // The first section starts below the navigation bar, where its switches can be reached.
    if (table_) insetByLayoutGuides(*table_);
}

int InAppSettingsViewController::numberOfSectionsInTableView(gui::TableView&) {
    return static_cast<int>(rowSettings().size());
}

int InAppSettingsViewController::numberOfRowsInSection(gui::TableView&, int section) {
    const auto& rows = rowSettings();
    // An unknown section has no rows; the test also keeps a negative number from being cast to an
    // index.
    if (section < 0 || section >= static_cast<int>(rows.size())) return 0;
    return static_cast<int>(rows[static_cast<size_t>(section)].size());
}

std::optional<std::string> InAppSettingsViewController::titleForHeaderInSection(gui::TableView&, int section) {
    const auto& titles = texts().sectionTitles;
    if (section < 0 || section >= static_cast<int>(titles.size())) return std::nullopt;
    return titles[static_cast<size_t>(section)];
}

std::optional<gui::IndexPath> InAppSettingsViewController::willSelectRowAtIndexPath(gui::TableView&, gui::IndexPath) {
    // Rows act only through their controls.
    return std::nullopt;
}

// Expects a path within the counts answered above: the title is looked up by section and row
// without a range check of its own.
std::shared_ptr<gui::TableViewCell> InAppSettingsViewController::cellForRowAtIndexPath(gui::TableView& table,
                                                                                      gui::IndexPath path) {
    const RowSetting* setting = settingAt(path);
    auto cell = setting && setting->kind == RowKind::BatteryLevel ? sliderCell(table) : switchCell(table, path);
    const auto& titles = texts().rowTitles[static_cast<size_t>(path.section)];
    // Set on every pass, because a reused cell still bears the title of the row it showed before.
    cell->textLabel()->setText(titles[static_cast<size_t>(path.row)]);
    return cell;
}

std::shared_ptr<gui::TableViewCell> InAppSettingsViewController::switchCell(gui::TableView& table,
                                                                           gui::IndexPath path) {
    auto cell = table.dequeueReusableCellWithIdentifier(kSwitchCellIdentifier);
    // The switch and its action are attached only when the cell is made. Doing so on reuse as well
    // would add the target again to a control that already has it.
    if (!cell) {
        cell = std::make_shared<gui::TableViewCell>(gui::TableViewCellStyle::Default, kSwitchCellIdentifier);
        cell->textLabel()->setAdjustsFontSizeToFitWidth(true);
        auto control = std::make_shared<gui::Switch>();
        control->addTarget(this, &InAppSettingsViewController::switchValueChanged, gui::ControlEventValueChanged);
        cell->setAccessoryView(control);
    }
    auto control = std::dynamic_pointer_cast<gui::Switch>(cell->accessoryView());
    const RowSetting* setting = settingAt(path);
    if (control && setting) {
        // The mirror is what the running process goes by, so it is preferred to the store. The
        // localisation row and the two resets have none and show their stored value.
        const bool on = setting->mirror ? static_cast<bool>(*setting->mirror)
                                        : supervisor().lowLevelGetBooleanPreferencesDataForKey(setting->key);
        control->setOn(on, false);
    }
    return cell;
}

std::shared_ptr<gui::TableViewCell> InAppSettingsViewController::sliderCell(gui::TableView& table) {
    // The slider cell has an identifier of its own, so a cell taken from the queue here never
    // holds a switch.
    auto cell = table.dequeueReusableCellWithIdentifier(kSliderCellIdentifier);
    if (!cell) {
        // The Subtitle style provides the second label in which showBatteryLevel writes the
        // percentage.
        cell = std::make_shared<gui::TableViewCell>(gui::TableViewCellStyle::Subtitle, kSliderCellIdentifier);
        cell->textLabel()->setAdjustsFontSizeToFitWidth(true);
        cell->detailTextLabel()->setAdjustsFontSizeToFitWidth(true);
        auto slider = std::make_shared<gui::Slider>(gui::Rect{0, 0, 120, 30});
        slider->setMinimumValue(0);
        // The level is a fraction from 0 to 1 in the slider, the mirror, the store and the colour
        // limits; only the label turns it into a percentage.
        slider->setMaximumValue(1);
        // Touch events are included so that the label and the setting follow the finger during a
        // drag.
        slider->addTarget(this, &InAppSettingsViewController::updateMinBatteryLevel,
                          gui::ControlEventAllTouchEvents | gui::ControlEventValueChanged);
        cell->setAccessoryView(slider);
    }
    const double level = fMinDeviceBatteryLevel;
    if (auto slider = std::dynamic_pointer_cast<gui::Slider>(cell->accessoryView())) slider->setValue(level);
    showBatteryLevel(*cell, level);
    return cell;
}

// Shared by sliderCell, for the first display, and updateMinBatteryLevel, for each movement, so
// both show the same text and colour for a level.
void InAppSettingsViewController::showBatteryLevel(gui::TableViewCell& cell, double level) {
    auto detail = cell.detailTextLabel();
    if (!detail) return;
    detail->setTextAlignment(gui::TextAlignment::Left);
    // The cast cuts the fraction off and does not round: 0.756 becomes 75.6 and shows "75%".
    detail->setText(fnd::format(kBatteryLevelFormat, static_cast<int>(level * 100)));
    // The colour is chosen from the uncut level, not from the number shown: 0.75 is green, 0.5 and
    // 0.25 are blue, 0.24 is red.
    if (level >= kGreenLevel) {
        detail->setTextColor(gui::Color::greenColor());
    } else if (level < kRedLevel) {
        detail->setTextColor(gui::Color::redColor());
    } else {
        detail->setTextColor(gui::Color::blueColor());
    }
}

// The switch does not know its row, since its cell may have served several. The row is found anew
// from the switch's cell and that cell's present place in the table; if either is missing, nothing
// is changed.
void InAppSettingsViewController::switchValueChanged(gui::Switch& sender) {
    auto cell = cellHolding(sender);
    const auto path = cell && table_ ? table_->indexPathForCell(*cell) : std::nullopt;
    const RowSetting* setting = path ? settingAt(*path) : nullptr;
    if (!setting) return;
    const bool on = sender.isOn();
    switch (setting->kind) {
    case RowKind::Mirrored:
        *setting->mirror = on;
        // The mirror is already set at this point, so what runs next in the process, the rescan
        // below included, finds the new choice.
        supervisor().lowLevelStorePreferencesData(fnd::Value(on), setting->key);
        // What the albums hold is measured for the scans that are on: a change is measured at once.
        if (setting->mirror == &fAutoScanPhotosEnabled || setting->mirror == &fAutoScanVideosEnabled) {
            rescanPhotoLibrary();
        }
        break;
    // With no mirror to set, the running process is not told of the change.
    case RowKind::StoredOnly:
        supervisor().lowLevelStorePreferencesData(fnd::Value(on), setting->key);
        break;
    // Turning a reset switch off neither asks nor writes anything.
    case RowKind::Reset:
        // A reset takes every account (and, for all settings, every server and choice) and ends the program: it
        // waits for the person's yes.
        if (on) confirmReset(sender, setting->key);
        break;
    // Listed so that the switch covers each RowKind; the battery row holds a slider, which reports
    // to updateMinBatteryLevel.
    case RowKind::BatteryLevel: break;
    }
    // Writes out what the cases above stored. A confirmed reset does not rely on this call: its
    // handler stores the key and synchronises by itself.
    fnd::Settings::shared().synchronize();
}

void InAppSettingsViewController::confirmReset(gui::Switch& sender, const char* key) {
    // Compares the characters, not the pointers, so it holds wherever the key's text is kept.
    const bool all = std::string(key) == kResetSettings;
    auto alert = gui::AlertView::create(
        fnd::localizedString(all ? "RESET_ALL_SETTINGS_CONFIRM_TITLE" : "RESET_CLOUD_SERVICES_CONFIRM_TITLE"),
        fnd::localizedString(all ? "RESET_ALL_SETTINGS_CONFIRM_MESSAGE" : "RESET_CLOUD_SERVICES_CONFIRM_MESSAGE"), {},
        fnd::localizedString("NO_BUTTON"), {fnd::localizedString("YES_BUTTON")});
    // The handler gets only a weak reference to the switch, so a waiting alert does not keep the
    // control alive.
    auto control = std::static_pointer_cast<gui::Switch>(sender.shared_from_this());
    // `this` is a bare pointer, so `alive` travels with it to tell whether the screen still
    // exists. `key` is captured as a pointer too and must outlive the alert, as the constants in
    // rowSettings() do.
    alert->setDismissedHandler([this, weak = std::weak_ptr<gui::Switch>(control), key, all,
                                alive = std::weak_ptr<void>(gui::sharedFrom(this))](gui::AlertView& shown, int index) {
        // If the screen went away while the question was open, the answer is dropped, a yes
        // included.
        if (alive.expired()) return;
        if (index == shown.cancelButtonIndex()) {
            if (auto off = weak.lock()) off->setOn(false, true);
            return;
        }
        FND_LOG(all ? kResettingAllSettings : kResettingCloudServices);
        // Both resets end in the same call without arguments; the key stored as true is what sets
        // one apart from the other. It has to be stored and synchronised before that call, because
        // the reset ends the program.
        supervisor().lowLevelStorePreferencesData(fnd::Value(true), key);
        fnd::Settings::shared().synchronize();
        supervisor().resetAllSettings();
    });
    alert->show();
}

// Runs many times during one drag. Unlike switchValueChanged it does not call synchronize()
// itself.
void InAppSettingsViewController::updateMinBatteryLevel(gui::Slider& sender) {
    const double level = sender.value();
    fMinDeviceBatteryLevel = static_cast<float>(level);
    // A slider outside a cell only loses the label's update; the setting is still kept.
    if (auto cell = cellHolding(sender)) showBatteryLevel(*cell, level);
    // Passing through float stores exactly the number the mirror holds. A slider value of 0.1 is
    // kept in both as about 0.1000000015, so the stored value and the mirror compare equal.
    supervisor().lowLevelStorePreferencesData(fnd::Value(static_cast<double>(static_cast<float>(level))),
                                              kMinDeviceBatteryLevel);
}

} // namespace tessaly
