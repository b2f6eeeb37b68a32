/*
 * Builds a small store that grid tests can fill and disturb at will. The factory creates the table
 * through the storage commands with a proper commit, then writes the records as plain SQL and
 * hands back the writer, access state and table definition in one object. Both write methods of
 * that object follow the same order: begin, take ownership of the search index, run the SQL,
 * release, then commit, or roll back on failure. Errors travel as text, with an empty string for
 * success, until the factory turns them into an unexpected value.
 */
#pragma once

// A migrated in-memory workspace with one table of generated records, for the grid's tests and
// its benchmark. Records are written in one statement so that 100,000 of them take a moment.

#include <sqlite3.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/maintenance.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/search_index.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::app::testing {

// The text may hold several statements separated by semicolons; SQLite stops at the first that
// fails. The fallback "error" keeps a failure without a message from looking like success, since
// callers test for an empty string. Freeing a null message is harmless.
inline std::string exec_sql(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    std::string out = rc == SQLITE_OK ? "" : (message ? message : "error");
    sqlite3_free(message);
    return out;
}

struct GridTestStore {
    desktop_runtime::OpenWorkspace workspace;
    // Shared, as the application shares it: background reads may outlive a view.
    std::shared_ptr<desktop_runtime::AccessState> access =
        std::make_shared<desktop_runtime::AccessState>();
    storage::TableDefinition table;

    const storage::StoreHandle& store() const { return workspace.writer->writer; }
    sqlite3* db() const { return store().connection(); }

    // Runs SQL that writes record cells directly, as the search index's owner (a test's way
    // round the store's commands, to arrange a state they would not make).
    std::string exec_owned(const std::string& sql) {
        // SQLite refuses a BEGIN inside an open transaction, so a nested call returns here before
        // it has changed anything.
        if (auto began = exec_sql(db(), "BEGIN"); !began.empty()) return began;
        auto owner = storage::SearchWriteOwner::take(db());
        if (!owner) {
            exec_sql(db(), "ROLLBACK");
            return owner.error().display();
        }
        auto written = exec_sql(db(), sql);
        // Ownership is released before the result is examined, so failed SQL gives it back too. If
        // both steps fail, the SQL's message is the one returned.
        auto released = owner->release();
        if (!written.empty() || !released) {
            exec_sql(db(), "ROLLBACK");
            return written.empty() ? released.error().display() : written;
        }
        return exec_sql(db(), "COMMIT");
    }

    // Appends `count` records after the existing ones; the first field holds "Name <position>".
    std::string add_records(std::size_t count) {
        const std::string& tid = table.id;
        const std::string fid = table.fields.front().id;
        if (auto began = exec_sql(db(), "BEGIN"); !began.empty()) return began;
        auto owner = storage::SearchWriteOwner::take(db());
        if (!owner) {
            exec_sql(db(), "ROLLBACK");
            return owner.error().display();
        }
        // New positions continue from next_position: with 3 records present and a count of 2, the
        // query yields 3 and 4, and the ids rec_0000003 and rec_0000004. The left join then gives
        // a data row to just those records that have none, leaving existing cells alone. Setting
        // next_position to the record count is right as long as positions run from 0 without gaps.
        auto written = exec_sql(
            db(),
            "WITH RECURSIVE n(i) AS (SELECT coalesce((SELECT next_position FROM "
            "local_table_stats WHERE table_id = '" +
                tid +
                "'), 0) UNION ALL SELECT i + 1 FROM n "
                "WHERE i + 1 < (SELECT next_position FROM local_table_stats WHERE table_id = '" +
                tid + "') + " + std::to_string(count) +
                ") INSERT INTO local_records (id, table_id, position, created_at_utc_ms, "
                "updated_at_utc_ms) SELECT printf('rec_%07d', i), '" +
                tid +
                "', i, 0, 0 FROM n;"
                "INSERT INTO local_record_data (record_id, table_id, fields, updated_at_utc_ms) "
                "SELECT r.id, r.table_id, json_object('" +
                fid +
                "', 'Name ' || r.position), 0 FROM "
                "local_records r LEFT JOIN local_record_data d ON d.record_id = r.id WHERE "
                "r.table_id = '" +
                tid +
                "' AND d.record_id IS NULL;"
                "UPDATE local_table_stats SET record_count = (SELECT count(*) FROM local_records "
                "WHERE table_id = '" +
                tid +
                "'), next_position = (SELECT count(*) FROM "
                "local_records WHERE table_id = '" +
                tid + "') WHERE table_id = '" + tid + "';");
        auto released = owner->release();
        if (!written.empty() || !released) {
            exec_sql(db(), "ROLLBACK");
            return written.empty() ? released.error().display() : written;
        }
        return exec_sql(db(), "COMMIT");
    }
};

inline std::expected<std::unique_ptr<GridTestStore>, std::string> make_grid_test_store(
    std::size_t records, std::vector<model::Field> extra_fields = {}) {
    auto handle = storage::open_in_memory_store();
    if (!handle) return std::unexpected(handle.error().display());
    auto out = std::make_unique<GridTestStore>();
    out->workspace.writer = std::make_shared<storage::GuardedStore>(std::move(*handle));
    out->access->fields.subject = "user_local";
    const auto& store = out->store();
    auto table = storage::new_table_definition(store, std::string("People"));
    if (!table) return std::unexpected(table.error().display());
    // Extra fields go behind the definition's own, so the front field that add_records fills with
    // names stays the same. They must be in place before the commit summary counts the fields and
    // the table is created.
    for (auto& field : extra_fields) table->fields.push_back(std::move(field));
    storage::CommitScope scope;
    scope.table_ids = {table->id};
    storage::CommitSummary summary;
    summary.fields_added = table->fields.size();
    auto commit = storage::prepare_desktop_commit(
        store, false, "Create table", storage::CommitKind::table_created, scope, summary, true);
    if (!commit) return std::unexpected(commit.error().display());
    if (auto ok = storage::create_table(store, store.workspace_id(), *table, *commit); !ok) {
        return std::unexpected(ok.error().display());
    }
    out->table = std::move(*table);
    // The recursive query emits its first row before any comparison with the count, so a request
    // for zero records must not reach add_records.
    if (records > 0) {
        if (auto error = out->add_records(records); !error.empty()) return std::unexpected(error);
    }
    return out;
}

}  // namespace zevadev::app::testing
