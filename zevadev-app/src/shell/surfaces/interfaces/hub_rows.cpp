#include "shell/surfaces/interfaces/hub_rows.hpp"

namespace zevadev::app {

bool hover_row(std::optional<HoveredRow>& hovered, std::string_view group, std::size_t index) {
    const HoveredRow next{group, index};
    if (hovered == next) return false;
    hovered = next;
    return true;
}

bool clear_row_hover(std::optional<HoveredRow>& hovered, std::string_view group) {
    if (!hovered || hovered->group != group) return false;
    hovered.reset();
    return true;
}

bool is_hovered(const std::optional<HoveredRow>& hovered, std::string_view group,
                std::size_t index) {
    return hovered && hovered->group == group && hovered->index == index;
}

}  // namespace zevadev::app
