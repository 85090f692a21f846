/*
 * Each setter stores its value first and then calls notify(), so a change handler that reads the
 * getters finds the new state. Old and new values are not compared: setting an equal title still
 * runs the handler.
 */
#include "gui/NavigationItem.h"

namespace gui {

void NavigationItem::setTitle(std::string title) {
    title_ = std::move(title);
    notify();
}

void NavigationItem::setTitleView(std::shared_ptr<View> view) {
    titleView_ = std::move(view);
    notify();
}

void NavigationItem::setPrompt(std::string prompt) {
    prompt_ = std::move(prompt);
    notify();
}

void NavigationItem::setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item, bool animated) {
    // A null item becomes an empty list, not a list holding null, so clearing the item leaves
    // leftBarButtonItems() empty. The list setter does the notifying, so the handler runs once.
    setLeftBarButtonItems(item ? std::vector{item} : std::vector<std::shared_ptr<BarButtonItem>>{}, animated);
}

void NavigationItem::setLeftBarButtonItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool animated) {
    (void)animated;
    left_ = std::move(items);
    notify();
}

void NavigationItem::setRightBarButtonItem(std::shared_ptr<BarButtonItem> item, bool animated) {
    setRightBarButtonItems(item ? std::vector{item} : std::vector<std::shared_ptr<BarButtonItem>>{}, animated);
}

void NavigationItem::setRightBarButtonItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool animated) {
    (void)animated;
    right_ = std::move(items);
    notify();
}

void NavigationItem::setBackBarButtonItem(std::shared_ptr<BarButtonItem> item) {
    back_ = std::move(item);
    notify();
}

void NavigationItem::setHidesBackButton(bool hides, bool animated) {
    (void)animated;
    hidesBackButton_ = hides;
    notify();
}

} // namespace gui
