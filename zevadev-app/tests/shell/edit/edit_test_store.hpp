/*
 * Builds a small workspace that editing tests can change and read back. The constructor opens the
 * store, creates the table and loads its fields; adding fields later loads them again, so the
 * cached list follows the store. Connections are made from the same writer that the helpers use
 * directly, so a write through a connection shows up in the SQL reads. Rows need the fields loaded
 * first, because a row's name goes into the first field.
 */
#pragma once

// A migrated in-memory workspace with one table ("People", its "Name" field first) reached
// through a local connection, for the editing tests.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "zevadev/desktop_runtime/table/grid_edit_commands.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/storage/tables/table_commands.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::app::testing {

inline void exec_sql_for(const storage::StoreHandle& store, const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(store.connection(), sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "") << " in " << sql;
    // SQLite allocates the message only on an error, and freeing null does nothing, so both
    // outcomes can share this call.
    sqlite3_free(message);
}

struct EditTestStore {
    desktop_runtime::OpenWorkspace workspace;
    std::shared_ptr<desktop_runtime::AccessState> access =
        std::make_shared<desktop_runtime::AccessState>();
    std::string table_id;
    std::vector<model::Field> fields;
    int changes = 0;

    EditTestStore() {
        auto handle = storage::open_in_memory_store();
        EXPECT_TRUE(handle.has_value());
        workspace.writer = std::make_shared<storage::GuardedStore>(std::move(*handle));
        // The callback captures this object's address, so the store must stay where it was built;
        // a copy would go on counting in the original.
        workspace.on_change = [this] { ++changes; };
        access->fields.subject = "user_local";
        auto table = storage::create_table(store(), std::string("People"));
        // Fatal assertions return from the enclosing function and can't be used in a constructor,
        // so failures here are recorded and setup goes on.
        EXPECT_TRUE(table.has_value());
        table_id = table.value_or("");
        reload_fields();
    }
    const storage::StoreHandle& store() const { return workspace.writer->writer; }
    desktop_runtime::WorkspaceConnection connection() const {
        return desktop_runtime::LocalConnection{workspace, access};
    }
    void reload_fields() {
        auto loaded = storage::load_table(store(), table_id);
        // Two layers are checked: the outer one says whether the load worked, the inner one
        // whether the table exists.
        ASSERT_TRUE(loaded.has_value() && loaded->has_value());
        fields = (*loaded)->fields;
    }
    // Adds fields after the existing ones, in one "Add field" change.
    void add_fields(std::vector<model::Field> added) {
        auto loaded = storage::load_table(store(), table_id);
        ASSERT_TRUE(loaded.has_value() && loaded->has_value());
        // Works on a copy of the loaded table, so the existing fields stay in the list that is
        // written back.
        auto table = **loaded;
        for (auto& f : added) table.fields.push_back(std::move(f));
        storage::CommitScope scope;
        scope.table_ids = {table_id};
        auto commit = storage::prepare_desktop_commit(
            store(), false, "Add field", storage::CommitKind::field_added, scope, {}, true);
        ASSERT_TRUE(commit.has_value());
        ASSERT_TRUE(storage::create_table(store(), store().workspace_id(), table, *commit));
        // Replaces the cached list with what was really stored; without this, tests would index
        // fields that aren't in it.
        reload_fields();
    }
    std::string add_row(const std::string& name) {
        auto id = storage::add_row(store(), table_id,
                                   {{fields.front().id, model::CellValue::text(name)}});
        EXPECT_TRUE(id.has_value());
        return id.value_or("");
    }
    // Returns the first column of the first row. No row, a NULL and a failed statement all give an
    // empty string, which callers use as "nothing there".
    std::string query_text(const std::string& sql) const {
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(store().connection(), sql.c_str(), -1, &st, nullptr),
                  SQLITE_OK);
        std::string out;
        if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        // The column's text belongs to the statement, so it is copied into the result before this
        // call releases it.
        sqlite3_finalize(st);
        return out;
    }
    // A stored 43.0 reads as "43", while 12.5 differs from its integer cast and is returned
    // unchanged.
    std::string cell(const std::string& record_id, const std::string& field_id) const {
        // Whole numbers as their digits, as the grid shows them.
        return query_text(
            "SELECT CASE WHEN typeof(v) = 'real' AND v = CAST(v AS INTEGER) THEN "
            "CAST(CAST(v AS INTEGER) AS TEXT) ELSE v END FROM (SELECT "
            "json_extract(fields, '$." +
            field_id + "') AS v FROM local_record_data WHERE record_id = '" + record_id + "')");
    }
    std::string record_count() const {
        return query_text("SELECT count(*) FROM local_records WHERE table_id = '" + table_id + "'");
    }
};

}  // namespace zevadev::app::testing
