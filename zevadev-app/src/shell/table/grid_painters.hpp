// Pieces the grid area draws beside the grid itself. They read only what they are given.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "zevadev/ui/element.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {

// Header cells of columns [first, end) of an older version's table: "version-th" ids numbered
// from 0 for the first cell built, each as wide as its column rounded to whole pixels.
std::vector<ui::Element> paint_version_header_cells(const std::vector<std::string>& names,
                                                    const std::vector<float>& widths,
                                                    const std::vector<std::string>& icons,
                                                    std::size_t first, std::size_t end,
                                                    const ui::Theme& theme);

// A quiet message in the muted text colour (the record view's failed load).
ui::Element paint_muted_text(std::string text, const ui::Theme& theme);

}  // namespace zevadev::app
