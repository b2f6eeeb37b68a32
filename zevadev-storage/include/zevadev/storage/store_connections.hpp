#pragma once

// Opening and preparing connections to workspace databases.
//
// Writer preparation, in order: cipher-build check, 5 s busy timeout, program SQL functions,
// the key, the version check (SchemaTooNew above the newest), the pre-migration copy of an
// existing older file, "foreign_keys=ON; journal_mode=WAL; synchronous=FULL", the read tuning,
// the migrations with their repairs, the workspace row, the statistics refresh, and the deletion
// of the copy. A failure after the copy was taken closes the connection and puts the copy back.
//
// Readers are query-only and carry the program's SQL functions like writers; they hold no
// transaction between reads, so every read sees the newest commit (ReadSnapshot groups reads).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/store_handle.hpp"

struct sqlite3;

namespace zevadev::storage {

// The desktop opener: folder preparation, the migration lock, recovery of an interrupted
// conversion, conversion of a plaintext file, then the keyed writer preparation. A missing file
// is a workspace being created: it is built beside its path and moved there whole. An existing
// file that is empty, cut short or fails its checks gives StorageRecoveryRequired and is left as
// it is; a wrong key gives StorageFailed (SQLite's code and the reason go to the diagnostic
// log). On a full disk the workspace opens read-only (see store_is_read_only) when its schema
// is current, else StorageFailed with SQLITE_FULL.
enum class OpenMode {
    open_or_create,     // a missing file is a new workspace
    fill_created_file,  // the caller has just made the (empty) file for a new workspace
};
std::expected<StoreHandle, model::StorageError> open_workspace_database(
    const std::filesystem::path& database, platform::ByteView key,
    OpenMode mode = OpenMode::open_or_create);

// True when the writer opened read-only because the disk had no room for its checkpoint.
bool store_is_read_only(const StoreHandle& handle);

// A further writer on the database of an open keyed writer (same path and key); never migrates.
std::expected<StoreHandle, model::StorageError> open_store(const StoreHandle& writer);

// A writer on a database in memory, migrated to the newest version.
std::expected<StoreHandle, model::StorageError> open_in_memory_store();

// A query-only reader on the database of an open handle.
std::expected<StoreHandle, model::StorageError> open_read_only(const StoreHandle& handle);

// "PRAGMA data_version": changes when another connection committed since the last call.
std::expected<std::int64_t, model::StorageError> read_data_version(const StoreHandle& handle);

// Creates the database's folder; a new folder or the folder "projects" must be a private
// directory where new files get our owner, and is set to 0700.
std::expected<void, model::StorageError> prepare_store_folder(
    const std::filesystem::path& database);

std::expected<void, model::StorageError> check_cipher_build(sqlite3* db, bool file_database);
std::expected<void, model::StorageError> register_sql_functions(sqlite3* db);
std::expected<void, model::StorageError> apply_read_tuning(sqlite3* db);
std::expected<void, model::StorageError> set_busy_timeout(sqlite3* db);

// The id of the oldest workspaces row, inserting "My Workspace" when there is none.
std::expected<std::string, model::StorageError> ensure_workspace_row(const StoreHandle& handle);
std::expected<void, model::StorageError> adopt_workspace_id(StoreHandle& handle, std::string id);

// The handle's path still names the file its descriptor holds, private and with one link.
std::expected<void, model::StorageError> check_store_file_identity(const StoreHandle& handle);
std::expected<void, model::StorageError> check_connection_file_identity(
    sqlite3* db, const std::filesystem::path& path, int descriptor);
std::expected<void, model::StorageError> descriptor_matches_path(const std::filesystem::path& path,
                                                                 int descriptor);

// Writes "<stem>.pre-migration.<ms>-<pid>.sqlite3" beside the database (encrypted with the same
// key for a keyed store) and gives its path.
std::expected<std::filesystem::path, model::StorageError> backup_before_migration(
    const StoreHandle& store);
std::expected<void, model::StorageError> restore_pre_migration_copy(
    const std::filesystem::path& database, const std::filesystem::path& copy);
std::expected<void, model::StorageError> delete_pre_migration_copy(
    const std::filesystem::path& copy);

// StorageFailed as soon as the database's folder holds a file that belongs to it (companions,
// copies, conversion files; the file itself unless allowed).
std::expected<void, model::StorageError> check_no_store_files(const std::filesystem::path& database,
                                                              bool allow_database_file);

// Brings record counts and next positions in line where they drifted; failures are dropped.
void refresh_table_stats(sqlite3* db);

}  // namespace zevadev::storage
