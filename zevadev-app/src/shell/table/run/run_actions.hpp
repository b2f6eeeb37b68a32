#pragma once

// Installs the run views as the table bar's run entry points: a run of one column or of the
// open table, and the "Run rows…" dialog. Only once a run integration service is installed
// (before the shell is built); without one the run controls stay disabled.

namespace zevadev::app {

struct TableActionServices;

void install_run_actions(TableActionServices& actions);

}  // namespace zevadev::app
