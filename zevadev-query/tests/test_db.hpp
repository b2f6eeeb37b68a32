/*
 * Gives each test its own SQLite database in memory and runs compiled SQL fragments against it.
 * Statements with parameters go through for_each, which prepares, binds, steps and finalizes;
 * rows, column and add_record are built on it. Problems are reported as GoogleTest failures rather
 * than return values, so a broken statement shows up in the running test.
 */
#pragma once

// An in-memory database with the record tables of the store, and statement helpers that bind
// compiled parameters.

#include <sqlite3.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zevadev/query/sql_fragment.hpp"

namespace zevadev::query::testing {

class TestDb {
public:
    // The handle is opened before exec uses it. Both tables start empty, and a record needs a row
    // in each.
    TestDb() {
        EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        exec(
            "CREATE TABLE local_records (id TEXT PRIMARY KEY, table_id TEXT NOT NULL, "
            "position INTEGER NOT NULL, created_at_utc_ms INTEGER NOT NULL, "
            "updated_at_utc_ms INTEGER NOT NULL);"
            "CREATE TABLE local_record_data (record_id TEXT NOT NULL PRIMARY KEY, "
            "table_id TEXT NOT NULL, fields BLOB NOT NULL, updated_at_utc_ms INTEGER NOT NULL);");
    }
    // sqlite3_close refuses to close while statements are open, which is why for_each finalizes
    // its statement.
    ~TestDb() { sqlite3_close(db_); }
    // A copy would close the same handle a second time.
    TestDb(const TestDb&) = delete;
    TestDb& operator=(const TestDb&) = delete;

    // ASSERT_EQ returns from the enclosing function, so this has to stay void. The caller carries
    // on after a failure.
    void exec(const std::string& sql) {
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
            << (err ? err : "") << "\n"
            << sql;
    }

    // A record of table "t" with its cells object given as JSON text.
    void add_record(const std::string& id, long long position, const std::string& cells_json,
                    long long created = 0, long long updated = 0) {
        // Numbers are bound as doubles; the INTEGER affinity of the columns turns a whole value
        // such as 5.0 back into the integer 5.
        SqlFragment ins("INSERT INTO local_records VALUES (?, 't', ?, ?, ?)",
                        {SqlText{id}, SqlReal{double(position)}, SqlReal{double(created)},
                         SqlReal{double(updated)}});
        rows(ins);
        // The cells are bound as text into a BLOB column. That affinity converts nothing, so
        // SQLite's JSON functions see the text as given.
        SqlFragment data("INSERT INTO local_record_data VALUES (?, 't', ?, 0)",
                         {SqlText{id}, SqlText{cells_json}});
        rows(data);
    }

    // Every row of the statement, each column as text ("NULL" for SQL NULL), columns joined
    // by "|".
    std::vector<std::vector<std::string>> rows(const SqlFragment& f) {
        std::vector<std::vector<std::string>> out;
        for_each(f, [&](sqlite3_stmt* stmt) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                const auto* text = sqlite3_column_text(stmt, c);
                const int type = sqlite3_column_type(stmt, c);
                // For SQL NULL the text pointer is null and must not reach the std::string
                // constructor. A cell with the text NULL looks the same in the result.
                row.push_back(type == SQLITE_NULL
                                  ? "NULL"
                                  : std::string(reinterpret_cast<const char*>(text)));
            }
            out.push_back(std::move(row));
        });
        return out;
    }

    // The first column of every row.
    std::vector<std::string> column(const SqlFragment& f) {
        std::vector<std::string> out;
        // at(0) throws if the statement yields rows without columns.
        for (auto& row : rows(f)) out.push_back(row.at(0));
        return out;
    }

    template <class F>
    void for_each(const SqlFragment& f, F&& on_row) {
        sqlite3_stmt* stmt = nullptr;
        // A statement that does not prepare records a failure and returns, so on_row is not called
        // and rows gives an empty list.
        if (sqlite3_prepare_v2(db_, f.sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(db_) << "\n" << f.sql;
            return;
        }
        // SQLite treats an unbound parameter as NULL, so a missing value could pass unnoticed
        // without this count.
        EXPECT_EQ(static_cast<std::size_t>(sqlite3_bind_parameter_count(stmt)), f.params.size())
            << f.sql;
        for (std::size_t i = 0; i < f.params.size(); ++i) {
            // SQLite numbers parameters from 1, the vector from 0.
            const int at = static_cast<int>(i + 1);
            // Text is passed with its length and SQLITE_TRANSIENT, so SQLite makes its own copy. A
            // parameter that is neither text nor real must be an SqlInteger, or std::get throws.
            if (const auto* t = std::get_if<SqlText>(&f.params[i]))
                sqlite3_bind_text(stmt, at, t->value.data(), static_cast<int>(t->value.size()),
                                  SQLITE_TRANSIENT);
            else if (const auto* r = std::get_if<SqlReal>(&f.params[i]))
                sqlite3_bind_double(stmt, at, r->value);
            else
                sqlite3_bind_int(stmt, at, std::get<SqlInteger>(f.params[i]).value);
        }
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) on_row(stmt);
        // The loop ends on the first code other than SQLITE_ROW, so an error halfway through shows
        // here. The message is read before finalizing, while it still belongs to this statement.
        EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db_) << "\n" << f.sql;
        sqlite3_finalize(stmt);
    }

    // The database stays owned by this object; callers must not close the handle.
    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

}  // namespace zevadev::query::testing
