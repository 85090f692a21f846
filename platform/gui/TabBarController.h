#pragma once
// gui::TabBarController: controllers side by side, one on screen at a time, chosen in the tab bar at the bottom.
// It is a controller like any other: pushed on a navigation controller it shows its own navigation item.
#include <memory>
#include <vector>

#include "gui/TabBar.h"
#include "gui/ViewController.h"

namespace gui {

class TabBarController;

class TabBarControllerDelegate {
public:
    virtual ~TabBarControllerDelegate() = default;
    virtual bool shouldSelectViewController(TabBarController& tabs, ViewController& controller) {
        (void)tabs, (void)controller;
        return true;
    }
    virtual void didSelectViewController(TabBarController& tabs, ViewController& controller) {
        (void)tabs, (void)controller;
    }
};

class TabBarController : public ViewController {
public:
    TabBarController();
    ~TabBarController() override;

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return tabs_; }
    // The first tab is selected unless the selected one stays among them.
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated = false);
    int selectedIndex() const { return selected_; }
    void setSelectedIndex(int index);
    std::shared_ptr<ViewController> selectedViewController() const;
    void setSelectedViewController(const std::shared_ptr<ViewController>& controller);
    std::shared_ptr<TabBar> tabBar() const { return tabBar_; }
    // A user's tap on a tab: the delegate may refuse it, and hears of the selection.
    void userSelectTab(int index);

    std::shared_ptr<TabBarControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<TabBarControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    void loadView() override;
    void layoutContent();

protected:
    std::vector<std::shared_ptr<ViewController>> appearingChildren() const override;
    void prepareToAppear() override;
    double bottomLayoutGuideForChild(const ViewController& child) const override;

private:
    void select(int index);
    void install(const std::shared_ptr<ViewController>& controller);

    std::vector<std::shared_ptr<ViewController>> tabs_;
    int selected_ = -1;
    std::shared_ptr<ViewController> shown_;
    std::shared_ptr<TabBar> tabBar_;
    std::weak_ptr<TabBarControllerDelegate> delegate_;
};

} // namespace gui
