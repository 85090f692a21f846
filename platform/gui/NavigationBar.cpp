/*
 * Lays out the bars' contents by hand from their item lists. NavigationBar::setItems() stores the
 * stack, listens for changes in its top two items and lays out at once; layoutItems() then
 * rebuilds the subviews from the top item. Both bars place their buttons through layoutBarItems(),
 * which returns where the next item would go. Toolbar adds a pass that divides spare width among
 * flexible spaces.
 */
#include "gui/NavigationBar.h"

#include <algorithm>

#include "gui/DescribeHelpers.h"
#include "gui/TextMetrics.h"

namespace gui {

namespace {
constexpr double kEdge = 8;
}

// Returns the next free edge, one gap past the last item, so calls can be chained. From the left
// at 8, widths 30 and 40 land at 8 and 46 and the result is 94. From the right at 312, a width of
// 30 lands at 282 and the result is 274.
double layoutBarItems(View& bar, const std::vector<std::shared_ptr<BarButtonItem>>& items, double start,
                      bool fromRight) {
    double x = start;
    double height = bar.bounds().height;
    for (const auto& item : items) {
        double width = item->width();
        double left = fromRight ? x - width : x;
        item->setFrame({left, 0, width, height});
        if (auto custom = item->customView()) {
            Size size = custom->frame().size();
            // A custom view keeps its own size and is centred vertically: a height of 30 in a bar
            // of 44 puts it at y 7.
            custom->setFrame({0, (height - size.height) / 2, size.width, size.height});
        }
        bar.addSubview(item);
        x = fromRight ? left - kEdge : left + width + kEdge;
    }
    return x;
}

NavigationBar::NavigationBar() : View(Rect(0, 0, 320, height)) {
    titleLabel_ = std::make_shared<Label>();
    titleLabel_->setFont(Font::boldSystemFont(17));
    titleLabel_->setTextAlignment(TextAlignment::Center);
    backButton_ = BarButtonItem::withTitle(defaultBackTitle);
    backButton_->setAction([](BarButtonItem& item) {
        // The bar is found through the button's superview instead of being captured, since the bar
        // owns the button and a strong capture would make a cycle.
        auto bar = std::dynamic_pointer_cast<NavigationBar>(item.superview());
        if (bar && bar->backHandler_) {
            // Calling a copy keeps the running function alive even if it leads to setBackHandler()
            // being called.
            auto handler = bar->backHandler_;
            handler();
        }
    });
    setAutoresizingMask(FlexibleWidth);
}

void NavigationBar::setItems(std::vector<std::shared_ptr<NavigationItem>> items) {
    // Old items may live on elsewhere, so they are detached before the list is replaced. An item
    // that stays gets a new handler below if it is still in the top two.
    for (const auto& item : items_) item->setChangeHandler(nullptr);
    items_ = std::move(items);
    // Items hold this handler, so it refers to the bar weakly: an item that outlives the bar then
    // does nothing.
    std::weak_ptr<View> weak = weak_from_this();
    auto changed = [weak] {
        if (auto bar = weak.lock()) bar->setNeedsLayout();
    };
    // What the bar shows comes from these two: title and buttons from the top item, the back title
    // from the one below.
    if (auto top = topItem()) top->setChangeHandler(changed);
    if (auto back = backItem()) back->setChangeHandler(changed);
    setNeedsLayout();
    layoutSubviews();
}

std::shared_ptr<NavigationItem> NavigationBar::backItem() const {
    return items_.size() < 2 ? nullptr : items_[items_.size() - 2];
}

bool NavigationBar::showsBackButton() const {
    auto top = topItem();
    return top && backItem() && !top->hidesBackButton() && top->leftBarButtonItems().empty();
}

std::shared_ptr<BarButtonItem> NavigationBar::backButton() const { return showsBackButton() ? backButton_ : nullptr; }

void NavigationBar::setTitleTextColor(std::optional<Color> color) {
    titleColor_ = color;
    // Without a colour the label returns to black, while titleColor_ stays unset.
    titleLabel_->setTextColor(color.value_or(Color::blackColor()));
}

void NavigationBar::layoutSubviews() {
    layoutItems(false);
    // A back title so long that the title no longer fits gives way to the plain "Back", as on the phone.
    auto top = topItem();
    // This needs the frame the first pass gave the title label. The second pass is skipped when
    // the button already says "Back", as it would change nothing.
    if (top && !top->titleView() && showsBackButton() && backButton_->title() != defaultBackTitle &&
        TextMetrics::shared().widthOfLine(top->title(), titleLabel_->font()) > titleLabel_->frame().width) {
        layoutItems(true);
    }
}

void NavigationBar::layoutItems(bool plainBackTitle) {
    // Iterates over a copy, because removing a subview changes the list being walked. Everything
    // in the bar is removed, so a subview added from outside does not survive a layout.
    for (const auto& sub : std::vector(subviews())) sub->removeFromSuperview();
    auto top = topItem();
    if (!top) return;
    double left = kEdge;
    if (showsBackButton()) {
        auto back = backItem();
        std::string title = back->backBarButtonItem() ? back->backBarButtonItem()->title() : back->title();
        // An item below with an empty title also falls back to "Back".
        backButton_->setTitle(title.empty() || plainBackTitle ? defaultBackTitle : title);
        left = layoutBarItems(*this, {backButton_}, left, false);
    }
    left = layoutBarItems(*this, top->leftBarButtonItems(), left, false);
    double right = layoutBarItems(*this, top->rightBarButtonItems(), bounds().width - kEdge, true);
    // The title centred on the bar, kept clear of the items.
    double side = std::max(left, bounds().width - right);
    Rect titleFrame{side, 0, std::max(0.0, bounds().width - 2 * side), bounds().height};
    if (auto view = top->titleView()) {
        Size size = view->frame().size();
        view->setFrame({(bounds().width - size.width) / 2, (bounds().height - size.height) / 2, size.width,
                        size.height});
        addSubview(view);
    } else {
        titleLabel_->setText(top->title());
        titleLabel_->setFrame(titleFrame);
        addSubview(titleLabel_);
    }
}

std::string NavigationBar::displayText() const {
    auto top = topItem();
    return top ? top->title() : std::string();
}

std::string NavigationBar::summary() const {
    auto top = topItem();
    if (!top) return {};
    std::string line;
    auto add = [&](const std::shared_ptr<BarButtonItem>& item) {
        if (auto text = item->summary(); !text.empty()) line += text + " ";
    };
    if (showsBackButton()) {
        line += "< ";
        add(backButton_);
    }
    for (const auto& item : top->leftBarButtonItems()) add(item);
    line += "== " + (top->title().empty() ? std::string("(untitled)") : top->title()) + " ==";
    // Right items are laid out from the edge inwards, so walking them backwards gives the order
    // seen from left to right.
    for (auto it = top->rightBarButtonItems().rbegin(); it != top->rightBarButtonItems().rend(); ++it) {
        line += " ";
        add(*it);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

void NavigationBar::describeProperties(Json& properties) const {
    auto top = topItem();
    properties["title"] = top ? Json(top->title()) : Json(nullptr);
    properties["backButton"] = showsBackButton() ? Json(backButton_->viewId()) : Json(nullptr);
    properties["barTintColor"] = colorJson(barTint_);
    properties["titleTextColor"] = colorJson(titleColor_);
    properties["translucent"] = translucent_;
}

Toolbar::Toolbar() : View(Rect(0, 0, 320, height)) { setAutoresizingMask(FlexibleWidth | FlexibleTopMargin); }

void Toolbar::setItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool animated) {
    (void)animated;
    // Removed first, since layoutSubviews() handles just the current items and would leave the old
    // ones in the bar.
    for (const auto& item : items_) item->removeFromSuperview();
    items_ = std::move(items);
    setNeedsLayout();
    layoutSubviews();
}

void Toolbar::layoutSubviews() {
    // Flexible spaces share what the other items leave of the width.
    double used = 0;
    int flexible = 0;
    for (const auto& item : items_) {
        if (item->systemItem() == BarButtonSystemItem::FlexibleSpace) ++flexible;
        else used += item->width() + kEdge;
    }
    // Each share includes the gap that follows the space. In a width of 320, two items of 50
    // around one flexible space use 116, so the share is 196 and the space is 188 wide; the last
    // item then ends at 312, one gap from the edge. If the items overflow, the share is 0.
    double share = flexible ? std::max(0.0, bounds().width - kEdge - used) / flexible : 0;
    double x = kEdge;
    for (const auto& item : items_) {
        double width = item->systemItem() == BarButtonSystemItem::FlexibleSpace ? share - kEdge : item->width();
        layoutBarItems(*this, {item}, x, false);
        // layoutBarItems() used the item's own width, so the frame is set again with the computed
        // one, held at 0 or more.
        item->setFrame({x, 0, std::max(0.0, width), bounds().height});
        x += std::max(0.0, width) + kEdge;
    }
}

void Toolbar::describeProperties(Json& properties) const { properties["barTintColor"] = colorJson(barTint_); }

} // namespace gui
