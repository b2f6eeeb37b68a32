#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::storage::testing {

// An encrypted workspace database in a temporary folder that can be closed and
// opened again.
class EncryptedStore {
public:
    EncryptedStore() : key_(32) {
        path_ = dir_.path() / "projects" / "ws_0123456789abcdef0123456789abcdef.sqlite3";
        reopen();
    }
    void reopen() {
        handle_.reset();
        auto opened = open_workspace_database(path_, key_.view());
        if (!opened)
            ADD_FAILURE() << opened.error();
        else
            handle_ = std::make_unique<StoreHandle>(std::move(*opened));
    }
    StoreHandle& store() { return *handle_; }
    sqlite3* db() { return handle_->connection(); }

private:
    zevadev::testing::TempDir dir_;
    std::filesystem::path path_;
    platform::SecretBytes key_;
    std::unique_ptr<StoreHandle> handle_;
};

inline std::vector<std::vector<std::string>> rows(sqlite3* db, const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
        return out;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            const auto* text = sqlite3_column_text(st, i);
            row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
        out.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    return out;
}

inline std::string one(sqlite3* db, const std::string& sql) {
    auto r = rows(db, sql);
    return r.empty() || r[0].empty() ? "<none>" : r[0][0];
}

inline void exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        ADD_FAILURE() << (message ? message : "error") << " in " << sql;
    }
    sqlite3_free(message);
}

// Takes a workspace back to schema 66, before the commit list rows kept their copies and titles
// and each table its lineage; the rows of schema 66 stay as they are.
inline void drop_commit_lineage_schema(sqlite3* db) {
    exec(db, R"sql(
        DROP TRIGGER commit_list_metadata_copies_ai;
        DROP TRIGGER commit_list_metadata_copies_au;
        DROP TRIGGER commit_list_metadata_copies_commit_au;
        DROP TRIGGER commit_lineage_list_ai;
        DROP TRIGGER commit_lineage_list_au;
        DROP TRIGGER commit_lineage_scope_ai;
        DROP TRIGGER commit_lineage_scope_ad;
        DROP INDEX commit_list_metadata_title_missing_idx;
        DROP INDEX commit_list_metadata_many_tables_idx;
        DROP INDEX commit_list_metadata_facets_idx;
        DROP TABLE commit_lineage;
        ALTER TABLE commit_list_metadata DROP COLUMN actor_id;
        ALTER TABLE commit_list_metadata DROP COLUMN created_at_utc_ms;
        ALTER TABLE commit_list_metadata DROP COLUMN surface;
        ALTER TABLE commit_list_metadata DROP COLUMN action_type;
        ALTER TABLE commit_list_metadata DROP COLUMN title;
        ALTER TABLE commit_list_metadata DROP COLUMN search_text;
        ALTER TABLE commit_list_metadata DROP COLUMN only_table_id;
        PRAGMA user_version = 66;
    )sql");
}

// Creates a table from a definition with its "Create table" commit.
inline TableDefinition make_table(StoreHandle& store, std::optional<std::string> name = {},
                                  std::vector<Field> extra_fields = {}) {
    auto table = new_table_definition(store, std::move(name)).value();
    for (auto& field : extra_fields) table.fields.push_back(std::move(field));
    CommitScope scope;
    scope.table_ids = {table.id};
    CommitSummary summary;
    summary.fields_added = table.fields.size();
    auto commit = prepare_desktop_commit(store, false, "Create table", CommitKind::table_created,
                                         scope, summary, true)
                      .value();
    auto created = create_table(store, store.workspace_id(), table, commit);
    EXPECT_TRUE(created.has_value()) << created.error();
    return table;
}

// Makes the workspace synchronise with its cloud copy in the given data mode.
inline void enable_sync(sqlite3* db, const std::string& mode = "cloud_primary") {
    exec(db, "INSERT INTO sync_workspace_state (workspace_id, data_mode) VALUES ('cw1', '" + mode +
                 "')");
}

// Puts the field into an instance of a Kit with the given name.
inline void attach_kit(sqlite3* db, const std::string& workspace_id, const std::string& table_id,
                       const std::string& field_id, const std::string& kit_name) {
    exec(db, "INSERT OR IGNORE INTO kits (workspace_id, id, name, version, definition_json, "
             "created_at_utc_ms, updated_at_utc_ms) VALUES ('" +
                 workspace_id + "', 'kit_1', '" + kit_name +
                 "', 1, '{}', 1, 1);"
                 "INSERT OR IGNORE INTO kit_instances (id, table_id, kit_id, kit_version, "
                 "mapping_json, created_at_utc_ms, updated_at_utc_ms) VALUES ('inst', '" +
                 table_id +
                 "', 'kit_1', 1, '{}', 1, 1);"
                 "INSERT INTO kit_instance_fields (field_id, instance_id, step_id) VALUES ('" +
                 field_id + "', 'inst', 's')");
}

// Compares the cell search index with one built afresh from the stored cells:
// every term must be indexed for exactly the cells that hold it.
// The (term, entry id) pairs in which the cell search index differs from a fresh index of the
// stored cells (marked entries with the text their mark names, queued rows left out): empty
// when the index is exact.
inline std::vector<std::vector<std::string>> search_index_difference(sqlite3* db) {
    exec(db,
         "DROP TABLE IF EXISTS temp.expect_vocab; DROP TABLE IF EXISTS temp.expect;"
         "DROP TABLE IF EXISTS temp.actual_vocab;"
         "CREATE VIRTUAL TABLE temp.expect USING fts5(v, content='', tokenize='trigram', "
         "detail=none, columnsize=0);"
         "INSERT INTO temp.expect (rowid, v) SELECT id, v || char(31, 31) FROM (SELECT id, "
         "CASE WHEN id IN (SELECT id FROM local_search_uncapped) THEN t "
         "WHEN id IN (SELECT id FROM local_search_unskipped) THEN substr(t, 1, 2048) "
         "WHEN length(CAST(t AS BLOB)) > 512 AND substr(t, 1, 1) IN ('{', '[') AND "
         "json_valid(t) THEN NULL ELSE substr(t, 1, 2048) END AS v "
         "FROM (SELECT d.rowid * 1024 + s.slot AS id, CAST(d.fields ->> s.path AS TEXT) AS t "
         "FROM local_record_data AS d JOIN local_search_field_slots AS s ON s.table_id = "
         "d.table_id WHERE NOT EXISTS (SELECT 1 FROM local_search_backlog AS b WHERE d.rowid "
         "BETWEEN b.first_rowid AND b.last_rowid))) WHERE v IS NOT NULL;"
         "CREATE VIRTUAL TABLE temp.expect_vocab USING fts5vocab(temp, expect, instance);"
         "CREATE VIRTUAL TABLE temp.actual_vocab USING fts5vocab(main, local_search_cells_fts, "
         "instance);");
    return rows(db,
                "SELECT term, doc FROM (SELECT term, doc FROM temp.actual_vocab EXCEPT "
                "SELECT term, doc FROM temp.expect_vocab) UNION ALL SELECT term, doc FROM "
                "(SELECT term, doc FROM temp.expect_vocab EXCEPT SELECT term, doc FROM "
                "temp.actual_vocab)");
}

}  // namespace zevadev::storage::testing
