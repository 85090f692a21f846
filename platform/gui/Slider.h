#pragma once
// gui::Slider: picks a value between a minimum and a maximum by dragging its thumb; sends value-changed while
// dragging (continuous) or at the end.
#include <optional>

#include "gui/Control.h"

namespace gui {

class Slider : public Control {
public:
    explicit Slider(const Rect& frame = {});
    const char* kind() const override { return "Slider"; }

    double value() const { return value_; }
    // Kept between the minimum and the maximum; sends nothing.
    void setValue(double value, bool animated = false);
    double minimumValue() const { return minimum_; }
    void setMinimumValue(double value);
    double maximumValue() const { return maximum_; }
    void setMaximumValue(double value);
    bool isContinuous() const { return continuous_; }
    void setContinuous(bool continuous) { continuous_ = continuous; }
    std::optional<Color> minimumTrackTintColor() const { return minimumTrack_; }
    void setMinimumTrackTintColor(std::optional<Color> color) { minimumTrack_ = color; }
    std::optional<Color> maximumTrackTintColor() const { return maximumTrack_; }
    void setMaximumTrackTintColor(std::optional<Color> color) { maximumTrack_ = color; }
    std::optional<Color> thumbTintColor() const { return thumbTint_; }
    void setThumbTintColor(std::optional<Color> color) { thumbTint_ = color; }

    // Where the thumb of a value sits, across the slider (its own coordinates), and the value at a place.
    double thumbPosition(double value) const;
    double valueAt(double x) const;

    void touchesBegan(const Touch& touch) override;
    void touchesEnded(const Touch& touch) override;
    std::string summary() const override;
    std::vector<std::string> inputActions() const override;
    void describeProperties(Json& properties) const override;

    static constexpr double thumbRadius = 15;

protected:
    void touchMovedWhileTracking(const Touch& touch) override;

private:
    void track(const Touch& touch, bool final);

    double value_ = 0;
    double minimum_ = 0;
    double maximum_ = 1;
    bool continuous_ = true;
    double valueSent_ = 0;
    std::optional<Color> minimumTrack_;
    std::optional<Color> maximumTrack_;
    std::optional<Color> thumbTint_;
};

} // namespace gui
