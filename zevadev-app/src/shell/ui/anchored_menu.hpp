#pragma once

// The window's one open drop-down or context menu of the sidebar and the status bar, kept in
// `Shell::sidebar_menu` under the id of the element it hangs from.

#include <optional>
#include <string>
#include <vector>

#include "zevadev/ui/element.hpp"
#include "zevadev/ui/menu.hpp"

namespace zevadev::ui {
class Window;
}

namespace zevadev::app {

class Shell;

// Opens a menu under (or, with `at`, at the pointer beside) `trigger`, replacing any other.
// `table_id` names the table whose menu it is, kept in `menu_open_table` while open.
void open_anchored_menu(Shell& s, ui::Window& w, const std::string& trigger,
                        std::vector<ui::MenuEntry> entries, std::optional<ui::Point> at,
                        std::optional<std::string> table_id = std::nullopt);

// Hangs the open menu of `trigger` from `e`, if it is the one open.
void attach_open_menu(ui::Element& e, const Shell& shell, const std::string& trigger,
                      ui::OverlayAnchor below = {});

}  // namespace zevadev::app
