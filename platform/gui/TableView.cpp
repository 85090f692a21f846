/*
 * Lays out sections of rows from a data source inside a scroll view, keeping cells only for the
 * rows in sight. loadGeometry asks for counts, titles and heights and stacks the sections;
 * updateVisible then recycles cells that left the bounds, fetches new ones and orders the views.
 * New sources and delegates only set needsReload_, and ensureLoaded does the work at the next
 * layout or query. User actions such as userSelectRow consult the delegate and report to it, while
 * selectRowAtIndexPath and deselectRowAtIndexPath change the selection without reporting it.
 */
#include "gui/TableView.h"

#include <algorithm>
#include <numeric>
#include <set>

#include "fnd/Log.h"
#include "gui/DescribeHelpers.h"

namespace gui {

namespace {
constexpr double kPlainTitledHeight = 22;
constexpr double kGroupedHeaderHeight = 38;
constexpr double kGroupedFooterHeight = 28;
// The two gaps space out grouped sections that have no header or footer view and no height from
// the delegate.
constexpr double kGroupedGapHeader = 18;
constexpr double kGroupedGapFooter = 10;
} // namespace

const char* rowAnimationName(RowAnimation animation) {
    // Indexed by the enum's value, so the names must stay in the order of RowAnimation, and a new
    // animation needs its name at the same place.
    static constexpr const char* names[] = {"none", "fade", "right", "left", "top", "bottom", "middle", "automatic"};
    return names[static_cast<int>(animation)];
}

TableView::TableView(const Rect& frame, TableViewStyle style) : ScrollView(frame), style_(style) {
    sectionHeaderHeight_ = style == TableViewStyle::Plain ? kPlainTitledHeight : kGroupedHeaderHeight;
    sectionFooterHeight_ = style == TableViewStyle::Plain ? kPlainTitledHeight : kGroupedFooterHeight;
    setBackgroundColor(style == TableViewStyle::Plain ? Color::whiteColor() : Color::rgb255(239, 239, 244));
    setAlwaysBounceVertical(true);
}

void TableView::setDataSource(std::weak_ptr<TableViewDataSource> source) {
    dataSource_ = std::move(source);
    // Only marks the table: several setters in a row cost one reload, done by the next layout or
    // by the first query that calls ensureLoaded.
    needsReload_ = true;
    setNeedsLayout();
}

void TableView::setDelegate(std::weak_ptr<TableViewDelegate> delegate) {
    delegate_ = std::move(delegate);
    needsReload_ = true;
    setNeedsLayout();
}

void TableView::setTableHeaderView(std::shared_ptr<View> view) {
    replaceSubview(tableHeaderView_, std::move(view), false);
    // The header's height is where the first section starts, so a new header moves the sections
    // and their tops must be worked out again.
    needsReload_ = true;
}

void TableView::setTableFooterView(std::shared_ptr<View> view) {
    replaceSubview(tableFooterView_, std::move(view), false);
    needsReload_ = true;
}

void TableView::setBackgroundView(std::shared_ptr<View> view) { replaceSubview(backgroundView_, std::move(view), true); }

void TableView::setEditing(bool editing, bool animated) {
    (void)animated;
    editing_ = editing;
}

double TableView::contentTop() const { return tableHeaderView_ ? tableHeaderView_->frame().height : 0; }

void TableView::ensureLoaded() const {
    // Queries are const but may find the table stale; the cast lets them load it first.
    if (needsReload_) const_cast<TableView*>(this)->reloadData();
}

void TableView::reloadData() {
    // Cleared before the data source and delegate are called, so that a query they make on the
    // table does not start another reload.
    needsReload_ = false;
    auto keep = shared_from_this();
    // Goes through a copy of the map, so the loop does not depend on shown_ while views are being
    // removed. Cells go to the pool here and can be dequeued again by updateVisible below.
    for (auto& [path, cell] : std::map(shown_)) recycle(cell);
    shown_.clear();
    selected_.reset();
    loadGeometry();
    updateVisible();
}

void TableView::loadGeometry() {
    // While set, updateVisible returns at once, so an offset change during the rebuild cannot
    // place cells from half-built sections.
    reloading_ = true;
    auto source = dataSource();
    auto d = delegate();
    // Taking the old views out also means that updateVisible sees them as not shown and announces
    // them to the delegate again when it adds them.
    for (auto& [section, view] : headers_) view->removeFromSuperview();
    for (auto& [section, view] : footers_) view->removeFromSuperview();
    std::map<int, std::shared_ptr<View>> oldHeaders = std::move(headers_), oldFooters = std::move(footers_);
    headers_.clear();
    footers_.clear();
    // Without a data source the table has no sections; a negative count is treated as 0.
    int count = source ? std::max(0, source->numberOfSectionsInTableView(*this)) : 0;
    sections_.assign(static_cast<size_t>(count), Section{});
    // A titled header or footer keeps its view from the last load (the program may have coloured it).
    auto titled = [](std::map<int, std::shared_ptr<View>>& old, int s, const std::string& title) {
        // old[s] is null when the section had no such view, and the cast also gives null for a
        // view of another type; in both cases a new one is made.
        auto view = std::dynamic_pointer_cast<TableViewHeaderFooterView>(old[s]);
        if (!view) view = std::make_shared<TableViewHeaderFooterView>();
        view->textLabel()->setText(title);
        return std::static_pointer_cast<View>(view);
    };
    double y = contentTop();
    for (int s = 0; s < count; ++s) {
        Section& section = sections_[size_t(s)];
        section.rows = std::max(0, source->numberOfRowsInSection(*this, s));
        section.header = source->titleForHeaderInSection(*this, s);
        section.footer = source->titleForFooterInSection(*this, s);
        // A view from the delegate wins over a title from the data source, which is used only when
        // there is no such view.
        std::shared_ptr<View> header = d ? d->viewForHeaderInSection(*this, s) : nullptr;
        if (!header && section.header) header = titled(oldHeaders, s, *section.header);
        std::shared_ptr<View> footer = d ? d->viewForFooterInSection(*this, s) : nullptr;
        if (!footer && section.footer) footer = titled(oldFooters, s, *section.footer);
        bool grouped = style_ == TableViewStyle::Grouped;
        // The delegate's height comes first, then the table's own height if there is a header
        // view. Without one, a grouped table leaves its gap and a plain table leaves nothing.
        section.headerHeight = (d ? d->heightForHeaderInSection(*this, s) : std::nullopt)
                                   .value_or(header ? sectionHeaderHeight_ : grouped ? kGroupedGapHeader : 0);
        section.footerHeight = (d ? d->heightForFooterInSection(*this, s) : std::nullopt)
                                   .value_or(footer ? sectionFooterHeight_ : grouped ? kGroupedGapFooter : 0);
        if (header) headers_[s] = header;
        if (footer) footers_[s] = footer;
        section.rowHeights.resize(static_cast<size_t>(section.rows));
        for (int r = 0; r < section.rows; ++r)
            section.rowHeights[size_t(r)] =
                std::max(0.0, (d ? d->heightForRowAtIndexPath(*this, {s, r}) : std::nullopt).value_or(rowHeight_));
        section.top = y;
        // The next section starts where this one ends: from 0, a header of 22, three rows of 44
        // and no footer put it at 22 + 132 = 154.
        y += section.headerHeight + std::accumulate(section.rowHeights.begin(), section.rowHeights.end(), 0.0) +
             section.footerHeight;
    }
    if (tableFooterView_) {
        Rect f = tableFooterView_->frame();
        tableFooterView_->setFrame({0, y, bounds().width, f.height});
        y += f.height;
    }
    if (tableHeaderView_) tableHeaderView_->setFrame({0, 0, bounds().width, tableHeaderView_->frame().height});
    // Set while reloading_ is still true; the callers lay out the cells afterwards with
    // updateVisible.
    setContentSize({bounds().width, y});
    reloading_ = false;
}

void TableView::recycle(const std::shared_ptr<TableViewCell>& cell) {
    cell->removeFromSuperview();
    cell->indexPath_.reset();
    // A cell without an identifier could not be asked for again, so it is not pooled.
    if (!cell->reuseIdentifier().empty()) pool_[cell->reuseIdentifier()].push_back(cell);
}

std::shared_ptr<TableViewCell> TableView::dequeueReusableCellWithIdentifier(const std::string& identifier) {
    auto it = pool_.find(identifier);
    // Null tells the data source to make a new cell. A pooled cell leaves the pool here, so it
    // cannot be handed out twice.
    if (it == pool_.end() || it->second.empty()) return nullptr;
    auto cell = it->second.back();
    it->second.pop_back();
    // Clears the delete button left from the cell's earlier row, before the cell's own
    // prepareForReuse runs.
    cell->setShowsDeleteConfirmation(false);
    cell->prepareForReuse();
    return cell;
}

bool TableView::isValid(IndexPath path) const {
    // Loads first, so the path is checked against the current counts. The row methods that start
    // with isValid rely on this.
    ensureLoaded();
    return path.section >= 0 && path.section < static_cast<int>(sections_.size()) && path.row >= 0 &&
           path.row < sections_[size_t(path.section)].rows;
}

Rect TableView::rectForHeaderInSection(int section) const {
    ensureLoaded();
    if (section < 0 || section >= static_cast<int>(sections_.size())) return {};
    const Section& s = sections_[size_t(section)];
    return {0, s.top, bounds().width, s.headerHeight};
}

Rect TableView::rectForSection(int section) const {
    ensureLoaded();
    if (section < 0 || section >= static_cast<int>(sections_.size())) return {};
    const Section& s = sections_[size_t(section)];
    // The rectangle spans the header, the rows and the footer, so the row heights are summed here.
    double rows = std::accumulate(s.rowHeights.begin(), s.rowHeights.end(), 0.0);
    return {0, s.top, bounds().width, s.headerHeight + rows + s.footerHeight};
}

Rect TableView::rectForRowAtIndexPath(IndexPath path) const {
    if (!isValid(path)) return {};
    const Section& s = sections_[size_t(path.section)];
    double y = s.top + s.headerHeight;
    // Adds up the heights of the rows above, since each row may have its own. With a section at 0,
    // a header of 22 and rows of 44, row 2 starts at 22 + 88 = 110.
    for (int r = 0; r < path.row; ++r) y += s.rowHeights[size_t(r)];
    return {0, y, bounds().width, s.rowHeights[size_t(path.row)]};
}

void TableView::updateVisible() {
    if (reloading_ || needsReload_) return;
    auto source = dataSource();
    auto d = delegate();
    // The bounds are compared directly with row positions in the content, so their origin has to
    // follow the scroll offset.
    Rect visible = bounds();
    std::vector<std::pair<IndexPath, Rect>> wanted;
    for (int s = 0; s < static_cast<int>(sections_.size()); ++s) {
        const Section& section = sections_[size_t(s)];
        double y = section.top + section.headerHeight;
        // Sections are stacked downwards, so once the rows of one start below the visible area, no
        // later row can be in sight.
        if (y > visible.maxY()) break;
        for (int r = 0; r < section.rows; ++r) {
            Rect rect{0, y, visible.width, section.rowHeights[size_t(r)]};
            y += rect.height;
            if (rect.intersects(visible)) wanted.push_back({{s, r}, rect});
            else if (rect.y >= visible.maxY()) break;
        }
    }
    std::set<IndexPath> wantedPaths;
    for (const auto& [path, rect] : wanted) wantedPaths.insert(path);
    // Rows out of sight are recycled before new cells are requested, so the data source can reuse
    // those cells in this same pass.
    for (auto it = shown_.begin(); it != shown_.end();) {
        if (!wantedPaths.contains(it->first)) {
            recycle(it->second);
            it = shown_.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [path, rect] : wanted) {
        // Creates an empty entry for a row not shown yet, and that is how a new row is told from
        // one that only needs its frame.
        auto& cell = shown_[path];
        bool isNew = !cell;
        if (isNew) {
            cell = source ? source->cellForRowAtIndexPath(*this, path) : nullptr;
            if (!cell) {
                FND_LOG("the data source gave no cell for row " + path.text() + "; an empty one is shown");
                // The row keeps its place with an empty cell. Its identifier is empty, so it never
                // enters the pool.
                cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "");
            }
            cell->indexPath_ = path;
            cell->table_ = std::static_pointer_cast<TableView>(shared_from_this());
            // A cell may come from another row, so its selected state is set from the table's
            // selection; this is also how a selected row looks selected again after scrolling
            // back.
            cell->setSelected(selected_ == path);
        }
        cell->setFrame(rect);
        addSubview(cell);
        // Sent only for cells fetched in this pass, once they have their frame and are in the
        // table.
        if (isNew && d) d->willDisplayCell(*this, *cell, path);
    }
    auto place = [&](std::map<int, std::shared_ptr<View>>& views, bool header) {
        for (auto& [s, view] : views) {
            // The keys come from loadGeometry, which fills the headers, the footers and sections_
            // together, so the index is in range.
            const Section& section = sections_[size_t(s)];
            double rows = std::accumulate(section.rowHeights.begin(), section.rowHeights.end(), 0.0);
            Rect rect = header ? Rect(0, section.top, visible.width, section.headerHeight)
                               : Rect(0, section.top + section.headerHeight + rows, visible.width, section.footerHeight);
            bool inSight = rect.intersects(visible);
            // Checked before addSubview, so that the delegate hears of a view when it comes into
            // sight and not on each scroll step.
            bool wasShown = view->superview().get() == this;
            if (!inSight) {
                if (wasShown) view->removeFromSuperview();
                continue;
            }
            view->setFrame(rect);
            addSubview(view);
            if (!wasShown && d) {
                if (header) d->willDisplayHeaderView(*this, *view, s);
                else d->willDisplayFooterView(*this, *view, s);
            }
        }
    };
    place(headers_, true);
    place(footers_, false);
    // Back to front in reading order: each section's header, its rows, its footer.
    for (int s = 0; s < static_cast<int>(sections_.size()); ++s) {
        auto header = headers_.find(s);
        if (header != headers_.end() && header->second->superviewPointer() == this) bringSubviewToFront(*header->second);
        // Starts at the section's first shown row and stops at the next section, which relies on
        // paths being ordered by section and then by row.
        for (auto it = shown_.lower_bound({s, 0}); it != shown_.end() && it->first.section == s; ++it)
            bringSubviewToFront(*it->second);
        auto footer = footers_.find(s);
        if (footer != footers_.end() && footer->second->superviewPointer() == this) bringSubviewToFront(*footer->second);
    }
    if (backgroundView_) {
        // Framed to the visible area on each pass, so it stays still while the rows scroll. It is
        // sent back last, after the other views have been reordered.
        backgroundView_->setFrame(visible);
        sendSubviewToBack(*backgroundView_);
    }
}

void TableView::contentOffsetDidChange() { updateVisible(); }

void TableView::layoutSubviews() {
    ensureLoaded();
    // Frames and content size were built for the old width, and the delegate's heights may depend
    // on it. Only the geometry is loaded again; the shown cells and the selection stay.
    if (contentSize().width != bounds().width) loadGeometry();
    updateVisible();
}

void TableView::reloadRowsAtIndexPaths(const std::vector<IndexPath>& paths, RowAnimation animation) {
    ensureLoaded();
    lastAnimation_ = animation;
    auto source = dataSource();
    int count = source ? source->numberOfSectionsInTableView(*this) : 0;
    bool same = count == static_cast<int>(sections_.size());
    // Asks for the row counts again, stopping at the first difference, because the shown cells can
    // be kept only if the rows still match the loaded sections.
    for (int s = 0; same && s < count; ++s) same = source->numberOfRowsInSection(*this, s) == sections_[size_t(s)].rows;
    if (!same) {
        FND_LOG("the row counts changed without an insertion or deletion; the table reloads");
        auto selected = selected_;
        reloadData();
        // reloadData clears the selection, so it is put back if the path still exists. The same
        // path is selected, even if it now stands for other data.
        if (selected && isValid(*selected)) selectRowAtIndexPath(selected, false, ScrollPosition::None);
        return;
    }
    auto keep = shared_from_this();
    // Heights and titles are read again too, as new content may need another height and move the
    // rows below.
    loadGeometry();
    for (const auto& path : paths) {
        // Dropping the cell makes updateVisible ask for a fresh one; rows out of sight have none
        // and need nothing here.
        if (auto it = shown_.find(path); it != shown_.end()) {
            recycle(it->second);
            shown_.erase(it);
        }
    }
    updateVisible();
}

void TableView::reloadSections(const std::vector<int>& sectionList, RowAnimation animation) {
    std::vector<IndexPath> paths;
    // Sections outside the table add no paths.
    for (int s : sectionList)
        for (int r = 0; s >= 0 && s < static_cast<int>(sections_.size()) && r < sections_[size_t(s)].rows; ++r)
            paths.push_back({s, r});
    reloadRowsAtIndexPaths(paths, animation);
}

void TableView::insertRowsAtIndexPaths(const std::vector<IndexPath>& paths, RowAnimation animation) {
    (void)paths;
    lastAnimation_ = animation;
    // The table is rebuilt from the data source, which must already hold the new rows; the paths
    // are not needed, and the selection is cleared.
    reloadData();
}

void TableView::deleteRowsAtIndexPaths(const std::vector<IndexPath>& paths, RowAnimation animation) {
    (void)paths;
    lastAnimation_ = animation;
    // As with insertion, the data source must have dropped the rows before this call.
    reloadData();
}

void TableView::endUpdates() {
    // An end without a matching begin leaves the depth at 0.
    if (updateDepth_ > 0) --updateDepth_;
}

int TableView::numberOfSections() const {
    ensureLoaded();
    return static_cast<int>(sections_.size());
}

int TableView::numberOfRowsInSection(int section) const {
    ensureLoaded();
    return section >= 0 && section < static_cast<int>(sections_.size()) ? sections_[size_t(section)].rows : 0;
}

std::shared_ptr<TableViewCell> TableView::cellForRowAtIndexPath(IndexPath path) const {
    ensureLoaded();
    auto it = shown_.find(path);
    // Null for a row that is out of sight, even if the path is valid.
    return it == shown_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() const {
    ensureLoaded();
    std::vector<std::shared_ptr<TableViewCell>> cells;
    // The map is sorted by path, so the cells come in reading order.
    for (const auto& [path, cell] : shown_) cells.push_back(cell);
    return cells;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
    ensureLoaded();
    std::vector<IndexPath> paths;
    for (const auto& [path, cell] : shown_) paths.push_back(path);
    return paths;
}

std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell& cell) const {
    // Searches only the cells on show, so a pooled cell has no path.
    for (const auto& [path, shown] : shown_)
        if (shown.get() == &cell) return path;
    return std::nullopt;
}

std::shared_ptr<View> TableView::headerViewForSection(int section) const {
    ensureLoaded();
    auto it = headers_.find(section);
    return it == headers_.end() ? nullptr : it->second;
}

std::shared_ptr<View> TableView::footerViewForSection(int section) const {
    ensureLoaded();
    auto it = footers_.find(section);
    return it == footers_.end() ? nullptr : it->second;
}

void TableView::selectRowAtIndexPath(std::optional<IndexPath> path, bool animated, ScrollPosition position) {
    ensureLoaded();
    if (selected_) {
        if (auto cell = cellForRowAtIndexPath(*selected_)) cell->setSelected(false, animated);
        // The old selection goes first, so a null or invalid path leaves nothing selected.
        selected_.reset();
    }
    if (!path || !isValid(*path)) return;
    selected_ = path;
    // Scrolls before looking for the cell, since a row out of sight has none until it is scrolled
    // in.
    if (position != ScrollPosition::None) scrollToRowAtIndexPath(*path, position, animated);
    if (auto cell = cellForRowAtIndexPath(*path)) cell->setSelected(true, animated);
}

void TableView::deselectRowAtIndexPath(IndexPath path, bool animated) {
    // An empty selection also differs from the path, so only the selected row can be deselected.
    if (selected_ != path) return;
    selected_.reset();
    if (auto cell = cellForRowAtIndexPath(path)) cell->setSelected(false, animated);
}

void TableView::scrollToRowAtIndexPath(IndexPath path, ScrollPosition position, bool animated) {
    if (!isValid(path)) return;
    Rect row = rectForRowAtIndexPath(path);
    double height = bounds().height;
    double y = contentOffset().y;
    switch (position) {
    case ScrollPosition::Top: y = row.y; break;
    case ScrollPosition::Middle: y = row.midY() - height / 2; break;
    case ScrollPosition::Bottom: y = row.maxY() - height; break;
    // Moves only as far as needed, and not at all for a row already in full view. With a height of
    // 400 and an offset of 0, a row from 440 to 484 gives 484 - 400 = 84.
    case ScrollPosition::None:
        if (row.y < y) y = row.y;
        else if (row.maxY() > y + height) y = row.maxY() - height;
        break;
    }
    // Keeps the offset within the scroll limits, so one of the last rows asked for at the top may
    // stop lower down.
    y = std::clamp(y, minimumContentOffset().y, maximumContentOffset().y);
    setContentOffset({contentOffset().x, y}, animated);
}

void TableView::userSelectRow(IndexPath path) {
    // While a delete button is showing, a tap only puts it away and selects nothing.
    if (hideDeleteConfirmation()) return;
    if (!isValid(path) || !allowsSelection_) return;
    auto keep = shared_from_this();
    auto d = delegate();
    // The delegate may refuse with an empty answer or name another row, so the answer is checked
    // again.
    std::optional<IndexPath> target = d ? d->willSelectRowAtIndexPath(*this, path) : path;
    if (!target || !isValid(*target)) return;
    // Tapping the selected row again sends no deselection, but didSelectRowAtIndexPath is still
    // called.
    if (selected_ && *selected_ != *target) {
        IndexPath old = *selected_;
        deselectRowAtIndexPath(old, false);
        if (d) d->didDeselectRowAtIndexPath(*this, old);
    }
    selectRowAtIndexPath(target, false, ScrollPosition::None);
    if (d) d->didSelectRowAtIndexPath(*this, *target);
}

void TableView::userTapAccessory(IndexPath path) {
    if (!isValid(path)) return;
    auto keep = shared_from_this();
    if (auto d = delegate()) d->accessoryButtonTappedForRowWithIndexPath(*this, path);
}

bool TableView::canDeleteRow(IndexPath path) {
    if (!isValid(path)) return false;
    auto source = dataSource();
    auto d = delegate();
    // The data source must allow editing; without one nothing can be deleted. A missing delegate
    // counts as agreeing to deletion.
    if (!source || !source->canEditRowAtIndexPath(*this, path)) return false;
    return !d || d->editingStyleForRowAtIndexPath(*this, path) == CellEditingStyle::Delete;
}

bool TableView::hideDeleteConfirmation() {
    bool shown = false;
    for (const auto& cell : visibleCells()) {
        if (!cell->showsDeleteConfirmation()) continue;
        cell->setShowsDeleteConfirmation(false);
        shown = true;
    }
    // Tells the caller whether a button was put away, which userSelectRow uses to swallow the tap.
    return shown;
}

void TableView::userDeleteRow(IndexPath path) {
    auto keep = shared_from_this();
    if (!canDeleteRow(path)) return;
    // The table removes nothing itself: the data source deletes its data and then tells the table.
    if (auto source = dataSource()) source->commitEditingStyle(*this, CellEditingStyle::Delete, path);
}

void TableView::userSwipeRow(IndexPath path) {
    auto keep = shared_from_this();
    // Done first and for any swipe, so at most one row shows its delete button, and swiping a row
    // that cannot be deleted still closes another's.
    hideDeleteConfirmation();
    if (!canDeleteRow(path)) return;
    if (auto cell = cellForRowAtIndexPath(path)) cell->setShowsDeleteConfirmation(true);
}

std::vector<std::string> TableView::inputActions() const {
    auto actions = ScrollView::inputActions();
    for (const char* action : {"tapRow", "tapAccessory", "deleteRow", "swipeRow"}) actions.emplace_back(action);
    return actions;
}

void TableView::describeProperties(Json& properties) const {
    // Describing a stale table loads it first, so the sections and visible rows match the data
    // source.
    ensureLoaded();
    ScrollView::describeProperties(properties);
    properties["style"] = style_ == TableViewStyle::Plain ? "plain" : "grouped";
    properties["rowHeight"] = rowHeight_;
    Json sections = Json::array();
    for (const auto& s : sections_) {
        sections.push_back(Json{{"rows", s.rows},
                                {"header", s.header ? Json(*s.header) : Json(nullptr)},
                                {"footer", s.footer ? Json(*s.footer) : Json(nullptr)},
                                {"headerHeight", s.headerHeight},
                                {"footerHeight", s.footerHeight}});
    }
    properties["sections"] = std::move(sections);
    Json visible = Json::array();
    for (const auto& [path, cell] : shown_)
        visible.push_back(Json{{"section", path.section}, {"row", path.row}, {"cell", cell->viewId()}});
    properties["visibleRows"] = std::move(visible);
    properties["selectedRow"] = selected_ ? Json{{"section", selected_->section}, {"row", selected_->row}}
                                          : Json(nullptr);
    properties["allowsSelection"] = allowsSelection_;
    properties["editing"] = editing_;
    properties["lastRowAnimation"] = rowAnimationName(lastAnimation_);
}

} // namespace gui
