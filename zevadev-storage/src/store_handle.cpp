/*
 * Manages the lifetime of an open store and of read transactions on it. A StoreHandle owns the
 * connection, descriptor, key and live runs; moving transfers them, and release gives them up in a
 * fixed order. A ReadSnapshot borrows the connection, so the handle must outlive it.
 */
#include "zevadev/storage/store_handle.hpp"

#include <sqlite3.h>

#include "sql.hpp"
#include "zevadev/storage/integration/run_queue.hpp"

namespace zevadev::storage {

StoreHandle::StoreHandle(std::string path, sqlite3* connection, platform::UniqueFd descriptor,
                         std::optional<platform::SecretBytes> key, bool reader) noexcept
    : path_(std::move(path)),
      connection_(connection),
      descriptor_(std::move(descriptor)),
      key_(std::move(key)),
      reader_(reader) {
    // A new connection may sit at the address of a closed one; it starts usable.
    if (connection_ != nullptr) {
        forget_connection_state(connection_);
        enable_statement_cache(connection_);
    }
}

StoreHandle::StoreHandle(StoreHandle&& other) noexcept
    : path_(std::move(other.path_)),
      workspace_id_(std::move(other.workspace_id_)),
      connection_(other.connection_),
      descriptor_(std::move(other.descriptor_)),
      key_(std::move(other.key_)),
      reader_(other.reader_),
      live_runs_(std::move(other.live_runs_)) {
    // The null pointer stops the source's destructor from closing the connection that this handle
    // now owns.
    other.connection_ = nullptr;
    other.key_.reset();
    other.live_runs_.clear();
}

StoreHandle& StoreHandle::operator=(StoreHandle&& other) noexcept {
    if (this != &other) {
        // Frees what this handle held before taking over; the self-check above keeps a self-move
        // from destroying its own store.
        release();
        path_ = std::move(other.path_);
        workspace_id_ = std::move(other.workspace_id_);
        connection_ = other.connection_;
        other.connection_ = nullptr;
        descriptor_ = std::move(other.descriptor_);
        key_ = std::move(other.key_);
        other.key_.reset();
        reader_ = other.reader_;
        live_runs_ = std::move(other.live_runs_);
        other.live_runs_.clear();
    }
    return *this;
}

StoreHandle::~StoreHandle() { release(); }

// Cached statements are released before the close, because sqlite3_close_v2 keeps a connection
// alive while statements remain. The key is wiped before it is dropped.
void StoreHandle::release() noexcept {
    release_live_runs(live_runs_);
    if (key_) key_->wipe();
    key_.reset();
    descriptor_.reset();
    if (connection_ != nullptr) {
        forget_connection_state(connection_);
        release_statement_cache(connection_);
        sqlite3_close_v2(connection_);
    }
    connection_ = nullptr;
}

// Fails if a transaction is already open, as SQLite does not nest BEGIN. A deferred transaction
// fixes its view at the first read, not here.
std::expected<ReadSnapshot, model::StorageError> ReadSnapshot::begin(const StoreHandle& reader) {
    if (auto ok = detail::exec(reader.connection(), "BEGIN DEFERRED"); !ok) {
        return std::unexpected(ok.error());
    }
    return ReadSnapshot(reader.connection(), true);
}

std::expected<ReadSnapshot, model::StorageError> ReadSnapshot::begin_or_join(sqlite3* db) {
    // A joined snapshot does not own the transaction, so its destructor leaves it open for the
    // outer owner.
    if (detail::in_transaction(db)) return ReadSnapshot(db, false);
    if (auto ok = detail::exec(db, "BEGIN DEFERRED"); !ok) return std::unexpected(ok.error());
    return ReadSnapshot(db, true);
}

ReadSnapshot::~ReadSnapshot() {
    // SQLite may already have rolled back after an error, in which case there is nothing to
    // commit.
    if (db_ != nullptr && owns_ && detail::in_transaction(db_)) {
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    }
}

}  // namespace zevadev::storage
