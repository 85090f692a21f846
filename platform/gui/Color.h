#pragma once
// An RGB colour with alpha, each component from 0 to 1.
#include <string>

namespace gui {

struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    // Components of 0 to 255, as design values are usually given.
    static Color rgb255(int red, int green, int blue, double alpha = 1);
    static Color white(double white, double alpha = 1) { return {white, white, white, alpha}; }
    static Color whiteColor() { return white(1); }
    static Color blackColor() { return white(0); }
    static Color clearColor() { return white(0, 0); }
    static Color grayColor() { return white(0.5); }
    static Color lightGrayColor() { return white(2.0 / 3); }
    static Color darkGrayColor() { return white(1.0 / 3); }
    static Color redColor() { return {1, 0, 0, 1}; }
    static Color greenColor() { return {0, 1, 0, 1}; }
    static Color blueColor() { return {0, 0, 1, 1}; }

    Color withAlpha(double a) const { return {red, green, blue, a}; }
    // "#rrggbbaa", the form the description uses.
    std::string hex() const;

    friend bool operator==(const Color&, const Color&) = default;
};

} // namespace gui
