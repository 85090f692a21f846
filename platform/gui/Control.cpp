/*
 * Turns touches into highlight changes and control events, and passes the events to the registered
 * actions. touchesBegan() starts tracking; moves, ends and cancellations are ignored without it,
 * and an end or a cancellation closes it.
 */
#include "gui/Control.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace gui {

const char* controlStateName(ControlState state) {
    switch (state) {
    case ControlState::Normal: return "normal";
    case ControlState::Highlighted: return "highlighted";
    case ControlState::Disabled: return "disabled";
    case ControlState::Selected: return "selected";
    }
    return "normal";
}

// The order of the tests is the priority: a selected control that is being pressed reports
// Highlighted, and a disabled one reports Disabled whatever its other flags.
ControlState Control::state() const {
    if (!enabled_) return ControlState::Disabled;
    if (highlighted_) return ControlState::Highlighted;
    if (selected_) return ControlState::Selected;
    return ControlState::Normal;
}

void Control::addTarget(unsigned events, Action action, const void* target) {
    // An empty action is dropped here, since calling an empty std::function throws.
    if (action) actions_.push_back({events, std::move(action), target});
}

void Control::removeTarget(const void* target, unsigned events) {
    // Only the given bits are cleared. A registration for touch-up inside and outside keeps the
    // outside event when inside is removed, and is erased once no bits remain.
    for (auto& r : actions_)
        if (r.target == target) r.events &= ~events;
    actions_.erase(std::remove_if(actions_.begin(), actions_.end(), [](const auto& r) { return r.events == 0; }),
                   actions_.end());
}

bool Control::hasActions(unsigned events) const {
    return std::any_of(actions_.begin(), actions_.end(), [&](const auto& r) { return (r.events & events) != 0; });
}

void Control::sendActions(unsigned events) {
    auto keep = shared_from_this(); // an action may remove the control from its screen
    // Iterating over a copy lets an action add or remove targets; such changes take effect from
    // the next send. Each registration runs once per send, even if several of its events match.
    auto actions = actions_;
    for (auto& r : actions)
        if (r.events & events) r.action(*this);
}

bool Control::isInside(const Touch& touch) const {
    // Negative insets widen the area by 20 on each side: a 100x40 control at origin 0 accepts x
    // from -20 to 120 and y from -20 to 60.
    return bounds().insetBy(-20, -20).contains(touch.locationIn(*this));
}

void Control::touchesBegan(const Touch& touch) {
    tracking_ = true;
    setHighlighted(true);
    sendActions(touch.tapCount > 1 ? ControlEventTouchDown | ControlEventTouchDownRepeat : ControlEventTouchDown);
}

void Control::touchesMoved(const Touch& touch) {
    if (!tracking_) return;
    bool inside = isInside(touch);
    setHighlighted(inside);
    // Runs before the drag actions, so they see whatever the subclass has updated.
    touchMovedWhileTracking(touch);
    sendActions(inside ? ControlEventTouchDragInside : ControlEventTouchDragOutside);
}

void Control::touchesEnded(const Touch& touch) {
    if (!tracking_) return;
    // Tracking and highlight are cleared first, so the actions below see the control in its
    // released state.
    tracking_ = false;
    setHighlighted(false);
    if (isInside(touch)) {
        touchUpInside(touch);
        sendActions(ControlEventTouchUpInside);
    } else {
        sendActions(ControlEventTouchUpOutside);
    }
}

void Control::touchesCancelled(const Touch& touch) {
    (void)touch;
    if (!tracking_) return;
    tracking_ = false;
    setHighlighted(false);
    sendActions(ControlEventTouchCancel);
}

std::string Control::withEnabledState(std::string line) const {
    if (!enabled_) line += " (disabled)";
    return line;
}

std::vector<std::string> Control::actionsWhileEnabled(std::vector<std::string> actions) const {
    if (!enabled_) return {};
    return actions;
}

void Control::describeProperties(Json& properties) const {
    properties["enabled"] = enabled_;
    properties["highlighted"] = highlighted_;
    properties["selected"] = selected_;
    properties["state"] = controlStateName(state());
}

std::vector<std::string> Control::inputActions() const {
    auto actions = View::inputActions();
    if (enabled_) actions.insert(actions.begin(), "tap");
    return actions;
}

} // namespace gui
