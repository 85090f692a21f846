#pragma once
// gui::NavigationController: a stack of controllers under a navigation bar. Push and pop show the new top with the
// platform's order of calls: the new controller loads, the old top will disappear, the new one will appear, then
// (after the transition, through the clock when animated) the old one did disappear and the new one did appear.
#include <functional>
#include <memory>
#include <vector>

#include "gui/GestureRecognizer.h"
#include "gui/NavigationBar.h"
#include "gui/ViewController.h"

namespace gui {

class NavigationController;

class NavigationControllerDelegate {
public:
    virtual ~NavigationControllerDelegate() = default;
    virtual void willShowViewController(NavigationController& nav, ViewController& controller, bool animated) {
        (void)nav, (void)controller, (void)animated;
    }
    virtual void didShowViewController(NavigationController& nav, ViewController& controller, bool animated) {
        (void)nav, (void)controller, (void)animated;
    }
};

class NavigationController : public ViewController {
public:
    static std::shared_ptr<NavigationController> create(std::shared_ptr<ViewController> root);
    NavigationController();
    ~NavigationController() override;

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated = false);
    void pushViewController(std::shared_ptr<ViewController> controller, bool animated);
    // The popped controller; none at the root.
    std::shared_ptr<ViewController> popViewController(bool animated);
    std::vector<std::shared_ptr<ViewController>> popToRootViewController(bool animated);
    std::vector<std::shared_ptr<ViewController>> popToViewController(const ViewController& controller, bool animated);
    std::shared_ptr<ViewController> topViewController() const { return stack_.empty() ? nullptr : stack_.back(); }
    // The top controller, or what it presents.
    std::shared_ptr<ViewController> visibleViewController() const;

    std::shared_ptr<NavigationBar> navigationBar() const { return bar_; }
    bool isNavigationBarHidden() const { return barHidden_; }
    void setNavigationBarHidden(bool hidden, bool animated = false);
    std::shared_ptr<Toolbar> toolbar() const { return toolbar_; }
    bool isToolbarHidden() const { return toolbarHidden_; }
    void setToolbarHidden(bool hidden, bool animated = false);
    // The swipe from the left edge that pops the top controller; more targets may be added.
    std::shared_ptr<ScreenEdgePanGestureRecognizer> interactivePopGestureRecognizer() const { return popGesture_; }

    std::shared_ptr<NavigationControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<NavigationControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    // The tab bar shows the root controller's item unless this controller has its own.
    std::shared_ptr<TabBarItem> tabBarItem() override;
    void setOwnTabBarItem(std::shared_ptr<TabBarItem> item) { ownTabBarItem_ = std::move(item); }

    void loadView() override;
    // Lays out bar, toolbar and the top controller's view in the controller's view.
    void layoutContent();

protected:
    std::vector<std::shared_ptr<ViewController>> appearingChildren() const override;
    void prepareToAppear() override;
    double topLayoutGuideForChild(const ViewController& child) const override;
    double bottomLayoutGuideForChild(const ViewController& child) const override;

private:
    void show(std::shared_ptr<ViewController> from, std::shared_ptr<ViewController> to, bool animated,
              std::vector<std::shared_ptr<ViewController>> leaving);
    void finishTransition();
    void updateBar();
    void setUpRecognizer();

    std::vector<std::shared_ptr<ViewController>> stack_;
    std::shared_ptr<ViewController> shown_; // the controller whose view is in place
    std::shared_ptr<NavigationBar> bar_;
    std::shared_ptr<Toolbar> toolbar_;
    bool barHidden_ = false;
    bool toolbarHidden_ = true;
    std::shared_ptr<ScreenEdgePanGestureRecognizer> popGesture_;
    std::function<void()> pendingFinish_;
    unsigned transition_ = 0;
    std::weak_ptr<NavigationControllerDelegate> delegate_;
    std::shared_ptr<TabBarItem> ownTabBarItem_;
};

} // namespace gui
