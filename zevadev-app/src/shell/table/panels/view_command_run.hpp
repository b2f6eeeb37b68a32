#pragma once

// The views list's commands on the active table: each runs as one job in the workspace's queue
// through the access of its kind (the command frame, the role fence, or refused while a cloud
// workspace is still opening), and its answer, the table's views with the shown one or one
// error sentence, comes back to the UI thread. When the shown view changed, the table opens
// again on it.

#include <expected>
#include <string>

#include "shell/table/store_access.hpp"
#include "shell/table/table_load.hpp"
#include "zevadev/desktop_runtime/table/view_commands.hpp"

namespace zevadev::ui {
class App;
}

namespace zevadev::app {

class Shell;

using ViewCommandResult = std::expected<ViewTabs, std::string>;

// Whether the command changes views (and writes a commit): create, rename, duplicate, delete.
bool is_mutating_view_command(const desktop_runtime::ViewCommand& command);

// The command on the table through `access`; blocking, for a background thread.
ViewCommandResult execute_view_command(const WorkspaceStoreAccess& access,
                                       const std::string& table_id,
                                       const desktop_runtime::ViewCommand& command);

// Starts the command on the active table; dropped without a workspace or an active table.
void run_view_command(Shell& shell, desktop_runtime::ViewCommand command, ui::App& app);

// Shows a command's answer: dropped for a table no longer active; an error stays under the
// list (the views unchanged); new views replace the list and, when the shown view is another
// one, the table opens again on it.
void apply_view_command_result(Shell& shell, const std::string& table_id, ViewCommandResult result,
                               ui::App& app);

}  // namespace zevadev::app
