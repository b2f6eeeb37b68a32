#pragma once

// The fixed palette of choice chips: a background and a text colour for each of the ten choice
// colours, in a light and a dark variant. Every chip of a select value and every item that
// takes a choice colour draws with these.

#include <cstdint>
#include <utility>

#include "zevadev/model/field_type.hpp"
#include "zevadev/ui/style.hpp"

namespace zevadev::app {

struct ChipColors {
    ui::Hsla background;
    ui::Hsla text;
};

// `color_index` 0..9 in the order of model::ChoiceColor; larger values are clamped to gray.
ChipColors choice_chip_colors(std::uint8_t color_index, bool dark_theme);
inline ChipColors choice_chip_colors(model::ChoiceColor color, bool dark_theme) {
    return choice_chip_colors(static_cast<std::uint8_t>(color), dark_theme);
}

// 24-bit RGB to hue, saturation, lightness (each 0..1) with alpha 1.
ui::Hsla hsla_of_rgb(std::uint32_t rgb);

}  // namespace zevadev::app
