#pragma once

// The popover "status-table-menu" of the status bar's table item: every table of the workspace,
// the active one checked; choosing another writes an open cell edit and opens that table.

#include "zevadev/ui/element.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::app {

class Shell;

// Only while a workspace is open.
ui::Element render_table_switcher(Shell& shell, ui::ViewContext<Shell>& cx);

}  // namespace zevadev::app
