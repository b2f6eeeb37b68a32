#pragma once

// The rows of a version shown read-only in the grid's place: a numbered gutter (odd rows green,
// even rows amber) and one cell per column, built only for the rows in view; and the banner's
// way back to the live table.

#include <cstddef>
#include <string>

#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/style.hpp"

namespace zevadev::app {

class Shell;
struct VersionPreview;

inline constexpr ui::Rgba kVersionGutterOdd = ui::rgb(0x77, 0xBE, 0x3B);   // rows 1, 3, 5 …
inline constexpr ui::Rgba kVersionGutterEven = ui::rgb(0xFB, 0xB4, 0x20);  // rows 2, 4, 6 …

// The list "version-rows" of the shell's preview, 44 px a row; a row asked for after the
// preview went shows nothing.
ui::Element version_row_items(const ui::WeakEntity<Shell>& shell, std::size_t row_count,
                              ui::Rgba border);
// Row `i`: its gutter "version-gutter:i" with i + 1, then the cells the row and the column
// widths both have.
ui::Element version_row(std::size_t i, const VersionPreview& preview, ui::Rgba border);
ui::Element version_cell(float width, const std::string& text, ui::Rgba border);

// Drops the preview: the grid area shows the live table again.
void close_version_preview(Shell& shell);

}  // namespace zevadev::app
