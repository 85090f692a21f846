#pragma once
// gui::PopoverController: a controller shown in a box pointing at a place of the screen (on a pad; allowed on every
// idiom here). A tap outside the box dismisses it and tells the delegate; a program dismissal does not. While it
// is shown, the window keeps it alive.
#include <memory>
#include <optional>

#include "gui/Geometry.h"
#include "gui/View.h"

namespace gui {

class BarButtonItem;
class PopoverController;
class ViewController;

enum PopoverArrowDirection : unsigned {
    PopoverArrowUp = 1 << 0,
    PopoverArrowDown = 1 << 1,
    PopoverArrowLeft = 1 << 2,
    PopoverArrowRight = 1 << 3,
    PopoverArrowAny = 0xF,
};

class PopoverControllerDelegate {
public:
    virtual ~PopoverControllerDelegate() = default;
    virtual bool popoverControllerShouldDismissPopover(PopoverController& popover) { (void)popover; return true; }
    virtual void popoverControllerDidDismissPopover(PopoverController& popover) { (void)popover; }
};

class PopoverController : public std::enable_shared_from_this<PopoverController> {
public:
    static std::shared_ptr<PopoverController> create(std::shared_ptr<ViewController> content);
    explicit PopoverController(std::shared_ptr<ViewController> content);
    ~PopoverController();

    std::shared_ptr<ViewController> contentViewController() const { return content_; }
    void setContentViewController(std::shared_ptr<ViewController> content);
    // The box's size; the content's preferred size unless set.
    Size popoverContentSize() const;
    void setPopoverContentSize(Size size) { contentSize_ = size; }
    std::shared_ptr<PopoverControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<PopoverControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    // Shown pointing at a rectangle of a view (in that view's coordinates) or at a bar item, in its window.
    void presentFromRect(const Rect& rect, const std::shared_ptr<View>& view, unsigned arrowDirections, bool animated);
    void presentFromBarButtonItem(const std::shared_ptr<BarButtonItem>& item, unsigned arrowDirections,
                                  bool animated);
    void dismissPopover(bool animated);
    bool isPopoverVisible() const { return visible_; }
    // A user's tap outside the box.
    void userDismiss();
    // The box on screen.
    std::shared_ptr<View> popoverView() const { return box_; }
    // The popover a view is shown in, if any.
    static std::shared_ptr<PopoverController> containing(const View& view);

private:
    void dismiss(bool animated, bool byUser);

    std::shared_ptr<ViewController> content_;
    std::optional<Size> contentSize_;
    std::weak_ptr<PopoverControllerDelegate> delegate_;
    std::shared_ptr<View> box_;
    bool visible_ = false;
};

} // namespace gui
