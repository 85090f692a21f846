/*
 * Keeps a stack of controllers and shows the top one's view beneath a navigation bar and a
 * toolbar. A push, pop or replacement first finishes any running transition, then edits stack_,
 * refreshes the bar and calls show(). show() puts the new view in place and stores the remaining
 * work in pendingFinish_, which finishTransition() runs at once or when the animation ends. Until
 * this controller's view is loaded, show() just drops the leaving children, and prepareToAppear()
 * later puts the top view in.
 */
#include "gui/NavigationController.h"

#include <algorithm>

#include "gui/Animation.h"
#include "gui/ContainerView.h"
#include "gui/Device.h"
#include "gui/TabBar.h"

namespace gui {

std::shared_ptr<NavigationController> NavigationController::create(std::shared_ptr<ViewController> root) {
    auto nav = std::make_shared<NavigationController>();
    // The root is set after construction because show() calls shared_from_this(), which needs a
    // shared_ptr that already owns the controller.
    if (root) nav->setViewControllers({std::move(root)});
    return nav;
}

NavigationController::NavigationController()
    : bar_(std::make_shared<NavigationBar>()), toolbar_(std::make_shared<Toolbar>()),
      popGesture_(std::make_shared<ScreenEdgePanGestureRecognizer>()) {
    // Agrees with toolbarHidden_, which starts true, until the first layoutContent().
    toolbar_->setHidden(true);
}

NavigationController::~NavigationController() = default;

void NavigationController::loadView() {
    // The bar and the recogniser belong to this controller and store these callbacks, so a strong
    // pointer would keep the controller alive for good.
    std::weak_ptr<NavigationController> weak = std::static_pointer_cast<NavigationController>(shared_from_this());
    auto container = ContainerView::forController(*this);
    container->addSubview(bar_);
    container->addSubview(toolbar_);
    container->addGestureRecognizer(popGesture_);
    container->setReadFirst({bar_});
    bar_->setBackHandler([weak] {
        if (auto self = weak.lock()) self->popViewController(true);
    });
    popGesture_->addTarget([weak](GestureRecognizer& recognizer) {
        auto self = weak.lock();
        // The pop waits for the gesture to end; at the root the swipe does nothing.
        if (self && recognizer.state() == GestureState::Ended && self->stack_.size() > 1) self->popViewController(true);
    });
    // Comes before prepareToAppear(), which asks for view() and inserts the top controller's view
    // into it.
    setView(container);
    prepareToAppear(); // the top controller's view goes in place with this controller's
}

std::shared_ptr<TabBarItem> NavigationController::tabBarItem() {
    if (ownTabBarItem_) return ownTabBarItem_;
    return stack_.empty() ? ViewController::tabBarItem() : stack_.front()->tabBarItem();
}

std::shared_ptr<ViewController> NavigationController::visibleViewController() const {
    if (auto presented = presentedViewController()) return presented;
    return topViewController();
}

void NavigationController::updateBar() {
    std::vector<std::shared_ptr<NavigationItem>> items;
    // Same order as the stack, root first, so the bar's back item belongs to the controller just
    // below the top.
    for (const auto& c : stack_) items.push_back(c->navigationItem());
    bar_->setItems(std::move(items));
}

void NavigationController::layoutContent() {
    auto container = viewIfLoaded();
    // Before loading there is nothing to lay out; the hidden flags stay in their members and are
    // applied by a later layout.
    if (!container) return;
    Rect b = container->bounds();
    bar_->setHidden(barHidden_);
    bar_->setFrame({0, topLayoutGuideLength(), b.width, NavigationBar::height});
    toolbar_->setHidden(toolbarHidden_);
    toolbar_->setFrame({0, b.height - bottomLayoutGuideLength() - Toolbar::height, b.width, Toolbar::height});
    // The child fills the whole container and lies partly under the bars; the layout guides below
    // tell it how much they cover.
    if (shown_ && shown_->viewIfLoaded()) shown_->viewIfLoaded()->setFrame(b);
    container->bringSubviewToFront(*toolbar_);
    container->bringSubviewToFront(*bar_);
}

double NavigationController::topLayoutGuideForChild(const ViewController& child) const {
    (void)child;
    // With an own guide of 20, a child gets 64 while the bar shows and 20 while it is hidden.
    return topLayoutGuideLength() + (barHidden_ ? 0 : NavigationBar::height);
}

double NavigationController::bottomLayoutGuideForChild(const ViewController& child) const {
    (void)child;
    return bottomLayoutGuideLength() + (toolbarHidden_ ? 0 : Toolbar::height);
}

void NavigationController::setNavigationBarHidden(bool hidden, bool animated) {
    (void)animated;
    barHidden_ = hidden;
    layoutContent();
}

void NavigationController::setToolbarHidden(bool hidden, bool animated) {
    (void)animated;
    toolbarHidden_ = hidden;
    layoutContent();
}

std::vector<std::shared_ptr<ViewController>> NavigationController::appearingChildren() const {
    if (auto top = topViewController()) return {top};
    return {};
}

void NavigationController::prepareToAppear() {
    // Settles shown_ first, as the comparison below relies on it.
    finishTransition();
    auto top = topViewController();
    if (!top || shown_ == top) return;
    if (shown_ && shown_->viewIfLoaded()) shown_->viewIfLoaded()->removeFromSuperview();
    shown_ = top;
    auto container = view();
    container->insertSubviewBelow(top->view(), *bar_);
    layoutContent();
}

void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers,
                                              bool animated) {
    finishTransition();
    // Together with the null check in pushViewController(), this keeps stack_ free of null
    // pointers, which updateBar() dereferences without checking.
    controllers.erase(std::remove(controllers.begin(), controllers.end(), nullptr), controllers.end());
    auto from = topViewController();
    std::vector<std::shared_ptr<ViewController>> leaving;
    // Collected while stack_ still holds the old controllers; show() detaches them as children
    // once the change is finished.
    for (const auto& c : stack_)
        if (std::find(controllers.begin(), controllers.end(), c) == controllers.end()) leaving.push_back(c);
    stack_ = std::move(controllers);
    for (const auto& c : stack_) addChildViewController(c);
    updateBar();
    auto to = topViewController();
    if (from != to || !leaving.empty()) show(from, to, animated, std::move(leaving));
}

void NavigationController::pushViewController(std::shared_ptr<ViewController> controller, bool animated) {
    // A null controller or one already in the stack is ignored, so a push cannot put the same
    // controller in twice.
    if (!controller || std::find(stack_.begin(), stack_.end(), controller) != stack_.end()) return;
    finishTransition();
    auto from = topViewController();
    stack_.push_back(controller);
    addChildViewController(controller);
    // Asking for the view makes it load before updateBar() hands the navigation item to the bar.
    controller->view();
    updateBar();
    show(from, controller, animated, {});
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated) {
    if (stack_.size() < 2) return nullptr;
    finishTransition();
    auto popped = stack_.back();
    stack_.pop_back();
    updateBar();
    show(popped, topViewController(), animated, {popped});
    return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToViewController(const ViewController& target,
                                                                                      bool animated) {
    auto it = std::find_if(stack_.begin(), stack_.end(), [&](const auto& c) { return c.get() == &target; });
    // A target that is not in the stack, or is already on top, leaves everything as it is and
    // returns an empty list.
    if (it == stack_.end() || it + 1 == stack_.end()) return {};
    finishTransition();
    auto from = topViewController();
    // Copied before the erase. For a stack A, B, C, D and target B, this holds C and D, and the
    // stack keeps A and B.
    std::vector<std::shared_ptr<ViewController>> leaving(it + 1, stack_.end());
    stack_.erase(it + 1, stack_.end());
    updateBar();
    show(from, topViewController(), animated, leaving);
    return leaving;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewController(bool animated) {
    if (stack_.empty()) return {};
    return popToViewController(*stack_.front(), animated);
}

void NavigationController::show(std::shared_ptr<ViewController> from, std::shared_ptr<ViewController> to,
                                bool animated, std::vector<std::shared_ptr<ViewController>> leaving) {
    auto self = std::static_pointer_cast<NavigationController>(shared_from_this());
    // Numbers each call so that a late animation callback can be recognised. If a pop interrupts
    // push 1, the push is finished early and the pop becomes 2; the callback of 1 then no longer
    // matches and does nothing.
    unsigned id = ++transition_;
    auto container = viewIfLoaded();
    if (!container) {
        // Not on screen yet: the top controller's view goes in place when this controller appears.
        for (const auto& c : leaving) removeChildViewController(c);
        return;
    }
    bool visible = isVisible();
    auto d = delegate();
    if (to && d) d->willShowViewController(*this, *to, animated);
    if (to) {
        auto v = to->view();
        v->setFrame(container->bounds());
        v->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
        // Both views are in the container until the finish removes the old one; the new one goes
        // below the bar so as not to cover it.
        container->insertSubviewBelow(v, *bar_);
    }
    // Appearance calls are sent just while this controller is itself visible, the old top's before
    // the new one's.
    if (visible) {
        if (from && from != to) from->beginAppearanceTransition(false, animated);
        if (to) to->beginAppearanceTransition(true, animated);
    }
    std::weak_ptr<NavigationControllerDelegate> weakDelegate = delegate_;
    // The finish is this controller's own member: it runs while the controller lives.
    pendingFinish_ = [this, from, to, visible, animated, leaving, weakDelegate] {
        // The captured pointers keep the outgoing controllers alive until this has run, even
        // though they have left the stack. A null new top, after the stack was emptied, leaves
        // shown_ null.
        if (from && from != to && from->viewIfLoaded()) from->viewIfLoaded()->removeFromSuperview();
        shown_ = to;
        // Uses the visibility noted at the start, so each begin call gets its matching end call
        // even if the visibility changes in between.
        if (visible) {
            if (from && from != to) from->endAppearanceTransition();
            if (to) to->endAppearanceTransition();
        }
        // Children are detached after the old top has had its end call.
        for (const auto& c : leaving) removeChildViewController(c);
        // Tells the delegate that was set when the transition began, if it still exists.
        if (auto d = weakDelegate.lock(); d && to) d->didShowViewController(*this, *to, animated);
        layoutContent();
    };
    if (animated && visible) {
        std::weak_ptr<NavigationController> weak = self;
        Animation::animate(Animation::transitionDuration, {}, [weak, id](bool) {
            if (auto nav = weak.lock(); nav && nav->transition_ == id) nav->finishTransition();
        });
    } else {
        finishTransition();
    }
}

void NavigationController::finishTransition() {
    if (!pendingFinish_) return;
    // The finish uses a plain this pointer, and a callback inside it could release the last other
    // reference to the controller.
    auto keep = shared_from_this();
    // Taken out and cleared before it runs, so a callback that pushes or pops finds nothing
    // pending and cannot run the same finish twice. The explicit null is needed because a
    // moved-from std::function has an unspecified value.
    auto finish = std::move(pendingFinish_);
    pendingFinish_ = nullptr;
    finish();
}

} // namespace gui
