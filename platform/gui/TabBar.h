/*
 * Declares the tab bar and its items, both of them views. An item carries a tab's title, images,
 * badge and state, and the bar holds the items in order, the place in that order being the index
 * used for selection and for the handler. The item's selected flag has no public setter, because
 * the bar sets it to match its own index.
 */
#pragma once
// gui::TabBarItem and gui::TabBar: the items of a tab bar controller's controllers, side by side at the bottom.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/Image.h"
#include "gui/View.h"

namespace gui {

class TabBarItem : public View {
public:
    TabBarItem() = default;
    TabBarItem(std::string title, Image image, int tag = 0);
    const char* kind() const override { return "TabBarItem"; }

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    const Image& image() const { return image_; }
    void setImage(Image image) { image_ = std::move(image); }
    const Image& selectedImage() const { return selectedImage_; }
    void setSelectedImage(Image image) { selectedImage_ = std::move(image); }
    const std::optional<std::string>& badgeValue() const { return badge_; }
    void setBadgeValue(std::optional<std::string> badge) { badge_ = std::move(badge); }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool isSelected() const { return selected_; }

    // A disabled item takes no touches, so a tap cannot reach touchesEnded and the select handler.
    bool acceptsTouches() const override { return View::acceptsTouches() && enabled_; }
    void touchesEnded(const Touch& touch) override;
    std::string displayText() const override { return title_; }
    std::string summary() const override;
    std::vector<std::string> inputActions() const override;
    void describeProperties(Json& properties) const override;

private:
    // Lets TabBar::setSelectedIndex write selected_, which is read-only to other code.
    friend class TabBar;
    std::string title_;
    Image image_;
    Image selectedImage_;
    // No value means no badge; an empty string still counts as one and shows as "()" in the
    // summary.
    std::optional<std::string> badge_;
    bool enabled_ = true;
    bool selected_ = false;
};

class TabBar : public View {
public:
    static constexpr double height = 49;
    TabBar();
    const char* kind() const override { return "TabBar"; }

    // Takes the old items out of the view tree, adds the new ones and keeps the selected index if
    // it still fits. The pointers must not be null, as each is used unchecked.
    void setItems(std::vector<std::shared_ptr<TabBarItem>> items);
    const std::vector<std::shared_ptr<TabBarItem>>& items() const { return items_; }
    int selectedIndex() const { return selected_; }
    // An index outside the items selects none and is stored as -1. The select handler is not
    // called.
    void setSelectedIndex(int index);
    // A user's tap on an item (its index).
    void setSelectHandler(std::function<void(int)> handler) { selectHandler_ = std::move(handler); }
    // Reports the item's index to the handler without changing the selection; an item that is not
    // in this bar is ignored.
    void userSelect(const TabBarItem& item);

    std::optional<Color> barTintColor() const { return barTint_; }
    void setBarTintColor(std::optional<Color> color) { barTint_ = color; }
    std::optional<Color> selectedImageTintColor() const { return selectedTint_; }
    void setSelectedImageTintColor(std::optional<Color> color) { selectedTint_ = color; }
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool translucent) { translucent_ = translucent; }

    void layoutSubviews() override;
    void describeProperties(Json& properties) const override;

private:
    std::vector<std::shared_ptr<TabBarItem>> items_;
    // Either -1 or a valid index into items_.
    int selected_ = -1;
    std::function<void(int)> selectHandler_;
    std::optional<Color> barTint_;
    std::optional<Color> selectedTint_;
    bool translucent_ = true;
};

} // namespace gui
