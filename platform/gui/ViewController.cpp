/*
 * Runs the life of one screen: its view is loaded on demand, and its appearance moves through four
 * states. Ownership runs downwards, with strong pointers to children and to a presented controller
 * and weak ones back up. Modal calls first climb to the outermost container, so a whole tree of
 * controllers presents, or is dismissed, as one. Each appearance change is a begin call followed
 * by an end call, both passed on to the children; present and dismiss put their animation between
 * the two.
 */
#include "gui/ViewController.h"

#include <algorithm>

#include "fnd/Log.h"
#include "gui/Animation.h"
#include "gui/Application.h"
#include "gui/ScrollView.h"
#include "gui/Device.h"
#include "gui/NavigationController.h"
#include "gui/NavigationItem.h"
#include "gui/TabBar.h"
#include "gui/TabBarController.h"
#include "gui/View.h"
#include "gui/Window.h"

namespace gui {

ViewController::ViewController() = default;

ViewController::~ViewController() = default;

std::shared_ptr<View> ViewController::view() {
    // loading_ stops recursion: a loadView that itself calls view() gets null back instead of
    // starting a second load.
    if (!view_ && !loading_) {
        loading_ = true;
        loadView();
        // An override that sets no view falls back to the plain one; the qualified name bypasses
        // the override.
        if (!view_) ViewController::loadView();
        loading_ = false;
        // view_ is set by now, so calling view() from viewDidLoad returns at once. If the view is
        // later set to null, the next view() loads again and calls this again.
        viewDidLoad();
    }
    return view_;
}

void ViewController::setView(std::shared_ptr<View> view) { view_ = std::move(view); }

void ViewController::loadView() {
    auto view = std::make_shared<View>(Screen::bounds());
    view->setBackgroundColor(Color::whiteColor());
    view->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    setView(view);
}

void ViewController::setTitle(std::string title) {
    title_ = std::move(title);
    // The accessor makes the navigation item if there is none. A missing tab bar item is left
    // unmade, since tabBarItem() gives it title_ when first asked.
    navigationItem()->setTitle(title_);
    if (tabBarItem_) tabBarItem_->setTitle(title_);
}

std::shared_ptr<NavigationItem> ViewController::navigationItem() {
    if (!navigationItem_) navigationItem_ = std::make_shared<NavigationItem>(title_);
    return navigationItem_;
}

std::shared_ptr<TabBarItem> ViewController::tabBarItem() {
    if (!tabBarItem_) tabBarItem_ = std::make_shared<TabBarItem>(title_, Image());
    return tabBarItem_;
}

// The item keeps the title it came with until the next setTitle. After null, tabBarItem() makes a
// new one.
void ViewController::setTabBarItem(std::shared_ptr<TabBarItem> item) { tabBarItem_ = std::move(item); }

// ---- containment

std::shared_ptr<NavigationController> ViewController::navigationController() const {
    // The search starts at the parent, so a navigation controller does not find itself, and with
    // nested ones the nearest wins.
    for (auto c = parentViewController(); c; c = c->parentViewController())
        if (auto nav = std::dynamic_pointer_cast<NavigationController>(c)) return nav;
    return nullptr;
}

std::shared_ptr<TabBarController> ViewController::tabBarController() const {
    for (auto c = parentViewController(); c; c = c->parentViewController())
        if (auto tabs = std::dynamic_pointer_cast<TabBarController>(c)) return tabs;
    return nullptr;
}

void ViewController::addChildViewController(const std::shared_ptr<ViewController>& child) {
    if (!child || child.get() == this) return;
    // A child has one parent at a time, so it leaves its old container before it is listed here.
    // Adding it again to the same container keeps its position.
    if (auto old = child->parentViewController(); old && old.get() != this) old->removeChildViewController(child);
    if (std::find(children_.begin(), children_.end(), child) == children_.end()) children_.push_back(child);
    // Weak, because children_ already holds the child; a strong pointer back would keep both alive
    // for good.
    child->parent_ = weak_from_this();
}

void ViewController::removeChildViewController(const std::shared_ptr<ViewController>& child) {
    children_.erase(std::remove(children_.begin(), children_.end(), child), children_.end());
    // The link is cleared only while it still points here, so a child that belongs to another
    // container keeps its parent.
    if (child && child->parentViewController().get() == this) child->parent_.reset();
}

std::shared_ptr<ViewController> ViewController::rootContainer() const {
    // Needs the controller to be held by a shared_ptr; shared_from_this throws otherwise. A
    // controller without a parent is its own root.
    auto root = std::const_pointer_cast<ViewController>(shared_from_this());
    while (auto parent = root->parentViewController()) root = parent;
    return root;
}

std::shared_ptr<ViewController> ViewController::presentedViewController() const { return rootContainer()->presented_; }

std::shared_ptr<ViewController> ViewController::presentingViewController() const {
    return rootContainer()->presenting_.lock();
}

double ViewController::topLayoutGuideForChild(const ViewController& child) const {
    (void)child;
    return topLayoutGuideLength();
}

double ViewController::bottomLayoutGuideForChild(const ViewController& child) const {
    (void)child;
    return bottomLayoutGuideLength();
}

double ViewController::topLayoutGuideLength() const {
    auto parent = parentViewController();
    // Each level asks its parent, whose default answer is its own length, until the outermost one
    // gives the status bar height. A container that overrides topLayoutGuideForChild changes the
    // answer for everything beneath it.
    return parent ? parent->topLayoutGuideForChild(*this) : Application::shared().statusBarHeight();
}

double ViewController::bottomLayoutGuideLength() const {
    auto parent = parentViewController();
    return parent ? parent->bottomLayoutGuideForChild(*this) : 0;
}

void ViewController::insetByLayoutGuides(ScrollView& scrollView) const {
    // Taken before the inset changes, because the minimum offset is read again afterwards for the
    // new top. A view scrolled further down gets no new offset here.
    const bool atTop = scrollView.contentOffset().y <= scrollView.minimumContentOffset().y;
    scrollView.setContentInset({topLayoutGuideLength(), 0, bottomLayoutGuideLength(), 0});
    if (atTop) scrollView.setContentOffset(scrollView.minimumContentOffset());
}

// ---- appearance

void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
    // The callbacks may drop the last outside reference to this controller; this one keeps it
    // alive to the end of the method.
    auto keep = shared_from_this();
    transitionAnimated_ = animated;
    if (appearing) {
        // A second begin in the same direction changes no state and reaches no child. A begin in
        // the other direction is taken even before the end call, so an interrupted appearance goes
        // straight to Disappearing.
        if (isVisible()) return;
        // Loading comes first, so viewDidLoad runs before prepareToAppear and viewWillAppear.
        view();
        prepareToAppear();
        appearance_ = AppearanceState::Appearing;
        viewWillAppear(animated);
    } else {
        if (!isVisible()) return;
        appearance_ = AppearanceState::Disappearing;
        viewWillDisappear(animated);
    }
    // Children follow their parent. The list is a returned copy, so callbacks may change children_
    // during the loop.
    for (const auto& child : appearingChildren()) child->beginAppearanceTransition(appearing, animated);
}

void ViewController::endAppearanceTransition() {
    auto keep = shared_from_this();
    if (appearance_ == AppearanceState::Appearing) {
        // The state changes before the callback, which therefore sees the final value.
        appearance_ = AppearanceState::Appeared;
        viewDidAppear(transitionAnimated_);
    } else if (appearance_ == AppearanceState::Disappearing) {
        appearance_ = AppearanceState::Disappeared;
        viewDidDisappear(transitionAnimated_);
    } else {
        // An end without a begin is ignored, for the children too.
        return;
    }
    for (const auto& child : appearingChildren()) child->endAppearanceTransition();
}

// ---- presentation

void ViewController::presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                                           std::function<void()> completion) {
    if (!controller) return;
    auto presenter = rootContainer();
    // One presentation at a time for each root. A refused call returns without running the
    // completion.
    if (presenter->presented_) {
        FND_LOG("a controller is presented already; the new one is not shown");
        return;
    }
    auto window = presenter->isViewLoaded() ? presenter->view_->window() : nullptr;
    if (!window) {
        FND_LOG("the presenting controller is not in a window; nothing is shown");
        return;
    }
    // Strong towards the presented controller, weak back to the presenter, so the pair forms no
    // cycle.
    presenter->presented_ = controller;
    controller->presenting_ = presenter;
    auto shown = controller->view();
    shown->setFrame(window->bounds());
    shown->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    window->addContentView(shown);
    const bool over = controller->modalStyle_ == ModalPresentationStyle::OverFullScreen;
    // A presenter that stays in sight, or was not visible anyway, gets neither the begin nor the
    // end call.
    bool covering = !over && presenter->isVisible();
    if (covering) presenter->beginAppearanceTransition(false, animated);
    controller->beginAppearanceTransition(true, animated);
    // The captured pointers keep both controllers alive until the animation is over.
    auto finish = [presenter, controller, covering, over, completion = std::move(completion)] {
        // Taken out only now, so that it remains beneath during the animation, and only if this
        // controller is still the one presented.
        if (!over && presenter->presented_ == controller && presenter->view_) presenter->view_->removeFromSuperview();
        if (covering) presenter->endAppearanceTransition();
        controller->endAppearanceTransition();
        if (completion) completion();
    };
    if (animated) Animation::animate(Animation::transitionDuration, {}, [finish](bool) { finish(); });
    else finish();
}

void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
    auto root = rootContainer();
    // With A presenting B and B presenting C, a call on B dismisses C, and a call on C also
    // dismisses C, through its presenter B.
    auto presenter = root->presented_ ? root : root->presenting_.lock();
    if (!presenter || !presenter->presented_ || presenter->presented_->dismissing_) return;
    auto dismissed = presenter->presented_;
    // Makes a second call during the animation return at the check above.
    dismissed->dismissing_ = true;
    // Whatever the dismissed controller presents goes with it, the top one first.
    std::vector<std::shared_ptr<ViewController>> chain;
    // With A presenting B and B presenting C, a call on A gives the chain C, B.
    for (auto c = dismissed; c; c = c->presented_) chain.insert(chain.begin(), c);
    auto window = dismissed->view_ ? dismissed->view_->window() : nullptr;
    // A presenter left in sight beneath stays where it is.
    const bool over = dismissed->modalStyle_ == ModalPresentationStyle::OverFullScreen;
    // Asked of the top controller, since those it covers have already disappeared, and before the
    // begin calls below change the answer.
    bool uncovering = !over && chain.front()->isVisible();
    if (window && !over) {
        auto below = presenter->view();
        below->setFrame(window->bounds());
        window->insertSubviewBelow(below, *dismissed->view_);
    }
    // Controllers in the chain that are already covered ignore this, as they are not visible.
    for (const auto& c : chain) c->beginAppearanceTransition(false, animated);
    if (uncovering) presenter->beginAppearanceTransition(true, animated);
    auto finish = [presenter, chain, uncovering, completion = std::move(completion)] {
        for (const auto& c : chain) {
            if (c->view_) c->view_->removeFromSuperview();
            c->endAppearanceTransition();
        }
        if (uncovering) presenter->endAppearanceTransition();
        // The links are cleared after all the end calls, so viewDidDisappear can still ask who
        // presented it, and before the completion, which may therefore present again.
        for (const auto& c : chain) {
            c->presented_.reset();
            c->presenting_.reset();
            c->dismissing_ = false;
        }
        presenter->presented_.reset();
        if (completion) completion();
    };
    if (animated) Animation::animate(Animation::transitionDuration, {}, [finish](bool) { finish(); });
    else finish();
}

} // namespace gui
