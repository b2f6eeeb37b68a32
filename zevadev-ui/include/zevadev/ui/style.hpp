#pragma once

// Colours, lengths and the style record of an element. Lengths stay symbolic (px, rem, percent)
// until layout, because rem follows the window's zoom and percent the parent's size.

#include "zevadev/ui/geometry.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zevadev::ui {

// Colour with straight (not premultiplied) alpha, each component in [0, 1].
struct Rgba {
    float r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Rgba&, const Rgba&) = default;
    Rgba with_alpha(float alpha) const { return {r, g, b, alpha}; }
    // Scales the alpha, e.g. a highlight at 10 % of its own opacity.
    Rgba fade(float factor) const { return {r, g, b, a * factor}; }
};

// Hue in [0, 1), saturation, lightness and alpha in [0, 1]: the form the theme stores.
struct Hsla {
    float h = 0, s = 0, l = 0, a = 1;
    friend bool operator==(const Hsla&, const Hsla&) = default;
};

inline constexpr Rgba rgb(int r, int g, int b, float a = 1.0f) {
    return {r / 255.0f, g / 255.0f, b / 255.0f, a};
}
inline constexpr Rgba transparent() { return {0, 0, 0, 0}; }
Hsla to_hsla(Rgba c);
Rgba to_rgba(Hsla c);

struct Length {
    enum class Kind : std::uint8_t { Auto, Px, Rem, Percent };
    Kind kind = Kind::Auto;
    double value = 0;

    bool is_auto() const { return kind == Kind::Auto; }
    // Resolves against the window's rem size and the reference length for percentages; a
    // percentage of an unknown reference is treated as auto.
    std::optional<double> resolve(double rem_px, std::optional<double> reference) const {
        switch (kind) {
            case Kind::Auto: return std::nullopt;
            case Kind::Px: return value;
            case Kind::Rem: return value * rem_px;
            case Kind::Percent:
                if (!reference) return std::nullopt;
                return *reference * value / 100.0;
        }
        return std::nullopt;
    }
    friend bool operator==(const Length&, const Length&) = default;
};

inline constexpr Length px(double v) { return {Length::Kind::Px, v}; }
inline constexpr Length rems(double v) { return {Length::Kind::Rem, v}; }
inline constexpr Length percent(double v) { return {Length::Kind::Percent, v}; }
inline constexpr Length full() { return {Length::Kind::Percent, 100}; }
inline constexpr Length auto_length() { return {}; }

enum class FlexDirection : std::uint8_t { Row, Column };
enum class Align : std::uint8_t { Start, End, Center, Stretch };
enum class Justify : std::uint8_t { Start, End, Center, SpaceBetween, SpaceAround, SpaceEvenly };
enum class Position : std::uint8_t { Relative, Absolute };
enum class Overflow : std::uint8_t { Visible, Hidden, Scroll };
enum class CursorStyle : std::uint8_t {
    Default,
    Pointer,
    Text,
    ResizeColumn,
    ResizeRow,
    Grab,
    Grabbing,
    NotAllowed
};

struct Shadow {
    Rgba color;
    Point offset;
    double blur = 0;
    double spread = 0;
    friend bool operator==(const Shadow&, const Shadow&) = default;
};

struct TextStyle {
    std::optional<Length> size;  // inherited when absent; 1 rem at the root
    std::optional<int> weight;   // 100..900
    std::optional<Rgba> color;
    std::optional<bool> monospace;
    std::optional<double> line_height_factor;
};

// Every property an element can carry. Text properties inherit down the tree; the rest do not.
struct Style {
    FlexDirection direction = FlexDirection::Row;
    bool wrap = false;
    Length gap_x, gap_y;
    EdgesOf<Length> padding, margin, inset;
    Length width, height, min_width, min_height, max_width, max_height;
    double grow = 0;
    double shrink = 1;
    Length basis;
    Align align_items = Align::Stretch;
    std::optional<Align> align_self;
    Justify justify = Justify::Start;
    Position position = Position::Relative;
    Overflow overflow_x = Overflow::Visible, overflow_y = Overflow::Visible;

    EdgesOf<double> border_widths;
    Rgba border_color;
    Length corner_radius;
    Rgba background;
    float opacity = 1.0f;
    std::vector<Shadow> shadows;
    TextStyle text;
    bool truncate = false;
    std::optional<CursorStyle> cursor;
    bool visible = true;
    double spin_period_ms = 0;  // > 0: the element turns once per period (loading icons)
    bool spin_eased = false;    // each turn speeds up and slows down (quadratic in and out)
};

// The angle in degrees, in [0, 360), of a spinning style at `now_ms`.
double spin_turn_degrees(const Style& s, double now_ms);

// Paint-only overrides applied while an element (or its hover group) is under the pointer.
struct StyleRefinement {
    std::optional<Rgba> background;
    std::optional<Rgba> border_color;
    std::optional<Rgba> text_color;
    std::optional<float> opacity;
};

}  // namespace zevadev::ui
