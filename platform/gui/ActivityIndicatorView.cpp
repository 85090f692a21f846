/*
 * Keeps the view's hidden flag in step with its animating and hides-when-stopped flags.
 */
#include "gui/ActivityIndicatorView.h"

#include "gui/DescribeHelpers.h"

namespace gui {

ActivityIndicatorView::ActivityIndicatorView(ActivityIndicatorStyle style) : style_(style) {
    double side = style == ActivityIndicatorStyle::WhiteLarge ? 37 : 20;
    setFrame({0, 0, side, side});
    setUserInteractionEnabled(false);
    // Matches the initial state: not animating, with hidesWhenStopped_ true.
    setHidden(true);
}

void ActivityIndicatorView::startAnimating() {
    animating_ = true;
    setHidden(false);
}

void ActivityIndicatorView::stopAnimating() {
    animating_ = false;
    if (hidesWhenStopped_) setHidden(true);
}

void ActivityIndicatorView::setHidesWhenStopped(bool hides) {
    hidesWhenStopped_ = hides;
    // While animating the view stays visible and the new setting waits for stopAnimating; when
    // stopped it takes effect at once, in either direction.
    if (!animating_) setHidden(hides);
}

void ActivityIndicatorView::describeProperties(Json& properties) const {
    // Indexed by the enum's value, so the order must follow ActivityIndicatorStyle.
    static constexpr const char* styles[] = {"whiteLarge", "white", "gray"};
    properties["style"] = styles[static_cast<int>(style_)];
    properties["color"] = colorJson(color_);
    properties["animating"] = animating_;
    properties["hidesWhenStopped"] = hidesWhenStopped_;
}

} // namespace gui
