#pragma once

// A row of a list the user reorders by dragging: a lifted card follows the pointer, and while the
// drag passes over another row of the same list the list's own move runs on the shell. The
// shell's `list_drag` names the list and the dragged row's place while the drag lasts.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/geometry.hpp"

namespace zevadev::ui {
class Window;
}

namespace zevadev::app {

class Shell;

// Makes `item` the row at `index` of `list`: dragging it shows a card of `label` (and `icon`) of
// size `preview`; while a drag of the same list passes over the row, `move(from, index)` runs on
// the shell, and when it moved the drag goes on from the row's place.
ui::Element sortable_row(ui::Element item, std::string list, std::size_t index, std::string label,
                         std::optional<std::string> icon, ui::Size preview,
                         ui::WeakEntity<Shell> self, ui::Window* window,
                         std::function<bool(Shell&, std::size_t, std::size_t)> move);

}  // namespace zevadev::app
