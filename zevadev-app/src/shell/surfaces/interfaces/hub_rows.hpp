#pragma once

// Hover tracking of list rows by group: the hub and a table's interfaces menu keep the row under
// the pointer as (group, index) in their own state and draw its hover background from it, so the
// highlight follows the list's own index and survives redraws that move nothing.

#include <cstddef>
#include <optional>
#include <string_view>

#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/events.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

struct HoveredRow {
    std::string_view group;  // always a static text
    std::size_t index = 0;
    friend bool operator==(const HoveredRow&, const HoveredRow&) = default;
};

inline constexpr std::string_view kHubRowGroup = "interfaces";
inline constexpr std::string_view kTableMenuRowGroup = "table-interfaces";

// Sets the hover to (group, index); false when it held that pair already (no redraw needed).
bool hover_row(std::optional<HoveredRow>& hovered, std::string_view group, std::size_t index);
// Clears the hover when it belongs to `group`; false when nothing changed.
bool clear_row_hover(std::optional<HoveredRow>& hovered, std::string_view group);
bool is_hovered(const std::optional<HoveredRow>& hovered, std::string_view group,
                std::size_t index);

// Makes pointer moves over `row` (none while a drag is in progress) set the view's hover to
// (group, index), redrawing only on a change.
template <class V>
ui::Element& track_row_hover(ui::Element& row, ui::WeakEntity<V> view,
                             std::optional<HoveredRow> V::*field, std::string_view group,
                             std::size_t index) {
    row.on_mouse_move([view, field, group, index](const ui::MouseMoveEvent&, ui::EventContext& ecx) {
        if (ecx.window().drag_payload()) return;
        (void)view.update([&](V& v, ui::EntityContext& cx) {
            if (hover_row(v.*field, group, index)) cx.notify();
        });
    });
    return row;
}

}  // namespace zevadev::app
