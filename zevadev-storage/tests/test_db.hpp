/*
 * Gives each test a private SQLite database in memory, with helpers that run SQL and read back
 * single values or a first column. Failures are reported through gtest, except in try_exec, which
 * hands the message back so a test can expect an error. migrate_to builds the schema by running
 * the real migrations up to a chosen version, so a test can stop at an old schema before going on.
 */
#pragma once

// An in-memory workspace database for schema and repair tests.

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zevadev/storage/migration_runner.hpp"

namespace zevadev::storage::testing {

class TestDb {
public:
    TestDb() {
        sqlite3_open(":memory:", &db_);
        exec("PRAGMA foreign_keys = ON");
    }
    ~TestDb() { sqlite3_close(db_); }
    TestDb(const TestDb&) = delete;
    TestDb& operator=(const TestDb&) = delete;

    sqlite3* get() const { return db_; }

    // Runs SQL; returns "" on success, else the driver's message.
    std::string try_exec(const std::string& sql) {
        char* message = nullptr;
        int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
        std::string out = rc == SQLITE_OK ? "" : (message ? message : "error");
        sqlite3_free(message);
        return out;
    }
    void exec(const std::string& sql) { ASSERT_EQ(try_exec(sql), "") << sql; }

    std::int64_t integer(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
        // Stays -1 when the query gives no row; a NULL column reads as 0.
        std::int64_t value = -1;
        if (sqlite3_step(stmt) == SQLITE_ROW) value = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        return value;
    }
    std::vector<std::string> texts(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
        std::vector<std::string> out;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* t = sqlite3_column_text(stmt, 0);
            out.emplace_back(t ? reinterpret_cast<const char*>(t) : "<null>");
        }
        sqlite3_finalize(stmt);
        return out;
    }
    std::string text(const std::string& sql) {
        auto all = texts(sql);
        return all.empty() ? "<none>" : all.front();
    }

    // Migrates to `version` (13 to 62) through the real chain.
    void migrate_to(std::uint32_t version) {
        auto manifest = load_migration_manifest();
        ASSERT_TRUE(manifest.has_value());
        std::vector<MigrationEntry> cut;
        for (auto& entry : *manifest) {
            // With version 20, entries up to and including 20 are kept and later ones are left
            // out.
            if (entry.version <= version) cut.push_back(entry);
        }
        auto stored = read_user_version(db_);
        ASSERT_TRUE(stored.has_value());
        auto ran = run_migrations(db_, *stored, cut);
        ASSERT_TRUE(ran.has_value()) << ran.error().debug();
    }

private:
    sqlite3* db_ = nullptr;
};

}  // namespace zevadev::storage::testing
