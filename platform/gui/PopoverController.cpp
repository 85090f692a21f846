/*
 * Shows a content controller's view in a rounded box on the window's popover layer and takes it
 * down again. Presenting places the box, registers a handler for taps outside it and runs the
 * content's appearance calls; dismiss() undoes this for every way of closing. Only userDismiss()
 * asks the delegate beforehand and has it told afterwards. While the popover is up, the controller
 * and its box own each other, and dismiss() must break that cycle.
 */
#include "gui/PopoverController.h"

#include <algorithm>

#include "fnd/Log.h"
#include "gui/BarButtonItem.h"
#include "gui/ViewController.h"
#include "gui/Window.h"

namespace gui {

namespace {
// The box: it keeps its controller alive while it is on screen.
class PopoverBox : public View {
public:
    explicit PopoverBox(std::shared_ptr<PopoverController> owner) : owner_(std::move(owner)) {
        setCornerRadius(8);
        setBackgroundColor(Color::whiteColor());
        setClipsToBounds(true);
    }
    const char* kind() const override { return "Popover"; }
    // Ends the box's ownership of the controller; without this the two would keep each other
    // alive.
    void release() { owner_.reset(); }
    std::shared_ptr<PopoverController> owner() const { return owner_; }

private:
    std::shared_ptr<PopoverController> owner_;
};
} // namespace

std::shared_ptr<PopoverController> PopoverController::create(std::shared_ptr<ViewController> content) {
    return std::make_shared<PopoverController>(std::move(content));
}

PopoverController::PopoverController(std::shared_ptr<ViewController> content) : content_(std::move(content)) {}

PopoverController::~PopoverController() = default;

void PopoverController::setContentViewController(std::shared_ptr<ViewController> content) {
    // The old content goes down before it is replaced, because dismiss() sends the disappearance
    // calls to content_ and removes its view.
    if (visible_) dismiss(false, false);
    content_ = std::move(content);
}

Size PopoverController::popoverContentSize() const {
    // A size set on the popover wins over the content's preferred one.
    if (contentSize_) return *contentSize_;
    return content_ ? content_->preferredContentSize() : Size{320, 480};
}

void PopoverController::presentFromBarButtonItem(const std::shared_ptr<BarButtonItem>& item, unsigned arrows,
                                                 bool animated) {
    if (!item) return;
    presentFromRect(item->bounds(), item, arrows, animated);
}

void PopoverController::presentFromRect(const Rect& rect, const std::shared_ptr<View>& view, unsigned arrows,
                                        bool animated) {
    (void)arrows;
    auto window = view ? view->window() : nullptr;
    if (!content_ || !window) {
        FND_LOG("a popover needs content and a view in a window; nothing is shown");
        return;
    }
    if (visible_) dismiss(false, false);
    auto self = shared_from_this();
    // The box is placed against the window's bounds, so the anchor has to be in window coordinates
    // too.
    Rect anchor = view->convertRect(rect, nullptr);
    Size size = popoverContentSize();
    Rect area = window->bounds();
    size.width = std::min(size.width, area.width - 20);
    size.height = std::min(size.height, area.height - 40);
    // Below the anchor when it fits, above it otherwise; kept inside the window.
    double y = anchor.maxY() + size.height + 10 <= area.height ? anchor.maxY() + 10 : anchor.y - size.height - 10;
    // The max keeps the upper bound from falling below the lower one, as std::clamp requires. In a
    // window 320 wide, a box of 200 under an anchor centred at 300 moves from x = 200 to 110.
    double x = std::clamp(anchor.midX() - size.width / 2, 10.0, std::max(10.0, area.width - size.width - 10));
    y = std::clamp(y, 20.0, std::max(20.0, area.height - size.height - 10));
    auto box = std::make_shared<PopoverBox>(self);
    box->setFrame({x, y, size.width, size.height});
    auto contentView = content_->view();
    contentView->setFrame({0, 0, size.width, size.height});
    box->addSubview(contentView);
    box_ = box;
    visible_ = true;
    // Held weakly, so the handler left with the window does not keep the controller alive.
    std::weak_ptr<PopoverController> weak = self;
    window->setPopoverOutsideTap([weak] {
        if (auto popover = weak.lock()) popover->userDismiss();
    });
    window->popoverLayer()->addSubview(box);
    content_->beginAppearanceTransition(true, animated);
    content_->endAppearanceTransition();
}

std::shared_ptr<PopoverController> PopoverController::containing(const View& view) {
    // Starts at the view itself and stops at the nearest box, so inside nested popovers the
    // innermost one is found.
    for (auto v = std::const_pointer_cast<View>(view.shared_from_this()); v; v = v->superview())
        if (auto box = std::dynamic_pointer_cast<PopoverBox>(v)) return box->owner();
    return nullptr;
}

void PopoverController::dismissPopover(bool animated) { dismiss(animated, false); }

void PopoverController::userDismiss() {
    if (!visible_) return;
    auto keep = shared_from_this();
    auto d = delegate();
    // Without a delegate the user may always dismiss.
    if (d && !d->popoverControllerShouldDismissPopover(*this)) return;
    dismiss(true, true);
}

void PopoverController::dismiss(bool animated, bool byUser) {
    if (!visible_) return;
    // Releasing the box may drop the last other reference to this controller, whose members are
    // still used after that.
    auto keep = shared_from_this();
    // Cleared first, so a callback that dismisses again returns at the check above.
    visible_ = false;
    content_->beginAppearanceTransition(false, animated);
    auto box = std::static_pointer_cast<PopoverBox>(box_);
    // Read before the box is removed, since afterwards it can't lead to its window.
    auto window = box->window();
    // Asks for the view only if it is loaded, so dismissing doesn't create one.
    if (auto v = content_->viewIfLoaded()) v->removeFromSuperview();
    box->removeFromSuperview();
    box->release();
    box_.reset();
    if (window) window->removeEmptyLayers();
    content_->endAppearanceTransition();
    // The delegate is told last, when the popover is fully down.
    if (byUser)
        if (auto d = delegate()) d->popoverControllerDidDismissPopover(*this);
}

} // namespace gui
