/*
 * Serves one table with two contents: packages grouped in sections, held in sections_, and
 * repositories as a flat list, held in the base class's data(). loadContent() fills one or the
 * other, and the table answers, bulk selections and counts first ask tableContentType() which is
 * on show, leaving much of the repository case to the base class. A package search keeps its state
 * in two places that have to agree, a filter on each section object and the list of sections with
 * hits in filteredSections_. Selections go to a backup flag or a restore flag, whichever
 * fBackupMode picks, and a bulk change ends with a table reload and a new count line.
 */
#include "ui/selection/CydiaSelectableOptionsViewController.h"

#include <algorithm>

#include "ui/selection/CydiaCells.h"
#include "ui/selection/CydiaPackageDetailViewController.h"
#include "ui/selection/SelectionSupport.h"
#include "ui/selection/SelectionTexts.h"

#include "core/Mirrors.h"
#include "core/Supervisor.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"
#include "gui/NavigationController.h"
#include "gui/NavigationItem.h"
#include "gui/TabBar.h"
#include "gui/TabBarController.h"
#include "model/CydiaFileManager.h"
#include "model/PackageSection.h"
#include "model/RepositorySource.h"

namespace tessaly {

using namespace selection;

namespace {

constexpr char kPackagesPage[] = "Packages-";
constexpr char kSourcesPage[] = "Sources-";

// A package carries two separate flags, and the global mode picks the one written. Ticking a
// package in restore mode therefore leaves its backup choice as it was; selectedForMode() has to
// read by the same rule.
void setSelectedForMode(CydiaFile& package, bool selected) {
    if (fBackupMode) package.setBackupSelected(selected);
    else package.setRestoreSelected(selected);
}

bool selectedForMode(const CydiaFile& package) {
    return fBackupMode ? package.isBackupSelected() : package.isRestoreSelected();
}

} // namespace

// The first content is loaded here, ahead of viewDidLoad(), so fBackupMode must be set before the
// controller is made. The sections are shared objects that may still carry a filter set earlier,
// hence the clearing after the load.
CydiaSelectableOptionsViewController::CydiaSelectableOptionsViewController() {
    setTitle(kCydiaTitle);
    setTabBarItem(std::make_shared<gui::TabBarItem>(kCydiaTitle, gui::Image::named(kCydiaImage)));
    loadContent(0);
    clearSectionFilters();
}

// Segment 0 means packages, and any other value the repositories. filteredSections_ is not touched
// here, so a caller that switches content has to drop a running search first, as
// changeTableContent() does.
void CydiaSelectableOptionsViewController::loadContent(int segment) {
    auto manager = CydiaFileManager::sharedCydiaFileManager();
    if (segment == 0) {
        setFCanDisplaySearchBar(true);
        setTableContentType(kContentPackages);
        sections_ = fBackupMode ? manager->currentPackageSections().items() : manager->oldPackageSections().items();
        // Empties the base class's list, so that repositories loaded for the other segment do not
        // stay in data() while packages are on show.
        setData({});
        Supervisor::sharedSupervisor().trackPageview(kPackagesPage + modeWord());
        return;
    }
    setFCanDisplaySearchBar(false);
    setTableContentType(kContentSources);
    std::vector<std::shared_ptr<RepositorySource>> sources;
    // In restore mode with no current session, sources stays empty and the tab simply lists no
    // repositories.
    if (fBackupMode) {
        sources = manager->currentUserRepoSources().items();
    } else if (auto session = manager->currentBackupSession()) {
        sources = session->repositorySources();
    }
    setData(Items(sources.begin(), sources.end()));
    Supervisor::sharedSupervisor().trackPageview(kSourcesPage + modeWord());
}

void CydiaSelectableOptionsViewController::viewDidLoad() {
    SelectableOptionsViewController::viewDidLoad();
    Supervisor::sharedSupervisor().trackPageview(kPackagesPage + modeWord());
    makeSegmentedControl({fnd::capitalized(localized(kPackagesSegment)), localized(kSourcesSegment)});
    observe(kShowPackageInfosNotification,
            [this](const fnd::Notification& notification) { handleShowPackageInfos(notification); });
}

void CydiaSelectableOptionsViewController::viewWillAppear(bool animated) {
    SelectableOptionsViewController::viewWillAppear(animated);
    // The bar on show belongs to the controller around the tab bar, because each tab's own
    // navigation bar is hidden. The title is written there whenever this tab appears, replacing
    // the one another tab left.
    if (auto tabs = tabBarController()) tabs->navigationItem()->setTitle(title());
    updateSelectedCountStatus();
}

void CydiaSelectableOptionsViewController::viewWillDisappear(bool animated) {
    SelectableOptionsViewController::viewWillDisappear(animated);
    if (tableContentType() == kContentPackages) clearSectionFilters();
}

// Hands each section an empty filter and skips null entries. It leaves filteredSections_ alone, so
// ending a search takes both this call and a reset of that list.
void CydiaSelectableOptionsViewController::clearSectionFilters() {
    for (const auto& section : sections_) {
        if (section) section->setPackageFilter({});
    }
}

// Walks sections_ and packages(), not the filtered lists, so bulk selections and counts also reach
// packages that a search hides. With 40 packages and 3 of them found by a search, None clears all
// 40.
void CydiaSelectableOptionsViewController::forEachPackage(const std::function<void(CydiaFile&)>& body) {
    for (const auto& section : sections_) {
        if (!section) continue;
        for (const auto& package : section->packages()) {
            if (package) body(*package);
        }
    }
}

// ---- Table ----

int CydiaSelectableOptionsViewController::numberOfSectionsInTableView(gui::TableView& table) {
    if (tableContentType() != kContentPackages) return SelectableOptionsViewController::numberOfSectionsInTableView(table);
    // Follows the search: with five sections and hits in two of them, the table has two sections,
    // and section numbers then index filteredSections_.
    return static_cast<int>(shownSections().size());
}

int CydiaSelectableOptionsViewController::numberOfRowsInSection(gui::TableView& table, int section) {
    if (tableContentType() != kContentPackages) return SelectableOptionsViewController::numberOfRowsInSection(table, section);
    const auto& shown = shownSections();
    if (section < 0 || static_cast<size_t>(section) >= shown.size()) return 0;
    const auto& packageSection = shown[static_cast<size_t>(section)];
    // Whether a search is on is told by filteredSections_ holding a value, not by its size: a
    // search without hits holds an empty list. packageAt() has to choose between the two lists in
    // the same way, or row numbers would lead to other packages than the ones counted here.
    return static_cast<int>(filteredSections_ ? packageSection->filteredPackages().size()
                                              : packageSection->packages().size());
}

// Turns a table position into a package by the lists numberOfRowsInSection() counts, and answers
// null for a section or row out of range. The result shares ownership, so it stays valid after the
// local copy of the list is gone.
std::shared_ptr<CydiaFile> CydiaSelectableOptionsViewController::packageAt(gui::IndexPath path) const {
    const auto& shown = shownSections();
    if (path.section < 0 || static_cast<size_t>(path.section) >= shown.size()) return nullptr;
    const auto packages = filteredSections_ ? shown[static_cast<size_t>(path.section)]->filteredPackages()
                                            : shown[static_cast<size_t>(path.section)]->packages();
    if (path.row < 0 || static_cast<size_t>(path.row) >= packages.size()) return nullptr;
    return packages[static_cast<size_t>(path.row)];
}

std::shared_ptr<gui::TableViewCell> CydiaSelectableOptionsViewController::cellForRowAtIndexPath(gui::TableView& table,
                                                                                                gui::IndexPath path) {
    if (tableContentType() == kContentPackages) {
        // The cast gives null both when there is no cell to reuse and when the cell is of another
        // class; either way a new one is made below.
        auto cell = std::dynamic_pointer_cast<CydiaPackageCell>(table.dequeueReusableCellWithIdentifier(kPackageCellIdentifier));
        if (!cell) cell = SelectableOptionsTableViewCell::create<CydiaPackageCell>();
        cell->setupUIWith(packageAt(path));
        return cell;
    }
    auto cell = std::dynamic_pointer_cast<CydiaSourceCell>(table.dequeueReusableCellWithIdentifier(kSourceCellIdentifier));
    if (!cell) cell = SelectableOptionsTableViewCell::create<CydiaSourceCell>();
    const auto& items = shownItems();
    if (path.row >= 0 && static_cast<size_t>(path.row) < items.size()) {
        // The flat list holds items of the base type, so each is cast back to a repository for its
        // cell. A row out of range skips this step and still returns a cell, as the table needs
        // one.
        cell->setupUIWith(std::dynamic_pointer_cast<RepositorySource>(items[static_cast<size_t>(path.row)]));
    }
    return cell;
}

std::optional<std::string> CydiaSelectableOptionsViewController::titleForHeaderInSection(gui::TableView& table,
                                                                                         int section) {
    (void)table;
    if (tableContentType() != kContentPackages) return std::nullopt;
    const auto& shown = shownSections();
    if (section < 0 || static_cast<size_t>(section) >= shown.size()) return std::nullopt;
    const auto& packageSection = *shown[static_cast<size_t>(section)];
    // Both numbers describe the whole section, even during a search. If a section of 12 packages
    // has 5 counted for the mode and a search shows 2 of them, the header still gets 5 and 12.
    const int32_t selected =
        fBackupMode ? packageSection.countBackupablePackages() : packageSection.countRestorablePackages();
    return fnd::format(kSectionHeaderFormat, packageSection.name(), selected, packageSection.packages().size());
}

// ---- Options ----

void CydiaSelectableOptionsViewController::showOptions() {
    // The sheet reports back through this pointer. shared_from_this() needs the controller to be
    // owned by a shared_ptr already, so this cannot run from the constructor.
    auto delegate = std::dynamic_pointer_cast<gui::ActionSheetDelegate>(shared_from_this());
    if (tableContentType() == kContentPackages) {
        presentSheet(makeOptionsSheet({kAllButton, kNoneButton, kInvertButton, kFirmwareCompatible}, delegate));
    } else {
        presentSheet(makeOptionsSheet({kAllButton, kNoneButton, kInvertButton, kSetAsDefault,
                                       fBackupMode ? kBackupSharing : kRestoreSharing},
                                      delegate));
    }
}

// Buttons are recognised by their text rather than by position, because the two sheets of
// showOptions() differ in length and order. Only the choices special to this tab are handled here;
// All, None, Invert and the rest go on to the base class.
void CydiaSelectableOptionsViewController::clickedButtonAtIndex(gui::ActionSheet& sheet, int index) {
    if (isButton(sheet, index, kFirmwareCompatible)) {
        selectFWCompatible();
        return;
    }
    if (isButton(sheet, index, kSetAsDefault) && tableContentType() == kContentSources) {
        saveAsDefault();
        reloadTable();
        return;
    }
    SelectableOptionsViewController::clickedButtonAtIndex(sheet, index);
}

// Replaces the selection instead of adding to it, since each package's flag is set to the outcome
// of the test. A ticked package that does not fit the version is unticked, and an unticked one
// that fits is ticked.
void CydiaSelectableOptionsViewController::selectFWCompatible() {
    const std::string version = Supervisor::sharedSupervisor().deviceSystemVersion();
    forEachPackage([&](CydiaFile& package) { setSelectedForMode(package, package.isFirmwareCompatible(version)); });
    reloadTable();
    updateSelectedCountStatus();
}

// Saves either the names of the selected repositories or no list at all. With three repositories,
// two ticked save two names, three ticked save nullopt, and none ticked save an empty list, which
// is a different value from nullopt. Null items are skipped and do not count as unticked.
void CydiaSelectableOptionsViewController::saveAsDefault() {
    std::vector<std::string> names;
    bool all = true;
    for (const auto& item : data()) {
        if (!item) continue;
        if (item->isSelected()) names.push_back(item->name());
        else all = false;
    }
    // None stands for every repository.
    CydiaFileManager::sharedCydiaFileManager()->saveDefaultSources(all ? std::nullopt : std::optional(names));
}

void CydiaSelectableOptionsViewController::processSelectOperation(bool select) {
    if (tableContentType() != kContentPackages) {
        SelectableOptionsViewController::processSelectOperation(select);
        return;
    }
    forEachPackage([select](CydiaFile& package) { setSelectedForMode(package, select); });
    reloadTable();
    updateSelectedCountStatus();
}

void CydiaSelectableOptionsViewController::invertSelection() {
    if (tableContentType() != kContentPackages) {
        SelectableOptionsViewController::invertSelection();
        return;
    }
    // Reads and writes the flag of the same mode, so inverting twice brings back the selection
    // there was, including that of packages hidden by a search.
    forEachPackage([](CydiaFile& package) { setSelectedForMode(package, !selectedForMode(package)); });
    reloadTable();
    updateSelectedCountStatus();
}

void CydiaSelectableOptionsViewController::updateSelectedCountStatus() {
    // This also runs from paths where no status label need exist, so its absence just ends the
    // update.
    if (!selectedCountStatus()) return;
    if (tableContentType() == kContentPackages) {
        // What the tab lists: a package removed meanwhile has left its sections, and is counted no more.
        size_t selected = 0;
        size_t all = 0;
        forEachPackage([&](CydiaFile& package) {
            ++all;
            if (selectedForMode(package)) ++selected;
        });
        selectedCountStatus()->setAttributedText(
            boldFootnote(fnd::format(localized(kSelectedPackagesLabel), selected, all)));
        return;
    }
    // A repository is a line of text with no size of its own: the line counts them and says no size.
    const auto& repositories = data();
    selectedCountStatus()->setAttributedText(boldFootnote(
        fnd::format(kCountLineFormat, CydiaFileManager::countSelectedItemOfList(repositories), repositories.size(),
                    localized(kCydiaUserSources), localized(kSelected))));
}

// ---- Search and content ----

std::optional<SelectableOptionsViewController::ItemFilter>
CydiaSelectableOptionsViewController::predicateForSearchText(const std::string& text) {
    (void)text;
    // Packages are searched through their sections' filters; repositories are not searched.
    return std::nullopt;
}

// Rebuilds both halves of the package search on each change of the text, and empty text goes back
// to the full list. The count line is not refreshed, as searching changes no selection and the
// count covers hidden packages too.
void CydiaSelectableOptionsViewController::textDidChange(gui::SearchBar& bar, const std::string& text) {
    if (tableContentType() != kContentPackages) {
        SelectableOptionsViewController::textDidChange(bar, text);
        return;
    }
    filteredSections_.reset();
    if (text.empty()) {
        clearSectionFilters();
    } else {
        // The filter stays on the section after this call has returned, so it needs its own copy
        // of the text; a captured reference to the parameter could outlive the string behind it.
        const std::string wanted = text;
        Sections kept;
        for (const auto& section : sections_) {
            // Matches anywhere in the name, ignoring letter case and accents, so "cafe" finds "My
            // Café".
            section->setPackageFilter([wanted](const CydiaFile& package) {
                return fnd::textContains(package.name(), wanted, fnd::CaseInsensitive | fnd::DiacriticInsensitive);
            });
            // Must follow the setting of the filter, as it asks for the hits of this very text. A
            // section without hits is left out of the shown list but keeps its filter until the
            // filters are cleared.
            if (!section->filteredPackages().empty()) kept.push_back(section);
        }
        filteredSections_ = std::move(kept);
    }
    reloadTable();
}

void CydiaSelectableOptionsViewController::searchBarCancelButtonClicked(gui::SearchBar& bar) {
    // Both halves of the search are dropped before the base class takes over, so a reload made
    // there already sees the full list.
    filteredSections_.reset();
    clearSectionFilters();
    SelectableOptionsViewController::searchBarCancelButtonClicked(bar);
}

void CydiaSelectableOptionsViewController::changeTableContent() {
    const int segment = segmentedControl() ? segmentedControl()->selectedSegmentIndex() : 0;
    filteredSections_.reset();
    // Has to come before loadContent(), which may replace sections_: after that, the old section
    // objects could no longer be reached from here and would keep their filters.
    clearSectionFilters();
    loadContent(segment);
    SelectableOptionsViewController::changeTableContent();
    updateSelectedCountStatus();
}

// Unticks the package for backup and takes it out of each section that holds it. This happens with
// the repositories on show too; only the redrawing is left out then.
void CydiaSelectableOptionsViewController::packageRemoved(const std::shared_ptr<CydiaFile>& package) {
    if (!package) return;
    // A package that is gone is backed up by no one.
    package->setBackupSelected(false);
    for (const auto& section : sections_) {
        if (!section) continue;
        // Edits a copy of the list and hands it back through setPackages(), so the section gets
        // the finished list in one step.
        auto packages = section->packages();
        // Compares pointers, so only this very object goes, not another package of the same name.
        // std::remove() moves the kept entries forward and returns their new end: taking B from A,
        // B, C leaves A, C and one leftover slot, which erase() cuts off. If the end has not
        // moved, the section did not hold the package and is left as it is.
        const auto kept = std::remove(packages.begin(), packages.end(), package);
        if (kept == packages.end()) continue;
        packages.erase(kept, packages.end());
        section->setPackages(std::move(packages));
    }
    if (tableContentType() != kContentPackages) return;
    reloadTable();
    updateSelectedCountStatus();
}

void CydiaSelectableOptionsViewController::handleShowPackageInfos(const fnd::Notification& notification) {
    const auto* package = notification.objectAs<std::shared_ptr<CydiaFile>>();
    // The object may be missing or of another type, which gives a null outer pointer, or it may
    // hold an empty shared_ptr; both are ignored. The visibility test keeps a controller that is
    // off screen from pushing a second details screen for the same notification.
    if (!package || !*package || !isVisible()) return;
    auto detail = std::make_shared<CydiaPackageDetailViewController>();
    detail->setCydiaFile(*package);
    auto tabs = tabBarController();
    // Prefers the navigation controller around the tab bar, so the details cover the whole tab
    // screen and appear under the bar that is visible. The tab's own controller serves only when
    // there is no tab bar.
    auto navigation = tabs ? tabs->navigationController() : navigationController();
    if (navigation) navigation->pushViewController(detail, true);
}

} // namespace tessaly
