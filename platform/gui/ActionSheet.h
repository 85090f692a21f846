#pragma once
// gui::ActionSheet: a list of choices from the bottom of the screen: an optional title, a destructive button
// (index 0 when given), the other buttons in order, and a cancel button last.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/Dialog.h"
#include "gui/Label.h"

namespace gui {

class ActionSheet;
class BarButtonItem;

class ActionSheetDelegate {
public:
    virtual ~ActionSheetDelegate() = default;
    virtual void clickedButtonAtIndex(ActionSheet& sheet, int index) { (void)sheet, (void)index; }
    virtual void willDismissWithButtonIndex(ActionSheet& sheet, int index) { (void)sheet, (void)index; }
    virtual void didDismissWithButtonIndex(ActionSheet& sheet, int index) { (void)sheet, (void)index; }
};

enum class ActionSheetStyle { Automatic, Default, BlackTranslucent, BlackOpaque };

class ActionSheet : public Dialog {
public:
    static std::shared_ptr<ActionSheet> create(std::optional<std::string> title,
                                               std::weak_ptr<ActionSheetDelegate> delegate = {},
                                               std::optional<std::string> cancelButtonTitle = std::nullopt,
                                               std::optional<std::string> destructiveButtonTitle = std::nullopt,
                                               std::vector<std::string> otherButtonTitles = {});
    ActionSheet();
    const char* kind() const override { return "ActionSheet"; }

    std::optional<std::string> title() const;
    void setTitle(std::optional<std::string> title);
    int destructiveButtonIndex() const { return destructiveIndex_; }
    void setDestructiveButtonIndex(int index) { destructiveIndex_ = index; }
    // The first button that is neither destructive nor cancel.
    int firstOtherButtonIndex() const;
    ActionSheetStyle actionSheetStyle() const { return style_; }
    void setActionSheetStyle(ActionSheetStyle style) { style_ = style; }

    // Shown on the screen of a view, or pointing at a bar item or a place of a view (on a pad).
    void showInView(const std::shared_ptr<View>& view);
    void showFromBarButtonItem(const std::shared_ptr<BarButtonItem>& item, bool animated);
    void showFromRect(const Rect& rect, const std::shared_ptr<View>& view, bool animated);
    // The view it was shown from.
    std::shared_ptr<View> anchorView() const { return anchor_.lock(); }

    // Handlers for callers that are not delegates; they run after the delegate.
    using Handler = std::function<void(ActionSheet& sheet, int index)>;
    void setClickedHandler(Handler handler) { Dialog::setClickedHandler(typed<ActionSheet>(std::move(handler))); }
    void setDismissedHandler(Handler handler) { Dialog::setDismissedHandler(typed<ActionSheet>(std::move(handler))); }

    std::shared_ptr<ActionSheetDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ActionSheetDelegate> delegate) { delegate_ = std::move(delegate); }

    void describeProperties(Json& properties) const override;

protected:
    void clicked(int index) override;
    void willDismiss(int index) override;
    void didDismiss(int index) override;
    void arrange(const Rect& windowBounds) override;
    std::string heading() const override;

private:
    std::shared_ptr<Label> title_;
    int destructiveIndex_ = noButton;
    ActionSheetStyle style_ = ActionSheetStyle::Automatic;
    std::weak_ptr<View> anchor_;
    std::weak_ptr<ActionSheetDelegate> delegate_;
};

} // namespace gui
