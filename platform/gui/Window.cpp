/*
 * Routes each touch in two stages: sendTouch first hands it to the gesture recognisers gathered
 * when the touch began, then to the view that was hit, whose part a recogniser can cancel. Began
 * fixes that view and those recognisers and Ended or Cancelled clears them, so the phases must
 * come in that order. Other code here keeps the stacking order, content at the bottom, then
 * popovers, then dialogs, restoring it when content is added. The root controller's appearance
 * calls depend on visible_, and a change of focus places the accessory view and may notify the
 * application.
 */
#include "gui/Window.h"

#include <algorithm>
#include <cmath>
#include <cxxabi.h>

#include "fnd/threads/Clock.h"
#include "gui/Application.h"
#include "gui/DescribeHelpers.h"
#include "gui/Device.h"
#include "gui/GestureRecognizer.h"
#include "gui/TableView.h"
#include "gui/TextField.h"
#include "gui/TextInput.h"
#include "gui/ViewController.h"

namespace gui {

namespace {
// Compared with the time from the end of the previous touch to the start of the next, so a long
// first press does not use up the interval.
constexpr double kDoubleTapInterval = 0.35;
constexpr double kDoubleTapDistance = 20;

// The layer that holds popovers: a touch outside every popover dismisses the top one.
class PopoverLayer : public View {
public:
    using View::View;
    const char* kind() const override { return "PopoverLayer"; }
    void touchesEnded(const Touch& touch) override {
        (void)touch;
        if (outsideTap) outsideTap();
    }
    // Outlives a removal of the layer: removeEmptyLayers only detaches it, and popoverLayer() puts
    // the same object back with its handler.
    std::function<void()> outsideTap;
};

class DialogLayer : public View {
public:
    using View::View;
    const char* kind() const override { return "DialogLayer"; }
    // Touches outside the dialog go nowhere.
    void touchesEnded(const Touch& touch) override { (void)touch; }
};
} // namespace

std::shared_ptr<Window> Window::create() { return create(Screen::bounds()); }

std::shared_ptr<Window> Window::create(const Rect& frame) {
    auto window = std::shared_ptr<Window>(new Window(frame));
    Application::shared().registerWindow(window);
    return window;
}

Window::Window(const Rect& frame) : View(frame) { setBackgroundColor(Color::blackColor()); }

Window::~Window() = default;

bool Window::isKeyWindow() const { return Application::shared().keyWindow().get() == this; }

// The new controller is stored before the old one is told to leave, so a callback that asks the
// window for its root gets the new one. While the window is not visible both appearance
// transitions are skipped, and makeKeyAndVisible runs the one for the controller then in place.
void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
    if (rootViewController_ == controller) return;
    auto old = rootViewController_;
    rootViewController_ = controller;
    if (old) {
        if (visible_) old->beginAppearanceTransition(false, false);
        if (auto v = old->viewIfLoaded(); v && v->superview().get() == this) v->removeFromSuperview();
        if (visible_) old->endAppearanceTransition();
    }
    if (controller) {
        auto v = controller->view();
        v->setFrame(bounds());
        v->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
        insertSubview(v, 0);
        if (visible_) {
            controller->beginAppearanceTransition(true, false);
            controller->endAppearanceTransition();
        }
    }
}

void Window::makeKeyAndVisible() {
    auto self = std::static_pointer_cast<Window>(shared_from_this());
    if (!visible_) {
        visible_ = true;
        if (rootViewController_) {
            rootViewController_->beginAppearanceTransition(true, false);
            rootViewController_->endAppearanceTransition();
        }
    }
    Application::shared().setKeyWindow(self);
}

void Window::addContentView(const std::shared_ptr<View>& view) { addSubview(view); }

void Window::didAddSubview(View& subview) {
    // An added view lands on top, so the layers are lifted over it again. The layers themselves
    // are passed over because popoverLayer() and dialogLayer() do the lifting after adding them.
    if (&subview != popoverLayer_.get() && &subview != dialogLayer_.get()) raiseLayers();
}

void Window::raiseLayers() {
    if (popoverLayer_ && popoverLayer_->superview().get() == this) bringSubviewToFront(*popoverLayer_);
    if (dialogLayer_ && dialogLayer_->superview().get() == this) bringSubviewToFront(*dialogLayer_);
}

std::shared_ptr<View> Window::popoverLayer() {
    if (!popoverLayer_) {
        popoverLayer_ = std::make_shared<PopoverLayer>(bounds());
        popoverLayer_->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    }
    if (popoverLayer_->superview().get() != this) {
        popoverLayer_->setFrame(bounds());
        addSubview(popoverLayer_);
    }
    raiseLayers();
    return popoverLayer_;
}

std::shared_ptr<View> Window::dialogLayer() {
    if (!dialogLayer_) {
        dialogLayer_ = std::make_shared<DialogLayer>(bounds());
        dialogLayer_->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
        dialogLayer_->setBackgroundColor(Color::white(0, 0.4));
    }
    if (dialogLayer_->superview().get() != this) {
        dialogLayer_->setFrame(bounds());
        addSubview(dialogLayer_);
    }
    raiseLayers();
    return dialogLayer_;
}

void Window::setPopoverOutsideTap(std::function<void()> handler) {
    static_cast<PopoverLayer&>(*popoverLayer()).outsideTap = std::move(handler);
}

void Window::removeEmptyLayers() {
    for (const auto& layer : {popoverLayer_, dialogLayer_})
        if (layer && layer->subviews().empty() && layer->superview().get() == this) layer->removeFromSuperview();
}

// ---- touches

void Window::routeToRecognizers(const Touch& touch) {
    for (const auto& weak : touchRecognizers_) {
        auto r = weak.lock();
        if (!r) continue;
        switch (touch.phase) {
        case TouchPhase::Began: r->touchesBegan(touch); break;
        case TouchPhase::Moved: r->touchesMoved(touch); break;
        case TouchPhase::Ended: r->touchesEnded(touch); break;
        case TouchPhase::Cancelled: r->touchesCancelled(touch); break;
        }
    }
}

void Window::sendSwipeLeft(Point location) {
    auto self = shared_from_this();
    layoutIfNeeded();
    // Climbs from the view hit to the nearest cell. The search ends there even when that cell has
    // no table or index path, so a table further out does not hear a swipe on an inner row.
    for (auto view = hitTest(location); view; view = view->superview()) {
        auto cell = std::dynamic_pointer_cast<TableViewCell>(view);
        if (!cell) continue;
        auto table = cell->tableView();
        if (table && cell->indexPath()) table->userSwipeRow(*cell->indexPath());
        return;
    }
}

void Window::sendTouch(TouchPhase phase, Point location) {
    auto self = shared_from_this();
    Touch touch;
    touch.phase = phase;
    touch.windowLocation = location;
    touch.timestamp = fnd::Clock::shared().now();
    if (phase == TouchPhase::Began) {
        layoutIfNeeded();
        // A new touch while one is under way cancels the old one first, while touchView_ and
        // touchRecognizers_ still belong to it; the lines below overwrite both.
        if (touchView_.lock()) sendTouch(TouchPhase::Cancelled, location);
        auto hit = hitTest(location);
        if (!hit) return;
        // Both limits are inclusive. After a touch that ended at 10.00 at (100, 100), one that
        // begins at 10.30 at (112, 116) in the same view is 0.30 later and hypot(12, 16) = 20
        // away, so the count goes from 1 to 2.
        bool repeat = lastTapView_.lock() == hit && touch.timestamp - lastTapTime_ <= kDoubleTapInterval &&
                      std::hypot(location.x - lastTapPoint_.x, location.y - lastTapPoint_.y) <= kDoubleTapDistance;
        lastTapCount_ = repeat ? lastTapCount_ + 1 : 1;
        touchView_ = hit;
        touchCancelled_ = false;
        touchRecognizers_.clear();
        // Collected from the hit view outwards, so inner recognisers hear each phase before those
        // of the superviews. The list is not rebuilt during the touch: one enabled later joins at
        // the next Began.
        for (auto v = hit; v; v = v->superview())
            for (const auto& r : v->gestureRecognizers())
                if (r->isEnabled()) touchRecognizers_.push_back(r);
    }
    auto view = touchView_.lock();
    if (!view) return;
    touch.view = view;
    touch.tapCount = lastTapCount_;
    routeToRecognizers(touch);
    // Worked out after the routing, so a recogniser that recognises on this very phase counts: on
    // Ended the view then gets touchesCancelled instead of touchesEnded.
    bool taken = false;
    for (const auto& weak : touchRecognizers_)
        if (auto r = weak.lock(); r && r->hasRecognized() && r->cancelsTouchesInView()) taken = true;
    switch (phase) {
    case TouchPhase::Began:
        if (!touchCancelled_ && !taken) view->touchesBegan(touch);
        return;
    case TouchPhase::Moved:
        if (!touchCancelled_) view->touchesMoved(touch);
        return;
    case TouchPhase::Ended:
    case TouchPhase::Cancelled:
        if (!touchCancelled_) {
            if (taken || phase == TouchPhase::Cancelled) view->touchesCancelled(touch);
            else view->touchesEnded(touch);
        }
        break;
    }
    for (const auto& weak : touchRecognizers_)
        if (auto r = weak.lock()) r->reset();
    touchRecognizers_.clear();
    touchView_.reset();
    lastTapTime_ = touch.timestamp;
    lastTapPoint_ = location;
    lastTapView_ = view;
}

// The recognisers stay on the touch: touchView_ is kept, so sendTouch goes on routing to them
// while the flag holds back the view. The flag is set before the view is called, so a nested call
// returns at once.
void Window::cancelTouchInView() {
    auto view = touchView_.lock();
    if (!view || touchCancelled_) return;
    touchCancelled_ = true;
    Touch touch;
    touch.phase = TouchPhase::Cancelled;
    touch.view = view;
    touch.timestamp = fnd::Clock::shared().now();
    view->touchesCancelled(touch);
}

// ---- keyboard

void Window::setFirstResponder(const std::shared_ptr<View>& view) {
    // Read before firstResponder_ changes. The application is told only when the keyboard appears
    // or goes, so moving the focus from one field to another reports nothing.
    bool wasShown = !firstResponder_.expired();
    if (accessoryView_) {
        accessoryView_->removeFromSuperview();
        accessoryView_.reset();
    }
    firstResponder_ = view;
    // A field's accessory view sits on top of the keyboard while the field edits.
    if (auto* field = dynamic_cast<TextField*>(view.get()); field && field->inputAccessoryView()) {
        accessoryView_ = field->inputAccessoryView();
        double height = accessoryView_->frame().height;
        Rect b = bounds();
        // The accessory's bottom edge meets the keyboard's top: in a window 568 high, an accessory
        // 44 high starts at 568 - 216 - 44 = 308.
        accessoryView_->setFrame({0, b.height - keyboardHeight - height, b.width, height});
        addSubview(accessoryView_);
    }
    if (wasShown != static_cast<bool>(view)) Application::shared().keyboardChanged(static_cast<bool>(view));
}

Rect Window::keyboardFrame() const {
    if (!isKeyboardVisible()) return {};
    Rect b = bounds();
    return {0, b.height - keyboardHeight, b.width, keyboardHeight};
}

Json Window::describeWindow() {
    // The layout runs here because describeProperties is const and reports the state as it stands.
    layoutIfNeeded();
    return describe();
}

void Window::describeProperties(Json& properties) const {
    properties["keyWindow"] = isKeyWindow();
    properties["visible"] = visible_;
    Json keyboard{{"visible", isKeyboardVisible()}};
    if (auto responder = firstResponder()) {
        keyboard["frame"] = rectJson(keyboardFrame());
        keyboard["view"] = responder->viewId();
        if (auto* input = dynamic_cast<TextInput*>(responder.get())) {
            const auto& traits = input->textInputTraits();
            keyboard["keyboardType"] = keyboardTypeName(traits.keyboardType);
            keyboard["returnKeyType"] = returnKeyTypeName(traits.returnKeyType);
            keyboard["secure"] = traits.secureTextEntry;
        }
        if (auto* field = dynamic_cast<TextField*>(responder.get()); field && field->inputAccessoryView())
            keyboard["accessoryView"] = field->inputAccessoryView()->viewId();
    }
    properties["keyboard"] = std::move(keyboard);
}

} // namespace gui
