#pragma once
// AppStoreSelectableOptionsViewController: the "Apple" tab. One list holds the ten kinds of stock-app data, the
// other the App Store applications with a sort bar and a running total of the chosen applications' data, whose
// largest one the free-space check weighs. The choices are the data manager's in backup mode and the current
// session's in restore mode, fixed when the tab is made.
#include "ui/selection/SelectableOptionsViewController.h"

#include "gui/NoticeBar.h"

#include <memory>

namespace tessaly {

class Application;
class PhotoVideoReceiver;
class StockAppDataReceiver;

class AppStoreSelectableOptionsViewController : public SelectableOptionsViewController {
public:
    enum SortKey { kSortName = 0, kSortSize = 1, kSortDate = 2 };

    // `photos` answers the albums of the mode (the photo manager in backup mode; none: the session's own).
    AppStoreSelectableOptionsViewController(std::shared_ptr<StockAppDataReceiver> receiver,
                                            std::shared_ptr<PhotoVideoReceiver> photos);

    // Which lists the tab has (stock-app data first).
    bool hasStockAppList() const { return hasStockApps_; }
    bool hasApplicationList() const { return hasApplications_; }
    double totalMegaBytes() const { return totalMegaBytes_; }
    const std::shared_ptr<gui::SegmentedControl>& sortControl() const { return sortControl_; }
    const std::shared_ptr<gui::NoticeBar>& noticeBar() const { return noticeBar_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    int numberOfRowsInSection(gui::TableView& table, int section) override;
    std::shared_ptr<gui::TableViewCell> cellForRowAtIndexPath(gui::TableView& table, gui::IndexPath path) override;
    void didSelectRowAtIndexPath(gui::TableView& table, gui::IndexPath path) override;
    void accessoryButtonTappedForRowWithIndexPath(gui::TableView& table, gui::IndexPath path) override;

    void clickedButtonAtIndex(gui::ActionSheet& sheet, int index) override;
    void processSelectOperation(bool select) override;
    void invertSelection() override;
    void updateSelectedCountStatus() override;
    void changeTableContent() override;
    std::optional<ItemFilter> predicateForSearchText(const std::string& text) override;

    void saveAsDefault();
    // A tap on the sort bar: that order, or the order shown turned round.
    void sortBy(SortKey key);
    // The order shown, and its direction.
    SortKey shownSort() const { return shownSort_; }
    bool shownAscending() const { return shownAscending_; }
    void findLargestApplication();
    // The stock-app Photos and Videos choices and sizes from the albums chosen.
    void takeAlbumChoices();
    // MiB of the selected applications of the list, whatever selected them.
    double selectedApplicationsSize() const;
    void showTotalSizeNotice();

private:
    void showContent(int64_t type);
    int64_t typeOfSegment(int segment) const;
    std::vector<std::shared_ptr<Application>> applications() const;
    // Select, deselect or flip every application under the storage's limits, keeping the total.
    void applyToApplications(const std::function<bool(const Application&)>& wanted, bool foldersFollow);
    void applyToStockApps(const std::function<bool(bool current, bool available)>& wanted);
    void sortChanged();
    void applySort(SortKey key, bool ascending);
    // The sort bar's titles, the order shown marked.
    void markSortOrder();

    std::shared_ptr<StockAppDataReceiver> receiver_;
    std::shared_ptr<PhotoVideoReceiver> photos_;
    bool hasStockApps_ = false;
    bool hasApplications_ = false;
    double totalMegaBytes_ = 0;
    std::shared_ptr<gui::SegmentedControl> sortControl_;
    std::shared_ptr<gui::NoticeBar> noticeBar_;
    std::vector<std::string> sortTitles_;
    SortKey shownSort_ = kSortName;
    bool shownAscending_ = true;
    bool fNameAscending_ = true;
    bool fSizeAscending_ = false;
    bool fDateAscending_ = false;
    bool observingAlbums_ = false;
    bool observingApplications_ = false;
};

} // namespace tessaly
