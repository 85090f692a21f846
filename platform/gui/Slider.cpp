/*
 * Turns a touch's horizontal place into a value within the slider's range and back into a thumb
 * position. Moves and the end of a touch go through track, which sets the value and sends
 * value-changed only when it differs from the last value sent. setValue itself sends nothing, so
 * changes made by the program stay silent.
 */
#include "gui/Slider.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "gui/DescribeHelpers.h"

namespace gui {

Slider::Slider(const Rect& frame) : Control(frame) {}

void Slider::setValue(double value, bool animated) {
    (void)animated;
    // NaN needs its own case: its comparisons are false, so std::clamp would hand it back
    // unchanged.
    value_ = std::isnan(value) ? minimum_ : std::clamp(value, minimum_, maximum_);
}

void Slider::setMinimumValue(double value) {
    minimum_ = value;
    // Pushes the other bound along, since std::clamp needs minimum <= maximum: with a range of 0
    // to 1, a minimum of 5 gives 5 to 5.
    maximum_ = std::max(maximum_, minimum_);
    setValue(value_);
}

void Slider::setMaximumValue(double value) {
    maximum_ = value;
    minimum_ = std::min(minimum_, maximum_);
    setValue(value_);
}

double Slider::thumbPosition(double value) const {
    double span = maximum_ - minimum_;
    double fraction = span > 0 ? (std::clamp(value, minimum_, maximum_) - minimum_) / span : 0;
    // The thumb's centre stays one radius inside each end: at width 320 the track is 290, so half
    // way lies at 15 + 145 = 160.
    double track = std::max(0.0, bounds().width - 2 * thumbRadius);
    return thumbRadius + fraction * track;
}

double Slider::valueAt(double x) const {
    double track = bounds().width - 2 * thumbRadius;
    double fraction = track > 0 ? std::clamp((x - thumbRadius) / track, 0.0, 1.0) : 0;
    return minimum_ + fraction * (maximum_ - minimum_);
}

void Slider::track(const Touch& touch, bool final) {
    setValue(valueAt(touch.locationIn(*this).x));
    // When not continuous, the moves still change value_, but only the final call may send.
    if ((continuous_ || final) && value_ != valueSent_) {
        valueSent_ = value_;
        sendActions(ControlEventValueChanged);
    }
}

void Slider::touchesBegan(const Touch& touch) {
    valueSent_ = value_;
    Control::touchesBegan(touch);
}

void Slider::touchMovedWhileTracking(const Touch& touch) { track(touch, false); }

void Slider::touchesEnded(const Touch& touch) {
    if (isTracking()) track(touch, true);
    Control::touchesEnded(touch);
}

std::string Slider::summary() const {
    std::ostringstream line;
    line << "[slider " << value_ << "]";
    return withEnabledState(line.str());
}

std::vector<std::string> Slider::inputActions() const { return actionsWhileEnabled({"slide"}); }

void Slider::describeProperties(Json& properties) const {
    Control::describeProperties(properties);
    properties["value"] = value_;
    properties["minimumValue"] = minimum_;
    properties["maximumValue"] = maximum_;
    properties["continuous"] = continuous_;
    properties["minimumTrackTintColor"] = colorJson(minimumTrack_);
    properties["maximumTrackTintColor"] = colorJson(maximumTrack_);
    properties["thumbTintColor"] = colorJson(thumbTint_);
}

} // namespace gui
