/*
 * Fills the rows for packages and repositories from the model objects, and writes taps on the rows
 * back into those same objects. A row holds its object by shared pointer and keeps no copy of the
 * selection, so after a toggle the state button is drawn from the value just stored. For a package
 * the current mode decides which of two flags is read and written. A long press takes a second
 * path: it opens an action sheet, whose answer starts a package command and, after a removal,
 * reports back to the controller that feeds the table.
 */
#include "ui/selection/CydiaCells.h"

#include "ui/selection/CydiaSelectableOptionsViewController.h"
#include "ui/selection/PackageCommand.h"
#include "ui/selection/SelectionLayout.h"
#include "ui/selection/SelectionSupport.h"
#include "ui/selection/SelectionTexts.h"

#include "core/Mirrors.h"
#include "core/Supervisor.h"
#include "engine/RestoreOperationReport.h"
#include "fnd/threads/NotificationCenter.h"
#include "gui/Window.h"
#include "model/CydiaFile.h"
#include "model/RepositorySource.h"

namespace tessaly {

using namespace selection;

namespace {

// The info button starts at 0 and the state button at 42, which leaves 72 - 42 = 30 points for the
// latter inside the accessory.
constexpr double kAccessoryWidth = 72;
constexpr double kStateButtonX = 42;
// The picture of a repository that has none of its own: the package manager's, so every row starts alike.
constexpr char kRepositoryFallbackImage[] = "Cydia";

// A package carries one flag for backup and one for restore. Reading and writing must go by the
// same mode, or a tap would flip one flag and show the other.
bool isSelectedForMode(const CydiaFile& package) {
    return fBackupMode ? package.isBackupSelected() : package.isRestoreSelected();
}

} // namespace

CydiaPackageCell::CydiaPackageCell()
    : SelectableOptionsTableViewCell(gui::TableViewCellStyle::Subtitle, kPackageCellIdentifier) {
    infoButton_ = gui::Button::create(gui::ButtonType::DetailDisclosure,
                                      {0, 0, kStateButtonWidth, kRowWithSubtitleHeight});
    infoButton_->setAccessibilityLabel(std::string("info"));
    accessory_ = std::make_shared<gui::View>(gui::Rect(0, 0, kAccessoryWidth, kRowWithSubtitleHeight));
    accessory_->addSubview(infoButton_);
    stateButton()->setFrame({kStateButtonX, 0, kStateButtonWidth, kRowWithSubtitleHeight});
    accessory_->addSubview(stateButton());
    setAccessoryView(accessory_);
}

// The base class's bindings come first; this adds the target of the info button, which the base
// does not know.
void CydiaPackageCell::bindActions() {
    SelectableOptionsTableViewCell::bindActions();
    infoButton_->addTarget(this, &CydiaPackageCell::showPackageInfos, gui::ControlEventTouchUpInside);
}

// Runs again whenever the cell is given another package, so the accessory and the state button's
// frame are put back each time. The press recognizer is made on the first call alone; otherwise a
// reused cell would gather several. With null the old texts stay, and the handlers below find no
// package to act on.
void CydiaPackageCell::setupUIWith(const std::shared_ptr<CydiaFile>& package) {
    package_ = package;
    setAccessoryView(accessory_);
    accessory_->addSubview(stateButton());
    stateButton()->setFrame({kStateButtonX, 0, kStateButtonWidth, kRowWithSubtitleHeight});
    if (!longPress_) {
        longPress_ = std::make_shared<gui::LongPressGestureRecognizer>();
        longPress_->addTarget(this, &CydiaPackageCell::handleLongPress);
        addGestureRecognizer(longPress_);
    }
    if (!package) return;
    // A package that does not fit this device's system version is still listed and can be
    // selected; red text is the sole sign.
    const bool compatible = package->isFirmwareCompatible(Supervisor::sharedSupervisor().deviceSystemVersion());
    textLabel()->setText(package->name());
    textLabel()->setTextColor(compatible ? gui::Color::blackColor() : gui::Color::redColor());
    if (auto detail = detailTextLabel()) {
        detail->setText(package->firmwareSpecs() ? *package->firmwareSpecs() : localized(kNoFirmwareSpecified));
    }
    setStateButton(isSelectedForMode(*package));
}

// In backup mode an unselected package gets setBackupSelected(true), while its restore flag stays
// as it was. The base class is called last, when the model already holds the new value, and also
// when the row has no package.
void CydiaPackageCell::switchState() {
    if (package_) {
        const bool selected = !isSelectedForMode(*package_);
        if (fBackupMode) package_->setBackupSelected(selected);
        else package_->setRestoreSelected(selected);
        setStateButton(selected);
    }
    SelectableOptionsTableViewCell::switchState();
}

void CydiaPackageCell::showPackageInfos() {
    if (package_) fnd::NotificationCenter::shared().post(kShowPackageInfosNotification, package_);
}

void CydiaPackageCell::handleLongPress(gui::GestureRecognizer& gesture) {
    (void)gesture;
    // The flag stays set until the sheet reports a button, so repeated calls during one press
    // cannot stack a second sheet.
    if (sheetShown_ || !package_) return;
    sheetShown_ = true;
    auto sheet = gui::ActionSheet::create(localized(kPackageActionType),
                                          std::dynamic_pointer_cast<gui::ActionSheetDelegate>(shared_from_this()),
                                          std::nullopt, localized(kDismissButton),
                                          {localized(fBackupMode ? kRemoveNowButton : kInstallNowButton)});
    if (auto shown = window()) sheet->showInView(shown);
    else sheet->show();
}

// Clearing the flag comes before the early returns, so that dismissing the sheet also allows the
// next long press.
void CydiaPackageCell::clickedButtonAtIndex(gui::ActionSheet& sheet, int index) {
    sheetShown_ = false;
    if (!package_) return;
    // The button is recognised by its text key, not by a fixed index. The dismiss button matches
    // neither key and ends here.
    const bool install = isButton(sheet, index, kInstallNowButton);
    if (!install && !isButton(sheet, index, kRemoveNowButton)) return;
    // The list on show is the tab's copy: a removed package leaves it at once, not only once the tab is opened again.
    std::weak_ptr<CydiaSelectableOptionsViewController> tab;
    // Climbs from the row to the nearest table and takes its data source as the tab. If there is
    // no table, or its source is of another type, the pointer stays empty and a removal updates no
    // list.
    for (auto view = superview(); view; view = view->superview()) {
        if (auto table = std::dynamic_pointer_cast<gui::TableView>(view)) {
            tab = std::dynamic_pointer_cast<CydiaSelectableOptionsViewController>(table->dataSource());
            break;
        }
    }
    std::function<void(bool)> done;
    if (!install) {
        // The package is captured by itself because package_ is reset below, possibly before the
        // command ends. The tab is held weakly, so a running command does not keep a closed screen
        // alive.
        done = [tab, package = package_](bool removed) {
            if (auto shown = tab.lock(); shown && removed) shown->packageRemoved(package);
        };
    }
    package_command::start(install ? package_command::Action::Install : package_command::Action::Remove,
                           package_->packageName(), window(), std::move(done));
    // The reload fills the list again; until then a further long press on this row does nothing.
    package_.reset();
}

CydiaSourceCell::CydiaSourceCell()
    : SelectableOptionsTableViewCell(gui::TableViewCellStyle::Subtitle, kSourceCellIdentifier) {}

// A repository has one selection flag for both modes, unlike a package.
void CydiaSourceCell::setupUIWith(const std::shared_ptr<RepositorySource>& source) {
    source_ = source;
    if (!source) return;
    textLabel()->setText(repositoryName(*source));
    if (auto detail = detailTextLabel()) detail->setText(source->link());
    const gui::Image own = source->image();
    imageView()->setImage(own.isEmpty() ? gui::Image::named(kRepositoryFallbackImage) : own);
    setNeedsLayout();
    // The row of the package manager's settings is drawn as selected whatever its flag says, and
    // takes no touches.
    const bool settingsFile = source->name() == kPackageManagerSettingsName;
    setUserInteractionEnabled(!settingsFile);
    setStateButton(settingsFile || source->isSelected());
}

void CydiaSourceCell::switchState() {
    // Repeats the settings check because this method can also be called from code, where disabled
    // touches do not help.
    if (source_ && source_->name() != kPackageManagerSettingsName) {
        source_->setSelected(!source_->isSelected());
        setStateButton(source_->isSelected());
    }
    SelectableOptionsTableViewCell::switchState();
}

} // namespace tessaly
