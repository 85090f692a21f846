/*
 * Small value types for layout, held as doubles and compared field by field without tolerance.
 * Rect stores an origin and a size and derives its far edges and centre from them, and its tests
 * and adjustments build on those derived values. The operations return new values and leave the
 * original unchanged.
 */
#pragma once
// Points, sizes and rectangles in points, the interface's one unit of length.
#include <algorithm>
#include <cmath>

namespace gui {

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    Rect() = default;
    Rect(double x_, double y_, double width_, double height_) : x(x_), y(y_), width(width_), height(height_) {}
    Rect(Point origin, Size size) : x(origin.x), y(origin.y), width(size.width), height(size.height) {}

    Point origin() const { return {x, y}; }
    Size size() const { return {width, height}; }
    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    Point center() const { return {midX(), midY()}; }
    bool isEmpty() const { return width <= 0 || height <= 0; }

    // Near edges belong to the rectangle, far edges do not: one at 0,0 of 10 by 10 holds (0,0) but
    // not (10,5). Rectangles side by side thus never both claim a point on their shared edge.
    bool contains(Point p) const { return p.x >= x && p.x < maxX() && p.y >= y && p.y < maxY(); }
    bool intersects(const Rect& o) const {
        return !isEmpty() && !o.isEmpty() && x < o.maxX() && o.x < maxX() && y < o.maxY() && o.y < maxY();
    }
    Rect offsetBy(double dx, double dy) const { return {x + dx, y + dy, width, height}; }
    // Negative amounts grow the rectangle: -10 on 44 by 44 at 0,0 gives 64 by 64 at -10,-10. A
    // large inset can leave a negative size, which isEmpty() reports as empty.
    Rect insetBy(double dx, double dy) const { return {x + dx, y + dy, width - 2 * dx, height - 2 * dy}; }
    // Whole points: origin rounded down, far edges rounded up.
    Rect integral() const {
        // Sizes are measured from the rounded origin: x 1.5 with width 2.2 ends at 3.7, so it
        // becomes 1 to 4, width 3.
        double left = std::floor(x), top = std::floor(y);
        return {left, top, std::ceil(maxX()) - left, std::ceil(maxY()) - top};
    }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// A view's transform: the interface uses scaling only (about the view's centre).
struct Transform {
    double scaleX = 1;
    double scaleY = 1;

    static Transform identity() { return {}; }
    static Transform scale(double sx, double sy) { return {sx, sy}; }
    Transform scaledBy(double sx, double sy) const { return {scaleX * sx, scaleY * sy}; }
    bool isIdentity() const { return scaleX == 1 && scaleY == 1; }
    friend bool operator==(const Transform&, const Transform&) = default;
};

} // namespace gui
