/*
 * Shows one of several child controllers above which a tab bar lies, and swaps their views when
 * the selection changes. Program changes and user taps end in select, but only taps ask and inform
 * the delegate. selected_ is the chosen tab, while shown_ is the controller whose view was last
 * installed; they may differ until the view is loaded or about to appear, when prepareToAppear
 * brings them together.
 */
#include "gui/TabBarController.h"

#include <algorithm>

#include "gui/ContainerView.h"
#include "gui/Device.h"

namespace gui {

// The bar exists before the view does, so tabs can be set and selected without loading the view.
TabBarController::TabBarController() : tabBar_(std::make_shared<TabBar>()) {}

TabBarController::~TabBarController() = default;

void TabBarController::loadView() {
    // The controller owns the bar and the bar owns the handler, so a strong pointer in it would
    // keep the controller alive for good.
    std::weak_ptr<TabBarController> weak = std::static_pointer_cast<TabBarController>(shared_from_this());
    auto container = ContainerView::forController(*this);
    container->addSubview(tabBar_);
    tabBar_->setSelectHandler([weak](int index) {
        if (auto self = weak.lock()) self->userSelectTab(index);
    });
    setView(container);
    layoutContent();
}

void TabBarController::layoutContent() {
    auto container = viewIfLoaded();
    if (!container) return;
    Rect b = container->bounds();
    // The bar sits just above the bottom guide: a container 568 high with a guide of 0 puts it at
    // 568 - 49 = 519.
    tabBar_->setFrame({0, b.height - ViewController::bottomLayoutGuideLength() - TabBar::height, b.width,
                       TabBar::height});
    // The child fills the whole container and runs under the bar; bottomLayoutGuideForChild tells
    // it how much is covered.
    if (shown_ && shown_->viewIfLoaded()) shown_->viewIfLoaded()->setFrame(b);
    container->bringSubviewToFront(*tabBar_);
}

double TabBarController::bottomLayoutGuideForChild(const ViewController& child) const {
    (void)child;
    return bottomLayoutGuideLength() + (tabBar_->isHidden() ? 0 : TabBar::height);
}

void TabBarController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated) {
    (void)animated;
    controllers.erase(std::remove(controllers.begin(), controllers.end(), nullptr), controllers.end());
    // Read before tabs_ is replaced, because the old index means nothing in the new list.
    auto previous = selectedViewController();
    for (const auto& c : tabs_)
        if (std::find(controllers.begin(), controllers.end(), c) == controllers.end()) removeChildViewController(c);
    tabs_ = std::move(controllers);
    std::vector<std::shared_ptr<TabBarItem>> items;
    for (const auto& c : tabs_) {
        addChildViewController(c);
        items.push_back(c->tabBarItem());
    }
    tabBar_->setItems(std::move(items));
    auto kept = std::find(tabs_.begin(), tabs_.end(), previous);
    // Follows the controller, not the index: going from A, B with B selected to B, C selects 0. If
    // it is gone, the first tab is taken, or -1 when there are none.
    select(kept != tabs_.end() ? static_cast<int>(kept - tabs_.begin()) : tabs_.empty() ? -1 : 0);
}

std::shared_ptr<ViewController> TabBarController::selectedViewController() const {
    return selected_ >= 0 && selected_ < static_cast<int>(tabs_.size()) ? tabs_[size_t(selected_)] : nullptr;
}

void TabBarController::setSelectedIndex(int index) {
    if (index >= 0 && index < static_cast<int>(tabs_.size())) select(index);
}

void TabBarController::setSelectedViewController(const std::shared_ptr<ViewController>& controller) {
    auto it = std::find(tabs_.begin(), tabs_.end(), controller);
    if (it != tabs_.end()) select(static_cast<int>(it - tabs_.begin()));
}

void TabBarController::userSelectTab(int index) {
    if (index < 0 || index >= static_cast<int>(tabs_.size())) return;
    auto keep = shared_from_this();
    // Held here so that the delegate calls have a living controller even if the tabs change
    // meanwhile.
    auto target = tabs_[size_t(index)];
    auto d = delegate();
    if (d && !d->shouldSelectViewController(*this, *target)) return;
    select(index);
    if (d) d->didSelectViewController(*this, *target);
}

void TabBarController::select(int index) {
    selected_ = index;
    tabBar_->setSelectedIndex(index);
    auto to = selectedViewController();
    // Before the view is loaded only the choice is recorded; prepareToAppear installs it later.
    if (!isViewLoaded() || to == shown_) return;
    bool visible = isVisible();
    // install overwrites shown_, so the old controller is kept for its closing appearance call.
    auto from = shown_;
    if (to) to->view(); // the new tab loads before the old one hears it will go
    if (visible && from) from->beginAppearanceTransition(false, false);
    // The views are swapped between the begin and end calls, so each controller hears of the
    // change before and after it.
    install(to);
    if (visible && to) to->beginAppearanceTransition(true, false);
    if (visible && from) from->endAppearanceTransition();
    if (visible && to) to->endAppearanceTransition();
}

void TabBarController::install(const std::shared_ptr<ViewController>& controller) {
    // viewIfLoaded avoids loading a view merely to remove it.
    if (shown_ && shown_->viewIfLoaded()) shown_->viewIfLoaded()->removeFromSuperview();
    shown_ = controller;
    if (controller) {
        auto container = view();
        auto v = controller->view();
        v->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
        container->insertSubviewBelow(v, *tabBar_);
    }
    layoutContent();
}

std::vector<std::shared_ptr<ViewController>> TabBarController::appearingChildren() const {
    if (auto selected = selectedViewController()) return {selected};
    return {};
}

void TabBarController::prepareToAppear() {
    auto selected = selectedViewController();
    if (selected != shown_) install(selected);
}

} // namespace gui
