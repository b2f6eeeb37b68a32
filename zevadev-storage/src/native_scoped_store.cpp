/*
 * Opens an existing encrypted database for one native cloud scope and refuses it unless the scope,
 * workspace id and data mode recorded inside agree with the request. File checks come first, then
 * the key, then the recorded scope, and only after that a schema migration, so a store of another
 * scope is turned away before its schema is touched. The other two functions build on this open:
 * one adds a second connection using a writer's path and key, the other rewrites the recorded
 * scope when nothing but its origins differs.
 */
#include "zevadev/storage/native_scoped_store.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "sql.hpp"
#include "zevadev/platform/sqlite_crypto.hpp"
#include "zevadev/storage/database_key.hpp"
#include "zevadev/storage/migration_runner.hpp"
#include "zevadev/storage/store_connections.hpp"
#include "zevadev/storage/store_metadata.hpp"
#include "zevadev/storage/workspace_row.hpp"

namespace zevadev::storage {

namespace fs = std::filesystem;
using model::StorageError;
using platform::UniqueFd;

namespace {

std::unexpected<StorageError> failed() { return std::unexpected(StorageError::storage_failed()); }

// Leaves out claim_origin and sync_origin. Equal scopes pass as well, so the caller rules them out
// itself.
bool origins_only_change(const NativeCloudScope& a, const NativeCloudScope& b) {
    return a.issuer == b.issuer && a.subject == b.subject && a.installation == b.installation &&
           a.workspace_id == b.workspace_id && a.instance_id == b.instance_id &&
           a.route_epoch == b.route_epoch;
}

}  // namespace

// The database must already exist: neither open below has a create flag, so a missing file is an
// error and no empty store appears in its place.
std::expected<StoreHandle, StorageError> open_native_scoped_store(const fs::path& database,
                                                                  platform::ByteView key,
                                                                  const NativeCloudScope& scope) {
    if (auto ok = scope.validate(); !ok) return std::unexpected(ok.error());
    fs::path folder = database.parent_path();
    // A bare file name has no folder part whose owner and permissions could be checked.
    if (folder.empty()) return failed();
    struct stat folder_st {};
    // A link does not pass as the folder, and one permission bit for group or others is enough to
    // refuse it: 0700 passes, while 0750 leaves 050 after the mask and fails.
    if (::lstat(folder.c_str(), &folder_st) != 0 || !S_ISDIR(folder_st.st_mode) ||
        (folder_st.st_mode & 077) != 0) {
        return failed();
    }
    UniqueFd fd(::open(database.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return failed();
    if (auto ok = descriptor_matches_path(database, fd.get()); !ok)
        return std::unexpected(ok.error());
    struct stat file_st {};
    // An empty file is refused because SQLite would take it for a new database. The file must also
    // belong to the owner of the folder.
    if (::fstat(fd.get(), &file_st) != 0 || file_st.st_uid != folder_st.st_uid ||
        file_st.st_size <= 0) {
        return failed();
    }
    const std::string path = database.string();
    // SQLite gets a C string, which would end at an embedded NUL and name a shorter path than the
    // one kept in the handle.
    if (path.find('\0') != std::string::npos) return failed();
    if (!platform::register_encrypted_vfs(true)) return failed();
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a connection even when the open fails, and it has to be closed;
        // closing null does nothing.
        sqlite3_close_v2(db);
        return std::unexpected(model::storage_failed_from_sqlite(rc));
    }
    // The descriptor slot starts empty, because fd is still needed for the identity check and
    // moves in after it.
    StoreHandle handle(path, db, UniqueFd(), platform::SecretBytes(key), false);
    if (auto ok = set_busy_timeout(db); !ok) return std::unexpected(ok.error());
    // Has to come before the first read, since the pages cannot be read without the key.
    if (auto ok = apply_database_key(db, key); !ok) return std::unexpected(ok.error());
    // Aggregates and formula filters run on this connection like on any other.
    if (auto ok = register_sql_functions(db); !ok) return std::unexpected(ok.error());
    // SQLite opened the path by name, separately from fd. Comparing the two shows whether the file
    // was replaced between the opens.
    if (auto ok = check_connection_file_identity(db, database, fd.get()); !ok) {
        return std::unexpected(ok.error());
    }
    handle.set_descriptor(std::move(fd));
    handle.set_workspace_id(scope.workspace_id);

    auto stored = read_user_version(db);
    if (!stored) return std::unexpected(stored.error());
    auto newest = latest_schema_version();
    if (!newest) return std::unexpected(newest.error());
    // A schema newer than this build knows is refused before anything is written: stored 9 with
    // newest 8 fails, stored 7 goes on to the migration below.
    if (*stored > *newest) return std::unexpected(StorageError::schema_too_new(*stored, *newest));
    auto recorded = read_native_cloud_scope(db);
    if (!recorded) return std::unexpected(recorded.error());
    // A store with no recorded scope is refused just like one with a different scope.
    if (!*recorded || !native_cloud_scope_eq(**recorded, scope)) return failed();
    auto mode = read_workspace_data_mode(db);
    if (!mode) return std::unexpected(mode.error());
    if (!*mode || (*mode)->workspace_id != scope.workspace_id ||
        (*mode)->mode != DataMode::local_cache) {
        return failed();
    }
    if (*stored < *newest) {
        auto copy = backup_before_migration(handle);
        if (!copy) return std::unexpected(copy.error());
        auto ran = run_migrations(db, *stored);
        if (!ran) {
            // An empty handle replaces the open one first, so the file is not restored underneath
            // a live connection. If the restore fails, its error is returned in place of the
            // migration's.
            handle = StoreHandle("", nullptr, UniqueFd(), std::nullopt, false);
            if (auto restored = restore_pre_migration_copy(database, *copy); !restored) {
                return std::unexpected(restored.error());
            }
            return std::unexpected(ran.error());
        }
        // The migrated copy is good; a backup left behind is only wasted space.
        (void)delete_pre_migration_copy(*copy);
    }
    // SQLite keeps this setting per connection, so each open has to set it again.
    if (auto ok = detail::exec(db, "PRAGMA foreign_keys = ON"); !ok)
        return std::unexpected(ok.error());
    if (auto ok = apply_read_tuning(db); !ok) return std::unexpected(ok.error());
    if (auto ok = check_store_file_identity(handle); !ok) return std::unexpected(ok.error());
    return handle;
}

// The reader takes its key from the writer's handle, so callers may wipe their own before this
// call. The writer is checked before and after the open because the path is used by name: a file
// swapped in between would put the reader on a different database.
std::expected<StoreHandle, StorageError> reopen_native_scoped_store(const StoreHandle& writer,
                                                                    const NativeCloudScope& scope) {
    if (auto ok = check_store_file_identity(writer); !ok) return std::unexpected(ok.error());
    if (!writer.key()) return failed();
    auto opened = open_native_scoped_store(writer.path(), writer.key()->view(), scope);
    if (!opened) return opened;
    if (auto ok = check_store_file_identity(writer); !ok) return std::unexpected(ok.error());
    if (auto ok = check_store_file_identity(*opened); !ok) return std::unexpected(ok.error());
    return opened;
}

std::expected<void, StorageError> rebind_store_native_scope(const fs::path& database,
                                                            platform::ByteView key,
                                                            const NativeCloudScope& old_scope,
                                                            const NativeCloudScope& new_scope) {
    if (auto ok = new_scope.validate(); !ok) return ok;
    // Equal scopes are refused along with those that differ in more than their origins.
    if (native_cloud_scope_eq(old_scope, new_scope) || !origins_only_change(old_scope, new_scope)) {
        return std::unexpected(StorageError::authorization_revoked());
    }
    auto handle = open_native_scoped_store(database, key, old_scope);
    if (!handle) {
        // An earlier run may have moved the store and stopped before the registry followed. A
        // store that opens under the new scope is therefore a success; if neither scope opens it,
        // the second error is returned.
        auto already = open_native_scoped_store(database, key, new_scope);
        if (already) return {};
        return std::unexpected(already.error());
    }
    sqlite3* db = handle->connection();
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    // Read again inside the transaction, since the record could have changed after the check made
    // during the open.
    auto recorded = read_native_cloud_scope(db);
    if (!recorded) return std::unexpected(recorded.error());
    if (!*recorded || !native_cloud_scope_eq(**recorded, old_scope)) return failed();
    auto updated = update_metadata(db, "native_cloud_scope_v1", native_cloud_scope_json(new_scope));
    // Returning here skips the commit, so the old scope stays in force.
    if (!updated || !*updated) return failed();
    if (auto ok = tx->commit(); !ok) return ok;
    return check_store_file_identity(*handle);
}

}  // namespace zevadev::storage
