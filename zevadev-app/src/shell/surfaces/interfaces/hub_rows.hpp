#pragma once

// Hover tracking of list rows by group: the hub and a table's interfaces menu keep the row under
// the pointer as (group, index) in their own state and draw its hover background from it, so the
// highlight follows the list's own index and survives redraws that move nothing.

#include <cstddef>
#include <functional>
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

// The index of the drawn row under `p`: the element whose id `index_of` maps to an index and
// whose visible box holds the point.
using RowIndexOf = std::function<std::optional<std::size_t>(std::string_view element_id)>;
std::optional<std::size_t> row_under_pointer(const ui::Window& window, ui::Point p,
                                             const RowIndexOf& index_of);

// Makes pointer moves over the rows of `list` (none while a drag is in progress) set the view's
// hover to (group, the row's index), redrawing only on a change. The window hands every move to
// every listener, so the row is found from the pointer.
template <class V>
ui::Element& track_rows_hover(ui::Element& list, ui::WeakEntity<V> view,
                              std::optional<HoveredRow> V::*field, std::string_view group,
                              RowIndexOf index_of) {
    list.on_mouse_move([view, field, group, index_of = std::move(index_of)](
                           const ui::MouseMoveEvent& e, ui::EventContext& ecx) {
        if (ecx.window().drag_payload()) return;
        auto index = row_under_pointer(ecx.window(), e.position, index_of);
        if (!index) return;
        (void)view.update([&](V& v, ui::EntityContext& cx) {
            if (hover_row(v.*field, group, *index)) cx.notify();
        });
    });
    return list;
}

// Maps "{prefix}:{n}" to n.
RowIndexOf indexed_rows(std::string_view prefix);

}  // namespace zevadev::app
