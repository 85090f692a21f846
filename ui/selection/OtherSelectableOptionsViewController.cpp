/*
 * Lists archivable folders as rows, lets the user tick them, and keeps the ticks in the folder
 * objects themselves, so cells, bulk operations and the status line all read the same state. A
 * folder either has a tick of its own or, when its content can be chosen, opens a second list of
 * its items. Drawing a row also changes the model: a folder that cannot be chosen loses its ticks
 * there. Bulk operations walk the whole data, apply the same test as the rows, and then redraw the
 * table and the count. Saving stores plain folders as a list of type codes, while a folder of
 * selectable content stores its own choice.
 */
#include "ui/selection/OtherSelectableOptionsViewController.h"

#include "ui/selection/SelectableItemViewController.h"
#include "ui/selection/SelectionSupport.h"
#include "ui/selection/SelectionTexts.h"

#include "core/Mirrors.h"
#include "core/Supervisor.h"
#include "fnd/text/Format.h"
#include "fnd/values/Value.h"
#include "gui/Image.h"
#include "gui/NavigationController.h"
#include "gui/NavigationItem.h"
#include "gui/TabBar.h"
#include "gui/TabBarController.h"
#include "model/ArchivableFolder.h"
#include "model/BackupSession.h"
#include "model/CydiaFileManager.h"

#include <algorithm>

namespace tessaly {

using namespace selection;

namespace {

constexpr char kOtherLabel[] = "OTHER_LABEL";
constexpr char kOtherImage[] = "Others";
constexpr char kFolderCellIdentifier[] = "CellIdentifier";
constexpr char kOtherPage[] = "OtherOptions-";
constexpr char kFolderStatusFormat[] = "%lu/%lu '%@' %@ [%@]";
constexpr char kItemCountFormat[] = "%lu/%lu %@";
constexpr char kPartOfSizeFormat[] = "%@/%@";
constexpr char kAppendedSizeFormat[] = " (%@)";
constexpr char kOwnSizeFormat[] = "(%@)";
constexpr char kFolderTypeFormat[] = "%d";

// Either kind of content is enough; a folder without a contents object counts as holding nothing.
bool hasContents(const ArchivableFolder& folder) {
    const auto contents = folder.folderContents();
    return contents && (!contents->items.empty() || !contents->entries.empty());
}

// A negative size counts as 0, so an existing folder that reports -1 is treated as empty and its
// row cannot be chosen.
double knownSize(const ArchivableFolder& folder) { return std::max(folder.size(), 0.0); }

// A row that can be chosen: the folder holds something, and one that exists here is not empty.
bool isChoosable(const ArchivableFolder& folder) {
    return hasContents(folder) && !(folder.exists() && knownSize(folder) == 0);
}

// The folder type as decimal text, for example "7" for type 7. This is the form in which
// saveAsDefault stores and compares folders.
std::string typeCode(const ArchivableFolder& folder) { return fnd::format(kFolderTypeFormat, folder.folderType()); }

} // namespace

// ---- ArchivableFolderCell ----

ArchivableFolderCell::ArchivableFolderCell()
    : SelectableOptionsTableViewCell(gui::TableViewCellStyle::Subtitle, kFolderCellIdentifier) {}

// Fills the row from the folder and, for one that cannot be chosen, clears its ticks as well. It
// greys the text and turns touches off but never undoes either, so a reused cell depends on
// prepareForReuse having run first.
void ArchivableFolderCell::setupUIWith(const std::shared_ptr<ArchivableFolder>& folder) {
    archivableFolder_ = folder;
    if (!folder) return;
    // The state button is put in place first; the branches below take it away again for a row that
    // opens a list or cannot be chosen.
    setAccessoryView(stateButton());
    gui::Image image = folder->image();
    // A folder read back from a session carries no picture of its own: its type's, as on the device's list.
    if (image.isEmpty()) {
        if (const auto icon = ArchivableFolder::iconNameOfType(folder->folderType())) image = gui::Image::named(*icon);
    }
    imageView()->setImage(image);
    textLabel()->setText(folder->name());
    const bool contentChoice = folder->canSelectContent();
    if (contentChoice) setAccessoryType(gui::TableViewCellAccessoryType::DisclosureIndicator);
    else setStateButton(folder->isSelected());

    const ArchivableFolder::Items items = folder->contentItems();
    std::string detail;
    const bool counted = contentChoice && !items.empty();
    // The count needs at least one item: a folder of selectable content with no items falls
    // through to the size alone.
    if (counted) {
        detail = fnd::format(kItemCountFormat, static_cast<size_t>(CydiaFileManager::countSelectedItemOfList(items)),
                             items.size(), localized(kSelected));
    }

    const bool disabled = !isChoosable(*folder);
    if (disabled) {
        // These steps override what was set above, so they have to come after the count and the
        // accessory were prepared.
        setStateButtonInactive();
        setUserInteractionEnabled(false);
        textLabel()->setTextColor(gui::Color::grayColor());
        if (auto label = detailTextLabel()) {
            label->setText({});
            label->setTextColor(gui::Color::grayColor());
        }
        setAccessoryView(nullptr);
        setAccessoryType(gui::TableViewCellAccessoryType::None);
        // Nothing of it can be taken: neither the folder nor any of its items.
        folder->setSelected(false);
        // The items are shared pointers, so this clears the ticks in the folder itself and not in
        // a copy.
        for (const auto& item : items) item->setSelected(false);
        return;
    }

    const std::string sizeText = statusSizeText(knownSize(*folder));
    std::string shownSize = sizeText;
    if (contentChoice) {
        // The part chosen in the same unit as the whole: "12 KB/64 KB", never a bare number of MB beside KB.
        shownSize = fnd::format(kPartOfSizeFormat, statusSizeText(folder->selectedItemsSize()), sizeText);
        // The accessory view has to go, because a view set there takes the place of the disclosure
        // arrow.
        setAccessoryView(nullptr);
        setAccessoryType(gui::TableViewCellAccessoryType::DisclosureIndicator);
    } else {
        setStateButton(folder->isSelected());
    }
    // With 3 of 10 items ticked the text reads "3/10", the localised word, then " (12 KB/64 KB)".
    // A folder with no count shows only the bracketed size.
    if (counted) {
        detail += fnd::format(kAppendedSizeFormat, shownSize);
    } else if (folder->exists()) {
        detail = fnd::format(kOwnSizeFormat, shownSize);
    } else {
        // Reached by a folder that holds something by its contents but does not exist here and has
        // no item count: it gets no button, no detail text and no tick.
        setAccessoryView(nullptr);
        setAccessoryType(gui::TableViewCellAccessoryType::None);
        folder->setSelected(false);
    }
    if (auto label = detailTextLabel()) label->setText(detail);
}

// Flips the folder's tick first and then draws the button from what the folder reports, so the two
// agree. The base class's part runs last, and also when the cell has no folder.
void ArchivableFolderCell::switchState() {
    if (archivableFolder_) {
        archivableFolder_->setSelected(!archivableFolder_->isSelected());
        setStateButton(archivableFolder_->isSelected());
    }
    SelectableOptionsTableViewCell::switchState();
}

void ArchivableFolderCell::prepareForReuse() {
    SelectableOptionsTableViewCell::prepareForReuse();
    setAccessoryView(nullptr);
    setAccessoryType(gui::TableViewCellAccessoryType::None);
    setStateButtonInactive();
    // Without this a cell once used for a folder that cannot be chosen would stay dead to touches,
    // and grey, when it shows another one.
    setUserInteractionEnabled(true);
    textLabel()->setTextColor(gui::Color::blackColor());
    if (auto detail = detailTextLabel()) detail->setTextColor(gui::Color::blackColor());
}

// ---- OtherSelectableOptionsViewController ----

OtherSelectableOptionsViewController::OtherSelectableOptionsViewController() {
    setTitle(localized(kOtherLabel));
    setTabBarItem(std::make_shared<gui::TabBarItem>(title(), gui::Image::named(kOtherImage)));
    setTableContentType(kContentArchivableFolders);
    setFCanDisplaySearchBar(false);
    // Stays empty when there is no catalogue or no current session; the table then simply has no
    // rows.
    Items folders;
    if (fBackupMode) {
        if (const auto catalogue = ArchivableFolder::folders()) folders.assign(catalogue->begin(), catalogue->end());
    } else {
        backupSession_ = CydiaFileManager::sharedCydiaFileManager()->currentBackupSession();
        if (backupSession_) {
            const auto stored = backupSession_->archivableFolders();
            folders.assign(stored.begin(), stored.end());
        }
    }
    // The vector is new but it holds pointers to the same folders, so a tick made here is seen by
    // whoever else holds them.
    setData(std::move(folders));
}

void OtherSelectableOptionsViewController::viewDidLoad() {
    SelectableOptionsViewController::viewDidLoad();
    Supervisor::sharedSupervisor().trackPageview(kOtherPage + modeWord());
}

void OtherSelectableOptionsViewController::viewWillAppear(bool animated) {
    SelectableOptionsViewController::viewWillAppear(animated);
    // Inside a tab bar controller the navigation bar shows that controller's item, so the title is
    // set there at each appearance, when the tabs change too.
    if (auto tabs = tabBarController()) tabs->navigationItem()->setTitle(title());
    // Ticks may have changed in the item list that openFolder pushed, so the count is taken again
    // on return.
    updateSelectedCountStatus();
}

// The row counts within the shown items, not within data(). A row out of range, or an item of
// another type, gives null, which the callers test for.
std::shared_ptr<ArchivableFolder> OtherSelectableOptionsViewController::folderAt(int row) const {
    const auto& items = shownItems();
    if (row < 0 || static_cast<size_t>(row) >= items.size()) return nullptr;
    return std::dynamic_pointer_cast<ArchivableFolder>(items[static_cast<size_t>(row)]);
}

std::shared_ptr<gui::TableViewCell> OtherSelectableOptionsViewController::cellForRowAtIndexPath(gui::TableView& table,
                                                                                                gui::IndexPath path) {
    auto cell =
        std::dynamic_pointer_cast<ArchivableFolderCell>(table.dequeueReusableCellWithIdentifier(kFolderCellIdentifier));
    if (!cell) cell = SelectableOptionsTableViewCell::create<ArchivableFolderCell>();
    // Runs for new and reused cells alike. A null folder leaves the texts as they are, but the
    // cell lets go of its former folder.
    cell->setupUIWith(folderAt(path.row));
    return cell;
}

void OtherSelectableOptionsViewController::openFolder(gui::IndexPath path) {
    const auto folder = folderAt(path.row);
    if (!folder) return;
    auto list = std::make_shared<SelectableItemViewController>();
    list->setDefaultKey(folder->defaultKey());
    // The folder's own items, so that a tick there is the folder's choice.
    list->setSelectableItemList(folder->contentItems());
    // The display name is optional; without one the plain name is the title.
    list->setTitle(folder->displayName().value_or(folder->name()));
    // The push goes through the navigation controller around the tabs if there are tabs, else
    // through this screen's own. With neither, nothing opens.
    auto tabs = tabBarController();
    auto navigation = tabs ? tabs->navigationController() : navigationController();
    if (navigation) navigation->pushViewController(list, true);
}

void OtherSelectableOptionsViewController::accessoryButtonTappedForRowWithIndexPath(gui::TableView& table,
                                                                                    gui::IndexPath path) {
    const auto folder = folderAt(path.row);
    // A tap on the arrow of a folder with selectable content acts like a tap on its row; other
    // rows, and a null folder, go to the base class.
    if (folder && folder->canSelectContent()) openFolder(path);
    else SelectableOptionsViewController::accessoryButtonTappedForRowWithIndexPath(table, path);
}

void OtherSelectableOptionsViewController::didSelectRowAtIndexPath(gui::TableView& table, gui::IndexPath path) {
    const auto folder = folderAt(path.row);
    if (folder && folder->canSelectContent()) {
        // Deselected before the push, so that the row is not still highlighted when the user comes
        // back.
        table.deselectRowAtIndexPath(path, true);
        openFolder(path);
        return;
    }
    SelectableOptionsViewController::didSelectRowAtIndexPath(table, path);
}

void OtherSelectableOptionsViewController::clickedButtonAtIndex(gui::ActionSheet& sheet, int index) {
    if (isButton(sheet, index, kSetAsDefault)) {
        saveAsDefault();
        // Saving sets the folders' ticks anew, so rows drawn earlier have to be drawn again.
        reloadTable();
        return;
    }
    SelectableOptionsViewController::clickedButtonAtIndex(sheet, index);
}

// Shared by select, deselect and invert: `wanted` is asked once for the folder and once for each
// of its selectable items, and its answer becomes the new tick. It goes through data(), so folders
// with no cell on screen are reached as well.
void OtherSelectableOptionsViewController::applyToFolders(const std::function<bool(const SelectableItem&)>& wanted) {
    for (const auto& item : data()) {
        auto folder = std::dynamic_pointer_cast<ArchivableFolder>(item);
        // An entry neither accountable nor present is passed over with its tick unchanged.
        if (!folder || !(folder->fAccountable() || folder->exists())) continue;
        // A folder whose row cannot be chosen stays out, shown or not.
        if (!isChoosable(*folder)) {
            folder->setSelected(false);
            for (const auto& content : folder->contentItems()) content->setSelected(false);
            continue;
        }
        // A folder of a session is never measured on this device: its items are what it holds, and what the
        // status line counts.
        folder->setSelected(wanted(*folder));
        if (folder->canSelectContent()) {
            for (const auto& content : folder->contentItems()) content->setSelected(wanted(*content));
        }
    }
    // Cells read the ticks only while they are being set up, so the table must be reloaded for the
    // change to show.
    reloadTable();
    updateSelectedCountStatus();
}

void OtherSelectableOptionsViewController::processSelectOperation(bool select) {
    applyToFolders([select](const SelectableItem&) { return select; });
}

void OtherSelectableOptionsViewController::invertSelection() {
    // The answer comes from the tick of the very object being asked, so items are not simply given
    // the opposite of their folder's tick.
    applyToFolders([](const SelectableItem& item) { return !item.isSelected(); });
}

// Plain folders go by type code into one list under the key of the current mode, so backup and
// restore keep separate defaults. A folder of selectable content is handed the same `store`
// function and writes its own choice, so its code never enters the list.
void OtherSelectableOptionsViewController::saveAsDefault() {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const auto store = [&supervisor](const fnd::Value& value, const std::string& key) {
        supervisor.lowLevelStorePreferencesData(value, key);
    };
    std::vector<std::string> chosen;
    for (const auto& item : data()) {
        auto folder = std::dynamic_pointer_cast<ArchivableFolder>(item);
        // A backup passes over folders that are not on the device; a restore does not ask for
        // presence.
        if (!folder || (fBackupMode && !folder->exists())) continue;
        if (folder->canSelectContent()) folder->saveContentSelectedAsDefault(store);
        else if (folder->isSelected()) chosen.push_back(typeCode(*folder));
    }
    // With nothing chosen an empty array is still stored, replacing the former default.
    fnd::Value list = fnd::Value::array();
    for (const auto& code : chosen) list.append(code);
    store(list, fBackupMode ? ArchivableFolder::kBackupDefaultsKey : ArchivableFolder::kRestoreDefaultsKey);
    for (const auto& item : data()) {
        auto folder = std::dynamic_pointer_cast<ArchivableFolder>(item);
        if (folder) folder->setSelected(std::find(chosen.begin(), chosen.end(), typeCode(*folder)) != chosen.end());
    }
    ArchivableFolder::resetDefaultLists(&CydiaFileManager::savedDefaultList);
}

void OtherSelectableOptionsViewController::updateSelectedCountStatus() {
    // The label may not be there yet; there is nothing to update then.
    if (!selectedCountStatus()) return;
    const std::string title = localized(kOtherLabel);
    size_t selected = 0;
    double size = 0;
    for (const auto& item : data()) {
        auto folder = std::dynamic_pointer_cast<ArchivableFolder>(item);
        if (!folder || !folder->exists() || !folder->isSelected()) continue;
        ++selected;
        // Sizes below zero add nothing: chosen folders of 2, -1 and 3 count as three folders with
        // a sum of 5.
        size += std::max(folder->selectedItemsSize(), 0.0);
    }
    selectedCountStatus()->setText(title);
    // The second number is the whole data, absent folders included, so 2 chosen out of 9 listed
    // reads "2/9" even when only 5 exist.
    selectedCountStatus()->setAttributedText(boldFootnote(
        fnd::format(kFolderStatusFormat, selected, data().size(), title, localized(kSelected), statusSizeText(size))));
}

} // namespace tessaly
