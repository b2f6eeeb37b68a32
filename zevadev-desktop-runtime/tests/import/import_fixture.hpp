/*
 * Creates the table an import test writes into, writes the bytes an import reads, and looks at the
 * outcome with plain SQL. The table goes in through a real commit, so the store already has a
 * commit before any import runs. Query results come back as text whatever their column type, which
 * is why tests compare counts as strings.
 */
#pragma once

// A store with one table and helpers to write the files an import reads.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command/command_test_support.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::desktop_runtime::testing {

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    // Binary mode keeps line ends and zero bytes as given. The stream is a temporary, so the file
    // is closed before the function returns.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A table named `name` with the default "Name" field followed by `extra`.
inline storage::TableDefinition make_import_table(const storage::StoreHandle& store,
                                                  std::string name,
                                                  std::vector<model::Field> extra = {}) {
    auto table = storage::new_table_definition(store, std::move(name)).value();
    for (auto& field : extra) table.fields.push_back(std::move(field));
    storage::CommitScope scope;
    scope.table_ids = {table.id};
    storage::CommitSummary summary;
    // Counted after the extra fields are appended, so it includes the default one.
    summary.fields_added = table.fields.size();
    auto commit = storage::prepare_desktop_commit(store, false, "Create table",
                                                  storage::CommitKind::table_created, scope,
                                                  summary, false)
                      .value();
    auto created = storage::create_table(store, store.workspace_id(), table, commit);
    EXPECT_TRUE(created.has_value()) << created.error();
    return table;
}

inline std::vector<std::vector<std::string>> query(const storage::StoreHandle& store,
                                                   const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(store.connection(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        // A statement that fails to prepare fails the test and gives no rows; there is nothing to
        // finalize.
        ADD_FAILURE() << sqlite3_errmsg(store.connection()) << " in " << sql;
        return out;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            const auto* text = sqlite3_column_text(st, i);
            // SQLite's text pointer is valid only until the next step, so it is copied.
            row.emplace_back(text ? reinterpret_cast<const char*>(text) : "<null>");
        }
        out.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    return out;
}

inline std::string query_one(const storage::StoreHandle& store, const std::string& sql) {
    auto r = query(store, sql);
    return r.empty() || r[0].empty() ? "<none>" : r[0][0];
}

}  // namespace zevadev::desktop_runtime::testing
