/*
 * Lays out tab items side by side and passes a tap on one to the bar's handler as an index. The
 * tap itself selects nothing: the item calls userSelect on its bar, the handler decides, and
 * setSelectedIndex then marks the chosen item. The bar's index and the items' selected flags are
 * written together there, so they agree.
 */
#include "gui/TabBar.h"

#include "gui/DescribeHelpers.h"

namespace gui {

TabBarItem::TabBarItem(std::string title, Image image, int tag) : title_(std::move(title)), image_(std::move(image)) {
    setTag(tag);
}

void TabBarItem::touchesEnded(const Touch& touch) {
    auto bar = std::dynamic_pointer_cast<TabBar>(superview());
    // A touch that ends outside the item is dropped, as is one on an item whose parent is not a
    // TabBar.
    if (bar && bounds().contains(touch.locationIn(*this))) bar->userSelect(*this);
}

std::string TabBarItem::summary() const {
    std::string line = "{" + inQuotes(title_) + "}";
    if (badge_) line += " (" + *badge_ + ")";
    if (selected_) line = "*" + line + "*";
    return line;
}

std::vector<std::string> TabBarItem::inputActions() const {
    if (!enabled_) return {};
    return {"tap"};
}

void TabBarItem::describeProperties(Json& properties) const {
    properties["title"] = title_;
    properties["image"] = imageJson(image_);
    properties["selectedImage"] = imageJson(selectedImage_);
    properties["badgeValue"] = badge_ ? Json(*badge_) : Json(nullptr);
    properties["enabled"] = enabled_;
    properties["selected"] = selected_;
}

TabBar::TabBar() : View(Rect(0, 0, 320, height)) { setAutoresizingMask(FlexibleWidth | FlexibleTopMargin); }

void TabBar::setItems(std::vector<std::shared_ptr<TabBarItem>> items) {
    for (const auto& item : items_) item->removeFromSuperview();
    items_ = std::move(items);
    for (const auto& item : items_) addSubview(item);
    // Applies the old index to the new items: 1 marks the second of them, while 3 among two items
    // becomes -1, none selected.
    setSelectedIndex(selected_);
    setNeedsLayout();
    layoutSubviews();
}

void TabBar::setSelectedIndex(int index) {
    selected_ = index >= 0 && index < static_cast<int>(items_.size()) ? index : -1;
    for (size_t i = 0; i < items_.size(); ++i) items_[i]->selected_ = static_cast<int>(i) == selected_;
}

void TabBar::userSelect(const TabBarItem& item) {
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].get() == &item && selectHandler_) {
            // The handler may release the bar or replace its handler while it runs, so both are
            // held by local copies until it returns.
            auto keep = shared_from_this();
            auto handler = selectHandler_;
            handler(static_cast<int>(i));
            return;
        }
    }
}

void TabBar::layoutSubviews() {
    if (items_.empty()) return;
    // Equal shares: four items in a 320-wide bar get 80 each, the third starting at 160.
    double width = bounds().width / static_cast<double>(items_.size());
    for (size_t i = 0; i < items_.size(); ++i)
        items_[i]->setFrame({width * static_cast<double>(i), 0, width, bounds().height});
}

void TabBar::describeProperties(Json& properties) const {
    properties["selectedIndex"] = selected_;
    properties["barTintColor"] = colorJson(barTint_);
    properties["selectedImageTintColor"] = colorJson(selectedTint_);
    properties["translucent"] = translucent_;
}

} // namespace gui
