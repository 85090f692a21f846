#pragma once
// gui::TableView: a scrolling list of rows in sections, plain or grouped, with header and footer titles or views.
// Only the rows in sight have cells; a cell that scrolls out of sight (or is reloaded) goes into the reuse pool of
// its identifier, and dequeueReusableCell hands it out again after prepareForReuse.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/IndexPath.h"
#include "gui/ScrollView.h"
#include "gui/TableViewCell.h"

namespace gui {

class TableView;

enum class TableViewStyle { Plain, Grouped };
enum class RowAnimation { None, Fade, Right, Left, Top, Bottom, Middle, Automatic };
enum class ScrollPosition { None, Top, Middle, Bottom };
enum class CellEditingStyle { None, Delete, Insert };
const char* rowAnimationName(RowAnimation animation);

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfSectionsInTableView(TableView& table) { (void)table; return 1; }
    virtual int numberOfRowsInSection(TableView& table, int section) = 0;
    virtual std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, IndexPath path) = 0;
    virtual std::optional<std::string> titleForHeaderInSection(TableView& table, int section) {
        (void)table, (void)section;
        return std::nullopt;
    }
    virtual std::optional<std::string> titleForFooterInSection(TableView& table, int section) {
        (void)table, (void)section;
        return std::nullopt;
    }
    // Rows that can be deleted by a swipe.
    virtual bool canEditRowAtIndexPath(TableView& table, IndexPath path) { (void)table, (void)path; return false; }
    virtual void commitEditingStyle(TableView& table, CellEditingStyle style, IndexPath path) {
        (void)table, (void)style, (void)path;
    }
};

class TableViewDelegate {
public:
    virtual ~TableViewDelegate() = default;
    // None: the table's rowHeight (or section header and footer heights).
    virtual std::optional<double> heightForRowAtIndexPath(TableView& table, IndexPath path) {
        (void)table, (void)path;
        return std::nullopt;
    }
    virtual std::optional<double> heightForHeaderInSection(TableView& table, int section) {
        (void)table, (void)section;
        return std::nullopt;
    }
    virtual std::optional<double> heightForFooterInSection(TableView& table, int section) {
        (void)table, (void)section;
        return std::nullopt;
    }
    virtual std::shared_ptr<View> viewForHeaderInSection(TableView& table, int section) {
        (void)table, (void)section;
        return nullptr;
    }
    virtual std::shared_ptr<View> viewForFooterInSection(TableView& table, int section) {
        (void)table, (void)section;
        return nullptr;
    }
    virtual void willDisplayCell(TableView& table, TableViewCell& cell, IndexPath path) {
        (void)table, (void)cell, (void)path;
    }
    virtual void willDisplayHeaderView(TableView& table, View& view, int section) {
        (void)table, (void)view, (void)section;
    }
    virtual void willDisplayFooterView(TableView& table, View& view, int section) {
        (void)table, (void)view, (void)section;
    }
    // The row to select instead, or none to refuse.
    virtual std::optional<IndexPath> willSelectRowAtIndexPath(TableView& table, IndexPath path) {
        (void)table;
        return path;
    }
    virtual void didSelectRowAtIndexPath(TableView& table, IndexPath path) { (void)table, (void)path; }
    virtual void didDeselectRowAtIndexPath(TableView& table, IndexPath path) { (void)table, (void)path; }
    virtual void accessoryButtonTappedForRowWithIndexPath(TableView& table, IndexPath path) {
        (void)table, (void)path;
    }
    virtual CellEditingStyle editingStyleForRowAtIndexPath(TableView& table, IndexPath path) {
        (void)table, (void)path;
        return CellEditingStyle::Delete;
    }
};

class TableView : public ScrollView {
public:
    explicit TableView(const Rect& frame = {}, TableViewStyle style = TableViewStyle::Plain);
    const char* kind() const override { return "TableView"; }

    TableViewStyle style() const { return style_; }
    std::shared_ptr<TableViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(std::weak_ptr<TableViewDataSource> source);
    std::shared_ptr<TableViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<TableViewDelegate> delegate);

    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double height) { rowHeight_ = height; }
    // Heights of a section header or footer that has a title or a view; grouped sections have a gap without.
    double sectionHeaderHeight() const { return sectionHeaderHeight_; }
    void setSectionHeaderHeight(double height) { sectionHeaderHeight_ = height; }
    double sectionFooterHeight() const { return sectionFooterHeight_; }
    void setSectionFooterHeight(double height) { sectionFooterHeight_ = height; }
    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool allows) { allowsSelection_ = allows; }
    std::shared_ptr<View> tableHeaderView() const { return tableHeaderView_; }
    void setTableHeaderView(std::shared_ptr<View> view);
    std::shared_ptr<View> tableFooterView() const { return tableFooterView_; }
    void setTableFooterView(std::shared_ptr<View> view);
    std::shared_ptr<View> backgroundView() const { return backgroundView_; }
    void setBackgroundView(std::shared_ptr<View> view);
    bool isEditing() const { return editing_; }
    void setEditing(bool editing, bool animated = false);

    // Asks the data source for everything again; the cells in sight go to the reuse pool and the selection ends.
    void reloadData();
    // New cells for these rows (the animation is noted for the display); changed counts reload everything.
    void reloadRowsAtIndexPaths(const std::vector<IndexPath>& paths, RowAnimation animation);
    void reloadSections(const std::vector<int>& sections, RowAnimation animation);
    void insertRowsAtIndexPaths(const std::vector<IndexPath>& paths, RowAnimation animation);
    void deleteRowsAtIndexPaths(const std::vector<IndexPath>& paths, RowAnimation animation);
    void beginUpdates() { ++updateDepth_; }
    void endUpdates();
    RowAnimation lastRowAnimation() const { return lastAnimation_; }

    int numberOfSections() const;
    int numberOfRowsInSection(int section) const;
    // A cell from the pool of an identifier, prepared for reuse; none when the pool is empty.
    std::shared_ptr<TableViewCell> dequeueReusableCellWithIdentifier(const std::string& identifier);
    // The cell of a row in sight, or none.
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(IndexPath path) const;
    std::vector<std::shared_ptr<TableViewCell>> visibleCells() const;
    std::vector<IndexPath> indexPathsForVisibleRows() const;
    std::optional<IndexPath> indexPathForCell(const TableViewCell& cell) const;
    std::shared_ptr<View> headerViewForSection(int section) const;
    std::shared_ptr<View> footerViewForSection(int section) const;
    Rect rectForRowAtIndexPath(IndexPath path) const;
    Rect rectForHeaderInSection(int section) const;
    Rect rectForSection(int section) const;
    bool isValid(IndexPath path) const;

    std::optional<IndexPath> indexPathForSelectedRow() const { return selected_; }
    // Program selection: no delegate calls.
    void selectRowAtIndexPath(std::optional<IndexPath> path, bool animated, ScrollPosition position);
    void deselectRowAtIndexPath(IndexPath path, bool animated);
    void scrollToRowAtIndexPath(IndexPath path, ScrollPosition position, bool animated);

    // What a user's touches do (the cells and the driver call these).
    void userSelectRow(IndexPath path);
    void userTapAccessory(IndexPath path);
    void userDeleteRow(IndexPath path);
    // A left swipe over a row: an editable row shows its Delete button (and any other row's goes); a tap on any row
    // while one shows only takes it away.
    void userSwipeRow(IndexPath path);

    void layoutSubviews() override;
    std::vector<std::string> inputActions() const override;
    void describeProperties(Json& properties) const override;

protected:
    void contentOffsetDidChange() override;

private:
    bool canDeleteRow(IndexPath path);
    // Takes away the Delete button a swipe showed; whether one was shown.
    bool hideDeleteConfirmation();

    struct Section {
        int rows = 0;
        std::optional<std::string> header;
        std::optional<std::string> footer;
        double headerHeight = 0;
        double footerHeight = 0;
        std::vector<double> rowHeights;
        double top = 0; // where the section's header starts
    };
    void ensureLoaded() const;
    void loadGeometry();
    void recycle(const std::shared_ptr<TableViewCell>& cell);
    void updateVisible();
    void showSectionViews(int section, double top, double bottom, bool header);
    double contentTop() const;

    TableViewStyle style_;
    std::weak_ptr<TableViewDataSource> dataSource_;
    std::weak_ptr<TableViewDelegate> delegate_;
    double rowHeight_ = TableViewCell::defaultHeight;
    double sectionHeaderHeight_;
    double sectionFooterHeight_;
    bool allowsSelection_ = true;
    bool editing_ = false;
    std::shared_ptr<View> tableHeaderView_;
    std::shared_ptr<View> tableFooterView_;
    std::shared_ptr<View> backgroundView_;

    mutable bool needsReload_ = true;
    bool reloading_ = false;
    int updateDepth_ = 0;
    RowAnimation lastAnimation_ = RowAnimation::None;
    std::vector<Section> sections_;
    std::map<IndexPath, std::shared_ptr<TableViewCell>> shown_;
    std::map<int, std::shared_ptr<View>> headers_;
    std::map<int, std::shared_ptr<View>> footers_;
    std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>> pool_;
    std::optional<IndexPath> selected_;
};

} // namespace gui
