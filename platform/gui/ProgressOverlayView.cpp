/*
 * Lays a centred dark box with an indicator or bar and two texts over a host view, and fades the
 * whole in and out through its alpha. The overlay starts transparent; show() fits it to its
 * superview and brings it to the front, and the hide calls fade it and then report. A generation
 * counter stepped by showing and hiding lets a delayed hide or an ending fade notice that it has
 * been overtaken. Hiding needs an overlay owned by a shared_ptr, since the end of the fade holds
 * on to it.
 */
#include "gui/ProgressOverlayView.h"

#include <algorithm>
#include <cmath>

#include "fnd/threads/MainQueue.h"
#include "gui/Animation.h"
#include "gui/DescribeHelpers.h"
#include "gui/TextMetrics.h"

namespace gui {

namespace {
constexpr double kMargin = 20;
constexpr double kMinimumBox = 120;
} // namespace

std::shared_ptr<ProgressOverlayView> ProgressOverlayView::create(const std::shared_ptr<View>& view) {
    auto overlay = std::make_shared<ProgressOverlayView>(view ? view->bounds() : Rect());
    overlay->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    return overlay;
}

std::shared_ptr<ProgressOverlayView> ProgressOverlayView::showOnView(const std::shared_ptr<View>& view, bool animated) {
    auto overlay = create(view);
    // Added before show(), which takes its frame and its place in front from the superview.
    if (view) view->addSubview(overlay);
    overlay->show(animated);
    return overlay;
}

ProgressOverlayView::ProgressOverlayView(const Rect& frame) : View(frame) {
    setAlpha(0);
    box_ = std::make_shared<View>();
    box_->setBackgroundColor(Color::white(0, 0.8));
    box_->setCornerRadius(10);
    box_->setUserInteractionEnabled(false);
    indicator_ = std::make_shared<ActivityIndicatorView>(ActivityIndicatorStyle::WhiteLarge);
    indicator_->startAnimating();
    bar_ = std::make_shared<ProgressView>();
    bar_->setHidden(true);
    label_ = std::make_shared<Label>();
    label_->setFont(Font::boldSystemFont(16));
    label_->setTextColor(Color::whiteColor());
    label_->setTextAlignment(TextAlignment::Center);
    details_ = std::make_shared<Label>();
    details_->setFont(Font::boldSystemFont(12));
    details_->setTextColor(Color::whiteColor());
    details_->setTextAlignment(TextAlignment::Center);
    details_->setNumberOfLines(0);
    for (const auto& v : std::vector<std::shared_ptr<View>>{box_, indicator_, bar_, label_, details_}) addSubview(v);
}

// Text mode hides both the indicator and the bar; the new layout then gives their space back to
// the texts.
void ProgressOverlayView::setMode(ProgressOverlayMode mode) {
    mode_ = mode;
    indicator_->setHidden(mode != ProgressOverlayMode::Indeterminate);
    bar_->setHidden(mode != ProgressOverlayMode::Determinate);
    setNeedsLayout();
}

// Sizes the box around its contents, then stacks them from y downwards, centred as a group. With
// the indicator, a title 20 high and no details, the sum is 20 + 37 + 28 + 20 = 105, so the
// minimum of 120 wins; the group is 65 high and starts 27.5 below the box's top, with the title at
// 72.5.
void ProgressOverlayView::layoutSubviews() {
    Rect b = bounds();
    const auto& metrics = TextMetrics::shared();
    // Two margins inside the box and two outside it: in a view 320 wide, text gets at most 240 and
    // the box 280, which leaves 20 on each side.
    double maxWidth = std::max(0.0, b.width - 4 * kMargin);
    double labelWidth = std::min(maxWidth, metrics.widthOfLine(label_->text(), label_->font()));
    double labelHeight = label_->text().empty() ? 0 : metrics.lineHeight(label_->font());
    double detailsHeight = details_->text().empty() ? 0 : metrics.heightOfText(details_->text(), details_->font(), maxWidth);
    double detailsWidth = std::min(maxWidth, metrics.sizeOfText(details_->text(), details_->font(), maxWidth).width);
    // Height taken by the indicator (37), the bar (10) or nothing in text mode.
    double sign = mode_ == ProgressOverlayMode::Text ? 0 : mode_ == ProgressOverlayMode::Determinate ? 10 : 37;
    double width = std::max({kMinimumBox, labelWidth + 2 * kMargin, detailsWidth + 2 * kMargin});
    double height = std::max(kMinimumBox, kMargin + sign + (labelHeight ? 8 + labelHeight : 0) +
                                              (detailsHeight ? 4 + detailsHeight : 0) + kMargin);
    Rect box{std::floor((b.width - width) / 2), std::floor((b.height - height) / 2), width, height};
    box_->setFrame(box);
    double y = box.y + (height - (sign + (labelHeight ? 8 + labelHeight : 0) + (detailsHeight ? 4 + detailsHeight : 0))) / 2;
    indicator_->setFrame({box.midX() - 18.5, y, 37, 37});
    bar_->setFrame({box.x + kMargin, y, width - 2 * kMargin, 10});
    y += sign + (labelHeight ? 8 : 0);
    label_->setFrame({box.x + kMargin, y, width - 2 * kMargin, labelHeight});
    y += labelHeight + (detailsHeight ? 4 : 0);
    details_->setFrame({box.x + kMargin, y, width - 2 * kMargin, detailsHeight});
}

void ProgressOverlayView::show(bool animated) {
    // Makes a pending delayed hide and the end of a running fade-out do nothing.
    ++generation_;
    showing_ = true;
    setHidden(false);
    if (auto host = superview()) {
        setFrame(host->bounds());
        host->bringSubviewToFront(*this);
    }
    setNeedsLayout();
    Animation::animate(animated ? Animation::fadeDuration : 0, [this] { setAlpha(1); });
}

void ProgressOverlayView::hide(bool animated) { hideWithCompletion(animated, {}); }

void ProgressOverlayView::hide(bool animated, double afterDelay) {
    // Remembers the current showing: if show() or another hide runs before the delay is over, the
    // numbers differ and this hide is dropped. The weak reference keeps the timer from prolonging
    // the overlay's life.
    unsigned generation = generation_;
    std::weak_ptr<View> weak = weak_from_this();
    fnd::MainQueue::after(afterDelay, [weak, generation, animated] {
        auto self = std::static_pointer_cast<ProgressOverlayView>(weak.lock());
        if (self && self->generation_ == generation) self->hide(animated);
    });
}

void ProgressOverlayView::hideWithCompletion(bool animated, std::function<void()> completion) {
    // Each hide takes a number of its own, so a second hide or a show during the fade also drops
    // the first one's completion and delegate call.
    unsigned generation = ++generation_;
    showing_ = false;
    auto self = std::static_pointer_cast<ProgressOverlayView>(shared_from_this());
    Animation::animate(animated ? Animation::fadeDuration : 0, [this] { setAlpha(0); },
                       [self, generation, completion = std::move(completion)](bool) {
                           if (self->generation_ != generation) return; // shown again meanwhile
                           self->setHidden(true);
                           // The captured self keeps the overlay alive through its removal, so the
                           // completion and the delegate can still be called, in that order.
                           if (self->removeOnHide_) self->removeFromSuperview();
                           if (completion) completion();
                           if (auto d = self->delegate()) d->hudWasHidden(*self);
                       });
}

void ProgressOverlayView::touchesEnded(const Touch& touch) {
    (void)touch;
    if (tapHandler_) {
        // The handler may remove the overlay or replace itself, so both the overlay and a copy of
        // the handler are held during the call.
        auto keep = shared_from_this();
        auto handler = tapHandler_;
        handler(*this);
    }
}

std::string ProgressOverlayView::summary() const {
    // showing_ falls when a hide starts, so a fading overlay is already left out.
    if (!showing_) return {};
    std::string line = "(overlay " + inQuotes(labelText());
    if (!detailsLabelText().empty()) line += " " + inQuotes(detailsLabelText());
    if (mode_ == ProgressOverlayMode::Determinate)
        line += " " + std::to_string(static_cast<int>(std::lround(progress() * 100))) + "%";
    return line + ")";
}

void ProgressOverlayView::describeProperties(Json& properties) const {
    // Indexed by the enum's value, so the order must match ProgressOverlayMode.
    static constexpr const char* modes[] = {"indeterminate", "determinate", "text"};
    properties["mode"] = modes[static_cast<int>(mode_)];
    properties["labelText"] = labelText();
    properties["detailsLabelText"] = detailsLabelText();
    properties["progress"] = progress();
    properties["showing"] = showing_;
}

} // namespace gui
