#pragma once

// The store's one write transaction over a connection, and the failed state a connection enters
// when its ROLLBACK fails.
//
// States of a connection, as the transaction sees them:
//   usable --(ROLLBACK fails)--> failed            (Transaction's rollback)
//   failed --(connection closed)--> gone           (StoreHandle's release)
// A failed connection may still hold a half-written transaction, so nothing may write on it:
// every Transaction on it is refused (StorageFailed) and an authorizer denies every statement
// that writes, commits or begins, while reads and ROLLBACK still run. Only a new connection
// leaves the state; the store reopens the handle.

#include <expected>

#include "zevadev/model/storage_error.hpp"

struct sqlite3;

namespace zevadev::storage {

// A write transaction that rolls back unless committed. Move-only; a failed COMMIT is rolled back
// too, so the connection is never left inside a half-finished transaction.
class Transaction {
public:
    // BEGIN IMMEDIATE. StorageFailed on a failed connection and inside an open transaction.
    static std::expected<Transaction, model::StorageError> begin(sqlite3* db);
    // As begin, but joins a transaction that is already open: then it neither commits nor rolls
    // back, and the steps commit with the caller's.
    static std::expected<Transaction, model::StorageError> begin_or_join(sqlite3* db);

    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    Transaction(Transaction&& other) noexcept : db_(other.db_), owns_(other.owns_) {
        other.db_ = nullptr;
    }
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction() { rollback(); }

    std::expected<void, model::StorageError> commit();

private:
    Transaction(sqlite3* db, bool owns) noexcept : db_(db), owns_(owns) {}
    void rollback() noexcept;

    sqlite3* db_;
    bool owns_;
};

// True once a ROLLBACK on the connection failed, until the connection is closed.
bool connection_failed(sqlite3* db) noexcept;
// Ends the record of a connection that is being closed or was just opened.
void forget_connection_state(sqlite3* db) noexcept;

namespace fault_hooks {
// While set, every ROLLBACK a Transaction would run fails as the driver's would, leaving the
// connection inside its transaction. For fault-injection tests only.
void set_rollback_fails(bool fails) noexcept;
}  // namespace fault_hooks

}  // namespace zevadev::storage
