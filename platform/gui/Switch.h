#pragma once
// gui::Switch: an on/off control; a tap flips it and sends value-changed.
#include <optional>

#include "gui/Control.h"

namespace gui {

class Switch : public Control {
public:
    explicit Switch(const Rect& frame = {});
    const char* kind() const override { return "Switch"; }

    bool isOn() const { return on_; }
    // Sets the value without sending value-changed (as a program change does).
    void setOn(bool on, bool animated = false);
    std::optional<Color> onTintColor() const { return onTint_; }
    void setOnTintColor(std::optional<Color> color) { onTint_ = color; }

    std::string summary() const override;
    std::vector<std::string> inputActions() const override;
    void describeProperties(Json& properties) const override;

protected:
    void touchUpInside(const Touch& touch) override;

private:
    bool on_ = false;
    std::optional<Color> onTint_;
};

} // namespace gui
