#pragma once

// A canvas element paints by commands: its paint callback runs once per frame after layout with
// the element's size and records rectangles, strokes, polygons, pie sectors and measured texts
// in element coordinates (0, 0 at the border box's top-left). Painting replays them
// antialiased; the test harness reads them by element id.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "zevadev/ui/geometry.hpp"
#include "zevadev/ui/style.hpp"

namespace zevadev::ui {

enum class CanvasAlign : std::uint8_t { Left, Center, Right };

struct CanvasCommand {
    enum class Kind : std::uint8_t { Rect, RoundedRect, Polyline, Polygon, PieSector, Text };
    Kind kind = Kind::Rect;
    Rgba color;
    Bounds rect;                 // Rect, RoundedRect
    double radius = 0;           // RoundedRect
    Rgba border;                 // RoundedRect: drawn when its width is above 0
    double border_width = 0;     //
    std::vector<Point> points;   // Polyline, Polygon
    double stroke_width = 0;     // Polyline
    Point center;                // PieSector
    double outer_radius = 0;     //
    double inner_radius = 0;     //
    double start_degrees = 0;    // counter-clockwise from three o'clock
    double span_degrees = 0;     //
    std::string text;            // Text: `at` is the anchor x (by `align`) and the top y
    Point at;                    //
    double font_px = 10;         //
    int weight = 400;            //
    CanvasAlign align = CanvasAlign::Left;
};

class Canvas {
public:
    explicit Canvas(Size size) : size_(size) {}
    Size size() const { return size_; }

    void rect(Bounds r, Rgba fill);
    void rounded_rect(Bounds r, double radius, Rgba fill, Rgba border = {},
                      double border_width = 0);
    void polyline(std::vector<Point> points, Rgba color, double width = 2);
    void polygon(std::vector<Point> points, Rgba fill);
    void pie_sector(Point center, double outer_radius, double inner_radius, double start_degrees,
                    double span_degrees, Rgba fill);
    void text(std::string text, Point at, CanvasAlign align, double font_px, Rgba color,
              int weight = 400);

    const std::vector<CanvasCommand>& commands() const { return commands_; }
    std::vector<CanvasCommand> take() { return std::move(commands_); }

private:
    Size size_;
    std::vector<CanvasCommand> commands_;
};

using CanvasPaint = std::function<void(Canvas&)>;

}  // namespace zevadev::ui
