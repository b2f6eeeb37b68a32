#pragma once

// A move-only IMMEDIATE transaction on one connection for the command bodies that write several
// store pieces in one step. Rolls back unless committed; a failed COMMIT is rolled back too, so
// the connection is never left inside a half-finished transaction.

#include <sqlite3.h>

#include <expected>
#include <utility>

#include "zevadev/model/storage_error.hpp"

namespace zevadev::desktop_runtime::detail {

class ImmediateTransaction {
public:
    static std::expected<ImmediateTransaction, model::StorageError> begin(sqlite3* db) {
        const int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return std::unexpected(model::storage_failed_from_sqlite(rc));
        return ImmediateTransaction(db);
    }
    // Nothing to begin or end when the caller already holds a transaction: the steps join it.
    static std::expected<ImmediateTransaction, model::StorageError> begin_or_join(sqlite3* db) {
        if (sqlite3_get_autocommit(db) == 0) return ImmediateTransaction(nullptr);
        return begin(db);
    }
    ImmediateTransaction(ImmediateTransaction&& other) noexcept
        : db_(std::exchange(other.db_, nullptr)) {}
    ImmediateTransaction& operator=(ImmediateTransaction&&) = delete;
    ImmediateTransaction(const ImmediateTransaction&) = delete;
    ~ImmediateTransaction() { rollback(); }

    std::expected<void, model::StorageError> commit() {
        if (db_ == nullptr) return {};
        const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            rollback();
            return std::unexpected(model::storage_failed_from_sqlite(rc));
        }
        db_ = nullptr;
        return {};
    }

private:
    explicit ImmediateTransaction(sqlite3* db) noexcept : db_(db) {}
    void rollback() noexcept {
        if (db_ == nullptr) return;
        // Its own failure is ignored: the transaction is over either way.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        db_ = nullptr;
    }
    sqlite3* db_;
};

}  // namespace zevadev::desktop_runtime::detail
