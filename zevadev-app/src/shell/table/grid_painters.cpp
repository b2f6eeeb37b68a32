/*
 * Builds two small pieces of interface from plain arguments and a theme: a run of header cells and
 * a line of muted text. The two functions share no state and do not depend on each other.
 */
#include "shell/table/grid_painters.hpp"

#include <cmath>
#include <cstdint>
#include <utility>

namespace zevadev::app {

using ui::Element;
using ui::px;
using ui::rems;

std::vector<Element> paint_version_header_cells(const std::vector<std::string>& names,
                                                const std::vector<float>& widths,
                                                const std::vector<std::string>& icons,
                                                std::size_t first, std::size_t end,
                                                const ui::Theme& theme) {
    std::vector<Element> cells;
    // The three lists are read by the same index, so the shortest one limits the range: end 10
    // with lists of 5, 4 and 6 becomes 4. A first at or past that limit gives no cells.
    end = std::min({end, names.size(), widths.size(), icons.size()});
    for (std::size_t c = first; c < end; ++c) {
        // Counts the cells built, not the columns: with first 3, column 3 gets number 0.
        const auto n = static_cast<std::int64_t>(cells.size());
        cells.push_back(Element::div()
                            .id(ui::ElementId("version-th", n))
                            .flex_row()
                            .items_center()
                            .gap(px(6))
                            .w(px(std::round(static_cast<double>(widths[c]))))
                            .flex_none()
                            .px_(rems(0.75))
                            .border(1, theme.color("border"))
                            .child(Element::icon(icons[c]).size(px(14)))
                            .child(Element::text(names[c]).font_weight(500).truncate()));
    }
    return cells;
}

Element paint_muted_text(std::string text, const ui::Theme& theme) {
    return Element::text(std::move(text)).text_size(rems(0.875)).text_color(
        theme.color("muted_text"));
}

}  // namespace zevadev::app
