/*
 * Creates, renames and removes tables of the store's workspace, recording a commit for each
 * change. Rename and remove follow one pattern: check the input, prepare the commit, confirm that
 * the workspace owns the table, then change the row, write the commit and queue the sync operation
 * in a single transaction. Creation builds a definition and leaves the writing to the create_table
 * overload that takes it. The two queue functions at the end do nothing for workspaces that are
 * local only or have no mode.
 */
#include "zevadev/storage/tables/table_commands.hpp"

#include "sql.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/model/validation.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/sync_queue.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using detail::Result;
using detail::Statement;
using model::StorageError;

namespace {

// Returns std::unexpected rather than a finished result, so the same call fits functions with
// different value types.
std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

using model::is_blank;

// The byte limit applies to the name as passed in, so white space around it counts even though
// rename_table trims it before storing.
std::expected<void, StorageError> check_table_name(std::string_view name) {
    if (name.size() > kMaxTableNameBytes) return invalid("table name");
    return model::validate_display_name("table name", name);
}

// Only prepares the commit, scoped to this one table and with an empty summary; the callers store
// it with write_commit inside their transaction.
std::expected<CommitRow, StorageError> table_commit(const StoreHandle& store,
                                                    std::string_view table_id, const char* message,
                                                    CommitKind kind) {
    CommitScope scope;
    scope.table_ids = {std::string(table_id)};
    return prepare_desktop_commit(store, false, message, kind, std::move(scope), {}, true);
}

std::expected<void, StorageError> check_table_owner(sqlite3* db, std::string_view workspace_id,
                                                    std::string_view table_id) {
    auto owner = table_workspace_id(db, table_id);
    if (!owner) return std::unexpected(owner.error());
    // A missing table and one of another workspace give the same error. This check is needed
    // because the UPDATE and DELETE statements below match on the table id alone.
    if (!*owner || **owner != workspace_id) return invalid("table");
    return {};
}

}  // namespace

std::expected<std::string, StorageError> create_table(const StoreHandle& store,
                                                      std::optional<std::string> name) {
    auto table = new_table_definition(store, std::move(name));
    if (!table) return std::unexpected(table.error());
    CommitScope scope;
    scope.table_ids = {table->id};
    CommitSummary summary;
    // The definition comes with its initial fields, and they are counted here before the commit is
    // prepared.
    summary.fields_added = table->fields.size();
    auto commit = prepare_desktop_commit(store, false, "Create table", CommitKind::table_created,
                                         std::move(scope), summary, true);
    if (!commit) return std::unexpected(commit.error());
    if (auto ok = create_table(store, store.workspace_id(), *table, *commit); !ok) {
        return std::unexpected(ok.error());
    }
    return table->id;
}

std::expected<void, StorageError> rename_table(const StoreHandle& store, std::string_view table_id,
                                               std::string_view name) {
    if (!model::is_valid_identifier(table_id)) return invalid("table");
    if (auto ok = check_table_name(name); !ok) return ok;
    auto commit = table_commit(store, table_id, "Rename table", CommitKind::table_renamed);
    if (!commit) return std::unexpected(commit.error());
    if (is_blank(store.workspace_id()))
        return std::unexpected(StorageError::empty_value("project"));
    // The trimmed name is what gets stored and queued, so "  Tasks " becomes "Tasks" both locally
    // and in the sync operation.
    const std::string trimmed(model::trim_white_space(name));
    if (trimmed.empty()) return std::unexpected(StorageError::empty_value("table name"));
    sqlite3* db = store.connection();
    if (auto ok = check_table_owner(db, store.workspace_id(), table_id); !ok) return ok;

    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    auto update = Statement::prepare(
        db, "UPDATE local_tables SET name = ?1, updated_at_utc_ms = ?2 WHERE id = ?3");
    if (!update) return std::unexpected(update.error());
    Result<void> ok;
    if (!(ok = update->bind_text(1, trimmed)) || !(ok = update->bind_int64(2, *now)) ||
        !(ok = update->bind_text(3, table_id)) || !(ok = update->run())) {
        return ok;
    }
    // Zero rows means the table went away after the owner check. The count has to be read right
    // here, since sqlite3_changes reports on the latest INSERT, UPDATE or DELETE and write_commit
    // would overwrite it.
    if (sqlite3_changes(db) == 0) return invalid("table");
    // The outbox row goes in before tx->commit(), so a failure to queue also keeps the rename from
    // being committed here.
    if (!(ok = write_commit(db, store.workspace_id(), *commit)) ||
        !(ok = queue_table_rename_operation(db, *commit, table_id, trimmed)) ||
        !(ok = tx->commit())) {
        return ok;
    }
    return {};
}

// Returns the table to turn to after the removal, or nothing if this was the only one.
std::expected<std::optional<std::string>, StorageError> remove_table(const StoreHandle& store,
                                                                     std::string_view table_id) {
    if (!model::is_valid_identifier(table_id)) return invalid("table");
    auto tables = list_tables(store, store.workspace_id());
    if (!tables) return std::unexpected(tables.error());
    std::optional<std::string> next;
    // Takes the first listed table that is not the removed one, not its neighbor: with A, B, C,
    // removing A gives B, and removing C gives A.
    for (const auto& entry : *tables) {
        if (entry.id != table_id) {
            next = entry.id;
            break;
        }
    }
    auto commit = table_commit(store, table_id, "Delete table", CommitKind::table_deleted);
    if (!commit) return std::unexpected(commit.error());
    if (is_blank(store.workspace_id()))
        return std::unexpected(StorageError::empty_value("project"));
    sqlite3* db = store.connection();
    if (auto ok = check_table_owner(db, store.workspace_id(), table_id); !ok) {
        return std::unexpected(ok.error());
    }

    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    auto del = Statement::prepare(db, "DELETE FROM local_tables WHERE id = ?1");
    if (!del) return std::unexpected(del.error());
    Result<void> ok;
    if (!(ok = del->bind_text(1, table_id)) || !(ok = del->run())) {
        return std::unexpected(ok.error());
    }
    // The same test as in rename_table. Rows removed by triggers or foreign key actions are not
    // part of this count, so it reflects the table row itself.
    if (sqlite3_changes(db) == 0) return invalid("table");
    if (!(ok = write_commit(db, store.workspace_id(), *commit)) ||
        !(ok = queue_deleted_table_operation(db, *commit, table_id)) || !(ok = tx->commit())) {
        return std::unexpected(ok.error());
    }
    return next;
}

// Builds the payload by hand and attaches it through raw_commit_operation; pending_operation_json
// later puts it in place of the generated payload. The table row may already be gone at this
// point, as in remove_table, so just the id is used.
std::expected<void, StorageError> queue_deleted_table_operation(sqlite3* db,
                                                                const CommitRow& commit,
                                                                std::string_view table_id) {
    auto mode = read_workspace_data_mode(db);
    if (!mode) return std::unexpected(mode.error());
    // queue_commit_operations makes the same check, but the mode is needed here first for its
    // workspace id.
    if (!*mode || (*mode)->mode == DataMode::local_only) return {};
    json::Value payload = json::Value::object();
    payload.append("kind", json::Value::string("delete_table"));
    payload.append("table_id", json::Value::string(std::string(table_id)));
    std::vector<PendingOperation> operations;
    operations.push_back(raw_commit_operation(sync_commit_of(commit), (*mode)->workspace_id,
                                              table_id, std::move(payload)));
    return queue_commit_operations(db, commit, std::move(operations));
}

// Sends the rename as a table upsert carrying the new name. The name is passed on as given, so the
// caller trims it beforehand.
std::expected<void, StorageError> queue_table_rename_operation(sqlite3* db, const CommitRow& commit,
                                                               std::string_view table_id,
                                                               std::string_view name) {
    auto mode = read_workspace_data_mode(db);
    if (!mode) return std::unexpected(mode.error());
    if (!*mode || (*mode)->mode == DataMode::local_only) return {};
    std::vector<PendingOperation> operations;
    operations.emplace_back(model::build_upsert_table_operation(
        (*mode)->workspace_id, sync_commit_of(commit), table_id, name));
    return queue_commit_operations(db, commit, std::move(operations));
}

}  // namespace zevadev::storage
