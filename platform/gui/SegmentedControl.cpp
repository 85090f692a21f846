/*
 * Keeps a row of segments and the index of the selected one, and works out frames and taps from
 * them. The methods that change the row or the selection leave selected_ at an existing segment or
 * at noSegment. A tap goes from touchUpInside() through segmentAt() to segmentFrame(), so hit
 * areas and described frames come from one calculation. A tap that changes the selection sends the
 * value-changed event; setting the selection from code does not.
 */
#include "gui/SegmentedControl.h"

#include <algorithm>

#include "gui/DescribeHelpers.h"

namespace gui {

SegmentedControl::SegmentedControl(std::vector<std::string> titles, const Rect& frame) : Control(frame) {
    for (auto& title : titles) segments_.push_back({std::move(title), {}, true, 0});
    // An empty frame gets 70 per segment, so three titles make 210 by 29; with no titles it is
    // still 70 wide.
    if (frame.isEmpty()) setFrame({frame.x, frame.y, 70.0 * std::max<size_t>(1, segments_.size()), 29});
}

void SegmentedControl::insertSegment(std::string title, int index, bool animated) {
    (void)animated;
    // An index past the end appends: 9 in a row of three becomes 3.
    index = std::clamp(index, 0, numberOfSegments());
    segments_.insert(segments_.begin() + index, {std::move(title), {}, true, 0});
    // The selection stays with its segment: with 1 selected, inserting at 0 or 1 makes it 2, and
    // inserting at 2 leaves it alone.
    if (selected_ >= index) ++selected_;
}

void SegmentedControl::removeSegment(int index, bool animated) {
    (void)animated;
    if (index < 0 || index >= numberOfSegments()) return;
    segments_.erase(segments_.begin() + index);
    // Removing the selected segment clears the selection, while removing an earlier one shifts it
    // down, so 2 becomes 1 after removing 0.
    if (selected_ == index) selected_ = noSegment;
    else if (selected_ > index) --selected_;
}

void SegmentedControl::removeAllSegments() {
    segments_.clear();
    selected_ = noSegment;
}

void SegmentedControl::setTitle(std::string title, int segment) {
    if (segment >= 0 && segment < numberOfSegments()) segments_[size_t(segment)].title = std::move(title);
}

std::string SegmentedControl::titleForSegment(int segment) const {
    return segment >= 0 && segment < numberOfSegments() ? segments_[size_t(segment)].title : std::string();
}

void SegmentedControl::setImage(Image image, int segment) {
    if (segment >= 0 && segment < numberOfSegments()) segments_[size_t(segment)].image = std::move(image);
}

void SegmentedControl::setEnabled(bool enabled, int segment) {
    if (segment >= 0 && segment < numberOfSegments()) segments_[size_t(segment)].enabled = enabled;
}

bool SegmentedControl::isEnabledForSegment(int segment) const {
    // An index out of range counts as disabled.
    return segment >= 0 && segment < numberOfSegments() && segments_[size_t(segment)].enabled;
}

void SegmentedControl::setWidth(double width, int segment) {
    // Zero means a flexible width in segmentFrame(), and negative values are turned into it.
    if (segment >= 0 && segment < numberOfSegments()) segments_[size_t(segment)].width = std::max(0.0, width);
}

void SegmentedControl::setSelectedSegmentIndex(int index) {
    // An index out of range clears the selection.
    selected_ = index >= 0 && index < numberOfSegments() ? index : noSegment;
}

void SegmentedControl::setTitleTextColor(std::optional<Color> color, ControlState state) {
    // An empty optional removes the state's colour, and titleTextColor() then returns nothing for
    // it.
    if (color) titleColors_[state] = *color;
    else titleColors_.erase(state);
}

std::optional<Color> SegmentedControl::titleTextColor(ControlState state) const {
    if (auto it = titleColors_.find(state); it != titleColors_.end()) return it->second;
    return std::nullopt;
}

// Segments with a set width keep it and the others share the rest equally. In 300 with widths 120,
// 0 and 0, each share is 90 and segment 2 starts at 210. If the set widths use up the control, the
// share is 0.
Rect SegmentedControl::segmentFrame(int segment) const {
    if (segment < 0 || segment >= numberOfSegments()) return {};
    double fixed = 0;
    int flexible = 0;
    for (const auto& s : segments_) {
        fixed += s.width;
        flexible += s.width == 0;
    }
    // The test for flexible segments also avoids a division by zero.
    double share = flexible ? std::max(0.0, bounds().width - fixed) / flexible : 0;
    double x = 0;
    for (int i = 0; i < segment; ++i) x += segments_[size_t(i)].width ? segments_[size_t(i)].width : share;
    const auto& s = segments_[size_t(segment)];
    return {x, 0, s.width ? s.width : share, bounds().height};
}

int SegmentedControl::segmentAt(Point point) const {
    for (int i = 0; i < numberOfSegments(); ++i)
        if (segmentFrame(i).contains(point)) return i;
    return noSegment;
}

void SegmentedControl::touchUpInside(const Touch& touch) {
    int segment = segmentAt(touch.locationIn(*this));
    // noSegment is tested first, since it must not be used as an index.
    if (segment == noSegment || !segments_[size_t(segment)].enabled) return;
    if (momentary_) {
        // Selected just while the event is sent, so handlers can read which segment was tapped;
        // afterwards nothing stays selected.
        selected_ = segment;
        sendActions(ControlEventValueChanged);
        selected_ = noSegment;
    } else if (segment != selected_) {
        // Set before sending, so handlers see the new index. A tap on the segment already selected
        // sends nothing.
        selected_ = segment;
        sendActions(ControlEventValueChanged);
    }
}

std::string SegmentedControl::summary() const {
    std::string line = "[";
    for (int i = 0; i < numberOfSegments(); ++i) {
        if (i) line += " | ";
        std::string title = segments_[size_t(i)].title;
        // A segment without a title is shown by its image's name; the selected one stands between
        // asterisks.
        if (title.empty()) title = segments_[size_t(i)].image.name();
        line += i == selected_ ? "*" + inQuotes(title) + "*" : inQuotes(title);
    }
    return withEnabledState(line + "]");
}

std::vector<std::string> SegmentedControl::inputActions() const { return actionsWhileEnabled({"selectSegment"}); }

void SegmentedControl::describeProperties(Json& properties) const {
    Control::describeProperties(properties);
    Json segments = Json::array();
    for (int i = 0; i < numberOfSegments(); ++i) {
        const auto& s = segments_[size_t(i)];
        segments.push_back(Json{{"title", s.title},
                                {"image", imageJson(s.image)},
                                {"enabled", s.enabled},
                                {"frame", rectJson(segmentFrame(i))}});
    }
    properties["segments"] = std::move(segments);
    properties["selectedSegmentIndex"] = selected_;
    properties["momentary"] = momentary_;
    properties["normalTitleColor"] = colorJson(titleTextColor(ControlState::Normal));
    properties["selectedTitleColor"] = colorJson(titleTextColor(ControlState::Selected));
}

} // namespace gui
