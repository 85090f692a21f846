#pragma once
// SelectableItemViewController: a pushed list of selectable items (a folder's contents, albums) ticked one by one or
// all at once through an options sheet, whose ticked names can be stored as the default of a settings key. For
// applications it keeps the running total of their data, shown in a notice bar.
#include "gui/ActionSheet.h"
#include "gui/BarButtonItem.h"
#include "gui/NoticeBar.h"
#include "gui/TableView.h"
#include "gui/ViewController.h"

#include "fnd/threads/NotificationCenter.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class SelectableItem;

// The root view: a table of the view's frame.
class SelectableItemView : public gui::View {
public:
    SelectableItemView(const gui::Rect& frame, gui::TableViewStyle style);
    const std::shared_ptr<gui::TableView>& tableView() const { return tableView_; }

private:
    std::shared_ptr<gui::TableView> tableView_;
};

class SelectableItemViewController : public gui::ViewController,
                                     public gui::TableViewDataSource,
                                     public gui::TableViewDelegate,
                                     public gui::ActionSheetDelegate {
public:
    using Items = std::vector<std::shared_ptr<SelectableItem>>;

    const Items& selectableItemList() const { return items_; }
    void setSelectableItemList(Items items) { items_ = std::move(items); }
    const std::optional<std::string>& defaultKey() const { return defaultKey_; }
    void setDefaultKey(std::optional<std::string> key) { defaultKey_ = std::move(key); }
    double totalMegaBytes() const { return totalMegaBytes_; }
    const std::shared_ptr<gui::NoticeBar>& noticeBar() const { return noticeBar_; }
    std::shared_ptr<gui::TableView> tableView() const;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotate() const override { return false; }

    int numberOfRowsInSection(gui::TableView& table, int section) override;
    std::shared_ptr<gui::TableViewCell> cellForRowAtIndexPath(gui::TableView& table, gui::IndexPath path) override;
    void didSelectRowAtIndexPath(gui::TableView& table, gui::IndexPath path) override;

    virtual void showOptions();
    void clickedButtonAtIndex(gui::ActionSheet& sheet, int index) override;
    void selectAll() { processSelectOperation(true); }
    void selectNone();
    virtual void processSelectOperation(bool select);
    virtual void invertSelection();
    virtual void saveAsDefault();
    void showNoticeWithMessage(const std::string& message);

private:
    bool listsApplications() const;

    Items items_;
    std::optional<std::string> defaultKey_;
    double totalMegaBytes_ = 0;
    std::shared_ptr<gui::NoticeBar> noticeBar_;
    std::shared_ptr<gui::BarButtonItem> optionsButton_;
    fnd::NotificationCenter::Token textSizeToken_ = 0;

public:
    ~SelectableItemViewController() override;
};

} // namespace tessaly
