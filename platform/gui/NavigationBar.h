#pragma once
// gui::NavigationBar: the bar of a navigation controller. It shows the top item's title and bar button items, and
// a back button to the item below unless the top item has a left item or hides it. gui::Toolbar: a bar of items.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "gui/BarButtonItem.h"
#include "gui/Label.h"
#include "gui/NavigationItem.h"
#include "gui/View.h"

namespace gui {

enum class BarStyle { Default, Black };

class NavigationBar : public View {
public:
    static constexpr double height = 44;
    static constexpr const char* defaultBackTitle = "Back";

    NavigationBar();
    const char* kind() const override { return "NavigationBar"; }

    // The item stack, bottom first.
    void setItems(std::vector<std::shared_ptr<NavigationItem>> items);
    const std::vector<std::shared_ptr<NavigationItem>>& items() const { return items_; }
    std::shared_ptr<NavigationItem> topItem() const { return items_.empty() ? nullptr : items_.back(); }
    std::shared_ptr<NavigationItem> backItem() const;
    // The back button while the bar shows one.
    std::shared_ptr<BarButtonItem> backButton() const;
    void setBackHandler(std::function<void()> handler) { backHandler_ = std::move(handler); }
    std::shared_ptr<Label> titleLabel() const { return titleLabel_; }

    std::optional<Color> barTintColor() const { return barTint_; }
    void setBarTintColor(std::optional<Color> color) { barTint_ = color; }
    std::optional<Color> titleTextColor() const { return titleColor_; }
    void setTitleTextColor(std::optional<Color> color);
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool translucent) { translucent_ = translucent; }
    BarStyle barStyle() const { return barStyle_; }
    void setBarStyle(BarStyle style) { barStyle_ = style; }

    void layoutSubviews() override;
    std::string displayText() const override;
    std::string summary() const override;
    bool summarizesSubviews() const override { return true; }
    void describeProperties(Json& properties) const override;

private:
    void layoutItems(bool plainBackTitle);
    bool showsBackButton() const;

    std::vector<std::shared_ptr<NavigationItem>> items_;
    std::shared_ptr<BarButtonItem> backButton_;
    std::shared_ptr<Label> titleLabel_;
    std::function<void()> backHandler_;
    std::optional<Color> barTint_;
    std::optional<Color> titleColor_;
    bool translucent_ = true;
    BarStyle barStyle_ = BarStyle::Default;
};

class Toolbar : public View {
public:
    static constexpr double height = 44;
    Toolbar();
    const char* kind() const override { return "Toolbar"; }
    const std::vector<std::shared_ptr<BarButtonItem>>& items() const { return items_; }
    void setItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool animated = false);
    std::optional<Color> barTintColor() const { return barTint_; }
    void setBarTintColor(std::optional<Color> color) { barTint_ = color; }
    void layoutSubviews() override;
    void describeProperties(Json& properties) const override;

private:
    std::vector<std::shared_ptr<BarButtonItem>> items_;
    std::optional<Color> barTint_;
};

// Places bar items from the left or right edge of a bar, each centred in the bar's height.
double layoutBarItems(View& bar, const std::vector<std::shared_ptr<BarButtonItem>>& items, double start,
                      bool fromRight);

} // namespace gui
