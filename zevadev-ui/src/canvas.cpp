/*
 * Records drawing requests as a list of commands instead of painting them. Each method fills in a
 * fresh CanvasCommand and appends it to commands_, so the list keeps the order of the calls. A
 * command carries the fields of every kind, and a method sets only those its own kind needs, so a
 * reader must look at kind before using the rest.
 */
#include "zevadev/ui/canvas.hpp"

namespace zevadev::ui {

void Canvas::rect(Bounds r, Rgba fill) {
    CanvasCommand c;
    c.kind = CanvasCommand::Kind::Rect;
    c.rect = r;
    c.color = fill;
    commands_.push_back(std::move(c));
}

void Canvas::rounded_rect(Bounds r, double radius, Rgba fill, Rgba border, double border_width) {
    CanvasCommand c;
    c.kind = CanvasCommand::Kind::RoundedRect;
    c.rect = r;
    c.radius = radius;
    c.color = fill;
    c.border = border;
    c.border_width = border_width;
    commands_.push_back(std::move(c));
}

void Canvas::polyline(std::vector<Point> points, Rgba color, double width) {
    CanvasCommand c;
    c.kind = CanvasCommand::Kind::Polyline;
    c.points = std::move(points);
    // The same color field holds the line color here and the fill color in the shapes.
    c.color = color;
    c.stroke_width = width;
    commands_.push_back(std::move(c));
}

void Canvas::polygon(std::vector<Point> points, Rgba fill) {
    CanvasCommand c;
    c.kind = CanvasCommand::Kind::Polygon;
    c.points = std::move(points);
    c.color = fill;
    commands_.push_back(std::move(c));
}

void Canvas::pie_sector(Point center, double outer_radius, double inner_radius,
                        double start_degrees, double span_degrees, Rgba fill) {
    CanvasCommand c;
    c.kind = CanvasCommand::Kind::PieSector;
    c.center = center;
    c.outer_radius = outer_radius;
    c.inner_radius = inner_radius;
    // Angles and radii are stored as given, with no range check or wrapping at 360.
    c.start_degrees = start_degrees;
    c.span_degrees = span_degrees;
    c.color = fill;
    commands_.push_back(std::move(c));
}

void Canvas::text(std::string text, Point at, CanvasAlign align, double font_px, Rgba color,
                  int weight) {
    CanvasCommand c;
    c.kind = CanvasCommand::Kind::Text;
    c.text = std::move(text);
    c.at = at;
    c.align = align;
    c.font_px = font_px;
    c.color = color;
    c.weight = weight;
    commands_.push_back(std::move(c));
}

}  // namespace zevadev::ui
