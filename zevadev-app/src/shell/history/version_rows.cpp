/*
 * Draws a stored version of a table as rows of fixed height, each built when the list asks for it.
 * The list's callback holds a weak shell handle and the border colour, not the preview, so the
 * preview is looked up again for each row before version_row lays out its cells.
 */
#include "shell/history/version_rows.hpp"

#include <algorithm>

#include "shell/shell.hpp"
#include "zevadev/ui/table.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;
using ui::rems;

namespace {
// Used for the drawn row and for the list's item height. The two must agree, since a uniform list
// places its rows by that one height.
constexpr double kVersionRowHeight = 44;
}

Element version_cell(float width, const std::string& text, ui::Rgba border) {
    return Element::text(text)
        .w(px(static_cast<double>(width)))
        .h_full()
        .flex_none()
        .flex_row()
        .items_center()
        .px_(rems(0.75))
        .border_r(1, border)
        .truncate();
}

Element version_row(std::size_t i, const VersionPreview& preview, ui::Rgba border) {
    const auto n = static_cast<std::int64_t>(i);
    // Counting starts at 0 here: i = 0 shows 1 in the odd colour, i = 1 shows 2 in the even one.
    auto row = Element::div()
                   .id(ui::ElementId("version-row", n))
                   .flex_row()
                   .items_center()
                   .h(px(kVersionRowHeight))
                   .border_b(1, border)
                   .text_size(rems(0.875))
                   .child(version_cell(64, std::to_string(i + 1), border)
                              .id(ui::ElementId("version-gutter", n))
                              .text_color(i % 2 == 0 ? kVersionGutterOdd : kVersionGutterEven));
    if (i >= preview.rows.size()) return row;
    const auto& cells = preview.rows[i];
    // With 3 widths and 5 cells, 3 columns are drawn; neither vector is read past its end.
    const std::size_t columns = std::min(preview.column_widths.size(), cells.size());
    for (std::size_t c = 0; c < columns; ++c)
        row.child(version_cell(preview.column_widths[c], cells[c], border));
    return row;
}

Element version_row_items(const ui::WeakEntity<Shell>& shell, std::size_t row_count,
                          ui::Rgba border) {
    ui::UniformListOptions options;
    options.id = "version-rows";
    options.count = row_count;
    options.item_height = kVersionRowHeight;
    options.render_item = [shell, border](std::size_t i) {
        // Read when the row is built: a preview dropped since the count gives an empty row.
        auto strong = shell.upgrade();
        if (!strong) return Element::div();
        return strong.read([&](const Shell& s) {
            // The count was fixed when the list was made, so a preview with fewer rows may stand
            // here by now.
            if (!s.version_preview || i >= s.version_preview->rows.size()) return Element::div();
            return version_row(i, *s.version_preview, border);
        });
    };
    return ui::uniform_list(std::move(options));
}

void close_version_preview(Shell& shell) { shell.version_preview.reset(); }

}  // namespace zevadev::app
