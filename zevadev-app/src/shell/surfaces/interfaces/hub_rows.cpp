/*
 * Keeps one hovered row per view as a group and index, and finds that row by testing the pointer
 * against the drawn frame. Element ids are turned into indexes by a caller-supplied function, such
 * as the one built here for numbered ids. The setters report whether anything changed, so callers
 * redraw only then.
 */
#include "shell/surfaces/interfaces/hub_rows.hpp"

#include <charconv>
#include <string>

namespace zevadev::app {

bool hover_row(std::optional<HoveredRow>& hovered, std::string_view group, std::size_t index) {
    const HoveredRow next{group, index};
    if (hovered == next) return false;
    hovered = next;
    return true;
}

bool clear_row_hover(std::optional<HoveredRow>& hovered, std::string_view group) {
    // A list can clear only its own hover, so a late clear from one group leaves another group's
    // highlight alone.
    if (!hovered || hovered->group != group) return false;
    hovered.reset();
    return true;
}

bool is_hovered(const std::optional<HoveredRow>& hovered, std::string_view group,
                std::size_t index) {
    return hovered && hovered->group == group && hovered->index == index;
}

std::optional<std::size_t> row_under_pointer(const ui::Window& window, ui::Point p,
                                             const RowIndexOf& index_of) {
    auto holds = [&](const ui::Bounds& b) {
        return p.x >= b.left() && p.x < b.right() && p.y >= b.top() && p.y < b.bottom();
    };
    for (const ui::FrameNode& node : window.frame().nodes) {
        if (node.passive) continue;
        auto index = index_of(node.element->element_id().text());
        if (!index) continue;
        const auto& layout = node.element->layout;
        // The clip is tested as well because a row scrolled partly out of view keeps its full
        // bounds. The first match in frame order wins.
        if (holds(layout.bounds) && holds(layout.paint_clip)) return index;
    }
    return std::nullopt;
}

RowIndexOf indexed_rows(std::string_view prefix) {
    // The closure owns its copy of the prefix, so it may outlive the caller's text.
    return [p = std::string(prefix) + ":"](std::string_view id) -> std::optional<std::size_t> {
        if (id.size() <= p.size() || id.substr(0, p.size()) != p) return std::nullopt;
        std::size_t n = 0;
        const char* first = id.data() + p.size();
        const char* last = id.data() + id.size();
        auto [end, ec] = std::from_chars(first, last, n);
        // The whole rest must be a number: with prefix "row", "row:12" gives 12, while
        // "row:12-menu" and a number too large for the type give nothing.
        if (ec != std::errc() || end != last) return std::nullopt;
        return n;
    };
}

}  // namespace zevadev::app
