/*
 * Looks up the agent policy of one workspace and hands its JSON text on without parsing it.
 */
#include "zevadev/storage/agent_policy_store.hpp"

#include "sql.hpp"

namespace zevadev::storage {

std::expected<std::optional<std::string>, model::StorageError> read_agent_policy_json(
    sqlite3* db, std::string_view workspace_id) {
    auto st = Statement::prepare(
        db, "SELECT policy_json FROM agent_workspace_policy WHERE workspace_id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, workspace_id); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::string>{};
    // No row is a normal, empty result; a row whose policy is NULL is an error, so callers never
    // mistake it for a missing policy.
    if (st->is_null(0)) return std::unexpected(model::StorageError::storage_failed());
    return std::optional<std::string>(st->text(0));
}

}  // namespace zevadev::storage
