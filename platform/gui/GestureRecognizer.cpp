/*
 * Turns touches into gesture states and reports them to the registered actions. The touch methods
 * record the latest touch first, so an action asking for the location gets the current one, then
 * move the state through setState(); reset() makes the recogniser ready for the next sequence. A
 * tap is decided on release, a long press by a delayed block on the main queue, and an edge swipe
 * runs all its states in one call.
 */
#include "gui/GestureRecognizer.h"

#include <cmath>

#include "fnd/threads/MainQueue.h"
#include "gui/Window.h"

namespace gui {

namespace {
double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }
} // namespace

const char* gestureStateName(GestureState state) {
    switch (state) {
    case GestureState::Possible: return "possible";
    case GestureState::Began: return "began";
    case GestureState::Changed: return "changed";
    case GestureState::Ended: return "ended";
    case GestureState::Cancelled: return "cancelled";
    case GestureState::Failed: return "failed";
    }
    return "possible";
}

Point GestureRecognizer::locationInView(const View* view) const {
    return view ? lastTouch_.locationIn(*view) : lastTouch_.windowLocation;
}

void GestureRecognizer::touchesBegan(const Touch& touch) { lastTouch_ = touch; }
void GestureRecognizer::touchesMoved(const Touch& touch) { lastTouch_ = touch; }
void GestureRecognizer::touchesCancelled(const Touch& touch) {
    lastTouch_ = touch;
    // Targets hear of a cancel only if they were told of a gesture still under way; an ended one
    // has already had its last call.
    if (hasRecognized() && state_ != GestureState::Ended) setState(GestureState::Cancelled);
}

void GestureRecognizer::reset() { state_ = GestureState::Possible; }

void GestureRecognizer::setState(GestureState state) {
    state_ = state;
    if (state == GestureState::Possible || state == GestureState::Failed) return;
    auto keep = shared_from_this(); // an action may remove the recogniser from its view
    // The loop runs over a copy, since an action may add a target and so reallocate actions_.
    auto actions = actions_;
    for (auto& action : actions) action(*this);
}

// ---- tap

void TapGestureRecognizer::touchesMoved(const Touch& touch) {
    GestureRecognizer::touchesMoved(touch);
    auto v = view();
    // The finger may stray 10 points outside: with bounds from 0 to 44, x from -10 to just below
    // 54 is accepted. Failed stays until reset(), so coming back inside does not revive the tap.
    if (v && !v->bounds().insetBy(-10, -10).contains(touch.locationIn(*v))) setState(GestureState::Failed);
}

void TapGestureRecognizer::touchesEnded(const Touch& touch) {
    lastTouch_ = touch;
    if (state() != GestureState::Possible) return;
    // With two taps required, a release with count 1 leaves the state at Possible, count 2 ends
    // the gesture and count 3 fails it.
    if (touch.tapCount == tapsRequired_) setState(GestureState::Ended);
    else if (touch.tapCount > tapsRequired_) setState(GestureState::Failed);
}

// ---- long press

void LongPressGestureRecognizer::touchesBegan(const Touch& touch) {
    GestureRecognizer::touchesBegan(touch);
    start_ = touch.windowLocation;
    // The delayed block is never withdrawn; it is outdated by number instead. A press numbered 1
    // and released early moves the counter to 2, so its block finds a mismatch and does nothing,
    // even if a new press has begun.
    unsigned generation = ++generation_;
    std::weak_ptr<GestureRecognizer> weak = shared_from_this();
    fnd::MainQueue::after(minimumPressDuration_, [weak, generation] {
        auto self = std::static_pointer_cast<LongPressGestureRecognizer>(weak.lock());
        if (!self || self->generation_ != generation || self->state() != GestureState::Possible) return;
        auto v = self->view();
        auto w = v ? v->window() : nullptr;
        if (!w || !w->touchedView()) return; // the finger has left
        // This comes before Began, so it is already done when the actions run.
        if (self->cancelsTouchesInView()) w->cancelTouchInView();
        self->setState(GestureState::Began);
    });
}

void LongPressGestureRecognizer::touchesMoved(const Touch& touch) {
    GestureRecognizer::touchesMoved(touch);
    // The movement limit counts only while waiting. Once the press has begun, a move of any length
    // is reported as Changed.
    if (state() == GestureState::Began || state() == GestureState::Changed) setState(GestureState::Changed);
    else if (state() == GestureState::Possible && distance(start_, touch.windowLocation) > allowableMovement_)
        setState(GestureState::Failed);
}

void LongPressGestureRecognizer::touchesEnded(const Touch& touch) {
    lastTouch_ = touch;
    ++generation_;
    if (state() == GestureState::Began || state() == GestureState::Changed) setState(GestureState::Ended);
    else if (state() == GestureState::Possible) setState(GestureState::Failed);
}

void LongPressGestureRecognizer::touchesCancelled(const Touch& touch) {
    ++generation_;
    GestureRecognizer::touchesCancelled(touch);
}

void LongPressGestureRecognizer::reset() {
    ++generation_;
    GestureRecognizer::reset();
}

// ---- edge swipe

void ScreenEdgePanGestureRecognizer::performSwipe() {
    if (!isEnabled()) return;
    setState(GestureState::Began);
    setState(GestureState::Changed);
    setState(GestureState::Ended);
    // No touch sequence surrounds this swipe, so it returns itself to Possible; otherwise
    // hasRecognized() would stay true.
    reset();
}

} // namespace gui
