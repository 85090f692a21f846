#pragma once
// Gesture recognisers: a view's tap, long-press and edge-swipe recognisers watch the touches of the view and its
// subviews and call their targets when they recognise their gesture.
#include <functional>
#include <memory>
#include <vector>

#include "gui/Target.h"
#include "gui/View.h"

namespace gui {

enum class GestureState { Possible, Began, Changed, Ended, Cancelled, Failed };
const char* gestureStateName(GestureState state);

class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
public:
    using Action = std::function<void(GestureRecognizer&)>;

    virtual ~GestureRecognizer() = default;
    virtual const char* kind() const = 0;

    void addTarget(Action action) { actions_.push_back(std::move(action)); }
    template <class T> void addTarget(T* target, void (T::*method)(GestureRecognizer&)) {
        addTarget(bindWeak(target, method));
    }
    template <class T> void addTarget(T* target, void (T::*method)()) {
        auto call = bindWeak(target, method);
        addTarget([call](GestureRecognizer&) { call(); });
    }

    GestureState state() const { return state_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    // When recognised, the view's own touches are cancelled (a tap on a recognised row does not also select it).
    bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
    void setCancelsTouchesInView(bool cancels) { cancelsTouchesInView_ = cancels; }
    // The view it is attached to (which owns it), or none.
    View* view() const { return view_; }
    // Where the gesture's touch is, in a view's coordinates (null: the window's).
    Point locationInView(const View* view) const;

    // Touch delivery, by the window, before the touched view gets the touch.
    virtual void touchesBegan(const Touch& touch);
    virtual void touchesMoved(const Touch& touch);
    virtual void touchesEnded(const Touch& touch) = 0;
    virtual void touchesCancelled(const Touch& touch);
    // Back to Possible once the touch sequence is over.
    virtual void reset();
    bool hasRecognized() const {
        return state_ == GestureState::Began || state_ == GestureState::Changed || state_ == GestureState::Ended;
    }

protected:
    // Moves to a state; targets are called for Began, Changed, Ended and Cancelled.
    void setState(GestureState state);
    Touch lastTouch_;

private:
    friend class View;
    View* view_ = nullptr;
    std::vector<Action> actions_;
    GestureState state_ = GestureState::Possible;
    bool enabled_ = true;
    bool cancelsTouchesInView_ = true;
};

// Recognises a number of taps (a double tap: 2) at one place.
class TapGestureRecognizer : public GestureRecognizer {
public:
    const char* kind() const override { return "tap"; }
    int numberOfTapsRequired() const { return tapsRequired_; }
    void setNumberOfTapsRequired(int taps) { tapsRequired_ = taps < 1 ? 1 : taps; }
    void touchesMoved(const Touch& touch) override;
    void touchesEnded(const Touch& touch) override;

private:
    int tapsRequired_ = 1;
};

// Recognises a press held for minimumPressDuration (through the clock): Began then, Changed on each move, Ended on
// release. A release before that fails the gesture, and the touch goes on as a tap.
class LongPressGestureRecognizer : public GestureRecognizer {
public:
    const char* kind() const override { return "longPress"; }
    double minimumPressDuration() const { return minimumPressDuration_; }
    void setMinimumPressDuration(double seconds) { minimumPressDuration_ = seconds; }
    double allowableMovement() const { return allowableMovement_; }
    void setAllowableMovement(double points) { allowableMovement_ = points; }

    void touchesBegan(const Touch& touch) override;
    void touchesMoved(const Touch& touch) override;
    void touchesEnded(const Touch& touch) override;
    void touchesCancelled(const Touch& touch) override;
    void reset() override;

private:
    double minimumPressDuration_ = 0.5;
    double allowableMovement_ = 10;
    Point start_;
    unsigned generation_ = 0;
};

// A swipe in from the screen's left edge; the navigation controller's interactive pop. The driver performs it.
class ScreenEdgePanGestureRecognizer : public GestureRecognizer {
public:
    const char* kind() const override { return "edgeSwipe"; }
    void touchesEnded(const Touch& touch) override { (void)touch; }
    // The whole swipe at once: Began, Changed and Ended.
    void performSwipe();
};

} // namespace gui
