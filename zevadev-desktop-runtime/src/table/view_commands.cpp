#include "zevadev/desktop_runtime/table/view_commands.hpp"

#include <sqlite3.h>

#include <set>

#include "zevadev/platform/json.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/table_commit.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::StorageError;

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

std::expected<storage::CommitRow, StorageError> view_commit(const storage::StoreHandle& store,
                                                            std::string message,
                                                            std::string_view table_id) {
    storage::CommitScope scope;
    scope.table_ids = {std::string(table_id)};
    return storage::prepare_desktop_commit(store, false, std::move(message),
                                           storage::CommitKind::view_changed, std::move(scope), {},
                                           false);
}

bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

std::expected<void, StorageError> store_view_order(const storage::StoreHandle& store,
                                                   std::string_view table_id,
                                                   const std::vector<std::string>& view_ids) {
    if (is_blank(table_id)) return std::unexpected(StorageError::empty_value("table"));
    auto views = storage::list_views(store.connection(), table_id);
    if (!views) return std::unexpected(std::move(views.error()));
    std::set<std::string_view> known;
    for (const auto& v : *views) known.insert(v.id);
    std::set<std::string_view> seen;
    for (const auto& id : view_ids) {
        if (!known.contains(id) || !seen.insert(id).second) {
            return std::unexpected(StorageError::invalid_value("view order"));
        }
    }
    if (seen.size() != known.size()) {
        return std::unexpected(StorageError::invalid_value("view order"));
    }
    platform::json::Array array;
    for (const auto& id : view_ids) array.push_back(platform::json::Value::string(id));
    const std::string value =
        platform::json::to_compact(platform::json::Value::array(std::move(array)));
    const std::string key = "table_view_order:" + std::string(table_id);

    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(store.connection(),
                                "INSERT INTO storage_metadata (key, value) VALUES (?1, ?2) "
                                "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                                -1, &stmt, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_bind_text(stmt, 1, key.data(), -1, SQLITE_TRANSIENT);
    if (rc == SQLITE_OK) rc = sqlite3_bind_text(stmt, 2, value.data(), -1, SQLITE_TRANSIENT);
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) return std::unexpected(model::storage_failed_from_sqlite(rc));
    return {};
}

}  // namespace

std::expected<ViewList, StorageError> read_view_list(const storage::StoreHandle& store,
                                                     std::string_view table_id) {
    auto active = storage::resolve_view_id(store.connection(), table_id, std::nullopt);
    if (!active) return std::unexpected(std::move(active.error()));
    auto views = storage::list_views(store.connection(), table_id);
    if (!views) return std::unexpected(std::move(views.error()));
    return ViewList{std::move(*views), std::move(*active)};
}

std::expected<ViewList, StorageError> run_view_command(const storage::StoreHandle& store,
                                                       std::string_view table_id,
                                                       const ViewCommand& command) {
    const std::string workspace_id = store.workspace_id();
    auto changed = std::visit(
        Overloaded{
            [&](const view_command::Create& c) -> std::expected<void, StorageError> {
                auto commit = view_commit(store, "Create view", table_id);
                if (!commit) return std::unexpected(std::move(commit.error()));
                auto view = storage::create_view(store, workspace_id, table_id, c.name, *commit);
                if (!view) return std::unexpected(std::move(view.error()));
                return {};
            },
            [&](const view_command::Rename& c) -> std::expected<void, StorageError> {
                auto commit = view_commit(store, "Rename view", table_id);
                if (!commit) return std::unexpected(std::move(commit.error()));
                auto view =
                    storage::rename_view(store, workspace_id, table_id, c.view_id, c.name, *commit);
                if (!view) return std::unexpected(std::move(view.error()));
                return {};
            },
            [&](const view_command::Delete& c) -> std::expected<void, StorageError> {
                auto commit = view_commit(store, "Delete view", table_id);
                if (!commit) return std::unexpected(std::move(commit.error()));
                return storage::delete_view(store, workspace_id, table_id, c.view_id, *commit);
            },
            [&](const view_command::SetActive& c) -> std::expected<void, StorageError> {
                if (auto ok = storage::ensure_table_default_view(store.connection(), table_id);
                    !ok) {
                    return ok;
                }
                return storage::set_active_view(store.connection(), table_id, c.view_id);
            },
            [&](const view_command::Reorder& c) -> std::expected<void, StorageError> {
                return store_view_order(store, table_id, c.view_ids);
            },
        },
        command);
    if (!changed) return std::unexpected(std::move(changed.error()));
    return read_view_list(store, table_id);
}

std::expected<ViewList, CommandError> list_views_command(OpenWorkspace& workspace,
                                                         const AccessState& access,
                                                         std::string table_id) {
    return run_command(
        workspace, access, WorkspaceCapability::Read,
        [&](const storage::StoreHandle& store) -> std::expected<ViewList, StorageError> {
            if (auto ok = storage::ensure_table_default_view(store.connection(), table_id); !ok) {
                return std::unexpected(std::move(ok.error()));
            }
            return read_view_list(store, table_id);
        });
}

std::expected<ViewList, CommandError> view_command_in_frame(OpenWorkspace& workspace,
                                                            const AccessState& access,
                                                            std::string table_id,
                                                            ViewCommand command) {
    const bool arranging = std::holds_alternative<view_command::SetActive>(command) ||
                           std::holds_alternative<view_command::Reorder>(command);
    return run_command(workspace, access,
                       arranging ? WorkspaceCapability::Read : WorkspaceCapability::Edit,
                       [&](const storage::StoreHandle& store) {
                           return run_view_command(store, table_id, command);
                       });
}

std::expected<void, CommandError> update_view_query_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id,
    std::optional<std::string> view_id, platform::json::Value filter, platform::json::Value sort) {
    return run_command(workspace, access, WorkspaceCapability::Read,
                       [&](const storage::StoreHandle& store) {
                           std::optional<std::string_view> view;
                           if (view_id) view = *view_id;
                           return storage::update_view_query(store, store.workspace_id(), table_id,
                                                             view, filter, sort);
                       });
}

}  // namespace zevadev::desktop_runtime
