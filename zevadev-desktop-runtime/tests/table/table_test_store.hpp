/*
 * Sets up a store whose table definition goes in through the storage layer and whose records go in
 * through raw SQL. create or create_on has to come first, because the other members rely on the
 * writer and the table definition filled in there. add_records can then be called repeatedly, and
 * write_cells_sql runs statements that change cells. Both hold the SearchWriteOwner while they
 * write cell data and release it afterwards. Reads go straight to SQLite, so they don't depend on
 * the commands being tested.
 */
#pragma once

// A migrated in-memory workspace with one table and generated records, for the table command
// tests. Records are written in one statement, so ten thousand take a moment.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "command/command_test_support.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/storage/tables/search_index.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::desktop_runtime::testing {

// Returns the first column of the first row, with "" for no row as well as for NULL. A failed
// prepare prints the SQL, which helps because the helpers put their statements together from
// pieces.
inline std::string query_text(const storage::StoreHandle& store, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(store.connection(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
        << sqlite3_errmsg(store.connection()) << " in " << sql;
    std::string out;
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr) {
        out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return out;
}

struct TableTestStore {
    OpenWorkspace workspace;
    AccessState access;
    // The definition handed to create_table, kept so that tests can get at the table and field ids
    // without loading it again.
    storage::TableDefinition table;

    const storage::StoreHandle& store() const { return workspace.writer->writer; }

    // The table "People" with the Text field "Name" first and `extra` after it.
    void create(std::vector<model::Field> extra = {}) {
        create_on(make_guarded_store(), std::move(extra));
    }
    // The same on a store of the caller's (an encrypted one for the credential vault).
    void create_on(std::shared_ptr<storage::GuardedStore> writer,
                   std::vector<model::Field> extra = {}) {
        // Comes first because store() goes through this pointer, and the lines below already call
        // it.
        workspace.writer = std::move(writer);
        access.fields.subject = "user_local";
        auto defined = storage::new_table_definition(store(), std::string("People"));
        // A fatal assertion leaves only this function, which is also why it returns void. The
        // calling test goes on unless it checks for the failure itself.
        ASSERT_TRUE(defined.has_value());
        // The definition already has its "Name" field, so extra fields are numbered from 1 in
        // field_id.
        for (auto& field : extra) defined->fields.push_back(std::move(field));
        storage::CommitScope scope;
        scope.table_ids = {defined->id};
        auto commit = storage::prepare_desktop_commit(
            store(), false, "Create table", storage::CommitKind::table_created, scope, {}, false);
        ASSERT_TRUE(commit.has_value());
        auto created = storage::create_table(store(), store().workspace_id(), *defined, *commit);
        ASSERT_TRUE(created.has_value()) << created.error().display();
        table = std::move(*defined);
    }

    // at() throws for an index past the last field instead of reading beyond the list.
    const std::string& field_id(std::size_t index) const { return table.fields.at(index).id; }

    // Appends `count` records "rec_0000000", ...; `cells_sql` is an SQL expression over the
    // position `i` giving the record's cells object (default: Name = "Name <i>").
    void add_records(std::size_t count, std::string cells_sql = {}) {
        if (cells_sql.empty()) cells_sql = "json_object('" + field_id(0) + "', 'Name ' || i)";
        const std::string& t = table.id;
        // One transaction covers records, cells and counters, so they become visible together and
        // the bulk insert isn't committed row by row.
        exec_sql(store(), "BEGIN");
        auto owner = storage::SearchWriteOwner::take(store().connection());
        ASSERT_TRUE(owner.has_value());
        // Numbering goes on from the stored counter. After 3 records, a call for 2 starts at 3 and
        // stops at 4, giving rec_0000003 and rec_0000004. count must be at least 1, because the
        // starting row is inserted whatever its value.
        const std::string next =
            "(SELECT next_position FROM local_table_stats WHERE table_id = '" + t + "')";
        exec_sql(store(),
                 "WITH RECURSIVE n(i) AS (SELECT " + next +
                     " UNION ALL SELECT i + 1 FROM n WHERE "
                     "i + 1 < " +
                     next + " + " + std::to_string(count) +
                     ") INSERT INTO local_records (id, table_id, position, created_at_utc_ms, "
                     "updated_at_utc_ms) SELECT printf('rec_%07d', i), '" +
                     t + "', i, 0, 0 FROM n");
        // The join picks records that have no data row yet, so cells from earlier calls stay as
        // they are. The inner SELECT renames the position to i, the name cells_sql may use.
        exec_sql(store(),
                 "INSERT INTO local_record_data (record_id, table_id, fields, updated_at_utc_ms) "
                 "SELECT r.id, r.table_id, (SELECT " +
                     cells_sql +
                     " FROM (SELECT r.position AS i)), "
                     "0 FROM local_records r LEFT JOIN local_record_data d ON d.record_id = r.id "
                     "WHERE r.table_id = '" +
                     t + "' AND d.record_id IS NULL");
        // The inserts above don't touch the counters, so they are recomputed here. Taking the
        // count as next_position needs positions without gaps, so rows shouldn't be deleted
        // between two calls.
        exec_sql(store(),
                 "UPDATE local_table_stats SET record_count = (SELECT count(*) FROM "
                 "local_records WHERE table_id = '" +
                     t +
                     "'), next_position = (SELECT "
                     "count(*) FROM local_records WHERE table_id = '" +
                     t + "') WHERE table_id = '" + t + "'");
        // Ownership was taken inside the transaction and is given back before the commit ends it.
        ASSERT_TRUE(owner->release().has_value());
        exec_sql(store(), "COMMIT");
    }

    // Runs a statement that writes record cells, as the search index's owner.
    void write_cells_sql(const std::string& sql) {
        auto owner = storage::SearchWriteOwner::take(store().connection());
        ASSERT_TRUE(owner.has_value());
        exec_sql(store(), sql);
        ASSERT_TRUE(owner->release().has_value());
    }

    // The field id is quoted inside the JSON path, so ids with characters such as a dot or a
    // hyphen still name a single key.
    std::string cell(const std::string& record_id, const std::string& field) const {
        return query_text(store(), "SELECT json_extract(fields, '$.\"" + field +
                                       "\"') FROM local_record_data WHERE record_id = '" +
                                       record_id + "'");
    }
};

}  // namespace zevadev::desktop_runtime::testing
