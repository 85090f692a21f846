#pragma once
// gui::Control: a view that tracks touches and sends actions to its targets for control events (touch-up-inside,
// value changed, editing events). Targets are held weakly.
#include <functional>
#include <vector>

#include "gui/Target.h"
#include "gui/View.h"

namespace gui {

enum ControlEvents : unsigned {
    ControlEventTouchDown = 1 << 0,
    ControlEventTouchDownRepeat = 1 << 1,
    ControlEventTouchDragInside = 1 << 2,
    ControlEventTouchDragOutside = 1 << 3,
    ControlEventTouchUpInside = 1 << 6,
    ControlEventTouchUpOutside = 1 << 7,
    ControlEventTouchCancel = 1 << 8,
    ControlEventValueChanged = 1 << 12,
    ControlEventEditingDidBegin = 1 << 16,
    ControlEventEditingChanged = 1 << 17,
    ControlEventEditingDidEnd = 1 << 18,
    ControlEventEditingDidEndOnExit = 1 << 19,
    ControlEventAllTouchEvents = 0x0FFF,
    ControlEventAllEditingEvents = 0xF0000,
};

// A control's state for per-state titles and images.
enum class ControlState { Normal, Highlighted, Disabled, Selected };
const char* controlStateName(ControlState state);

class Control : public View {
public:
    using Action = std::function<void(Control& sender)>;

    using View::View;
    const char* kind() const override { return "Control"; }

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool enabled) { enabled_ = enabled; }
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted) { highlighted_ = highlighted; }
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected) { selected_ = selected; }
    // The state titles and images are chosen by.
    ControlState state() const;

    void addTarget(unsigned events, Action action, const void* target = nullptr);
    template <class T> void addTarget(T* target, void (T::*method)(), unsigned events) {
        auto call = bindWeak(target, method);
        addTarget(events, [call](Control&) { call(); }, target);
    }
    // An action that takes its sender as the control's own type (a Switch&, a Slider&, ...).
    template <class T, class S> void addTarget(T* target, void (T::*method)(S&), unsigned events) {
        auto call = bindWeak(target, method);
        addTarget(events, [call](Control& sender) { call(dynamic_cast<S&>(sender)); }, target);
    }
    // Removes the actions of a target for the events (all of its actions for ~0u).
    void removeTarget(const void* target, unsigned events = ~0u);
    void removeAllTargets() { actions_.clear(); }
    bool hasActions(unsigned events) const;
    // Calls the actions registered for any of the events, in the order they were added.
    void sendActions(unsigned events);

    bool acceptsTouches() const override { return View::acceptsTouches() && enabled_; }
    bool isTracking() const { return tracking_; }
    void touchesBegan(const Touch& touch) override;
    void touchesMoved(const Touch& touch) override;
    void touchesEnded(const Touch& touch) override;
    void touchesCancelled(const Touch& touch) override;

    void describeProperties(Json& properties) const override;
    std::vector<std::string> inputActions() const override;

protected:
    // Called when a touch ends inside the control, before the touch-up-inside actions.
    virtual void touchUpInside(const Touch& touch) { (void)touch; }
    virtual void touchMovedWhileTracking(const Touch& touch) { (void)touch; }
    bool isInside(const Touch& touch) const;
    // The screen text's line of a control: " (disabled)" added when it is.
    std::string withEnabledState(std::string line) const;
    // The inputs a control takes while it is enabled.
    std::vector<std::string> actionsWhileEnabled(std::vector<std::string> actions) const;

private:
    struct Registration {
        unsigned events;
        Action action;
        const void* target;
    };
    std::vector<Registration> actions_;
    bool enabled_ = true;
    bool highlighted_ = false;
    bool selected_ = false;
    bool tracking_ = false;
};

} // namespace gui
