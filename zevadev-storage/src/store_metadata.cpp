/*
 * Stores small text settings as key and value rows in the storage_metadata table. Reads and writes
 * go through one helper that prepares the SQL and binds the key, and the functions differ in how
 * they treat a key that is present or missing. The store-level functions at the end are thin uses
 * of these.
 */
#include "zevadev/storage/store_metadata.hpp"

#include "sql.hpp"
#include "zevadev/storage/store_handle.hpp"

namespace zevadev::storage {

using detail::Statement;
using model::StorageError;

namespace {

// The key is bound as parameter 1, so SQL passed in must use ?1 for it; a value goes in ?2.
std::expected<Statement, StorageError> keyed(sqlite3* db, std::string_view sql,
                                             std::string_view key) {
    auto stmt = Statement::prepare(db, sql);
    if (!stmt) return stmt;
    if (auto ok = stmt->bind_text(1, key); !ok) return std::unexpected(ok.error());
    return stmt;
}

}  // namespace

// A missing key gives an empty optional, which is distinct from a stored empty string and from an
// error.
std::expected<std::optional<std::string>, StorageError> read_metadata(sqlite3* db,
                                                                      std::string_view key) {
    auto stmt = keyed(db, "SELECT value FROM storage_metadata WHERE key = ?1", key);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::string>();
    return std::optional<std::string>(stmt->text(0));
}

// Inserts or overwrites, so repeating a call leaves one row with the latest value.
std::expected<void, StorageError> put_metadata(sqlite3* db, std::string_view key,
                                               std::string_view value) {
    auto stmt = keyed(db,
                      "INSERT INTO storage_metadata (key, value) VALUES (?1, ?2) "
                      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                      key);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto ok = stmt->bind_text(2, value); !ok) return ok;
    return stmt->run();
}

// Unlike put_metadata, an existing key makes this fail and keeps the old value, because key is
// unique.
std::expected<void, StorageError> insert_metadata(sqlite3* db, std::string_view key,
                                                  std::string_view value) {
    auto stmt = keyed(db, "INSERT INTO storage_metadata (key, value) VALUES (?1, ?2)", key);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto ok = stmt->bind_text(2, value); !ok) return ok;
    return stmt->run();
}

// Returns false when the key is missing and creates no row. SQLite counts matched rows, so writing
// the same value again still returns true.
std::expected<bool, StorageError> update_metadata(sqlite3* db, std::string_view key,
                                                  std::string_view value) {
    auto stmt = keyed(db, "UPDATE storage_metadata SET value = ?2 WHERE key = ?1", key);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto ok = stmt->bind_text(2, value); !ok) return std::unexpected(ok.error());
    if (auto ok = stmt->run(); !ok) return std::unexpected(ok.error());
    return sqlite3_changes(db) > 0;
}

// Deleting a missing key succeeds.
std::expected<void, StorageError> delete_metadata(sqlite3* db, std::string_view key) {
    auto stmt = keyed(db, "DELETE FROM storage_metadata WHERE key = ?1", key);
    if (!stmt) return std::unexpected(stmt.error());
    return stmt->run();
}

std::expected<bool, StorageError> metadata_exists(sqlite3* db, std::string_view key) {
    auto stmt = keyed(db, "SELECT EXISTS(SELECT 1 FROM storage_metadata WHERE key = ?1)", key);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    // EXISTS yields one row holding 1 or 0, so the value decides, not the presence of a row.
    return *row && stmt->int64(0) != 0;
}

// Kept as decimal text; a later call replaces the earlier time.
std::expected<void, StorageError> record_native_cloud_claimed_at(const StoreHandle& store,
                                                                 std::int64_t utc_ms) {
    return put_metadata(store.connection(), "native_cloud_claimed_at_ms_v1",
                        std::to_string(utc_ms));
}

// The presence of the key is the flag: its value is not read, so even a stored "false" means off.
std::expected<bool, StorageError> agent_memory_is_off(const StoreHandle& store) {
    return metadata_exists(store.connection(), "agent_memory_off");
}

}  // namespace zevadev::storage
