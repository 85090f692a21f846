/*
 * Keeps an on/off value that a tap flips and reports with value-changed, while setOn changes it
 * silently.
 */
#include "gui/Switch.h"

#include "gui/DescribeHelpers.h"

namespace gui {

// Only the origin of the given frame is used; the size is fixed at 51 by 31.
Switch::Switch(const Rect& frame) : Control(Rect(frame.x, frame.y, 51, 31)) {}

void Switch::setOn(bool on, bool animated) {
    (void)animated;
    on_ = on;
}

void Switch::touchUpInside(const Touch& touch) {
    (void)touch;
    // Flipped before sending, so the actions read the new value.
    on_ = !on_;
    sendActions(ControlEventValueChanged);
}

std::string Switch::summary() const { return withEnabledState(on_ ? "[switch on]" : "[switch off]"); }

std::vector<std::string> Switch::inputActions() const { return actionsWhileEnabled({"toggle"}); }

void Switch::describeProperties(Json& properties) const {
    Control::describeProperties(properties);
    properties["on"] = on_;
    properties["onTintColor"] = colorJson(onTint_);
}

} // namespace gui
