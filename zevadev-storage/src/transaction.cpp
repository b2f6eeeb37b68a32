#include "zevadev/storage/transaction.hpp"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

#include "sql.hpp"

namespace zevadev::storage {

namespace {

std::atomic<bool> g_rollback_fails{false};

// The connections whose ROLLBACK failed. Keyed by pointer: an entry goes when its connection
// closes, and a new connection clears any entry its address might have inherited.
struct FailedConnections {
    std::mutex mutex;
    std::set<sqlite3*> connections;
};

FailedConnections& failed_connections() {
    static FailedConnections registry;
    return registry;
}

// Denies what writes or ends a transaction with its work kept; reads and ROLLBACK still run.
int deny_writes(void*, int action, const char* detail, const char*, const char*, const char*) {
    switch (action) {
        case SQLITE_INSERT:
        case SQLITE_UPDATE:
        case SQLITE_DELETE:
        case SQLITE_CREATE_INDEX:
        case SQLITE_CREATE_TABLE:
        case SQLITE_CREATE_TEMP_INDEX:
        case SQLITE_CREATE_TEMP_TABLE:
        case SQLITE_CREATE_TEMP_TRIGGER:
        case SQLITE_CREATE_TEMP_VIEW:
        case SQLITE_CREATE_TRIGGER:
        case SQLITE_CREATE_VIEW:
        case SQLITE_CREATE_VTABLE:
        case SQLITE_DROP_INDEX:
        case SQLITE_DROP_TABLE:
        case SQLITE_DROP_TEMP_INDEX:
        case SQLITE_DROP_TEMP_TABLE:
        case SQLITE_DROP_TEMP_TRIGGER:
        case SQLITE_DROP_TEMP_VIEW:
        case SQLITE_DROP_TRIGGER:
        case SQLITE_DROP_VIEW:
        case SQLITE_DROP_VTABLE:
        case SQLITE_ALTER_TABLE:
        case SQLITE_REINDEX:
        case SQLITE_ANALYZE:
        case SQLITE_ATTACH:
        case SQLITE_DETACH:
        case SQLITE_SAVEPOINT:
            return SQLITE_DENY;
        case SQLITE_TRANSACTION:
            return detail != nullptr && std::strcmp(detail, "ROLLBACK") == 0 ? SQLITE_OK
                                                                             : SQLITE_DENY;
        default:
            return SQLITE_OK;
    }
}

void mark_failed(sqlite3* db) noexcept {
    {
        auto& registry = failed_connections();
        std::lock_guard lock(registry.mutex);
        registry.connections.insert(db);
    }
    // Installing the authorizer also expires the connection's prepared statements, so none that
    // was prepared before can write either.
    sqlite3_set_authorizer(db, deny_writes, nullptr);
}

std::unexpected<model::StorageError> refused() {
    return std::unexpected(model::StorageError::storage_failed());
}

}  // namespace

bool connection_failed(sqlite3* db) noexcept {
    auto& registry = failed_connections();
    std::lock_guard lock(registry.mutex);
    return registry.connections.contains(db);
}

void forget_connection_state(sqlite3* db) noexcept {
    auto& registry = failed_connections();
    std::lock_guard lock(registry.mutex);
    registry.connections.erase(db);
}

namespace fault_hooks {
void set_rollback_fails(bool fails) noexcept { g_rollback_fails.store(fails); }
}  // namespace fault_hooks

std::expected<Transaction, model::StorageError> Transaction::begin(sqlite3* db) {
    if (connection_failed(db)) return refused();
    if (auto ok = detail::exec(db, "BEGIN IMMEDIATE"); !ok) return std::unexpected(ok.error());
    return Transaction(db, true);
}

std::expected<Transaction, model::StorageError> Transaction::begin_or_join(sqlite3* db) {
    if (connection_failed(db)) return refused();
    if (detail::in_transaction(db)) return Transaction(db, false);
    return begin(db);
}

void Transaction::rollback() noexcept {
    sqlite3* db = db_;
    db_ = nullptr;
    // SQLite may have rolled back by itself (a full disk, an I/O error); nothing is left then.
    if (db == nullptr || !owns_ || !detail::in_transaction(db)) return;
    const int rc = g_rollback_fails.load()
                       ? SQLITE_IOERR
                       : sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) mark_failed(db);
}

std::expected<void, model::StorageError> Transaction::commit() {
    if (db_ == nullptr) return {};
    if (!owns_) {
        db_ = nullptr;
        return {};
    }
    if (auto ok = detail::exec(db_, "COMMIT"); !ok) {
        rollback();
        return ok;
    }
    db_ = nullptr;
    return {};
}

}  // namespace zevadev::storage
