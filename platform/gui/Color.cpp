/*
 * Converts colour components from the 0 to 255 range and to hexadecimal text.
 */
#include "gui/Color.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace gui {

Color Color::rgb255(int r, int g, int b, double a) { return {r / 255.0, g / 255.0, b / 255.0, a}; }

std::string Color::hex() const {
    // Clamping keeps each component to two digits; 0.5 becomes 127.5, rounds to 128 and prints as
    // "80".
    auto byte = [](double component) {
        return static_cast<unsigned>(std::lround(std::clamp(component, 0.0, 1.0) * 255));
    };
    char text[10];
    std::snprintf(text, sizeof text, "#%02x%02x%02x%02x", byte(red), byte(green), byte(blue), byte(alpha));
    return text;
}

} // namespace gui
