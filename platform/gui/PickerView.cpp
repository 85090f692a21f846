/*
 * Keeps one wheel per component, with views just for the rows near its selected row. Setting a
 * source or delegate marks the picker stale, and the next query reloads it through ensureLoaded().
 * Changes of selection go through fillWheel(), which recycles views that left the window of rows,
 * asks the delegate for the missing ones and lays everything out. A touch is tracked in drag_:
 * follow() turns the wheel under the finger, and settle() lines the rows up and reports a changed
 * row.
 */
#include "gui/PickerView.h"

#include <algorithm>
#include <cmath>

#include "gui/DescribeHelpers.h"
#include "gui/Label.h"

namespace gui {

namespace {
constexpr double kDefaultRowHeight = 32;
// How far a finger moves before a touch turns the wheel instead of tapping a row.
constexpr double kDragSlop = 6;

// Searches depth first. A Label ends its own branch even when its text is empty; the search then
// goes on with the next sibling.
std::string firstLabelText(const View& view) {
    if (auto* label = dynamic_cast<const Label*>(&view)) return label->text();
    for (const auto& sub : view.subviews())
        if (auto text = firstLabelText(*sub); !text.empty()) return text;
    return {};
}
} // namespace

// An empty frame keeps its origin but gets a size of 320 by 216.
PickerView::PickerView(const Rect& frame) : View(frame.isEmpty() ? Rect(frame.x, frame.y, 320, 216) : frame) {
    setClipsToBounds(true);
}

void PickerView::setDataSource(std::weak_ptr<PickerViewDataSource> source) {
    dataSource_ = std::move(source);
    // Nothing is loaded yet, so source and delegate can both be set, in either order, before their
    // callbacks run.
    needsReload_ = true;
}

void PickerView::setDelegate(std::weak_ptr<PickerViewDelegate> delegate) {
    delegate_ = std::move(delegate);
    needsReload_ = true;
}

void PickerView::ensureLoaded() const {
    if (needsReload_) const_cast<PickerView*>(this)->reloadAllComponents();
}

void PickerView::reloadAllComponents() {
    // Cleared before the callbacks below: one that queries the picker would otherwise start
    // another reload from ensureLoaded(), without end.
    needsReload_ = false;
    auto source = dataSource();
    int count = source ? std::max(0, source->numberOfComponentsInPickerView(*this)) : 0;
    while (static_cast<int>(wheels_.size()) > count) {
        // Dropping the wheel releases just its own references; the row views would stay behind as
        // subviews.
        for (auto& [row, view] : wheels_.back().shown) view->removeFromSuperview();
        wheels_.pop_back();
    }
    wheels_.resize(static_cast<size_t>(count));
    for (int c = 0; c < count; ++c) loadWheel(c, true);
}

void PickerView::reloadComponent(int component) {
    ensureLoaded();
    if (component >= 0 && component < numberOfComponents()) loadWheel(component, true);
}

void PickerView::loadWheel(int component, bool reuseShown) {
    Wheel& wheel = wheels_[size_t(component)];
    auto source = dataSource();
    wheel.rows = source ? std::max(0, source->numberOfRowsInComponent(*this, component)) : 0;
    // A new wheel starts at -1, which clamps to row 0. A wheel on row 9 that now has 4 rows moves
    // to row 3, and one without rows gets -1.
    wheel.selected = wheel.rows == 0 ? -1 : std::clamp(wheel.selected, 0, wheel.rows - 1);
    if (reuseShown) {
        // All shown views go to the reuse list so that fillWheel() asks for every row in the
        // window again; it skips rows that still have a view, which would keep old content.
        for (auto& [row, view] : wheel.shown) {
            view->removeFromSuperview();
            wheel.reusable.push_back(view);
        }
        wheel.shown.clear();
    }
    fillWheel(component);
}

void PickerView::fillWheel(int component) {
    Wheel& wheel = wheels_[size_t(component)];
    int first = std::max(0, wheel.selected - rowsAroundSelection);
    // With 10 rows, selection 5 gives rows 3 to 7 and selection 0 gives rows 0 to 2. An empty
    // wheel gives first 0 and last -1, so every shown view is recycled and no row is filled.
    int last = wheel.selected < 0 ? -1 : std::min(wheel.rows - 1, wheel.selected + rowsAroundSelection);
    for (auto it = wheel.shown.begin(); it != wheel.shown.end();) {
        if (it->first < first || it->first > last) {
            it->second->removeFromSuperview();
            wheel.reusable.push_back(it->second);
            it = wheel.shown.erase(it);
        } else {
            ++it;
        }
    }
    auto d = delegate();
    for (int row = first; row <= last; ++row) {
        // A row that stays in sight keeps its view, so turning by one row asks the delegate just
        // for the row that comes in.
        if (wheel.shown.contains(row)) continue;
        std::shared_ptr<View> reusing;
        if (!wheel.reusable.empty()) {
            reusing = wheel.reusable.back();
            // The view leaves the reuse list before it is offered, so it can't be handed to two
            // rows. If neither the delegate nor the fallback label uses it, it is dropped.
            wheel.reusable.pop_back();
        }
        std::shared_ptr<View> view = d ? d->viewForRow(*this, row, component, reusing) : nullptr;
        if (!view) {
            // The fallback can refill a recycled view only if it is a Label; another kind of view
            // is replaced by a new label.
            auto label = std::dynamic_pointer_cast<Label>(reusing);
            if (!label) label = std::make_shared<Label>();
            label->setTextAlignment(TextAlignment::Center);
            label->setText(d ? d->titleForRow(*this, row, component).value_or("") : "");
            // An empty frame tells layoutSubviews() to give the label the full column width and
            // row height; a recycled label would otherwise keep its old size.
            label->setFrame({});
            view = label;
        }
        wheel.shown[row] = view;
        addSubview(view);
    }
    layoutSubviews();
}

void PickerView::layoutSubviews() {
    if (wheels_.empty()) return;
    double width = bounds().width / static_cast<double>(wheels_.size());
    for (size_t c = 0; c < wheels_.size(); ++c) {
        double height = rowHeight(static_cast<int>(c));
        for (auto& [row, view] : wheels_[c].shown) {
            Size size = view->frame().size();
            // A view that brings its own size keeps it, at the column's left edge and centred
            // vertically in its row.
            if (size.width <= 0 || size.height <= 0) size = {width, height};
            // In a picker 216 high with rows of 32, the selected row starts at 108 - 16 = 92, the
            // next at 124 and the one before at 60. The drag offset shifts them all alike.
            double rowTop = bounds().height / 2 - height / 2 + (row - wheels_[c].selected) * height +
                            wheels_[c].dragOffset;
            view->setFrame({width * static_cast<double>(c), rowTop + (height - size.height) / 2, size.width,
                            size.height});
        }
    }
}

int PickerView::numberOfComponents() const {
    ensureLoaded();
    return static_cast<int>(wheels_.size());
}

int PickerView::numberOfRowsInComponent(int component) const {
    ensureLoaded();
    return component >= 0 && component < numberOfComponents() ? wheels_[size_t(component)].rows : 0;
}

int PickerView::selectedRowInComponent(int component) const {
    ensureLoaded();
    return component >= 0 && component < numberOfComponents() ? wheels_[size_t(component)].selected : -1;
}

void PickerView::selectRow(int row, int component, bool animated) {
    (void)animated;
    ensureLoaded();
    if (component < 0 || component >= numberOfComponents()) return;
    Wheel& wheel = wheels_[size_t(component)];
    if (wheel.rows == 0) return;
    wheel.selected = std::clamp(row, 0, wheel.rows - 1);
    fillWheel(component);
}

void PickerView::userSelectRow(int row, int component) {
    selectRow(row, component);
    // Reads the row back because selectRow() may have clamped it; -1 means a bad component or an
    // empty wheel. Unlike settle(), this reports the row even when it was selected already.
    int selected = selectedRowInComponent(component);
    if (selected < 0) return;
    // The delegate may let go of the picker during the call; this reference keeps it alive until
    // the call returns.
    auto keep = shared_from_this();
    if (auto d = delegate()) d->didSelectRow(*this, selected, component);
}

int PickerView::componentAt(Point point) const {
    const int count = numberOfComponents();
    if (count == 0 || bounds().width <= 0) return -1;
    // With two components in a width of 320, x = 170 gives 170 / 160, so component 1. The clamp
    // below takes points beyond the edges to the nearest wheel.
    const int component = static_cast<int>(point.x / (bounds().width / count));
    return std::clamp(component, 0, count - 1);
}

void PickerView::touchesBegan(const Touch& touch) {
    const Point point = touch.locationIn(*this);
    const int component = componentAt(point);
    // Dropped before the checks, so a touch on an empty wheel leaves no drag and its later events
    // do nothing.
    drag_.reset();
    if (component < 0 || wheels_[size_t(component)].rows == 0) return;
    drag_ = Drag{component, wheels_[size_t(component)].selected, point, false};
}

void PickerView::touchesMoved(const Touch& touch) {
    if (!drag_ || !dragStillFits()) return;
    follow(touch.locationIn(*this));
}

void PickerView::follow(Point point) {
    const double dy = point.y - drag_->start.y;
    // The slop counts only until the drag begins; after that the finger may come back near its
    // start and still move the rows.
    if (!drag_->dragging && std::abs(dy) < kDragSlop) return;
    drag_->dragging = true;
    Wheel& wheel = wheels_[size_t(drag_->component)];
    const double height = rowHeight(drag_->component);
    // Rows move with the finger: a drag down brings the rows above onto the line.
    const int row = std::clamp(drag_->startRow - static_cast<int>(std::lround(dy / height)), 0, wheel.rows - 1);
    wheel.selected = row;
    // With rows of 32, start row 5 and dy = 40, the wheel turns round(1.25) = 1 row back to row 4,
    // and the offset is 40 - 32 = 8. At the first or last row the rest of a long drag is cut to
    // half a row.
    wheel.dragOffset = std::clamp(dy - (drag_->startRow - row) * height, -height / 2, height / 2);
    fillWheel(drag_->component);
}

void PickerView::touchesEnded(const Touch& touch) {
    if (!drag_ || !dragStillFits()) return;
    const Point point = touch.locationIn(*this);
    // The lifting point can lie beyond the last move, so it is followed too and may itself turn
    // the touch into a drag.
    follow(point);
    if (!drag_->dragging) {
        // A tap on a row turns the wheel to it.
        Wheel& wheel = wheels_[size_t(drag_->component)];
        const double height = rowHeight(drag_->component);
        const double fromLine = point.y - (bounds().height / 2 - height / 2);
        // With the line's row starting at 92 and rows of 32, a tap at y = 130 gives 38 / 32, one
        // row down. A tap at y = 80 gives -12 / 32, which floor takes to -1; plain truncation
        // would give 0.
        const int row = wheel.selected + static_cast<int>(std::floor(fromLine / height));
        if (row >= 0 && row < wheel.rows) wheel.selected = row;
    }
    settle();
}

void PickerView::touchesCancelled(const Touch& touch) {
    (void)touch;
    // A cancelled drag has already changed the selection, so it settles and is reported like a
    // finished one. A cancelled tap leaves the wheel as it was.
    if (drag_ && drag_->dragging && dragStillFits()) settle();
    drag_.reset();
}

bool PickerView::dragStillFits() {
    // A reload under the finger may have taken the wheel's rows away.
    if (drag_->component < numberOfComponents() && wheels_[size_t(drag_->component)].rows > 0) return true;
    drag_.reset();
    return false;
}

void PickerView::settle() {
    // Copied and cleared first, so the delegate's calls below run with no drag in progress, while
    // the start row is still there to compare with.
    const Drag drag = *drag_;
    drag_.reset();
    Wheel& wheel = wheels_[size_t(drag.component)];
    wheel.dragOffset = 0;
    fillWheel(drag.component);
    if (wheel.selected != drag.startRow && wheel.selected >= 0) {
        auto keep = shared_from_this();
        if (auto d = delegate()) d->didSelectRow(*this, wheel.selected, drag.component);
    }
}

std::shared_ptr<View> PickerView::viewForRow(int row, int component) const {
    ensureLoaded();
    if (component < 0 || component >= numberOfComponents()) return nullptr;
    const auto& shown = wheels_[size_t(component)].shown;
    auto it = shown.find(row);
    return it == shown.end() ? nullptr : it->second;
}

double PickerView::rowHeight(int component) const {
    auto d = delegate();
    // The delegate's callbacks take a non-const picker, hence the cast. Without a delegate or an
    // answer from it the default height applies.
    auto height = d ? d->rowHeightForComponent(const_cast<PickerView&>(*this), component) : std::nullopt;
    return height.value_or(kDefaultRowHeight);
}

std::string PickerView::rowText(int row, int component) const {
    auto view = viewForRow(row, component);
    return view ? firstLabelText(*view) : std::string();
}

std::string PickerView::summary() const {
    std::string line = "[picker";
    for (int c = 0; c < numberOfComponents(); ++c) {
        int selected = wheels_[size_t(c)].selected;
        // A wheel without rows still adds a word, so the entries keep the order and number of the
        // components.
        line += selected < 0 ? " (empty)" : " " + inQuotes(rowText(selected, c));
    }
    return line + "]";
}

void PickerView::describeProperties(Json& properties) const {
    Json components = Json::array();
    for (int c = 0; c < numberOfComponents(); ++c) {
        const auto& wheel = wheels_[size_t(c)];
        Json shown = Json::array();
        for (const auto& [row, view] : wheel.shown) shown.push_back(Json{{"row", row}, {"view", view->viewId()}});
        components.push_back(Json{{"rows", wheel.rows},
                                  {"selectedRow", wheel.selected},
                                  {"rowHeight", rowHeight(c)},
                                  {"rowsInSight", std::move(shown)}});
    }
    properties["components"] = std::move(components);
    properties["showsSelectionIndicator"] = showsSelectionIndicator_;
}

} // namespace gui
