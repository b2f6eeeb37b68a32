#pragma once

// The store's statement wrapper: a small RAII layer over the SQLite C API. Every driver failure
// becomes StorageFailed; the driver's message is dropped, its result code kept for the log.
// Store code uses it for its own statements; tests use it to look at what the store wrote.

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/model/storage_error.hpp"

namespace zevadev::storage {

inline std::unexpected<model::StorageError> sql_failure(int rc) {
    return std::unexpected(model::storage_failed_from_sqlite(rc));
}

// Runs a batch of statements (sqlite3_exec); the first failing statement ends the batch.
std::expected<void, model::StorageError> exec(sqlite3* db, const char* sql);
inline std::expected<void, model::StorageError> exec(sqlite3* db, const std::string& sql) {
    return exec(db, sql.c_str());
}

// True when the connection is inside an explicit transaction.
inline bool in_transaction(sqlite3* db) { return sqlite3_get_autocommit(db) == 0; }

class Statement {
public:
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept : stmt_(other.stmt_), cached_(other.cached_) {
        other.stmt_ = nullptr;
    }
    Statement& operator=(Statement&& other) noexcept {
        if (this != &other) {
            release();
            stmt_ = other.stmt_;
            cached_ = other.cached_;
            other.stmt_ = nullptr;
        }
        return *this;
    }
    ~Statement() { release(); }

    static std::expected<Statement, model::StorageError> prepare(sqlite3* db, std::string_view sql);

    std::expected<void, model::StorageError> bind_text(int index, std::string_view text);
    std::expected<void, model::StorageError> bind_blob(int index, const void* data,
                                                       std::size_t size);
    std::expected<void, model::StorageError> bind_int64(int index, std::int64_t value);
    std::expected<void, model::StorageError> bind_null(int index);
    std::expected<void, model::StorageError> bind_optional_text(
        int index, const std::optional<std::string>& text) {
        return text ? bind_text(index, *text) : bind_null(index);
    }

    // Steps once: true when a row is ready, false when the statement is done.
    std::expected<bool, model::StorageError> step();
    // Steps until done, for statements that return no rows.
    std::expected<void, model::StorageError> run();
    void reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }

    bool is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    std::int64_t int64(int column) const { return sqlite3_column_int64(stmt_, column); }
    std::string text(int column) const;
    std::optional<std::string> optional_text(int column) const {
        if (is_null(column)) return std::nullopt;
        return text(column);
    }
    // The last result code of the statement's connection (for telling constraint failures apart).
    int extended_code() const { return sqlite3_extended_errcode(sqlite3_db_handle(stmt_)); }
    sqlite3_stmt* get() const { return stmt_; }

private:
    Statement(sqlite3_stmt* stmt, bool cached) : stmt_(stmt), cached_(cached) {}
    // A cached statement goes back to its connection's cache, reset and unbound.
    void release() noexcept;
    sqlite3_stmt* stmt_ = nullptr;
    bool cached_ = false;
};

// Store connections keep their prepared statements for reuse: parsing and planning a statement
// costs more than running most of the store's one-row statements. A connection's cache lives
// from `enable_statement_cache` to `release_statement_cache`, which must run before the
// connection is closed (parked statements would otherwise keep it open). Connections without a
// cache prepare every statement anew.
void enable_statement_cache(sqlite3* db);
void release_statement_cache(sqlite3* db) noexcept;

// Runs a query that returns one integer in its first row (count(*), EXISTS, a PRAGMA).
std::expected<std::int64_t, model::StorageError> query_int64(sqlite3* db, std::string_view sql);

}  // namespace zevadev::storage
