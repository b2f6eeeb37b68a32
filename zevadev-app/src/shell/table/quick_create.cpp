/*
 * Creates a table in the background and then opens it with its name ready for typing.
 * quick_create_table records the list generation and spawns run_table_create_job, whose result
 * goes to apply_table_create_result together with that generation. The shell is reached only
 * through the QuickCreateHost hooks.
 */
#include "shell/table/quick_create.hpp"

#include <utility>

#include "shell/tables/table_jobs.hpp"
#include "zevadev/ui/executor.hpp"

namespace zevadev::app {

std::expected<TableCreateResult, std::string> run_table_create_job(
    const WorkspaceStoreAccess& access, std::string name) {
    std::optional<std::string> store_name;
    if (!name.empty()) store_name = std::move(name);
    // One callable per way of reaching the store, both with the same optional name. An empty name
    // becomes nullopt, not an empty string.
    auto created = run_table_job(
        access,
        [&](desktop_runtime::OpenWorkspace& workspace, const desktop_runtime::AccessState& state) {
            return desktop_runtime::create_table_command(workspace, state, store_name);
        },
        [&](const desktop_cloud::FencedWorkspace& fenced) {
            return desktop_cloud::fenced_create_table(fenced, store_name);
        });
    if (!created) return std::unexpected(std::move(created.error()));
    return TableCreateResult{std::move(created->tables), std::move(created->table_id)};
}

void apply_table_create_result(const QuickCreateHost& host, std::uint64_t recorded_generation,
                               std::expected<TableCreateResult, std::string> result) {
    if (result) {
        host.set_action_error(std::nullopt);
        // Recorded at 7 and still 7, the returned list is installed; at 8 the list has changed
        // since, so installing this one could undo newer entries.
        if (host.table_list_generation() == recorded_generation) {
            host.install_tables_and_open(std::move(result->tables), result->table_id);
        } else {
            host.reload_tables_then_open(result->table_id);
        }
        // Must follow the install, because the rename starts only for a table already in the
        // shell's list.
        host.begin_table_rename(result->table_id);
    } else {
        host.set_action_error(std::move(result.error()));
    }
    host.redraw();
}

void quick_create_table(ui::Executors& executors, WorkspaceStoreAccess access,
                        QuickCreateHost host) {
    if (std::holds_alternative<std::monostate>(access)) return;
    host.end_inline_edit();
    // Read after the inline edit has ended, so a list change made by ending it is not mistaken for
    // one made during the job.
    const std::uint64_t generation = host.table_list_generation();
    executors
        .spawn(
            [access = std::move(access)] { return run_table_create_job(access, {}); },
            [host = std::move(host),
             generation](std::expected<TableCreateResult, std::string> result) mutable {
                apply_table_create_result(host, generation, std::move(result));
            })
        .detach();
}

}  // namespace zevadev::app
