/*
 * Opens a keyed database file for each test, hands the store to the workspace and creates the
 * table whose id and field id the helpers rely on. The writing helpers go through the storage
 * calls, while the query helpers run raw SQL on the same connection and give back plain text.
 */
#pragma once

// An open workspace on an encrypted store in a temporary folder (kept versions need the data
// key), with a table of a Name field and helpers that change it through the table writers.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "command/command_test_support.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/tables/cell_update.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/storage/tables/table_commands.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::desktop_runtime::testing {

class EncryptedWorkspace : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SecretBytes key(32);
        auto path = dir.path() / "projects" / "ws_0123456789abcdef0123456789abcdef.sqlite3";
        auto handle = storage::open_workspace_database(path, key.view());
        ASSERT_TRUE(handle.has_value()) << handle.error();
        // Reached only with an open handle: a fatal failure in SetUp makes GoogleTest skip the
        // test body, so the helpers do not run on an empty writer.
        workspace.writer = std::make_shared<storage::GuardedStore>(std::move(*handle));
        access.fields.subject = "user_alice";
        auto id = storage::create_table(store(), std::string("People"));
        ASSERT_TRUE(id.has_value()) << id.error();
        table_id = *id;
        name = storage::load_table(store(), table_id).value()->fields.at(0).id;
    }
    const storage::StoreHandle& store() { return workspace.writer->writer; }
    // Both layers are unwrapped unchecked, the outer for a failed read and the inner for a missing
    // head, so call it only when a head commit exists.
    std::string head() {
        return storage::read_head_commit(store().connection(), store().workspace_id())
            .value()
            .value();
    }
    // Returns a value, so it records a failure with EXPECT and gives back an empty id.
    std::string add(const std::string& text) {
        auto id = storage::add_row(store(), table_id, {{name, model::CellValue::text(text)}});
        EXPECT_TRUE(id.has_value()) << id.error();
        return id.value_or("");
    }
    void set(const std::string& record, const std::string& text) {
        auto done = storage::update_cell(store(), record, name, model::CellInput::text_value(text));
        ASSERT_TRUE(done.has_value()) << done.error();
    }
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        std::vector<std::vector<std::string>> out;
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(store().connection(), sql.c_str(), -1, &st, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(store().connection()) << " in " << sql;
        // st stays null if the prepare fails, so the loop is skipped and the result is empty;
        // sqlite3_finalize accepts null.
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const auto* t = sqlite3_column_text(st, i);
                // The text pointer is valid only until the next step or finalize, so it is copied
                // here. A null column becomes the text "NULL".
                row.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(st);
        return out;
    }
    std::string one(const std::string& sql) {
        auto r = rows(sql);
        return r.empty() ? "<none>" : r[0][0];
    }
    // "name" cells of the table's rows in position order.
    std::vector<std::string> names(const std::string& table) {
        // The field id is quoted inside the JSON path, so an id f1 gives $."f1" and is read as a
        // single key. A record without that field yields "NULL".
        std::vector<std::string> out;
        for (const auto& row : rows("SELECT json_extract(d.fields, '$.\"" + name +
                                    "\"') FROM local_records r JOIN local_record_data d ON "
                                    "d.record_id = r.id WHERE r.table_id = '" +
                                    table + "' ORDER BY r.position")) {
            out.push_back(row[0]);
        }
        return out;
    }

    // Declared before workspace, since members are destroyed in reverse order: workspace lets go
    // of its store before the folder object goes.
    zevadev::testing::TempDir dir;
    OpenWorkspace workspace;
    AccessState access;
    std::string table_id;
    std::string name;
};

}  // namespace zevadev::desktop_runtime::testing
