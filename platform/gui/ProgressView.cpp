/*
 * Stores a bar's progress as a fraction and describes it as text and properties.
 */
#include "gui/ProgressView.h"

#include <algorithm>
#include <cmath>

#include "gui/DescribeHelpers.h"

namespace gui {

ProgressView::ProgressView(ProgressViewStyle style, const Rect& frame) : View(frame), style_(style) {
    setUserInteractionEnabled(false);
}

void ProgressView::setProgress(double progress, bool animated) {
    (void)animated;
    // NaN is tested apart because std::clamp would let it through, its comparisons all being
    // false.
    progress_ = std::isnan(progress) ? 0 : std::clamp(progress, 0.0, 1.0);
}

std::string ProgressView::summary() const {
    // Rounded to the nearest whole number, so 0.996 already reads 100%.
    return "[progress " + std::to_string(static_cast<int>(std::lround(progress_ * 100))) + "%]";
}

void ProgressView::describeProperties(Json& properties) const {
    properties["style"] = style_ == ProgressViewStyle::Bar ? "bar" : "default";
    properties["progress"] = progress_;
    properties["progressTintColor"] = colorJson(progressTint_);
    properties["trackTintColor"] = colorJson(trackTint_);
}

} // namespace gui
