#pragma once

// The add-column menu under the grid header's "+" button: the basic field kinds, a formula or a
// stacked formula column, or an enrichment column.

#include <string>
#include <vector>

#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/menu.hpp"

namespace zevadev::ui {
class Window;
}

namespace zevadev::app {

class Shell;

inline constexpr double kAddColumnMenuWidth = 240;

// One entry "add-column-<id>" with its label, its description as a hint and its icon; picking it
// runs `action` as an update of the shell.
ui::MenuEntry add_column_menu_item(std::string id, std::string label, std::string description,
                                   std::string icon, ui::WeakEntity<Shell> shell,
                                   std::function<void(Shell&, ui::Window&)> action);

// The ten basic kinds in order, then "Formula", "Stacked formula" and "Enrichment".
std::vector<ui::MenuEntry> add_column_menu_entries(ui::WeakEntity<Shell> shell);

// Where the menu's top-left corner goes for an anchor (window coordinates): below the anchor,
// from its left edge, or ending at its right edge when the menu and an 8-pixel margin would not
// fit to the right.
ui::Point add_column_menu_point(const ui::Bounds& anchor, double window_width);

// Opens the menu in the shell's one popup slot (replacing a menu that is open) with the focus.
void open_add_column_menu(Shell& shell, const ui::Bounds& anchor, ui::Window& window);

}  // namespace zevadev::app
