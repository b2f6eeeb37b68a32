#pragma once

// Colours and element ids shared by the grid's header and row drawing.

#include <cstddef>
#include <string>
#include <string_view>

#include "zevadev/ui/style.hpp"

namespace zevadev::app::grid_palette {

constexpr ui::Rgba kHighlight = ui::rgb(59, 130, 246);
constexpr ui::Rgba kBorder = ui::rgb(229, 231, 235);
constexpr ui::Rgba kNeutral = ui::rgb(209, 213, 219);
constexpr ui::Rgba kErrorText = ui::rgb(185, 28, 28);

// `prefix` followed by "<position>-<field>".
inline std::string cell_id(std::string_view prefix, std::size_t position, std::size_t field) {
    std::string id(prefix);
    id += std::to_string(position);
    id += '-';
    id += std::to_string(field);
    return id;
}

}  // namespace zevadev::app::grid_palette
