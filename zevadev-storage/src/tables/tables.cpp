/*
 * Creates, loads and lists table definitions, and answers which workspace a table belongs to. A
 * new definition is first built in memory by new_table_definition; create_table then saves it
 * together with its fields, stats row, default view, commit row and sync operations in one
 * transaction. The ensure_ helpers insert only what is absent, so saving a table that already
 * exists keeps its counters and default view. The single-table lookups report a missing table as
 * an empty optional, while the workspace check reports it as an error.
 */
#include "zevadev/storage/tables/tables.hpp"

#include "sql.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/sync_operation.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/model/validation.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/sync_queue.hpp"
#include "zevadev/storage/tables/table_commit.hpp"

namespace zevadev::storage {

using detail::Result;
using detail::Statement;
using model::StorageError;

namespace {

using model::is_blank;

// The size limit counts bytes, not characters, so a name with accented or non-Latin letters
// reaches it sooner in UTF-8. It is checked before the general display name rules.
std::expected<void, StorageError> check_table_name(std::string_view name) {
    if (name.size() > kMaxTableNameBytes)
        return std::unexpected(StorageError::invalid_value("table name"));
    return model::validate_display_name("table name", name);
}

}  // namespace

// The same prefix is spelled out in the SQL of ensure_default_view, and the two must stay equal.
// For table_1 both give view_default_table_1.
std::string default_view_id(std::string_view table_id) {
    return "view_default_" + std::string(table_id);
}

// Succeeds only if the table exists in this very workspace; a table that is missing or belongs
// elsewhere gives the same error, so callers cannot tell the two apart.
std::expected<void, StorageError> check_table_in_workspace(sqlite3* db,
                                                           std::string_view workspace_id,
                                                           std::string_view table_id) {
    auto st =
        Statement::prepare(db, "SELECT 1 FROM local_tables WHERE workspace_id = ?1 AND id = ?2");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, workspace_id)) || !(ok = st->bind_text(2, table_id))) return ok;
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(StorageError::invalid_value("table"));
    return {};
}

// The outer expected carries database errors and the inner optional is empty when there is no such
// table, so callers have to test both before using the id.
std::expected<std::optional<std::string>, StorageError> table_workspace_id(
    sqlite3* db, std::string_view table_id) {
    auto st = Statement::prepare(db, "SELECT workspace_id FROM local_tables WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::string>{};
    return std::optional<std::string>{st->text(0)};
}

std::expected<std::optional<TableDefinition>, StorageError> load_table(const StoreHandle& store,
                                                                       std::string_view table_id) {
    // A blank id is refused as an error, unlike an unknown id, which gives an empty optional.
    if (is_blank(table_id)) return std::unexpected(StorageError::empty_value("table"));
    auto st =
        Statement::prepare(store.connection(), "SELECT id, name FROM local_tables WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<TableDefinition>{};
    // The fields are left empty here and filled by a second query, which can fail and then fails
    // the whole load.
    TableDefinition table{st->text(0), st->text(1), {}};
    auto fields = load_table_fields(store.connection(), table.id);
    if (!fields) return std::unexpected(fields.error());
    table.fields = std::move(*fields);
    return std::optional<TableDefinition>{std::move(table)};
}

// Lists a workspace's tables by creation time, with rowid breaking ties within the same
// millisecond. The index is computed by row_number() minus 1 after the workspace filter, so it
// runs 0, 1, 2 within the workspace whatever other tables exist. The last column is true when
// storage_metadata holds a 'table_fork:' key for the table.
std::expected<std::vector<TableListEntry>, StorageError> list_tables(
    const StoreHandle& store, std::string_view workspace_id) {
    if (is_blank(workspace_id)) return std::unexpected(StorageError::empty_value("project"));
    auto st = Statement::prepare(
        store.connection(),
        "SELECT t.id, t.name, row_number() OVER (ORDER BY t.created_at_utc_ms, "
        "t.rowid) - 1, "
        "t.updated_at_utc_ms, EXISTS (SELECT 1 FROM storage_metadata AS m WHERE "
        "m.key = "
        "'table_fork:' || t.id) FROM local_tables AS t WHERE t.workspace_id = ?1 "
        "ORDER BY t.created_at_utc_ms, t.rowid");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, workspace_id); !ok) return std::unexpected(ok.error());
    std::vector<TableListEntry> out;
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        out.push_back({st->text(0), st->text(1), st->int64(2), st->int64(3), st->int64(4) != 0});
    }
    return out;
}

// Uses the same order as list_tables, so both lists line up. Table rows are read to the end first
// and the fields are then loaded with one query per table; an error in any of them returns no list
// at all.
std::expected<std::vector<TableDefinition>, StorageError> list_tables_with_fields(
    const StoreHandle& store, std::string_view workspace_id) {
    if (is_blank(workspace_id)) return std::unexpected(StorageError::empty_value("project"));
    auto st = Statement::prepare(store.connection(),
                                 "SELECT id, name FROM local_tables WHERE workspace_id = ?1 "
                                 "ORDER BY created_at_utc_ms, rowid");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, workspace_id); !ok) return std::unexpected(ok.error());
    std::vector<TableDefinition> out;
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        out.push_back({st->text(0), st->text(1), {}});
    }
    for (auto& table : out) {
        auto fields = load_table_fields(store.connection(), table.id);
        if (!fields) return std::unexpected(fields.error());
        table.fields = std::move(*fields);
    }
    return out;
}

// Builds a definition with fresh ids and writes nothing; the table exists only after create_table
// has saved it.
std::expected<TableDefinition, StorageError> new_table_definition(const StoreHandle& store,
                                                                  std::optional<std::string> name) {
    auto tables = list_tables(store, store.workspace_id());
    if (!tables) return std::unexpected(tables.error());
    std::string chosen;
    // A blank name is treated like none given.
    if (name && !is_blank(*name)) {
        chosen = std::move(*name);
    } else {
        // The default number is the current table count plus one: with three tables the new one is
        // called "Table 4".
        chosen = "Table " + std::to_string(tables->size() + 1);
    }
    // Applies to given and generated names alike, so a bad name is refused before ids are made.
    if (auto ok = check_table_name(chosen); !ok) return std::unexpected(ok.error());
    // A new table starts with a single text field labelled "Name".
    auto field =
        new_field(model::new_prefixed_id("field"), "name", "Name", model::FieldType::text());
    if (!field) return std::unexpected(field.error());
    return TableDefinition{model::new_prefixed_id("table"), std::move(chosen), {std::move(*field)}};
}

// Makes sure the table has a stats row, starting with zero records and next position 0. An
// existing row is left alone; overwriting it would reset the count and the position used for the
// next record.
std::expected<void, StorageError> ensure_table_stats(sqlite3* db, std::string_view table_id,
                                                     std::int64_t now_utc_ms) {
    auto st =
        Statement::prepare(db,
                           "INSERT INTO local_table_stats (table_id, record_count, next_position, "
                           "updated_at_utc_ms) VALUES (?1, 0, 0, ?2) ON CONFLICT(table_id) DO "
                           "NOTHING");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, table_id)) || !(ok = st->bind_int64(2, now_utc_ms))) return ok;
    return st->run();
}

// Adds a default view with an empty filter and sort unless the table has one. The test looks at
// is_default and not at the id, so a default view stored under another id also prevents a second
// one.
std::expected<void, StorageError> ensure_default_view(sqlite3* db, std::string_view table_id,
                                                      std::int64_t now_utc_ms) {
    auto st = Statement::prepare(db,
                                 "INSERT INTO local_table_views (id, table_id, "
                                 "name, is_default, filter_json, sort_json, "
                                 "created_at_utc_ms, updated_at_utc_ms) SELECT "
                                 "'view_default_' || ?1, ?1, 'Default', 1, "
                                 "?2, ?3, ?4, ?4 WHERE NOT EXISTS (SELECT 1 FROM "
                                 "local_table_views WHERE table_id = ?1 "
                                 "AND is_default = 1)");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    // SQLite lets a numbered parameter repeat: ?1 serves as table id, as part of the view id and
    // in the existence test, and ?4 fills both timestamps.
    if (!(ok = st->bind_text(1, table_id)) || !(ok = st->bind_text(2, kEmptyFilterJson)) ||
        !(ok = st->bind_text(3, kEmptySortJson)) || !(ok = st->bind_int64(4, now_utc_ms))) {
        return ok;
    }
    return st->run();
}

// Queues the sync operations that describe a new table under the given commit. create_table calls
// it inside its transaction, so the queued operations and the table are saved together.
std::expected<void, StorageError> queue_table_created(sqlite3* db, const CommitRow& commit,
                                                      const TableDefinition& table) {
    auto syncs = workspace_syncs(db);
    if (!syncs) return std::unexpected(syncs.error());
    // A workspace that does not sync queues nothing, and that counts as success.
    if (!*syncs) return {};
    model::SyncTable sync_table{table.id, table.name, table.fields};
    auto operations = model::build_table_create_operations(commit.workspace_id,
                                                           sync_commit_of(commit), sync_table);
    return queue_commit_operations(db, commit, {operations.begin(), operations.end()});
}

// Saves a definition, either as a new table or over an existing one in the same workspace. All
// checks on names and fields come before the transaction begins, so bad input leaves the database
// untouched.
std::expected<void, StorageError> create_table(const StoreHandle& store,
                                               std::string_view workspace_id,
                                               const TableDefinition& table,
                                               const CommitRow& commit) {
    if (is_blank(workspace_id)) return std::unexpected(StorageError::empty_value("project"));
    if (!model::is_valid_identifier(table.id))
        return std::unexpected(StorageError::invalid_value("table"));
    if (auto ok = check_table_name(table.name); !ok) return ok;
    for (const auto& field : table.fields) {
        if (auto ok = check_field_label(field.label); !ok) return ok;
        if (auto ok = validate_field_definition(field); !ok) return ok;
    }
    sqlite3* db = store.connection();
    auto owner = table_workspace_id(db, table.id);
    if (!owner) return std::unexpected(owner.error());
    // Needed because the upsert below also sets workspace_id: without this test, saving under an
    // id owned by another workspace would move that table over.
    if (*owner && **owner != workspace_id)
        return std::unexpected(StorageError::invalid_value("table"));
    // One timestamp is taken for the table, fields, stats and view, so the rows made by this call
    // agree.
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());

    // Joins a transaction that is already open, so a caller can make table creation part of a
    // larger change.
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    // On conflict created_at_utc_ms is not touched, so a table saved again keeps its place in the
    // lists, which sort by creation time.
    auto st = Statement::prepare(db,
                                 "INSERT INTO local_tables (id, workspace_id, "
                                 "name, created_at_utc_ms, updated_at_utc_ms) "
                                 "VALUES (?1, ?2, ?3, ?4, ?4) ON CONFLICT(id) DO "
                                 "UPDATE SET workspace_id = "
                                 "excluded.workspace_id, name = excluded.name, "
                                 "updated_at_utc_ms = excluded.updated_at_utc_ms");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, table.id)) || !(ok = st->bind_text(2, workspace_id)) ||
        !(ok = st->bind_text(3, table.name)) || !(ok = st->bind_int64(4, *now)) ||
        !(ok = st->run())) {
        return ok;
    }
    // Fields are saved one by one with their zero-based index in the definition, so the order of
    // the vector matters.
    for (std::size_t i = 0; i < table.fields.size(); ++i) {
        if (!(ok = save_table_field(db, table.id, table.fields[i], static_cast<std::int64_t>(i),
                                    *now))) {
            return ok;
        }
    }
    if (!(ok = ensure_table_stats(db, table.id, *now))) return ok;
    if (!(ok = ensure_default_view(db, table.id, *now))) return ok;
    if (!(ok = write_commit(db, workspace_id, commit))) return ok;
    if (!(ok = queue_table_created(db, commit, table))) return ok;
    // Reached only when each step above has succeeded; any earlier return leaves without this
    // commit.
    return tx->commit();
}

}  // namespace zevadev::storage
