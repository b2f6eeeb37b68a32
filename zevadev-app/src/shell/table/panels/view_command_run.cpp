/*
 * Runs a views-list command off the UI thread and shows its answer on the grid. run_view_command
 * takes the active table and store access from the shell and queues execute_view_command. That
 * turns the store's answer into tabs or an error sentence, and apply_view_command_result puts it
 * into the grid's column state. The table id travels with the result, because another table may be
 * active by the time it arrives.
 */
#include "shell/table/panels/view_command_run.hpp"

#include <utility>
#include <variant>

#include "shell/shell.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/grid_view.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {

bool is_mutating_view_command(const desktop_runtime::ViewCommand& command) {
    namespace vc = desktop_runtime::view_command;
    return !std::holds_alternative<vc::SetActive>(command) &&
           !std::holds_alternative<vc::Reorder>(command);
}

ViewCommandResult execute_view_command(const WorkspaceStoreAccess& access,
                                       const std::string& table_id,
                                       const desktop_runtime::ViewCommand& command) {
    // Choosing and ordering views write no commit: they need only the read capability and
    // wake nothing.
    const auto kind =
        is_mutating_view_command(command) ? FieldChangeKind::Edit : FieldChangeKind::Layout;
    auto answer = run_field_change(access, kind, [&](const storage::StoreHandle& store) {
        return desktop_runtime::run_view_command(store, table_id, command);
    });
    if (!answer) return std::unexpected(std::move(answer.error()));
    std::vector<ViewTab> tabs;
    for (const auto& view : answer->views) tabs.push_back(ViewTab{view.id, view.name, view.is_default});
    return views_to_tabs(tabs, answer->active_view_id);
}

void run_view_command(Shell& shell, desktop_runtime::ViewCommand command, ui::App& app) {
    const std::string* active = active_table_id(shell);
    if (!active) return;
    auto access = shell_store_access(shell);
    if (std::holds_alternative<std::monostate>(access)) return;
    // The id and the command are moved or copied into the job, since the pointer from
    // active_table_id belongs to the shell and the job runs later. The app is captured by address,
    // so it must outlive the callback.
    enqueue_field_change<std::pair<std::string, ViewCommandResult>>(
        app, std::move(access),
        [table_id = *active, command = std::move(command)](const WorkspaceStoreAccess& a) {
            return std::pair{table_id, execute_view_command(a, table_id, command)};
        },
        [self = shell_weak(shell), app = &app](std::pair<std::string, ViewCommandResult> done) {
            (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                apply_view_command_result(s, done.first, std::move(done.second), *app);
                cx.notify();
            });
        });
}

void apply_view_command_result(Shell& shell, const std::string& table_id, ViewCommandResult result,
                               ui::App& app) {
    const std::string* active = active_table_id(shell);
    if (!active || *active != table_id || !shell.grid) return;
    // Set inside the grid's update but acted on after it returns, so that opening the table is not
    // nested in that update. An error leaves it false.
    bool reopen = false;
    shell.grid->update([&](GridView& g, ui::EntityContext& cx) {
        if (g.table_id() != table_id) return;
        auto& state = g.column_state();
        if (!result) {
            state.views_error = std::move(result.error());
            cx.notify();
            return;
        }
        // Views are compared by id, not by index. With tabs A, B and A shown, deleting A can leave
        // B at index 0: same index, other id, so the table opens again. Moving the shown B from 1
        // to 0 keeps its id and does not. The comparison must come before set_view_tabs, which
        // takes over the new tabs.
        const bool old_in_list = state.active_view_index < state.view_tabs.size();
        const std::string old_id = old_in_list ? state.view_tabs[state.active_view_index].id : "";
        const std::size_t p = result->active_index;
        const bool new_in_list = p < result->tabs.size();
        const bool same = old_in_list && new_in_list && result->tabs[p].id == old_id;
        reopen = !same && (new_in_list || old_in_list);
        set_view_tabs(state, std::move(result->tabs), p);
        cx.notify();
    });
    if (reopen) shell.open_table_at(shell.active_table, false, app);
}

}  // namespace zevadev::app
