#pragma once

// Column runs from the table screen: a run scope turned into the command layer's rows and force
// flag, the local column run start under a run watch, and the one entry of every column run
// (menus, the range dialog, the waterfall's save and run) with the Force run confirm.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/table/run/run_service.hpp"
#include "shell/table/run/run_watch.hpp"
#include "shell/topbar/table_bar_state.hpp"
#include "zevadev/desktop_runtime/command/access_state.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/desktop_runtime/services/run_engine.hpp"

namespace zevadev::app {

// Which rows a run covers; `SingleRow` is made only by a cell run in a cloud workspace.
using RunScope = TableRunScope;

// The rows and force flag of a scope: first 10 forced, all, all forced, a range forced (as
// typed; the engine refuses a bad range). Not for `SingleRow`.
std::pair<desktop_runtime::EnrichmentRunMode, bool> scope_run_mode(const RunScope& scope);

// The request of one column run of `scope`; the optional values stay absent.
desktop_runtime::ColumnRunRequest column_run_request(std::string table_id, std::string column_id,
                                                     const RunScope& scope);

// The open workspace's kind as a run task sees it; none without an open workspace.
std::optional<WorkspaceStoreState> shell_run_store_state(const Shell& shell);

// Background body of a local column run: refuses a workspace that is not a local store, then
// runs through the command layer, every event sent into `events`. The engine's counts say
// whether rows were written.
RunOutcome start_column_run_background(std::optional<WorkspaceStoreState> state,
                                       desktop_runtime::OpenWorkspace workspace,
                                       std::shared_ptr<const desktop_runtime::AccessState> access,
                                       desktop_runtime::ColumnRunRequest request,
                                       RunProgressSender events);

// Starts the run in the background under a new run watch (which clears the run notice).
// Nothing without an open workspace.
void start_column_run_local(Shell& shell, desktop_runtime::ColumnRunRequest request,
                            ui::Window& window);

// The active table's column run of `scope`; nothing without an active table.
void start_column_run(Shell& shell, const std::string& column_id, const RunScope& scope,
                      ui::Window& window);

// Every column run's entry: a cloud workspace's run goes to the cloud column run start (which
// asks in its own modal); `ForceAll` asks first ("Force run all rows?"); any other scope starts
// at once.
void run_column_with_scope(Shell& shell, const std::string& column_id, const RunScope& scope,
                           ui::Window& window);

}  // namespace zevadev::app
