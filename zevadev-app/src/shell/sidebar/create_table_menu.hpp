#pragma once

// The create-table menu shared by the sidebar's "add-table" button, the empty workspace's
// "create-first-table" button and the tables home's "home-create-table" button: a blank table,
// a CSV import and a table fed by a webhook.

#include <string>

#include "zevadev/ui/element.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::app {

class Shell;

// Makes `button` (which carries the element id `button_id`) open the menu below it; the menu's
// element id is "dropdown-menu:" followed by the button's id.
ui::Element with_create_table_menu(ui::Element button, const std::string& button_id, Shell& shell,
                                   ui::ViewContext<Shell>& cx);

// Creates a blank table named by the store, then shows it in the grid with a tab and starts
// renaming it. Called outside any update of the shell.
void create_blank_table(const ui::WeakEntity<Shell>& shell, ui::App& app);

}  // namespace zevadev::app
