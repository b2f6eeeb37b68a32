#pragma once

// Installs the entry points of the table's view tools (find and replace, duplicates, the dedupe
// settings) into the top bar's action services, so the column menu, the gear menu and the
// sidebar open them.

namespace zevadev::app {

struct TableActionServices;

void install_view_tools(TableActionServices& actions);

}  // namespace zevadev::app
