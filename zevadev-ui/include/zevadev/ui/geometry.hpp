#pragma once

// Plain geometry in logical pixels (double precision, so that scroll offsets over 100,000 rows
// keep sub-pixel accuracy).

#include <algorithm>

namespace zevadev::ui {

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

struct Bounds {
    Point origin;
    Size size;

    double left() const { return origin.x; }
    double top() const { return origin.y; }
    double right() const { return origin.x + size.width; }
    double bottom() const { return origin.y + size.height; }
    Point center() const { return {origin.x + size.width / 2, origin.y + size.height / 2}; }
    bool contains(Point p) const {
        return p.x >= left() && p.x < right() && p.y >= top() && p.y < bottom();
    }
    // The overlap of two boxes; empty (zero size) when they do not meet.
    Bounds intersect(const Bounds& o) const {
        double l = std::max(left(), o.left()), t = std::max(top(), o.top());
        double r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
        return {{l, t}, {std::max(0.0, r - l), std::max(0.0, b - t)}};
    }
    bool empty() const { return size.width <= 0 || size.height <= 0; }
    friend bool operator==(const Bounds&, const Bounds&) = default;
};

template <class T>
struct EdgesOf {
    T top{};
    T right{};
    T bottom{};
    T left{};
    friend bool operator==(const EdgesOf&, const EdgesOf&) = default;
};

}  // namespace zevadev::ui
