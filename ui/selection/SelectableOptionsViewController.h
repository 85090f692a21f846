#pragma once
// SelectableOptionsViewController: the base of every selection tab. It gives each tab the same frame: an optional
// segmented control between two lists, a status line counting the chosen items and their size, the table of items
// whose rows carry a state button, a search bar, and the options sheet (all, none, invert, set as default,
// sharing). In backup mode the items are the device's inventory, in restore mode the current session's.
#include "gui/ActionSheet.h"
#include "gui/ActivityViewController.h"
#include "gui/BarButtonItem.h"
#include "gui/Label.h"
#include "gui/SearchBar.h"
#include "gui/SegmentedControl.h"
#include "gui/TableView.h"
#include "gui/ViewController.h"

#include "fnd/threads/NotificationCenter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class SelectableItem;

// The kind of list a tab shows.
enum TableContentType : int64_t {
    kContentAppStoreApps = 0,
    kContentPackages = 1,
    kContentStockApps = 2,
    kContentSources = 3,
    kContentPreferenceFiles = 4,
    kContentSpringBoardFiles = 5,
    kContentArchivableFolders = 6,
};

// What the sharing sheet offers, handed in by the composition root (the share manager's activities and the help
// link); none offers no activity.
struct SharingActivities {
    enum class Kind { Plain, Facebook, Twitter };
    std::vector<std::pair<std::shared_ptr<gui::Activity>, Kind>> activities;
    std::string helpLink;
};

class SelectableOptionsViewController : public gui::ViewController,
                                        public gui::TableViewDataSource,
                                        public gui::TableViewDelegate,
                                        public gui::SearchBarDelegate,
                                        public gui::ActionSheetDelegate {
public:
    using Items = std::vector<std::shared_ptr<SelectableItem>>;
    using ItemFilter = std::function<bool(const SelectableItem&)>;
    using SharingProvider = std::function<SharingActivities()>;

    SelectableOptionsViewController();
    ~SelectableOptionsViewController() override;

    static void setSharingProvider(SharingProvider provider);

    int64_t tableContentType() const { return tableContentType_; }
    void setTableContentType(int64_t type) { tableContentType_ = type; }
    const Items& data() const { return data_; }
    void setData(Items data) { data_ = std::move(data); }
    const std::optional<Items>& filteredData() const { return filteredData_; }
    bool fCanDisplaySearchBar() const { return fCanDisplaySearchBar_; }
    void setFCanDisplaySearchBar(bool can) { fCanDisplaySearchBar_ = can; }
    const std::shared_ptr<gui::SegmentedControl>& segmentedControl() const { return segmentedControl_; }
    const std::shared_ptr<gui::TableView>& dataTableView() const { return dataTableView_; }
    const std::shared_ptr<gui::Label>& selectedCountStatus() const { return selectedCountStatus_; }
    const std::shared_ptr<gui::SearchBar>& searchBar() const { return searchBar_; }
    const std::shared_ptr<gui::BarButtonItem>& optionsButton() const { return optionsButton_; }

    // Lifecycle.
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

    // Options.
    virtual void showOptions();
    void clickedButtonAtIndex(gui::ActionSheet& sheet, int index) override;
    void selectAll() { processSelectOperation(true); }
    void selectNone() { processSelectOperation(false); }
    virtual void processSelectOperation(bool select);
    virtual void invertSelection();
    virtual void showSharingOptions();

    // Status line: the subclass puts its list's title into the label, then calls this.
    virtual void updateSelectedCountStatus();
    virtual double totalSelectedSize();

    virtual void changeTableContent();
    // The filter of a search text, or none when the list is not searched.
    virtual std::optional<ItemFilter> predicateForSearchText(const std::string& text);

    // Table.
    int numberOfSectionsInTableView(gui::TableView& table) override;
    int numberOfRowsInSection(gui::TableView& table, int section) override;
    std::shared_ptr<gui::TableViewCell> cellForRowAtIndexPath(gui::TableView& table, gui::IndexPath path) override;
    std::optional<double> heightForRowAtIndexPath(gui::TableView& table, gui::IndexPath path) override;
    void willDisplayHeaderView(gui::TableView& table, gui::View& view, int section) override;
    void didSelectRowAtIndexPath(gui::TableView& table, gui::IndexPath path) override;
    void accessoryButtonTappedForRowWithIndexPath(gui::TableView& table, gui::IndexPath path) override;

    // Search.
    void textDidChange(gui::SearchBar& bar, const std::string& text) override;
    void searchBarSearchButtonClicked(gui::SearchBar& bar) override;
    void searchBarCancelButtonClicked(gui::SearchBar& bar) override;

    // The rows the table shows: the filtered list while there is one.
    const Items& shownItems() const { return filteredData_ ? *filteredData_ : data_; }

protected:
    // Makes the segmented control of a tab with two lists (in viewDidLoad, after the base's).
    void makeSegmentedControl(std::vector<std::string> titles);
    void setupUI();
    void showSearchBar();
    void hideSeachBar();
    // Reloads the table; a tab of one flat section goes back to its top.
    void reloadTable();
    void setFilteredData(std::optional<Items> filtered) { filteredData_ = std::move(filtered); }
    // Shows a sheet the way the tab's sheets show.
    void presentSheet(const std::shared_ptr<gui::ActionSheet>& sheet);
    // The row taps of the base: the cell switches, the status line follows.
    void switchRow(gui::TableView& table, gui::IndexPath path);
    void handleCellStateSwitched(const fnd::Notification& notification);
    // The top of the table without and with the search bar.
    double searchAnchor() const;
    void observe(const char* name, std::function<void(const fnd::Notification&)> handler);
    // Observes once for the life of the tab.
    void observeOnce(const char* name, bool& registered, std::function<void(const fnd::Notification&)> handler);

private:
    void layoutSegmentedControl();
    void placeTable(double top);

    int64_t tableContentType_ = kContentAppStoreApps;
    Items data_;
    std::optional<Items> filteredData_;
    bool fCanDisplaySearchBar_ = false;
    bool observingCells_ = false;
    std::shared_ptr<gui::SegmentedControl> segmentedControl_;
    std::shared_ptr<gui::TableView> dataTableView_;
    std::shared_ptr<gui::Label> selectedCountStatus_;
    std::shared_ptr<gui::SearchBar> searchBar_;
    std::shared_ptr<gui::BarButtonItem> optionsButton_;
    std::vector<fnd::NotificationCenter::Token> tokens_;
};

} // namespace tessaly
