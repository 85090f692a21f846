#pragma once
// gui::Window: the root of a view tree on screen. It holds the root view controller, routes touches to the view
// under them (gesture recognisers first), keeps the keyboard focus, and keeps the popover and dialog layers above
// the content.
#include <functional>
#include <memory>
#include <vector>

#include "gui/View.h"

namespace gui {

class ViewController;

class Window : public View {
public:
    // A window with the screen's bounds (or the given frame), known to the application.
    static std::shared_ptr<Window> create();
    static std::shared_ptr<Window> create(const Rect& frame);
    ~Window() override;
    const char* kind() const override { return "Window"; }

    std::shared_ptr<ViewController> rootViewController() const { return rootViewController_; }
    // Shows the controller's view filling the window; the controller appears when the window is visible.
    void setRootViewController(std::shared_ptr<ViewController> controller);
    // Makes this the key window and shows it (the root controller appears, waiting dialogs show).
    void makeKeyAndVisible();
    bool isKeyWindow() const;
    bool isVisible() const { return visible_; }

    // Touch input at a point in window coordinates, one phase at a time (the browser display sends these).
    void sendTouch(TouchPhase phase, Point location);
    // A swipe to the left that began at a point: the table row there (if any) hears it.
    void sendSwipeLeft(Point location);
    // A touch that began is cancelled in its view (a recogniser took it over).
    void cancelTouchInView();
    // The view the current touch began in.
    std::shared_ptr<View> touchedView() const { return touchView_.lock(); }

    std::shared_ptr<View> firstResponder() const { return firstResponder_.lock(); }
    bool isKeyboardVisible() const { return !firstResponder_.expired(); }
    // The keyboard's frame in window coordinates (empty while no view has the focus).
    Rect keyboardFrame() const;
    static constexpr double keyboardHeight = 216;

    // Content views (the root controller's and the presented controllers') stay below the layers.
    void addContentView(const std::shared_ptr<View>& view);
    // The layer for popovers and the layer for alerts and sheets: full-window views that exist while they have
    // content, above everything else, taking every touch.
    std::shared_ptr<View> popoverLayer();
    std::shared_ptr<View> dialogLayer();
    void removeEmptyLayers();
    // What a touch on the popover layer outside every popover does.
    void setPopoverOutsideTap(std::function<void()> handler);

    // The window and its view tree, after a layout pass (the display serves this).
    Json describeWindow();
    void describeProperties(Json& properties) const override;

protected:
    void didAddSubview(View& subview) override;

private:
    friend class View;
    explicit Window(const Rect& frame);
    void raiseLayers();
    void setFirstResponder(const std::shared_ptr<View>& view);
    void routeToRecognizers(const Touch& touch);

    std::shared_ptr<ViewController> rootViewController_;
    bool visible_ = false;
    std::weak_ptr<View> firstResponder_;
    std::weak_ptr<View> touchView_;
    std::vector<std::weak_ptr<GestureRecognizer>> touchRecognizers_;
    bool touchCancelled_ = false;
    double lastTapTime_ = -1;
    Point lastTapPoint_;
    std::weak_ptr<View> lastTapView_;
    int lastTapCount_ = 0;
    std::shared_ptr<View> popoverLayer_;
    std::shared_ptr<View> dialogLayer_;
    std::shared_ptr<View> accessoryView_;
};

} // namespace gui
