/*
 * Drives a list of selectable items with a status line, a table, an optional search bar and an
 * optional segmented control. Each appearance lays out the segmented control and then rebuilds the
 * rest below it, so positions run from top to bottom. Choices live in the items of data_;
 * filteredData_ only narrows what a search shows, while counts, sizes and the select operations
 * work on data_. A switched row reports through a notification, which refreshes the status line
 * and, for packages, the section header. The options sheet leads to the select operations and to
 * the sharing sheet.
 */
#include "ui/selection/SelectableOptionsViewController.h"

#include "ui/main/MainScreenSharing.h"
#include "ui/selection/SelectableOptionsTableViewCell.h"
#include "ui/selection/SelectionLayout.h"
#include "ui/selection/SelectionSupport.h"
#include "ui/selection/SelectionTexts.h"

#include "core/Mirrors.h"
#include "core/Supervisor.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextPieces.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/values/Value.h"
#include "gui/Device.h"
#include "gui/NavigationController.h"
#include "gui/NavigationItem.h"
#include "gui/TabBar.h"
#include "gui/TabBarController.h"
#include "model/CydiaFileManager.h"
#include "model/SelectableItem.h"

#include <mutex>

namespace tessaly {

using namespace selection;

namespace {

constexpr double kSegmentedControlWidth = 220;
constexpr double kSegmentedControlHeight = 29;
// The sharing sheet's print text, in the program's own temporary folder.

std::mutex& sharingLock() {
    static std::mutex lock;
    return lock;
}

// One provider serves all controllers. It is read and replaced under sharingLock() only, and stays
// empty until setSharingProvider is called.
SelectableOptionsViewController::SharingProvider& sharingProvider() {
    static SelectableOptionsViewController::SharingProvider provider;
    return provider;
}

// For "  abc " the first kept character is at 2 and the last at 4, so 4 - 2 + 1 = 3 characters
// remain. A text of blanks only gives an empty string, which textDidChange takes as no search.
std::string trimmed(const std::string& text) {
    constexpr char kBlanks[] = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

} // namespace

SelectableOptionsViewController::SelectableOptionsViewController() = default;

// The tokens are the only record of the registrations made through observe, so a registration made
// past it would outlive the controller.
SelectableOptionsViewController::~SelectableOptionsViewController() {
    for (auto token : tokens_) fnd::NotificationCenter::shared().removeObserver(token);
}

void SelectableOptionsViewController::setSharingProvider(SharingProvider provider) {
    std::lock_guard guard(sharingLock());
    sharingProvider() = std::move(provider);
}

// Handlers may capture a bare this, because they are skipped once the controller is gone. The
// controller must already be owned by a shared pointer: in a constructor weak_from_this() is still
// empty, and the handler would never run.
void SelectableOptionsViewController::observe(const char* name, std::function<void(const fnd::Notification&)> handler) {
    std::weak_ptr<ViewController> owner = weak_from_this();
    tokens_.push_back(fnd::NotificationCenter::shared().addObserverOnMainQueue(
        name, owner, [owner, handler = std::move(handler)](const fnd::Notification& notification) {
            if (owner.lock()) handler(notification);
        }));
}

// For registrations made in code that runs repeatedly, such as setupUI: without the flag a second
// appearance would add a second observer, and one switched row would be handled twice.
void SelectableOptionsViewController::observeOnce(const char* name, bool& registered,
                                                  std::function<void(const fnd::Notification&)> handler) {
    if (registered) return;
    registered = true;
    observe(name, std::move(handler));
}

void SelectableOptionsViewController::loadView() {
    gui::ViewController::loadView();
    view()->setBackgroundColor(defaultBackgroundColor());
}

void SelectableOptionsViewController::viewDidLoad() {
    if (auto tabs = tabBarController()) tabs->navigationItem()->setTitle(title());
    view()->setBackgroundColor(defaultBackgroundColor());
    if (auto navigation = navigationController()) {
        // Held weakly, since the recognizer belongs to the navigation controller and a strong
        // capture could keep that controller alive through its own gesture.
        std::weak_ptr<gui::NavigationController> weakNavigation = navigation;
        navigation->interactivePopGestureRecognizer()->addTarget([weakNavigation](gui::GestureRecognizer& gesture) {
            if (gesture.state() != gui::GestureState::Ended) return;
            // The root controller stays: with a single controller on the stack the gesture pops
            // nothing.
            if (auto nav = weakNavigation.lock(); nav && nav->viewControllers().size() > 1) nav->popViewController(true);
        });
    }
}

// Call it once the view exists and before the view appears. The frame starts at the origin and
// gets its real place in layoutSegmentedControl, and setupUI later takes the control's lower edge
// as the start of the status line.
void SelectableOptionsViewController::makeSegmentedControl(std::vector<std::string> titles) {
    segmentedControl_ = std::make_shared<gui::SegmentedControl>(std::move(titles),
                                                                gui::Rect(0, 0, kSegmentedControlWidth,
                                                                          kSegmentedControlHeight));
    segmentedControl_->setSelectedSegmentIndex(0);
    segmentedControl_->setTintColor(defaultTintColor());
    segmentedControl_->addTarget(this, &SelectableOptionsViewController::changeTableContent,
                                 gui::ControlEventValueChanged);
    view()->addSubview(segmentedControl_);
}

void SelectableOptionsViewController::viewWillAppear(bool animated) {
    gui::ViewController::viewWillAppear(animated);
    // The control must be in place before setupUI, which measures the status line, and through it
    // the table, from the control's lower edge.
    layoutSegmentedControl();
    setupUI();
    if (tableContentType_ != kContentArchivableFolders && fCanDisplaySearchBar_) showSearchBar();
    else hideSeachBar();
}

void SelectableOptionsViewController::viewDidAppear(bool animated) {
    gui::ViewController::viewDidAppear(animated);
    // A bar that took the tab bar controller's item while it was being pushed shows the button only from now on.
    if (!optionsButton_) return;
    if (auto tabs = tabBarController()) tabs->navigationItem()->setRightBarButtonItem(optionsButton_);
    else navigationItem()->setRightBarButtonItem(optionsButton_);
}

void SelectableOptionsViewController::layoutSegmentedControl() {
    if (!segmentedControl_) return;
    // The cast comes before the division, so half the status bar height is a whole number: a
    // height of 21 would add 10. Across, a view 320 wide puts the control at (320 - 220) / 2 = 50.
    const double top = topLayoutGuideLength() + static_cast<int>(kStatusBarHeight) / 2;
    const double width = view()->bounds().width;
    segmentedControl_->setFrame({(width - kSegmentedControlWidth) / 2, top, kSegmentedControlWidth,
                                 kSegmentedControlHeight});
    segmentedControl_->setTitleTextColor(gui::Color::whiteColor(), gui::ControlState::Selected);
    segmentedControl_->setTitleTextColor(defaultTintColor(), gui::ControlState::Normal);
}

// Runs at each appearance and replaces the status line, table and search bar with new ones. The
// old views have to leave the view here, or they would pile up under the new ones; the items and
// their selection are untouched.
void SelectableOptionsViewController::setupUI() {
    // The options button sits in the bar that holds the tab bar controller.
    optionsButton_ = gui::BarButtonItem::withSystemItem(gui::BarButtonSystemItem::Action);
    optionsButton_->setTarget(this, &SelectableOptionsViewController::showOptions);
    if (auto tabs = tabBarController()) tabs->navigationItem()->setRightBarButtonItem(optionsButton_);
    else navigationItem()->setRightBarButtonItem(optionsButton_);

    const double width = view()->bounds().width;
    const double statusTop =
        (segmentedControl_ ? segmentedControl_->frame().maxY() : topLayoutGuideLength()) + kGap;
    auto status = std::make_shared<gui::Label>(gui::Rect(0, statusTop, width, kStatusLineHeight));
    status->setTextAlignment(gui::TextAlignment::Center);
    status->setAdjustsFontSizeToFitWidth(true);
    status->setTextColor(fBackupMode ? backupStatusColor() : restoreStatusColor());
    status->setBackgroundColor(defaultBackgroundColor());
    // The old line's text moves to the new label before the old one is dropped, so the rebuild
    // does not blank it. An attributed text is preferred, as it carries the fonts set by
    // updateSelectedCountStatus.
    if (selectedCountStatus_) {
        if (auto text = selectedCountStatus_->attributedText()) status->setAttributedText(*text);
        else status->setText(selectedCountStatus_->text());
        selectedCountStatus_->removeFromSuperview();
    }
    selectedCountStatus_ = status;
    view()->addSubview(status);

    // The height is 0 only until placeTable below works out the room left above the bottom guide.
    auto table = std::make_shared<gui::TableView>(gui::Rect(0, status->frame().maxY(), width, 0));
    table->setDataSource(std::dynamic_pointer_cast<gui::TableViewDataSource>(shared_from_this()));
    table->setDelegate(std::dynamic_pointer_cast<gui::TableViewDelegate>(shared_from_this()));
    table->setBackgroundColor(defaultBackgroundColor());
    table->setRowHeight(kRowWithSubtitleHeight);
    if (dataTableView_) dataTableView_->removeFromSuperview();
    dataTableView_ = table;
    view()->addSubview(table);
    placeTable(status->frame().maxY());

    observeOnce(kCellStateSwitchedNotification, observingCells_,
                [this](const fnd::Notification& notification) { handleCellStateSwitched(notification); });

    if (searchBar_) searchBar_->removeFromSuperview();
    // Dropping the pointer matters for archivable folders, which get no new bar: showSearchBar
    // then finds none and gives the table the room instead.
    searchBar_.reset();
    if (tableContentType_ != kContentArchivableFolders) {
        // A new, empty bar each time; a filter made before stays until the user changes it.
        searchBar_ = gui::SearchBar::create({0, searchAnchor(), width, kSearchBarHeight});
        searchBar_->setDelegate(std::dynamic_pointer_cast<gui::SearchBarDelegate>(shared_from_this()));
        searchBar_->setPlaceholder(localized(kSearchPlaceholder));
        searchBar_->setShowsCancelButton(true);
        searchBar_->cancelButton()->setTitleColor(fBackupMode ? defaultBackupTintColor() : defaultRestoreTintColor());
        view()->addSubview(searchBar_);
        showSearchBar();
    }
}

// Top of the search bar, and top of the table while the bar is hidden. With a segmented control
// ending at 90 and a status bar height of 20 it is 90 + 10 + 22 = 122; without a control it is the
// lower edge of the status line, or 0 before setupUI has made one.
double SelectableOptionsViewController::searchAnchor() const {
    if (segmentedControl_) return segmentedControl_->frame().maxY() + static_cast<int>(kStatusBarHeight) / 2 + 22;
    return selectedCountStatus_ ? selectedCountStatus_->frame().maxY() : 0;
}

void SelectableOptionsViewController::placeTable(double top) {
    if (!dataTableView_) return;
    // In a view 480 high with a bottom guide of 49 and a gap of 8 the table ends at 423, so a top
    // of 160 leaves 263. A top below that end gives height 0, not a negative one.
    const double bottom = view()->bounds().height - bottomLayoutGuideLength() - kGap;
    dataTableView_->setFrame({0, top, view()->bounds().width, std::max(0.0, bottom - top)});
}

void SelectableOptionsViewController::showSearchBar() {
    // Both ways out place the table, so a caller need not check first whether a bar exists or may
    // be shown.
    if (!fCanDisplaySearchBar_ || !searchBar_) {
        hideSeachBar();
        return;
    }
    const double anchor = searchAnchor();
    searchBar_->setFrame({0, anchor, view()->bounds().width, kSearchBarHeight});
    searchBar_->setHidden(false);
    placeTable(anchor + kSearchBarHeight);
}

void SelectableOptionsViewController::hideSeachBar() {
    if (searchBar_) searchBar_->setHidden(true);
    placeTable(searchAnchor());
}

void SelectableOptionsViewController::reloadTable() {
    if (!dataTableView_) return;
    dataTableView_->reloadData();
    // After a filter or a change of content the old offset may lie past the new rows, so a list of
    // one section goes back to its top. A list with several sections is not moved here.
    if (dataTableView_->numberOfSections() == 1) dataTableView_->setContentOffset({0, 0});
}

void SelectableOptionsViewController::presentSheet(const std::shared_ptr<gui::ActionSheet>& sheet) {
    sheet->showInView(view());
}

// ---- Options ----

void SelectableOptionsViewController::showOptions() {
    // The sharing button's text depends on fBackupMode, and clickedButtonAtIndex makes the same
    // choice to recognize it; change both together.
    presentSheet(makeOptionsSheet({kAllButton, kNoneButton, kInvertButton, kSetAsDefault,
                                   fBackupMode ? kBackupSharing : kRestoreSharing},
                                  std::dynamic_pointer_cast<gui::ActionSheetDelegate>(shared_from_this())));
}

void SelectableOptionsViewController::clickedButtonAtIndex(gui::ActionSheet& sheet, int index) {
    if (isButton(sheet, index, kAllButton)) {
        selectAll();
    } else if (isButton(sheet, index, kNoneButton)) {
        selectNone();
    } else if (isButton(sheet, index, kInvertButton)) {
        invertSelection();
    } else if (isButton(sheet, index, fBackupMode ? kBackupSharing : kRestoreSharing)) {
        // Two passes of the main queue, so that the options sheet is gone before the sharing sheet comes.
        std::weak_ptr<ViewController> weak = weak_from_this();
        fnd::MainQueue::async([weak] {
            // The weak pointer is locked only in the inner pass, so waiting does not keep the
            // controller alive, and one that is gone by then shows no sheet.
            fnd::MainQueue::async([weak] {
                if (auto self = std::dynamic_pointer_cast<SelectableOptionsViewController>(weak.lock())) {
                    self->showSharingOptions();
                }
            });
        });
        return;
    }
    reloadTable();
}

// Goes through data_, so items hidden by a search change too. The package manager's settings file
// stays selected even when select is false, and an item that cannot be selected ends unselected
// even when it is true.
void SelectableOptionsViewController::processSelectOperation(bool select) {
    for (const auto& item : data_) {
        if (!item) continue;
        if (isPackageManagerSettingsFile(*item)) item->setSelected(true);
        else item->setSelected(isSelectableItem(*item) && select);
    }
    reloadTable();
    updateSelectedCountStatus();
}

// With the settings file, a selected A, an unselected B and an unselectable C, the result is the
// settings file and B selected, A and C not. Inverting again brings A back and clears B.
void SelectableOptionsViewController::invertSelection() {
    for (const auto& item : data_) {
        if (!item) continue;
        if (isPackageManagerSettingsFile(*item)) item->setSelected(true);
        else item->setSelected(isSelectableItem(*item) && !item->isSelected());
    }
    reloadTable();
    updateSelectedCountStatus();
}

void SelectableOptionsViewController::showSharingOptions() {
    SharingActivities sharing;
    {
        // The provider is called with the lock held, and std::mutex is not recursive, so a
        // provider must not call setSharingProvider. With no provider set, sharing keeps its empty
        // defaults.
        std::lock_guard guard(sharingLock());
        if (sharingProvider()) sharing = sharingProvider()();
    }
    // The main screen's sheet information; the posting activities each get their own text.
    const fnd::Value info = shareSheetUserInfo(sharing.helpLink);
    std::vector<std::shared_ptr<gui::Activity>> activities;
    // Null activities are left out. Only the Facebook and Twitter kinds have their user
    // information replaced; others are passed on as the provider made them.
    for (auto& [activity, kind] : sharing.activities) {
        if (!activity) continue;
        if (kind == SharingActivities::Kind::Facebook) {
            activity->setUserInfo(userInfoPostingText(info, kShareFacebookTextKey));
        } else if (kind == SharingActivities::Kind::Twitter) {
            activity->setUserInfo(userInfoPostingText(info, kShareTwitterTextKey));
        }
        activities.push_back(activity);
    }
    presentViewController(makeShareSheet(std::move(activities), info), true);
}

// ---- Status line ----

double SelectableOptionsViewController::totalSelectedSize() {
    double total = 0;
    for (const auto& item : data_) {
        // countedSize decides what an item adds, so the total follows its rule and not necessarily
        // the item's plain size.
        if (item && item->isSelected()) total += countedSize(*item);
    }
    return total;
}

void SelectableOptionsViewController::updateSelectedCountStatus() {
    if (!selectedCountStatus_) return;
    // The selected count, the total count and the size all come from data_, so typing a search
    // does not change the figures.
    const size_t selected = CydiaFileManager::countSelectedItemOfList(data_);
    const std::string title = selectedCountStatus_->text();
    const std::string line = fnd::format(kStatusLineFormat, selected, data_.size(), title, localized(kSelected),
                                         statusSizeText(totalSelectedSize()));
    selectedCountStatus_->setAttributedText(boldFootnote(line));
}

void SelectableOptionsViewController::changeTableContent() {
    // The filter holds items picked from the former content, so it has to go before the table is
    // reloaded.
    filteredData_.reset();
    // The content shown now decides: the packages come back with their (empty) search bar.
    if (searchBar_) searchBar_->setText(std::string());
    if (tableContentType_ != kContentArchivableFolders && fCanDisplaySearchBar_) showSearchBar();
    else hideSeachBar();
    reloadTable();
    if (dataTableView_) dataTableView_->setNeedsLayout();
}

std::optional<SelectableOptionsViewController::ItemFilter>
SelectableOptionsViewController::predicateForSearchText(const std::string& text) {
    (void)text;
    // No predicate means no filter: textDidChange then leaves filteredData_ unset, whatever was
    // typed.
    return std::nullopt;
}

// ---- Table ----

int SelectableOptionsViewController::numberOfSectionsInTableView(gui::TableView& table) {
    (void)table;
    return 1;
}

int SelectableOptionsViewController::numberOfRowsInSection(gui::TableView& table, int section) {
    (void)table, (void)section;
    return static_cast<int>(shownItems().size());
}

std::shared_ptr<gui::TableViewCell> SelectableOptionsViewController::cellForRowAtIndexPath(gui::TableView& table,
                                                                                           gui::IndexPath path) {
    (void)table, (void)path;
    return nullptr;
}

std::optional<double> SelectableOptionsViewController::heightForRowAtIndexPath(gui::TableView& table,
                                                                               gui::IndexPath path) {
    (void)table, (void)path;
    return kRowWithSubtitleHeight;
}

void SelectableOptionsViewController::willDisplayHeaderView(gui::TableView& table, gui::View& view, int section) {
    (void)table, (void)section;
    view.setBackgroundColor(defaultTintColor());
    // The table hands over a plain view, so the cast is made on a pointer: a header of another
    // class gives null and keeps just the background colour.
    if (auto header = dynamic_cast<gui::TableViewHeaderFooterView*>(&view)) {
        header->textLabel()->setTextColor(gui::Color::whiteColor());
        if (auto background = header->backgroundView()) background->setBackgroundColor(defaultTintColor());
    }
}

void SelectableOptionsViewController::switchRow(gui::TableView& table, gui::IndexPath path) {
    // The lookup may give no cell, or one of another class. Then nothing is switched or posted,
    // and only the status line is refreshed.
    if (auto cell = std::dynamic_pointer_cast<SelectableOptionsTableViewCell>(table.cellForRowAtIndexPath(path))) {
        cell->switchState();
    }
    updateSelectedCountStatus();
}

void SelectableOptionsViewController::didSelectRowAtIndexPath(gui::TableView& table, gui::IndexPath path) {
    switchRow(table, path);
    // The choice is shown by the state button, so the table's own highlight is taken away again.
    table.deselectRowAtIndexPath(path, true);
}

void SelectableOptionsViewController::accessoryButtonTappedForRowWithIndexPath(gui::TableView& table,
                                                                               gui::IndexPath path) {
    switchRow(table, path);
}

// The status line is refreshed for any switched row, the header only for packages. The sender
// comes as a weak pointer, so a row that is gone by now yields null and the header part is
// skipped.
void SelectableOptionsViewController::handleCellStateSwitched(const fnd::Notification& notification) {
    updateSelectedCountStatus();
    if (tableContentType_ != kContentPackages || !dataTableView_) return;
    const auto* sender = notification.objectAs<std::weak_ptr<gui::View>>();
    auto cell = sender ? std::dynamic_pointer_cast<gui::TableViewCell>(sender->lock()) : nullptr;
    // A row of another table, for instance the one setupUI has replaced, would give a path that
    // means nothing in this table.
    if (!cell || cell->tableView() != dataTableView_) return;
    const auto path = dataTableView_->indexPathForCell(*cell);
    if (!path) return;
    // The package headers carry counts.
    auto header = std::dynamic_pointer_cast<gui::TableViewHeaderFooterView>(dataTableView_->headerViewForSection(path->section));
    if (!header) return;
    // Setting the text on the header in place avoids a reload, which would rebuild the rows for
    // one changed count.
    if (auto title = titleForHeaderInSection(*dataTableView_, path->section)) header->textLabel()->setText(*title);
}

// ---- Search ----

void SelectableOptionsViewController::textDidChange(gui::SearchBar& bar, const std::string& text) {
    (void)bar;
    // Filtering starts from data_ each time, not from the last result, so shortening "abc" to "ab"
    // can bring items back. A search without hits stores an empty list, which is not the same as
    // the unset value that stands for no search.
    filteredData_.reset();
    const std::string wanted = trimmed(text);
    if (!wanted.empty()) {
        if (auto filter = predicateForSearchText(wanted)) {
            Items kept;
            for (const auto& item : data_) {
                if (item && (*filter)(*item)) kept.push_back(item);
            }
            filteredData_ = std::move(kept);
        }
    }
    reloadTable();
}

void SelectableOptionsViewController::searchBarSearchButtonClicked(gui::SearchBar& bar) {
    // Filters once more with the text now in the field, so the rows match it before the keyboard
    // goes.
    textDidChange(bar, bar.text());
    bar.endEditing(true);
}

void SelectableOptionsViewController::searchBarCancelButtonClicked(gui::SearchBar& bar) {
    filteredData_.reset();
    // The whole list is back: a search text left in the field would say it is still filtered.
    bar.setText(std::string());
    reloadTable();
    // The keyboard goes with the search: left up, it would cover the tab bar.
    bar.endEditing(true);
}

} // namespace tessaly
