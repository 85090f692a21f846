/*
 * Scrolls by moving the origin of the view's bounds, so no separate offset has to be kept in step.
 * Offset changes made here go through setContentOffset(), which accepts any point and then calls
 * the subclass hook; userScroll() and scrollRectToVisible() clamp to the reachable range first.
 */
#include "gui/ScrollView.h"

#include <algorithm>

#include "gui/DescribeHelpers.h"

namespace gui {

void ScrollView::setContentOffset(Point offset, bool animated) {
    (void)animated;
    Rect b = bounds();
    // An unchanged offset does not reach the hook.
    if (b.origin() == offset) return;
    setBounds({offset, b.size()});
    contentOffsetDidChange();
}

// Content 1000 high with a bottom inset of 20 in a view 400 high gives 620. Content that fits
// falls back to the minimum, which keeps low <= high as std::clamp requires.
Point ScrollView::maximumContentOffset() const {
    Rect b = bounds();
    return {std::max(minimumContentOffset().x, contentSize_.width + contentInset_.right - b.width),
            std::max(minimumContentOffset().y, contentSize_.height + contentInset_.bottom - b.height)};
}

void ScrollView::userScroll(Point offset) {
    if (!scrollEnabled_) return;
    Point low = minimumContentOffset(), high = maximumContentOffset();
    setContentOffset({std::clamp(offset.x, low.x, high.x), std::clamp(offset.y, low.y, high.y)});
}

// Moves as little as needed: in a view 100 high at offset 0, a rectangle from 150 to 180 gives
// offset 80. The top and left tests come last, so a rectangle larger than the view shows its
// start. Works with user scrolling disabled too.
void ScrollView::scrollRectToVisible(const Rect& rect, bool animated) {
    Rect b = bounds();
    Point offset = b.origin();
    if (rect.maxY() > b.maxY()) offset.y = rect.maxY() - b.height;
    if (rect.y < offset.y) offset.y = rect.y;
    if (rect.maxX() > b.maxX()) offset.x = rect.maxX() - b.width;
    if (rect.x < offset.x) offset.x = rect.x;
    Point low = minimumContentOffset(), high = maximumContentOffset();
    setContentOffset({std::clamp(offset.x, low.x, high.x), std::clamp(offset.y, low.y, high.y)}, animated);
}

std::vector<std::string> ScrollView::inputActions() const {
    auto actions = View::inputActions();
    if (scrollEnabled_) actions.emplace_back("scroll");
    return actions;
}

void ScrollView::describeProperties(Json& properties) const {
    properties["contentOffset"] = pointJson(contentOffset());
    properties["contentSize"] = sizeJson(contentSize_);
    properties["contentInset"] = Json{{"top", contentInset_.top},
                                      {"left", contentInset_.left},
                                      {"bottom", contentInset_.bottom},
                                      {"right", contentInset_.right}};
    properties["scrollEnabled"] = scrollEnabled_;
    properties["bounces"] = bounces_;
    properties["alwaysBounceVertical"] = alwaysBounceVertical_;
    properties["showsVerticalScrollIndicator"] = showsVertical_;
}

} // namespace gui
