/*
 * Runs the tab where stock-app data and App Store applications are chosen, as one table with two
 * contents picked by a segmented control. Stock-app content is a fixed set of rows whose choices
 * lie in the receiver. Application content is a list of items, taken from the device in backup
 * mode and from the session in restore mode, which can be searched and sorted. When choices
 * change, the total size, the largest application, the notice and the status line are derived
 * again from the data. Choices made on the album screen are copied into the receiver before the
 * stock-app status is counted and when the tab disappears.
 */
#include "ui/selection/AppStoreSelectableOptionsViewController.h"

#include "ui/selection/AppStoreCells.h"
#include "ui/selection/PhotoVideoViewController.h"
#include "ui/selection/SelectionLayout.h"
#include "ui/selection/SelectionSupport.h"
#include "ui/selection/SelectionTexts.h"

#include "core/Mirrors.h"
#include "core/Supervisor.h"
#include "fnd/Log.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"
#include "gui/NavigationController.h"
#include "gui/NavigationItem.h"
#include "gui/TabBar.h"
#include "gui/TabBarController.h"
#include "model/Application.h"
#include "model/BackupSession.h"
#include "model/BackupSessionAlbum.h"
#include "model/CydiaFileManager.h"
#include "model/PhotoVideoReceiver.h"

#include <algorithm>

namespace tessaly {

using namespace selection;

namespace {

constexpr char kStockAppCellIdentifier[] = "StockAppCell";
constexpr char kAppCellIdentifier[] = "AppStoreAppCell";
constexpr char kLargestFormat[] = "%@ largest app: %@";

// Null means that no application is selected; findLargestApplication() stores null in that case.
std::string largestName(const std::shared_ptr<SizedApplication>& application) {
    return application ? application->shownName() : std::string("(none)");
}

} // namespace

AppStoreSelectableOptionsViewController::AppStoreSelectableOptionsViewController(
    std::shared_ptr<StockAppDataReceiver> receiver, std::shared_ptr<PhotoVideoReceiver> photos)
    : receiver_(std::move(receiver)), photos_(std::move(photos)) {
    // One object may serve as both receivers, so without a separate album receiver the stock-app
    // receiver is tried. The cast gives null when it is not one.
    if (!photos_) photos_ = std::dynamic_pointer_cast<PhotoVideoReceiver>(receiver_);
    setTitle(kAppleTitle);
    setTabBarItem(std::make_shared<gui::TabBarItem>(kAppleTitle, gui::Image::named(kAppStoreImage)));
    // Photos and videos are rows of the stock-app content, so any one of the three flags is enough
    // to offer it.
    hasStockApps_ = fAutoScanStockAppsEnabled || fAutoScanPhotosEnabled || fAutoScanVideosEnabled;
    // Needs receiver_ to be set already, because applications() reads it in restore mode. An empty
    // list gets no segment even when scanning is enabled.
    hasApplications_ = fAutoScanAppStoreAppsEnabled && !applications().empty();
    showContent(hasStockApps_ ? kContentStockApps : kContentAppStoreApps);
}

// In restore mode the applications come from the receiver only when it is a BackupSession; any
// other receiver gives an empty list.
std::vector<std::shared_ptr<Application>> AppStoreSelectableOptionsViewController::applications() const {
    if (fBackupMode) return CydiaFileManager::sharedCydiaFileManager()->currentApplications().items();
    if (auto session = std::dynamic_pointer_cast<BackupSession>(receiver_)) return session->applications();
    return {};
}

// Replaces the table's items along with its type, so the two always belong together. Everything
// that sums or searches data() relies on this.
void AppStoreSelectableOptionsViewController::showContent(int64_t type) {
    setTableContentType(type);
    if (type == kContentAppStoreApps) {
        const auto apps = applications();
        setData(Items(apps.begin(), apps.end()));
        setFCanDisplaySearchBar(true);
        // The list comes in by name: the sort bar says so, and its next tap on name turns the order round.
        applySort(kSortName, true);
    } else {
        // The stock-app rows are made from their row numbers and need no items. The empty list
        // also keeps showTotalSizeNotice() quiet for this content.
        setData({});
        setFCanDisplaySearchBar(false);
    }
}

// Depends on the order in which viewDidLoad() adds the titles. With both contents, segment 0 is
// stock apps and segment 1 applications; without stock apps, segment 0 is already applications.
int64_t AppStoreSelectableOptionsViewController::typeOfSegment(int segment) const {
    if (hasStockApps_ && segment == 0) return kContentStockApps;
    return kContentAppStoreApps;
}

void AppStoreSelectableOptionsViewController::viewDidLoad() {
    SelectableOptionsViewController::viewDidLoad();
    readStorageSpaceForChoosing();
    std::vector<std::string> titles;
    if (hasStockApps_) titles.push_back(localized(kAppleStockAppsLabel));
    if (hasApplications_) titles.push_back(localized(kAppStoreApps));
    if (titles.empty()) titles.push_back(localized(kAppleStockAppsLabel));
    makeSegmentedControl(std::move(titles));
    // A session records no install date: only the device's applications sort by it.
    std::vector<std::string> sortKeys{localized(kSortByName), localized(kSortBySize)};
    if (fBackupMode) sortKeys.push_back(localized(kSortByInstallDate));
    // The plain titles are kept so that markSortOrder() can build marked ones from them again and
    // again.
    sortTitles_ = sortKeys;
    sortControl_ = std::make_shared<gui::SegmentedControl>(std::move(sortKeys));
    // Momentary, so that a second tap on the order shown turns it round; the titles mark the order shown.
    sortControl_->setMomentary(true);
    // The constructor may already have sorted the list, before this control existed, and
    // markSortOrder() did nothing then. This call catches up on the missing mark.
    markSortOrder();
    sortControl_->addTarget(this, &AppStoreSelectableOptionsViewController::sortChanged, gui::ControlEventValueChanged);
}

void AppStoreSelectableOptionsViewController::viewWillAppear(bool animated) {
    SelectableOptionsViewController::viewWillAppear(animated);
    if (auto tabs = tabBarController()) tabs->navigationItem()->setTitle(title());
    // The sort bar sits just above the tab bar and is as high as the segmented control. In a view
    // 568 high with a bottom guide of 49 and a bar height of 29, its top is at 568 - 49 - 29 =
    // 490, less kGap.
    const double width = view()->bounds().width;
    const double height = segmentedControl() ? segmentedControl()->frame().height : 29;
    const double tabTop = view()->bounds().height - bottomLayoutGuideLength();
    sortControl_->setFrame({0, tabTop - height - kGap, width, height});
    if (tableContentType() == kContentAppStoreApps) {
        auto frame = dataTableView()->frame();
        // The table gives up the height of the sort bar and half a status bar, so its last rows
        // are not covered. The lower limit of 0 prevents a negative height in a very small view.
        frame.height = std::max(0.0, frame.height - height - static_cast<int>(kStatusBarHeight) / 2);
        dataTableView()->setFrame(frame);
        view()->addSubview(sortControl_);
    } else {
        sortControl_->removeFromSuperview();
    }
    // Until the albums are counted, their two rows have no sizes to show; this fills them in once
    // the count is complete.
    if (photos_ && !photos_->isAllAcccounted()) {
        observeOnce(kAllAlbumsAccountedNotification, observingAlbums_, [this](const fnd::Notification&) {
            // The user may have changed to the applications in the meantime, where these two row
            // numbers would stand for ordinary applications.
            if (tableContentType() != kContentStockApps || !dataTableView()) return;
            dataTableView()->reloadRowsAtIndexPaths({{0, kCellPhotos}, {0, kCellVideos}}, gui::RowAnimation::None);
            updateSelectedCountStatus();
        });
    }
    updateSelectedCountStatus();
}

// Turns the album choice into the flags and sizes the receiver works with. A selected size above
// zero counts as chosen: 12 MB of photos and no videos sets the photos flag and clears the videos
// flag. In restore mode nothing is copied when the albums hold no photos, and the receiver's own
// values stand.
void AppStoreSelectableOptionsViewController::takeAlbumChoices() {
    if (photos_ && receiver_ && (fBackupMode || photos_->totalPhotoCount() > 0)) {
        receiver_->setHasPhotosData(photos_->selectedPhotoSize() > 0);
        receiver_->setHasVideosData(photos_->selectedVideoSize() > 0);
        receiver_->setPhotosDataSize(photos_->selectedPhotoSize());
        receiver_->setVideosDataSize(photos_->selectedVideoSize());
    }
}

void AppStoreSelectableOptionsViewController::viewDidAppear(bool animated) {
    SelectableOptionsViewController::viewDidAppear(animated);
    // A row's state button, or its long-press sheet's data choice, changes its application without the row's tap:
    // the total and the status line's count and size follow either way.
    observeOnce(kApplicationSelectedNotification, observingApplications_, [this](const fnd::Notification&) {
        findLargestApplication();
        totalMegaBytes_ = selectedApplicationsSize();
        showTotalSizeNotice();
        updateSelectedCountStatus();
    });
}

void AppStoreSelectableOptionsViewController::viewDidDisappear(bool animated) {
    SelectableOptionsViewController::viewDidDisappear(animated);
    // Done before the content is switched, so the receiver has the final album choice when the tab
    // is left.
    takeAlbumChoices();
    if (segmentedControl() && segmentedControl()->numberOfSegments() > 1) {
        // The tab goes back to its first content. The new index is followed by an explicit call
        // that loads the matching rows, so that the control and the table agree at the next visit.
        segmentedControl()->setSelectedSegmentIndex(0);
        changeTableContent();
    }
}

// ---- Table ----

int AppStoreSelectableOptionsViewController::numberOfRowsInSection(gui::TableView& table, int section) {
    if (tableContentType() == kContentStockApps) return kStockAppCellCount;
    return SelectableOptionsViewController::numberOfRowsInSection(table, section);
}

std::shared_ptr<gui::TableViewCell> AppStoreSelectableOptionsViewController::cellForRowAtIndexPath(gui::TableView& table,
                                                                                                   gui::IndexPath path) {
    if (tableContentType() == kContentStockApps) {
        auto cell = std::dynamic_pointer_cast<StockAppCell>(table.dequeueReusableCellWithIdentifier(kStockAppCellIdentifier));
        if (!cell) cell = SelectableOptionsTableViewCell::create<StockAppCell>();
        // The receivers go in first, since setupUIWith() stops early without one.
        cell->setReceivers(receiver_, photos_);
        cell->setupUIWith(path.row);
        return cell;
    }
    auto cell = std::dynamic_pointer_cast<AppStoreAppCell>(table.dequeueReusableCellWithIdentifier(kAppCellIdentifier));
    if (!cell) cell = SelectableOptionsTableViewCell::create<AppStoreAppCell>();
    const auto& items = shownItems();
    // Row numbers refer to shownItems(), which a search can make shorter than data(). A row past
    // its end returns a cell that has not been filled, instead of reading outside the list.
    if (path.row >= 0 && static_cast<size_t>(path.row) < items.size()) {
        cell->setupUIWith(std::dynamic_pointer_cast<Application>(items[static_cast<size_t>(path.row)]));
    }
    return cell;
}

// For album rows this method and accessoryButtonTappedForRowWithIndexPath() must test the same
// condition. Each passes to the other just the rows it does not handle itself, so a difference
// between the tests could make them call each other without end.
void AppStoreSelectableOptionsViewController::didSelectRowAtIndexPath(gui::TableView& table, gui::IndexPath path) {
    if (tableContentType() == kContentStockApps && (path.row == kCellPhotos || path.row == kCellVideos)) {
        // The albums open on a screen of their own; the kind's flag follows their choice when the tab leaves.
        table.deselectRowAtIndexPath(path, true);
        accessoryButtonTappedForRowWithIndexPath(table, path);
        return;
    }
    SelectableOptionsViewController::didSelectRowAtIndexPath(table, path);
    if (tableContentType() != kContentAppStoreApps) return;
    const auto& items = shownItems();
    if (path.row < 0 || static_cast<size_t>(path.row) >= items.size()) return;
    auto application = std::dynamic_pointer_cast<Application>(items[static_cast<size_t>(path.row)]);
    if (!application) return;
    // The base class has dealt with the tap by now, so the total and the largest application are
    // worked out from the choices as they stand after it.
    totalMegaBytes_ = selectedApplicationsSize();
    findLargestApplication();
    // Redraws just the tapped row, so its state button matches its application.
    table.reloadRowsAtIndexPaths({path}, gui::RowAnimation::None);
    updateSelectedCountStatus();
    showTotalSizeNotice();
}

void AppStoreSelectableOptionsViewController::accessoryButtonTappedForRowWithIndexPath(gui::TableView& table,
                                                                                       gui::IndexPath path) {
    if (tableContentType() == kContentStockApps && (path.row == kCellPhotos || path.row == kCellVideos)) {
        // The second argument is true for the Photos row and false for the Videos row.
        auto albums = makeAlbumScreen(photos_, path.row == kCellPhotos);
        auto tabs = tabBarController();
        // Inside a tab bar the navigation controller of the tab bar controller is used, so the
        // album screen covers the tabs as well. If there is no navigation controller, nothing is
        // opened.
        if (auto navigation = tabs ? tabs->navigationController() : navigationController()) {
            navigation->pushViewController(albums, true);
        }
        return;
    }
    didSelectRowAtIndexPath(table, path);
}

// ---- Options ----

void AppStoreSelectableOptionsViewController::clickedButtonAtIndex(gui::ActionSheet& sheet, int index) {
    // Drops an index that belongs to no button before it is used to look up a title.
    if (index < 0 || index >= sheet.numberOfButtons()) return;
    if (isButton(sheet, index, kSetAsDefault)) {
        saveAsDefault();
        reloadTable();
        return;
    }
    SelectableOptionsViewController::clickedButtonAtIndex(sheet, index);
}

// Saves only the content now shown. The applications come from applications() and not from the
// rows, so a running search does not shorten the saved list.
void AppStoreSelectableOptionsViewController::saveAsDefault() {
    auto manager = CydiaFileManager::sharedCydiaFileManager();
    if (tableContentType() == kContentStockApps) {
        manager->saveDefaultAppleAppsOptions();
        return;
    }
    manager->saveDefaultApplications(Application::defaultListOf(applications()));
}

// Asks the given rule about each kind, passing its present choice and whether it has data, and
// stores the answer. Photos and videos must also have their scan flag set, whatever the rule says.
// The rule has to refuse unavailable kinds itself, as both callers do.
void AppStoreSelectableOptionsViewController::applyToStockApps(
    const std::function<bool(bool current, bool available)>& wanted) {
    if (!receiver_) return;
    StockAppChoices& choices = receiver_->stockAppChoices();
    for (int row = 0; row < kStockAppCellCount; ++row) {
        const StockAppKind kind = stockAppKindOfRow(row);
        bool chosen = wanted(choices.has(kind), isStockAppRowAvailable(row, *receiver_, photos_.get()));
        if (kind == StockAppKind::Photos) chosen = chosen && fAutoScanPhotosEnabled;
        if (kind == StockAppKind::Videos) chosen = chosen && fAutoScanVideosEnabled;
        choices.setHas(kind, chosen);
    }
    if (photos_) {
        // A backup session supplies its albums through photoVideoAlbums(); any other receiver does
        // so through albums().
        auto session = std::dynamic_pointer_cast<BackupSession>(photos_);
        for (const auto& album : session ? session->photoVideoAlbums() : photos_->albums()) {
            if (!album) continue;
            // Runs after the loop above because it reads the choices stored there. Every album
            // gets the same answer, which replaces a partial choice made on the album screen.
            album->setPhotoSelected(choices.has(StockAppKind::Photos));
            album->setVideoSelected(choices.has(StockAppKind::Videos));
        }
    }
}

// Goes through data() and not the shown rows, so items hidden by a search are changed too. An item
// that is not an Application is never wanted. The total comes straight from applySelection(),
// which saves a second pass.
void AppStoreSelectableOptionsViewController::applyToApplications(const std::function<bool(const Application&)>& wanted,
                                                                  bool foldersFollow) {
    totalMegaBytes_ = applySelection(
        data(),
        [&wanted](const SelectableItem& item) {
            auto application = dynamic_cast<const Application*>(&item);
            return application && wanted(*application);
        },
        foldersFollow);
    showTotalSizeNotice();
}

// Selecting all takes only the stock-app kinds that have data; deselecting clears every kind,
// available or not. For the applications the answer is the same for each one.
void AppStoreSelectableOptionsViewController::processSelectOperation(bool select) {
    if (tableContentType() == kContentStockApps) {
        applyToStockApps([select](bool, bool available) { return select && available; });
    } else {
        applyToApplications([select](const Application&) { return select; }, true);
    }
    reloadTable();
    updateSelectedCountStatus();
    weighChoice();
}

// A chosen kind is cleared, an unchosen one with data is chosen, and a kind without data ends up
// not chosen whatever it was before.
void AppStoreSelectableOptionsViewController::invertSelection() {
    if (tableContentType() == kContentStockApps) {
        applyToStockApps([](bool current, bool available) { return available && !current; });
    } else {
        applyToApplications([](const Application& application) { return !application.isSelected(); }, false);
    }
    reloadTable();
    updateSelectedCountStatus();
    weighChoice();
}

// Looks at selected applications only and stores the result in the shared manager. The comparison
// is strict, so the first of two equals wins: sizes 40, 90 and 90 give the second entry, and which
// one that is depends on the current sort order. With nothing selected, null is stored and
// replaces the old value.
void AppStoreSelectableOptionsViewController::findLargestApplication() {
    auto manager = CydiaFileManager::sharedCydiaFileManager();
    FND_LOG(fnd::format(kLargestFormat, "OLD", largestName(manager->largestApplication())));
    std::shared_ptr<Application> largest;
    for (const auto& item : data()) {
        auto application = std::dynamic_pointer_cast<Application>(item);
        if (!application || !application->isSelected()) continue;
        if (!largest || application->totalSize() > largest->totalSize()) largest = application;
    }
    manager->setLargestApplication(largest);
    FND_LOG(fnd::format(kLargestFormat, "NEW", largestName(largest)));
}

double AppStoreSelectableOptionsViewController::selectedApplicationsSize() const {
    double total = 0;
    for (const auto& item : data()) {
        // Empty entries are skipped. The sum covers the whole list, including rows hidden by a
        // search.
        if (item && item->isSelected()) total += countedSize(*item);
    }
    return total;
}

void AppStoreSelectableOptionsViewController::showTotalSizeNotice() {
    // The type of the last item shows whether the list holds applications. The notice bar does not
    // exist until changeTableContent() has shown the applications once, and until then no notice
    // appears.
    if (data().empty() || !std::dynamic_pointer_cast<Application>(data().back()) || !noticeBar_) return;
    noticeBar_->setText(scaledTotalNotice(totalMegaBytes_), false);
    noticeBar_->showAndDismissAfter();
}

void AppStoreSelectableOptionsViewController::updateSelectedCountStatus() {
    if (!selectedCountStatus()) return;
    if (tableContentType() == kContentStockApps) {
        if (!receiver_) return;
        // The line counts the albums chosen now, as the Photos and Videos rows show them.
        takeAlbumChoices();
        // Gives the number of chosen kinds, the number of all kinds and the size of the chosen
        // ones. It must follow takeAlbumChoices(), since the count and the size both come from the
        // receiver.
        const std::string line =
            fnd::format(kStockAppStatusFormat, static_cast<size_t>(receiver_->countAppleStockApps()),
                        static_cast<int64_t>(kStockAppCellCount), localized(kAppleStockAppsLabel), localized(kSelected),
                        megabytesText(receiver_->selectedAppleStockAppsSize()));
        selectedCountStatus()->setAttributedText(boldFootnote(line));
        return;
    }
    selectedCountStatus()->setText(localized(kAppStoreApps));
    SelectableOptionsViewController::updateSelectedCountStatus();
}

// ---- Content ----

void AppStoreSelectableOptionsViewController::changeTableContent() {
    // Without a segmented control the first content is used.
    const int segment = segmentedControl() ? segmentedControl()->selectedSegmentIndex() : 0;
    // Has to come first: the total and the largest application below are read from the items this
    // call loads.
    showContent(typeOfSegment(segment));
    if (tableContentType() == kContentAppStoreApps) {
        totalMegaBytes_ = selectedApplicationsSize();
        findLargestApplication();
        // The previous notice is detached before its replacement is made, so that two of them do
        // not lie on top of each other.
        if (noticeBar_) noticeBar_->detach();
        noticeBar_ = gui::NoticeBar::create(view(), scaledTotalNotice(totalMegaBytes_),
                                            false, gui::NoticeBarPosition::Top);
        noticeBar_->showAndDismissAfter();
        weighChoice();
        // The sort bar belongs to the applications only, so it is added here and removed again for
        // stock apps.
        if (sortControl_) view()->addSubview(sortControl_);
    } else if (sortControl_) {
        sortControl_->removeFromSuperview();
    }
    // Called once the type and the items are in place, so the base class works with the new
    // content.
    SelectableOptionsViewController::changeTableContent();
    updateSelectedCountStatus();
}

std::optional<SelectableOptionsViewController::ItemFilter>
AppStoreSelectableOptionsViewController::predicateForSearchText(const std::string& text) {
    // Stock-app rows cannot be searched, so they have no filter.
    if (tableContentType() != kContentAppStoreApps) return std::nullopt;
    return displayNameContains(text);
}

void AppStoreSelectableOptionsViewController::sortChanged() {
    // The index serves as the key without a lookup, which is why the segments must keep the order
    // of SortKey.
    if (sortControl_) sortBy(static_cast<SortKey>(sortControl_->selectedSegmentIndex()));
}

void AppStoreSelectableOptionsViewController::sortBy(SortKey key) {
    // Indexed by SortKey, so the order is name, size, date. Only the key in use can have its flag
    // set. Starting from name ascending, a tap on size sorts by size ascending and clears the name
    // flag, so a following tap on name gives ascending again, and one more gives descending.
    bool* flags[] = {&fNameAscending_, &fSizeAscending_, &fDateAscending_};
    // The first tap on name sorts descending (the list comes by name), on size or date ascending.
    applySort(key, !*flags[key]);
}

// Starts from the plain titles each time, so an old mark disappears and marks do not pile up. It
// does nothing before viewDidLoad() has made the control.
void AppStoreSelectableOptionsViewController::markSortOrder() {
    if (!sortControl_) return;
    for (int segment = 0; segment < sortControl_->numberOfSegments(); ++segment) {
        if (static_cast<size_t>(segment) >= sortTitles_.size()) break;
        std::string title = sortTitles_[static_cast<size_t>(segment)];
        if (segment == shownSort_) title += shownAscending_ ? kAscendingMark : kDescendingMark;
        sortControl_->setTitle(std::move(title), segment);
    }
}

void AppStoreSelectableOptionsViewController::applySort(SortKey key, bool ascending) {
    bool* flags[] = {&fNameAscending_, &fSizeAscending_, &fDateAscending_};
    // All flags are cleared before the chosen one is set. A key that is left and chosen again
    // later therefore starts with ascending order.
    for (bool* flag : flags) *flag = false;
    *flags[key] = ascending;
    shownSort_ = key;
    shownAscending_ = ascending;
    markSortOrder();
    // Sorts a copy and hands it back through setData(), so the list is replaced in one step.
    Items sorted = data();
    auto keyLess = [key](const std::shared_ptr<SelectableItem>& a, const std::shared_ptr<SelectableItem>& b) {
        auto first = std::dynamic_pointer_cast<Application>(a);
        auto second = std::dynamic_pointer_cast<Application>(b);
        // A pair with an item that is not an Application counts as equal, so neither is moved
        // ahead of the other.
        if (!first || !second) return false;
        if (key == kSortName) {
            return fnd::compareText(first->displayName().value_or(first->name()),
                                    second->displayName().value_or(second->name()), fnd::CaseInsensitive) < 0;
        }
        if (key == kSortSize) {
            // An application that is not selected counts as size 0. With 50 selected, 80 not
            // selected and 20 selected, ascending order gives 80, 20, 50 and descending order
            // gives 50, 20, 80, which puts the largest choice on top.
            const double one = first->isSelected() ? first->totalSize() : 0;
            const double two = second->isSelected() ? second->totalSize() : 0;
            return one < two;
        }
        // A missing install date counts as 0, the reference date itself, so such applications
        // stand before later dates in ascending order.
        const double one = first->installDate() ? first->installDate()->timeIntervalSinceReferenceDate() : 0;
        const double two = second->installDate() ? second->installDate()->timeIntervalSinceReferenceDate() : 0;
        return one < two;
    };
    // Descending order swaps the arguments and does not negate the result, because negation would
    // call equal items less than each other, which std::stable_sort does not allow. Equal items
    // keep their previous order, so sorting by size after name leaves equal sizes in name order.
    std::stable_sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) {
        return ascending ? keyLess(a, b) : keyLess(b, a);
    });
    setData(std::move(sorted));
    reloadTable();
}

} // namespace tessaly
