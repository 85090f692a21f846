#pragma once
// gui::ViewController: one screen. Its view is made on first use (loadView, then viewDidLoad); it hears that it
// will and did appear and disappear as its container, the window or a presentation shows and hides it; it has a
// title, a navigation item and a tab bar item, and presents and dismisses other controllers modally. Destroyed
// when nothing holds it any more (containers and presenters hold their controllers, nothing else does).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/Geometry.h"

namespace gui {

class ScrollView;

class NavigationController;
class NavigationItem;
class TabBarController;
class TabBarItem;
class View;

enum class AppearanceState { Disappeared, Appearing, Appeared, Disappearing };
// OverFullScreen: the presenting screen stays in sight (and on screen: it neither disappears nor appears again)
// beneath a presented view that lets it show through, as under a sheet that only dims it.
enum class ModalPresentationStyle { FullScreen, PageSheet, FormSheet, CurrentContext, OverFullScreen };

class ViewController : public std::enable_shared_from_this<ViewController> {
public:
    ViewController();
    virtual ~ViewController();
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // The root view, made on first use.
    std::shared_ptr<View> view();
    std::shared_ptr<View> viewIfLoaded() const { return view_; }
    bool isViewLoaded() const { return static_cast<bool>(view_); }
    void setView(std::shared_ptr<View> view);

    // Lifecycle, for subclasses. loadView makes a plain view of the screen's bounds.
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool animated) { (void)animated; }
    virtual void viewDidAppear(bool animated) { (void)animated; }
    virtual void viewWillDisappear(bool animated) { (void)animated; }
    virtual void viewDidDisappear(bool animated) { (void)animated; }
    virtual void didReceiveMemoryWarning() {}
    virtual bool shouldAutorotate() const { return true; }

    AppearanceState appearanceState() const { return appearance_; }
    // Between viewWillAppear and viewWillDisappear.
    bool isVisible() const {
        return appearance_ == AppearanceState::Appeared || appearance_ == AppearanceState::Appearing;
    }

    const std::string& title() const { return title_; }
    // Also the navigation item's and the tab bar item's title.
    virtual void setTitle(std::string title);
    std::shared_ptr<NavigationItem> navigationItem();
    virtual std::shared_ptr<TabBarItem> tabBarItem();
    void setTabBarItem(std::shared_ptr<TabBarItem> item);
    bool hidesBottomBarWhenPushed() const { return hidesBottomBarWhenPushed_; }
    void setHidesBottomBarWhenPushed(bool hides) { hidesBottomBarWhenPushed_ = hides; }
    Size preferredContentSize() const { return preferredContentSize_; }
    void setPreferredContentSize(Size size) { preferredContentSize_ = size; }
    ModalPresentationStyle modalPresentationStyle() const { return modalStyle_; }
    void setModalPresentationStyle(ModalPresentationStyle style) { modalStyle_ = style; }

    // Containment.
    std::shared_ptr<ViewController> parentViewController() const { return parent_.lock(); }
    const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const { return children_; }
    std::shared_ptr<NavigationController> navigationController() const;
    std::shared_ptr<TabBarController> tabBarController() const;

    // Modal presentation over the whole window (from the outermost container of this controller). The presented
    // controller appears, the presenter disappears; both the other way round on dismissal.
    void presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                               std::function<void()> completion = {});
    // Dismisses what this controller presents, or, when it presents nothing, this controller itself.
    void dismissViewController(bool animated, std::function<void()> completion = {});
    // For a controller inside a container, those of its outermost container.
    std::shared_ptr<ViewController> presentedViewController() const;
    std::shared_ptr<ViewController> presentingViewController() const;

    // How far the content is covered at the top (status bar and navigation bars) and at the bottom (tab bar,
    // toolbar), in the view's coordinates.
    double topLayoutGuideLength() const;
    double bottomLayoutGuideLength() const;
    // Insets a scroll view that fills this controller's view by the layout guides, so that its content starts
    // below the bars; one still at its top stays at the new top.
    void insetByLayoutGuides(ScrollView& scrollView) const;

protected:
    // Containers: adding or removing a child, and passing on appearance.
    void addChildViewController(const std::shared_ptr<ViewController>& child);
    void removeChildViewController(const std::shared_ptr<ViewController>& child);
    // The children that appear and disappear with this controller.
    virtual std::vector<std::shared_ptr<ViewController>> appearingChildren() const { return {}; }
    // Called before the controller starts to appear (containers put their visible child's view in place).
    virtual void prepareToAppear() {}
    virtual double topLayoutGuideForChild(const ViewController& child) const;
    virtual double bottomLayoutGuideForChild(const ViewController& child) const;

public:
    // Appearance transitions (containers, the window and presentations drive them).
    void beginAppearanceTransition(bool appearing, bool animated);
    void endAppearanceTransition();

private:
    // The outermost container holding this controller.
    std::shared_ptr<ViewController> rootContainer() const;

    std::shared_ptr<View> view_;
    bool loading_ = false;
    AppearanceState appearance_ = AppearanceState::Disappeared;
    bool transitionAnimated_ = false;
    std::string title_;
    std::shared_ptr<NavigationItem> navigationItem_;
    std::shared_ptr<TabBarItem> tabBarItem_;
    bool hidesBottomBarWhenPushed_ = false;
    Size preferredContentSize_{320, 480};
    ModalPresentationStyle modalStyle_ = ModalPresentationStyle::FullScreen;
    std::weak_ptr<ViewController> parent_;
    std::vector<std::shared_ptr<ViewController>> children_;
    std::shared_ptr<ViewController> presented_;
    std::weak_ptr<ViewController> presenting_;
    bool dismissing_ = false;
};

} // namespace gui
