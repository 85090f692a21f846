/*
 * Shows preference files or SpringBoard files in one table, switched by a two-part segmented
 * control, and can store the marked files as the default choice. The content type set by showList
 * steers the rest: the title, whether searching applies and which default list is written. In
 * backup mode the files come from the shared manager's current data, otherwise from the current
 * backup session. A cell writes a tap straight into its PreferenceFile, and saveAsDefault reads
 * the marks back from the list's items.
 */
#include "ui/selection/FilesSelectableOptionsViewController.h"

#include "ui/selection/SelectionSupport.h"
#include "ui/selection/SelectionTexts.h"

#include "core/Mirrors.h"
#include "core/SizeText.h"
#include "core/Supervisor.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"
#include "gui/NavigationItem.h"
#include "gui/TabBar.h"
#include "gui/TabBarController.h"
#include "model/BackupSession.h"
#include "model/CydiaFileManager.h"
#include "model/PreferenceFile.h"

namespace tessaly {

using namespace selection;

namespace {

constexpr char kFilesLabel[] = "FILES_LABEL";
constexpr char kFilesImage[] = "Preferences";
constexpr char kPreferencesSegment[] = "PREFERENCES_LABEL";
constexpr char kSpringBoardSegment[] = "SPRINGBOARD_LABEL";
constexpr const char* kPreferencesTitle = kPreferencesKindNameKey;
constexpr const char* kSpringBoardTitle = kSpringBoardKindNameKey;
constexpr char kFileCellIdentifier[] = "CellIdentifier";
constexpr char kFilesPage[] = "Files-";

// Outside backup mode with no current session, the result is an empty list. Any type other than
// kContentSpringBoardFiles yields the preferences files.
SelectableOptionsViewController::Items filesOfList(int64_t type) {
    std::vector<std::shared_ptr<PreferenceFile>> files;
    auto manager = CydiaFileManager::sharedCydiaFileManager();
    if (fBackupMode) {
        files = (type == kContentSpringBoardFiles ? manager->currentSpringBoardData() : manager->currentPreferencesFiles())
                    .items();
    } else if (const auto session = manager->currentBackupSession()) {
        files = type == kContentSpringBoardFiles ? session->springboardDataObjects() : session->preferencesFileObjects();
    }
    // The range copy converts the pointers to the list's item type; they still point to the same
    // files, so a mark set through the list lands in the original object.
    return SelectableOptionsViewController::Items(files.begin(), files.end());
}

} // namespace

std::string preferenceFileSizeText(double mebibytes) { return sizeTextFromMiB(mebibytes); }

// ---- PreferenceFileCell ----

PreferenceFileCell::PreferenceFileCell()
    : SelectableOptionsTableViewCell(gui::TableViewCellStyle::Subtitle, kFileCellIdentifier) {}

// A null file is stored too, which leaves switchState nothing to mark.
void PreferenceFileCell::setupUIWith(const std::shared_ptr<PreferenceFile>& file) {
    preferenceFile_ = file;
    if (!file) return;
    if (auto detail = detailTextLabel()) detail->setText(preferenceFileSizeText(file->size()));
    textLabel()->setText(file->displayName().value_or(file->name()));
    setStateButton(file->isSelected());
}

// The mark changes in the file first and the button is set from the value read back, so the two
// agree: an ordinary file goes from false to true, while the package manager's file goes from true
// to true.
void PreferenceFileCell::switchState() {
    if (preferenceFile_) {
        // The package manager's own settings go into every preferences archive, so their row stays chosen.
        if (isPackageManagerSettingsFile(*preferenceFile_)) preferenceFile_->setSelected(true);
        else preferenceFile_->setSelected(!preferenceFile_->isSelected());
        setStateButton(preferenceFile_->isSelected());
    }
    SelectableOptionsTableViewCell::switchState();
}

void PreferenceFileCell::prepareForReuse() {
    SelectableOptionsTableViewCell::prepareForReuse();
    // Cells are recycled, so a colour given to one row would otherwise carry over to the next file
    // shown in it.
    textLabel()->setTextColor(gui::Color::blackColor());
    if (auto detail = detailTextLabel()) detail->setTextColor(gui::Color::blackColor());
}

// ---- FilesSelectableOptionsViewController ----

FilesSelectableOptionsViewController::FilesSelectableOptionsViewController() {
    setTitle(localized(kFilesLabel));
    setTabBarItem(std::make_shared<gui::TabBarItem>(title(), gui::Image::named(kFilesImage)));
    setFCanDisplaySearchBar(true);
    // Fills the list before the view loads; viewDidLoad fetches it again.
    showList(kContentPreferenceFiles);
}

// Fetches the files anew on each call. The search bar is allowed for the same type that
// predicateForSearchText accepts.
void FilesSelectableOptionsViewController::showList(int64_t type) {
    setTableContentType(type);
    setFCanDisplaySearchBar(type == kContentPreferenceFiles);
    setData(filesOfList(type));
}

void FilesSelectableOptionsViewController::viewDidLoad() {
    SelectableOptionsViewController::viewDidLoad();
    Supervisor::sharedSupervisor().trackPageview(kFilesPage + modeWord());
    // The order matters: changeTableContent takes index 1 as SpringBoard files and anything else
    // as preferences.
    makeSegmentedControl({fnd::capitalized(localized(kPreferencesSegment)), fnd::capitalized(localized(kSpringBoardSegment))});
    showList(kContentPreferenceFiles);
}

void FilesSelectableOptionsViewController::viewWillAppear(bool animated) {
    SelectableOptionsViewController::viewWillAppear(animated);
    if (auto tabs = tabBarController()) tabs->navigationItem()->setTitle(title());
    updateSelectedCountStatus();
}

std::shared_ptr<gui::TableViewCell> FilesSelectableOptionsViewController::cellForRowAtIndexPath(gui::TableView& table,
                                                                                                gui::IndexPath path) {
    auto cell = std::dynamic_pointer_cast<PreferenceFileCell>(table.dequeueReusableCellWithIdentifier(kFileCellIdentifier));
    if (!cell) cell = SelectableOptionsTableViewCell::create<PreferenceFileCell>();
    const auto& items = shownItems();
    // A row outside the list gets a cell without a file instead of an out-of-range read.
    if (path.row >= 0 && static_cast<size_t>(path.row) < items.size()) {
        cell->setupUIWith(std::dynamic_pointer_cast<PreferenceFile>(items[static_cast<size_t>(path.row)]));
    }
    return cell;
}

void FilesSelectableOptionsViewController::changeTableContent() {
    const bool springBoard = segmentedControl() && segmentedControl()->selectedSegmentIndex() == 1;
    // The list is swapped before the base class runs, so it already works on the new content.
    showList(springBoard ? kContentSpringBoardFiles : kContentPreferenceFiles);
    SelectableOptionsViewController::changeTableContent();
    updateSelectedCountStatus();
}

void FilesSelectableOptionsViewController::updateSelectedCountStatus() {
    if (!selectedCountStatus()) return;
    selectedCountStatus()->setText(
        localized(tableContentType() == kContentPreferenceFiles ? kPreferencesTitle : kSpringBoardTitle));
    SelectableOptionsViewController::updateSelectedCountStatus();
}

std::optional<SelectableOptionsViewController::ItemFilter>
FilesSelectableOptionsViewController::predicateForSearchText(const std::string& text) {
    if (tableContentType() != kContentPreferenceFiles) return std::nullopt;
    return displayNameContains(text);
}

void FilesSelectableOptionsViewController::clickedButtonAtIndex(gui::ActionSheet& sheet, int index) {
    if (isButton(sheet, index, kSetAsDefault)) {
        saveAsDefault();
        reloadTable();
        return;
    }
    SelectableOptionsViewController::clickedButtonAtIndex(sheet, index);
}

// Reads data(), the whole list showList set, rather than the shown rows. With files A, B and C,
// marking A and C stores {A, C}, marking all three stores none, and marking nothing stores an
// empty list, which differs from none. Null items do not count.
void FilesSelectableOptionsViewController::saveAsDefault() {
    std::vector<std::string> names;
    bool everySelected = true;
    for (const auto& item : data()) {
        if (!item) continue;
        if (item->isSelected()) names.push_back(item->name());
        else everySelected = false;
    }
    // Every file chosen is stored as none, which stands for all.
    const auto list = everySelected ? std::nullopt : std::optional(names);
    auto manager = CydiaFileManager::sharedCydiaFileManager();
    if (tableContentType() == kContentPreferenceFiles) manager->saveDefaultPreferencesFiles(list);
    else if (tableContentType() == kContentSpringBoardFiles) manager->saveDefaultSpringboardFiles(list);
}

} // namespace tessaly
