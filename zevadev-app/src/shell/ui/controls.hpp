#pragma once

// The shell's drop-down controls, over the window's one anchored menu (`open_anchored_menu`):
// `dropdown` hangs a menu of items from any trigger element; `select` is a labelled choice
// control whose trigger shows the selected choice.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "zevadev/ui/element.hpp"

namespace zevadev::ui {
class Window;
struct Theme;
}  // namespace zevadev::ui

namespace zevadev::app {

class Shell;

namespace controls {

using ItemAction = std::function<void(Shell&, ui::Window&)>;

struct DropdownItem {
    std::string id;  // element id of the menu row
    std::string label;
    bool checked = false;  // draws a check mark (the menu keeps a check column when any is)
    ItemAction action;
    std::string icon;  // Lucide name, or empty
};

// Makes `trigger` (whose element id is `trigger_id`) open a menu of `items` under itself, at
// least `menu_width` px wide; a second click on the trigger closes it. An item runs its action
// inside an update of the shell.
ui::Element dropdown(const Shell& shell, ui::Element trigger, const std::string& trigger_id,
                     double menu_width, std::vector<DropdownItem> items);

struct SelectChoice {
    std::string label;
    std::string icon;  // Lucide name, or empty
    ItemAction action;
};

// A select control "<id>": its trigger shows the label of choice `selected` and a chevron; its
// menu ("<id>-<position>" per choice) lists the choices in order, the selected one checked,
// at least `min_menu_width` px wide. A disabled control does not open.
ui::Element select(const Shell& shell, const ui::Theme& theme, const std::string& id,
                   std::vector<SelectChoice> choices, std::size_t selected, bool disabled,
                   double min_menu_width);

}  // namespace controls
}  // namespace zevadev::app
