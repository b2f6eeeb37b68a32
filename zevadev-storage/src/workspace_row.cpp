/*
 * Reads and changes the cloud identity that a workspace database keeps about itself.
 * bind_workspace_instance attaches an instance id to the existing workspace row, while
 * adopt_served_workspace replaces the row of an unused database with one under the served id.
 * Adoption also stores the scope that read_native_cloud_scope later checks against the workspaces
 * table. The id in the StoreHandle has to match the row, so it changes only after the commit.
 */
#include "zevadev/storage/workspace_row.hpp"

#include "commit_forms.hpp"
#include "sql.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/store_metadata.hpp"

namespace zevadev::storage {

using detail::Statement;
using model::StorageError;

std::expected<std::optional<WorkspaceDataMode>, StorageError> read_workspace_data_mode(
    sqlite3* db) {
    auto stmt =
        Statement::prepare(db, "SELECT workspace_id, data_mode FROM sync_workspace_state LIMIT 1");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    // No row means that no mode was ever recorded, which is reported as an empty success and not
    // as local_only.
    if (!*row) return std::optional<WorkspaceDataMode>();
    WorkspaceDataMode out{stmt->text(0), DataMode::local_only};
    std::string mode = stmt->text(1);
    if (mode == "local_only") {
        out.mode = DataMode::local_only;
    } else if (mode == "cloud_primary") {
        out.mode = DataMode::cloud_primary;
    } else if (mode == "local_cache") {
        out.mode = DataMode::local_cache;
    } else {
        // Unknown text is an error rather than a fallback to local_only, so a mode this code does
        // not know is not mistaken for a local workspace.
        return std::unexpected(StorageError::invalid_value("data mode"));
    }
    return std::optional<WorkspaceDataMode>(std::move(out));
}

// Returns a stored scope only if the workspaces table has a row with both its workspace id and its
// instance id. No stored value is an empty success, unparsable text is a storage failure, and a
// scope without a matching row is reported as revoked.
std::expected<std::optional<NativeCloudScope>, StorageError> read_native_cloud_scope(sqlite3* db) {
    auto value = read_metadata(db, "native_cloud_scope_v1");
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::optional<NativeCloudScope>();
    auto scope = parse_native_cloud_scope(**value);
    if (!scope) return std::unexpected(StorageError::storage_failed());
    if (auto ok = scope->validate(); !ok) return std::unexpected(ok.error());
    auto stmt = Statement::prepare(
        db, "SELECT EXISTS(SELECT 1 FROM workspaces WHERE id = ?1 AND instance_id = ?2)");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto ok = stmt->bind_text(1, scope->workspace_id); !ok) return std::unexpected(ok.error());
    if (auto ok = stmt->bind_text(2, scope->instance_id); !ok) return std::unexpected(ok.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    // SELECT EXISTS yields a row even without a match, so the missing match shows as the value 0.
    if (!*row || stmt->int64(0) == 0) {
        return std::unexpected(StorageError::authorization_revoked());
    }
    return scope;
}

std::expected<std::optional<std::string>, StorageError> workspace_instance_id(
    const StoreHandle& store) {
    auto stmt =
        Statement::prepare(store.connection(), "SELECT instance_id FROM workspaces WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto ok = stmt->bind_text(1, store.workspace_id()); !ok) return std::unexpected(ok.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    // A missing workspace row is an error. A row whose instance_id is NULL is a success with an
    // empty optional, which bind_workspace_instance takes as "not bound yet".
    if (!*row) return std::unexpected(StorageError::storage_failed());
    return stmt->optional_text(0);
}

std::expected<void, StorageError> bind_workspace_instance(const StoreHandle& store,
                                                          std::string_view workspace_id,
                                                          std::string_view instance_id) {
    auto current = workspace_instance_id(store);
    if (!current) return std::unexpected(current.error());
    if (*current) {
        // Binding the same pair again succeeds without a write. A different workspace or instance
        // is refused, so an existing binding is never changed here.
        if (workspace_id != store.workspace_id() || instance_id != **current) {
            return std::unexpected(StorageError::authorization_revoked());
        }
        if (!is_short_cloud_id(workspace_id)) {
            return std::unexpected(StorageError::invalid_value("workspace"));
        }
        if (!is_short_cloud_id(instance_id)) {
            return std::unexpected(StorageError::invalid_value("instance"));
        }
        return {};
    }
    // A first binding must pass the long id check, whereas the branch for an existing binding
    // checks with is_short_cloud_id.
    if (!detail::is_long_id(workspace_id))
        return std::unexpected(StorageError::invalid_value("workspace"));
    if (!detail::is_long_id(instance_id))
        return std::unexpected(StorageError::invalid_value("instance"));
    if (workspace_id != store.workspace_id()) {
        return std::unexpected(StorageError::authorization_revoked());
    }
    // The WHERE clause repeats the test made above, so an instance id that another connection
    // wrote in the meantime is not overwritten. SQLite counts a matched row even when its value
    // stays the same, so one changed row means the binding holds and zero means it was refused.
    auto update = Statement::prepare(store.connection(),
                                     "UPDATE workspaces SET instance_id = ?2 WHERE id = ?1 "
                                     "AND (instance_id IS NULL OR instance_id = ?2)");
    if (!update) return std::unexpected(update.error());
    if (auto ok = update->bind_text(1, workspace_id); !ok) return ok;
    if (auto ok = update->bind_text(2, instance_id); !ok) return ok;
    if (auto ok = update->run(); !ok) return ok;
    if (sqlite3_changes(store.connection()) != 1) {
        return std::unexpected(StorageError::authorization_revoked());
    }
    return {};
}

// Turns a fresh, unused database into the local copy of a served workspace. The outcome in the
// error tells the caller which state the file is in: NotAdopted for failures up to and including
// the commit, Committed when only the final identity check fails.
std::expected<void, AdoptionError> adopt_served_workspace(StoreHandle& store,
                                                          std::string_view served_workspace_id,
                                                          std::string_view served_instance_id,
                                                          const NativeCloudScope& scope) {
    auto fail = [](StorageError e) {
        return std::unexpected(AdoptionError{std::move(e), AdoptionOutcome::NotAdopted});
    };
    if (auto ok = check_store_file_identity(store); !ok) return fail(ok.error());
    if (!is_short_cloud_id(served_workspace_id)) {
        return fail(StorageError::invalid_value("served workspace"));
    }
    if (!is_short_cloud_id(served_instance_id)) {
        return fail(StorageError::invalid_value("served instance"));
    }
    sqlite3* db = store.connection();
    {
        auto tx = Transaction::begin_or_join(db);
        if (!tx) return fail(tx.error());
        // A single row in any of these tables means the database has been used. Another workspace
        // row, or an instance id on its own row, also stops the adoption, so existing data is
        // never put under the served id.
        auto empty = Statement::prepare(
            db,
            "SELECT EXISTS(SELECT 1 FROM local_tables) OR EXISTS(SELECT 1 FROM "
            "provider_credential) "
            "OR EXISTS(SELECT 1 FROM sync_outbox) OR EXISTS(SELECT 1 FROM sync_apply_receipts) "
            "OR EXISTS(SELECT 1 FROM sync_pull_cursors) "
            "OR EXISTS(SELECT 1 FROM sync_workspace_state) "
            "OR EXISTS(SELECT 1 FROM workspaces WHERE id <> ?1 OR instance_id IS NOT NULL)");
        if (!empty) return fail(empty.error());
        if (auto ok = empty->bind_text(1, store.workspace_id()); !ok) return fail(ok.error());
        auto row = empty->step();
        if (!row) return fail(row.error());
        if (!*row || empty->int64(0) != 0) return fail(StorageError::storage_failed());
        // Lets go of the SELECT, which has stepped to a row but not to its end, before the writes
        // and the commit below.
        empty = Statement();

        // The insert must come before the delete because the name and creation time are copied
        // from the old row. If that row is missing, the SELECT gives nothing, the change count is
        // 0 and the adoption fails.
        auto copy = Statement::prepare(
            db,
            "INSERT INTO workspaces (id, name, instance_id, created_at_utc_ms) "
            "SELECT ?1, name, ?2, created_at_utc_ms FROM workspaces WHERE id = ?3");
        if (!copy) return fail(copy.error());
        if (auto ok = copy->bind_text(1, served_workspace_id); !ok) return fail(ok.error());
        if (auto ok = copy->bind_text(2, served_instance_id); !ok) return fail(ok.error());
        if (auto ok = copy->bind_text(3, store.workspace_id()); !ok) return fail(ok.error());
        if (auto ok = copy->run(); !ok) return fail(ok.error());
        if (sqlite3_changes(db) != 1) return fail(StorageError::storage_failed());

        auto remove = Statement::prepare(db, "DELETE FROM workspaces WHERE id = ?1");
        if (!remove) return fail(remove.error());
        if (auto ok = remove->bind_text(1, store.workspace_id()); !ok) return fail(ok.error());
        if (auto ok = remove->run(); !ok) return fail(ok.error());

        // The adopted workspace starts as local_only, which read_workspace_data_mode then returns.
        // This row also makes a second adoption fail the emptiness test above.
        auto mode = Statement::prepare(
            db,
            "INSERT INTO sync_workspace_state (workspace_id, data_mode) VALUES (?1, 'local_only')");
        if (!mode) return fail(mode.error());
        if (auto ok = mode->bind_text(1, served_workspace_id); !ok) return fail(ok.error());
        if (auto ok = mode->run(); !ok) return fail(ok.error());

        if (auto ok = insert_metadata(db, "native_cloud_scope_v1", native_cloud_scope_json(scope));
            !ok) {
            return fail(ok.error());
        }
        if (auto ok = tx->commit(); !ok) return fail(ok.error());
    }
    // Done only after the commit, so on an earlier failure the handle still names the row that
    // exists.
    store.set_workspace_id(std::string(served_workspace_id));
    if (auto ok = check_store_file_identity(store); !ok) {
        // The new row is already in the file at this point. Calling the function again would not
        // help, since the emptiness test now finds the adopted data.
        return std::unexpected(AdoptionError{ok.error(), AdoptionOutcome::Committed});
    }
    return {};
}

}  // namespace zevadev::storage
