#include "shell/table/quick_create.hpp"

#include <utility>

#include "zevadev/desktop_runtime/table/table_commands.hpp"
#include "zevadev/ui/executor.hpp"

namespace zevadev::app {

std::expected<TableCreateResult, std::string> run_table_create_job(
    const desktop_runtime::WorkspaceConnection& connection, std::string name) {
    const auto* local = std::get_if<desktop_runtime::LocalConnection>(&connection);
    if (!local) {
        return std::unexpected(
            std::string(desktop_runtime::user_errors::kCloudPreviewReadOnly.message));
    }
    auto workspace = local->workspace;
    std::optional<std::string> store_name;
    if (!name.empty()) store_name = std::move(name);
    auto created =
        desktop_runtime::create_table_command(workspace, *local->access, std::move(store_name));
    if (!created) return std::unexpected(created.error().view_text());
    return TableCreateResult{std::move(created->tables), std::move(created->table_id)};
}

void apply_table_create_result(const QuickCreateHost& host, std::uint64_t recorded_generation,
                               std::expected<TableCreateResult, std::string> result) {
    if (result) {
        host.set_action_error(std::nullopt);
        if (host.table_list_generation() == recorded_generation) {
            host.install_tables_and_open(std::move(result->tables), result->table_id);
        } else {
            host.reload_tables_then_open(result->table_id);
        }
        host.begin_table_rename(result->table_id);
    } else {
        host.set_action_error(std::move(result.error()));
    }
    host.redraw();
}

void quick_create_table(ui::Executors& executors,
                        std::optional<desktop_runtime::WorkspaceConnection> connection,
                        QuickCreateHost host) {
    if (!connection) return;
    host.end_inline_edit();
    const std::uint64_t generation = host.table_list_generation();
    executors
        .spawn(
            [connection = std::move(*connection)] { return run_table_create_job(connection, {}); },
            [host = std::move(host),
             generation](std::expected<TableCreateResult, std::string> result) mutable {
                apply_table_create_result(host, generation, std::move(result));
            })
        .detach();
}

}  // namespace zevadev::app
