/*
 * Builds a bar that starts hidden and transparent, places it along one edge of its superview and
 * fades it in and out. The counter generation_ ties delayed work to the call that started it:
 * show, hide and detach each raise it, and a fade's completion or a dismiss timer acts only if the
 * number it captured is still current. Both of these hold the bar weakly, so a waiting timer does
 * not keep it alive.
 */
#include "gui/NoticeBar.h"

#include "fnd/threads/MainQueue.h"
#include "gui/Animation.h"
#include "gui/DescribeHelpers.h"

namespace gui {

std::shared_ptr<NoticeBar> NoticeBar::create(const std::shared_ptr<View>& host, std::string text, bool showsActivity,
                                             NoticeBarPosition position) {
    auto bar = std::make_shared<NoticeBar>();
    bar->position_ = position;
    bar->setText(std::move(text));
    bar->setShowsActivity(showsActivity);
    if (host) host->addSubview(bar);
    // Placing comes after addSubview because the width and the bottom edge are read from the
    // superview.
    bar->place();
    return bar;
}

NoticeBar::NoticeBar() : View(Rect(0, 0, 320, height)) {
    setBackgroundColor(Color::white(0, 0.75));
    setUserInteractionEnabled(false);
    setHidden(true);
    setAlpha(0);
    label_ = std::make_shared<Label>();
    label_->setFont(Font::systemFont(13));
    label_->setTextColor(Color::whiteColor());
    label_->setTextAlignment(TextAlignment::Center);
    label_->setAdjustsFontSizeToFitWidth(true);
    activity_ = std::make_shared<ActivityIndicatorView>(ActivityIndicatorStyle::White);
    addSubview(label_);
    addSubview(activity_);
    setAutoresizingMask(FlexibleWidth);
}

void NoticeBar::place() {
    auto host = superview();
    double width = host ? host->bounds().width : frame().width;
    // At the bottom of a host 480 high the bar gets y = 480 - 32 = 448.
    double y = position_ == NoticeBarPosition::Top ? 0 : (host ? host->bounds().height : 0) - height;
    setFrame({0, y, width, height});
    if (host) host->bringSubviewToFront(*this);
    layoutSubviews();
}

void NoticeBar::setText(std::string text, bool animated) {
    (void)animated;
    label_->setText(std::move(text));
}

void NoticeBar::setShowsActivity(bool shows) {
    showsActivity_ = shows;
    if (shows) activity_->startAnimating();
    else activity_->stopAnimating();
    setNeedsLayout();
    layoutSubviews();
}

void NoticeBar::layoutSubviews() {
    Rect b = bounds();
    // 36 is the indicator's left margin 8, its width 20 and a gap of 8. In a bar 320 wide the
    // label gets 276 with the indicator and 304 without.
    double left = showsActivity_ ? 36 : 8;
    activity_->setFrame({8, (b.height - 20) / 2, 20, 20});
    label_->setFrame({left, 0, std::max(0.0, b.width - left - 8), b.height});
}

void NoticeBar::show(bool animated) {
    ++generation_;
    showing_ = true;
    place();
    setHidden(false);
    Animation::animate(animated ? Animation::fadeDuration : 0, [this] { setAlpha(1); });
}

void NoticeBar::hide(bool animated) {
    // If hide makes the number 2 and a show during the fade makes it 3, the completion finds a
    // mismatch and leaves the bar visible.
    unsigned generation = ++generation_;
    showing_ = false;
    std::weak_ptr<View> weak = weak_from_this();
    Animation::animate(animated ? Animation::fadeDuration : 0, [this] { setAlpha(0); }, [weak, generation](bool) {
        auto self = std::static_pointer_cast<NoticeBar>(weak.lock());
        if (self && self->generation_ == generation) self->setHidden(true);
    });
}

void NoticeBar::showAndDismissAfter(double delay, bool animated) {
    show(animated);
    // Read after show(), which raises the number; a value taken before would not match and the bar
    // would stay up.
    unsigned generation = generation_;
    std::weak_ptr<View> weak = weak_from_this();
    fnd::MainQueue::after(delay, [weak, generation, animated] {
        auto self = std::static_pointer_cast<NoticeBar>(weak.lock());
        if (self && self->generation_ == generation) self->hide(animated);
    });
}

void NoticeBar::detach() {
    // Raising the number makes a waiting dismiss or fade completion do nothing.
    ++generation_;
    showing_ = false;
    removeFromSuperview();
}

std::string NoticeBar::summary() const {
    if (!showing_) return {};
    return "(notice " + inQuotes(text()) + (showsActivity_ ? ", busy)" : ")");
}

void NoticeBar::describeProperties(Json& properties) const {
    properties["text"] = text();
    properties["showsActivity"] = showsActivity_;
    properties["position"] = position_ == NoticeBarPosition::Top ? "top" : "bottom";
    properties["showing"] = showing_;
}

} // namespace gui
