/*
 * Opens, creates, copies and restores the SQLite database behind a workspace, and hands the caller
 * a StoreHandle. A raw connection stays in OwnedConnection until it has been keyed, then moves
 * into the handle. Writers of a workspace file go through open_workspace_database, which settles
 * leftovers, creates or converts the file under a lock and then calls open_existing_database;
 * prepare_writer brings the schema up to date. open_store adds a further writer to a file already
 * open, and open_read_only adds a reader that cannot migrate. Keying must come before the first
 * read of an encrypted file, and identity checks tie a path, a descriptor and a connection to one
 * inode.
 */
#include "zevadev/storage/store_connections.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "open_checks.hpp"
#include "sql.hpp"
#include "zevadev/storage/credentials/legacy_credentials.hpp"
#include "zevadev/formula/sql.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/model/validation.hpp"
#include "zevadev/platform/diagnostic_log.hpp"
#include "zevadev/platform/sqlite_crypto.hpp"
#include "zevadev/storage/database_key.hpp"
#include "zevadev/storage/integration/run_settlement.hpp"
#include "zevadev/storage/migration_runner.hpp"
#include "zevadev/storage/store_files.hpp"
#include "zevadev/storage/tables/search_index.hpp"

namespace zevadev::storage {

namespace fs = std::filesystem;
using detail::Result;
using model::StorageError;
using platform::UniqueFd;

namespace {

// SQLITE_OPEN_CREATE makes a missing file appear, so these flags suit building and copying.
// SQLITE_OPEN_NOMUTEX drops SQLite's own lock on the connection, so two threads must not use one
// connection at the same time.
constexpr int writer_flags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// The plain storage error, for failures that have no SQLite result code to pass on.
std::unexpected<StorageError> failed() { return std::unexpected(StorageError::storage_failed()); }

// An open connection owned until it is handed to a StoreHandle.
struct OwnedConnection {
    // May be set even after a failed open, because sqlite3_open_v2 usually returns a handle along
    // with its error; the destructor closes that one too.
    sqlite3* db = nullptr;
    ~OwnedConnection() {
        if (db != nullptr) sqlite3_close_v2(db);
    }
    // Gives up ownership: the member becomes null, so the destructor then closes nothing and the
    // caller must close the pointer.
    sqlite3* release() {
        sqlite3* out = db;
        db = nullptr;
        return out;
    }
};

Result<void> open_connection(OwnedConnection& c, const std::string& path, int flags) {
    // c_str() ends at the first NUL, so a path holding one would open a different, shorter name.
    if (path.find('\0') != std::string::npos) return failed();
    // The VFS has to be registered before sqlite3_open_v2 runs, since a connection picks its VFS
    // when it opens.
    if (!platform::register_encrypted_vfs(true)) return failed();
    int rc = sqlite3_open_v2(path.c_str(), &c.db, flags, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(model::storage_failed_from_sqlite(rc));
    return {};
}

// Foreign key enforcement and the synchronous level belong to the connection, so each new writer
// sets them again; WAL mode is stored in the file. Neither foreign_keys nor journal_mode can be
// switched inside a transaction, so call this with none open. FULL syncs the log at each commit.
Result<void> pragma_batch(sqlite3* db) {
    return detail::exec(db,
                        "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; "
                        "PRAGMA synchronous = FULL;");
}

// mkdir for every missing folder of the path, private to the user from the start.
Result<void> make_private_dirs(const fs::path& folder) {
    // Grows one component at a time: for /a/b it tries "/", "/a" and "/a/b". EEXIST is accepted at
    // each step, so folders already there keep their mode and only new ones get 0700.
    fs::path built;
    for (const auto& part : folder) {
        built /= part;
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return failed();
    }
    return {};
}

// O_NOFOLLOW makes the open fail when the last component is a symbolic link, so the descriptor
// refers to the file at that name itself.
Result<UniqueFd> open_descriptor(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return failed();
    return fd;
}

// Imported rows whose indexing a crash cut short: indexed now, batch by batch, so that search
// finds them from the first query. A failure leaves them to the upkeep tick.
void drain_search_leftover(const StoreHandle& handle) {
    for (;;) {
        auto left = drain_search_backlog(handle, kSearchBacklogBatchRows);
        if (!left || *left == 0) return;
    }
}

// The steps a writer runs once its connection is keyed: version check, copy, PRAGMAs, tuning,
// migrations, workspace row, statistics, copy deletion.
Result<void> prepare_writer(StoreHandle& handle, bool file_existed) {
    sqlite3* db = handle.connection();
    // Read before anything is written, so a database from a newer schema is refused unchanged.
    auto stored = read_user_version(db);
    if (!stored) return std::unexpected(stored.error());
    auto newest = latest_schema_version();
    if (!newest) return std::unexpected(newest.error());
    if (*stored > *newest) return std::unexpected(StorageError::schema_too_new(*stored, *newest));
    std::optional<fs::path> copy;
    // With stored 7 and newest 9 an existing file is copied first; with 9 and 9 there is nothing
    // to migrate and no copy is made. A database just being built has no earlier contents worth
    // keeping.
    if (file_existed && !handle.is_in_memory() && *stored < *newest) {
        auto taken = backup_before_migration(handle);
        if (!taken) return std::unexpected(taken.error());
        copy = *taken;
    }
    // Comes after the copy because switching to WAL can already write to the database file.
    if (auto ok = pragma_batch(db); !ok) return ok;
    if (auto ok = apply_read_tuning(db); !ok) return ok;
    // Groups the steps that share one failure path: if any of them fails, the copy taken above is
    // put back.
    auto migrate_and_adopt = [&]() -> Result<void> {
        auto ran = run_migrations(db, *stored);
        if (!ran) return std::unexpected(ran.error());
        auto id = ensure_workspace_row(handle);
        if (!id) return std::unexpected(id.error());
        if (auto ok = adopt_workspace_id(handle, std::move(*id)); !ok) return ok;
        return credentials::migrate_legacy_provider_credentials(handle);
    };
    if (auto ok = migrate_and_adopt(); !ok) {
        if (copy) {
            // Taken out before the assignment below replaces the handle that holds it.
            std::string path = handle.path();
            // The handle gives up its connection and descriptor before the file is swapped,
            // because a connection still open would go on using the old file and its log.
            handle = StoreHandle(path, nullptr, UniqueFd(), std::nullopt, false);
            // If the restore fails, its error is returned instead of the migration's. If it
            // succeeds, the migration error is still returned: the store is back in its old state
            // but did not open.
            if (auto restored = restore_pre_migration_copy(path, *copy); !restored) {
                return restored;
            }
        }
        return ok;
    }
    // Returns nothing, so statistics that cannot be refreshed do not stop the open.
    refresh_table_stats(db);
    drain_search_leftover(handle);
    // The migrated store is good; a copy left behind is only wasted space, so the open goes on.
    if (copy) (void)delete_pre_migration_copy(*copy);
    // Runs and provider calls an earlier process left unfinished.
    return settle_at_writer_open(handle);
}

// For notes.sqlite3 at time 1000 in process 42 this gives notes.pre-migration.1000-42.sqlite3.
// check_no_store_files looks for the same ".pre-migration." part, so change both together. A stem
// that is empty or not UTF-8 becomes "project".
Result<std::string> copy_file_name(const fs::path& database) {
    std::string stem = database.stem().string();
    if (stem.empty() || !model::is_valid_utf8(stem)) stem = "project";
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    return stem + ".pre-migration." + std::to_string(*now) + "-" + std::to_string(::getpid()) +
           ".sqlite3";
}

// Flushes the contents of one file. Its name lives in the folder, so callers that need the name to
// survive a crash sync the folder as well.
Result<void> sync_path(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0) return failed();
    return {};
}

}  // namespace

std::expected<void, StorageError> check_cipher_build(sqlite3* db, bool file_database) {
    if (!platform::check_cipher_build(db, file_database)) return failed();
    return {};
}

// SQLite keeps application functions per connection, so each new store connection must register
// them again, before it runs SQL that uses them.
std::expected<void, StorageError> register_sql_functions(sqlite3* db) {
    if (!platform::register_program_functions(db)) return failed();
    int rc = formula::register_formula_sql_functions(db);
    if (rc != SQLITE_OK) return std::unexpected(model::storage_failed_from_sqlite(rc));
    return {};
}

// A negative cache_size counts KiB, so -64000 allows about 62.5 MiB of pages. The journal limit is
// in bytes: 4194304 is 4 MiB, the size a log is cut back to after it is reset.
// checkpoint_fullfsync matters only where the system has F_FULLFSYNC, such as macOS.
std::expected<void, StorageError> apply_read_tuning(sqlite3* db) {
    return detail::exec(db,
                        "PRAGMA cache_size = -64000; PRAGMA journal_size_limit = 4194304; "
                        "PRAGMA checkpoint_fullfsync = ON;");
}

// A locked database is retried for up to 5000 ms before SQLITE_BUSY comes back. The open paths set
// this before their first statement, so that reading the version waits as well.
std::expected<void, StorageError> set_busy_timeout(sqlite3* db) {
    int rc = sqlite3_busy_timeout(db, 5000);
    if (rc != SQLITE_OK) return std::unexpected(model::storage_failed_from_sqlite(rc));
    return {};
}

// Creates the database's folder if needed and makes it private. A folder that was already there is
// left alone unless it is named "projects", so a database placed in a shared folder does not
// change that folder's mode.
std::expected<void, StorageError> prepare_store_folder(const fs::path& database) {
    fs::path folder = database.parent_path();
    auto name = database.filename().string();
    // A bare file name has no folder part to prepare, and a name such as ".." is no file.
    if (folder.empty() || name.empty() || name == "." || name == "..") return {};
    // Must be asked before make_private_dirs, after which the folder exists in either case.
    auto existed = path_exists(folder);
    if (!existed) return std::unexpected(existed.error());
    if (auto ok = make_private_dirs(folder); !ok) return ok;
    if (*existed && folder.filename() != "projects") return {};
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return failed();
    // An existing folder that group or others can write to is refused, not tightened: 0775 & 022
    // is 020 and fails, while 0755 & 022 is 0 and goes on to the chmod.
    if (*existed && (st.st_mode & 022) != 0) return failed();
    // A failed probe is tolerated here as long as this user owns the folder, because the mode may
    // be the only thing wrong. After the chmod the second probe has to pass.
    if (auto ok = probe_private_folder(folder / "probe"); !ok) {
        // The folder is not 0700 yet; probe ownership directly before tightening it.
        if (st.st_uid != ::geteuid()) return failed();
    }
    if (::chmod(folder.c_str(), 0700) != 0) return failed();
    return probe_private_folder(folder / "probe");
}

// Returns the id of the oldest workspace row, with ties broken by id, and inserts one only when
// the table is empty. Calling it again therefore gives the same id, and on a read-only connection
// it works as long as a row exists.
std::expected<std::string, StorageError> ensure_workspace_row(const StoreHandle& handle) {
    sqlite3* db = handle.connection();
    {
        auto stmt = detail::Statement::prepare(
            db, "SELECT id FROM workspaces ORDER BY created_at_utc_ms, id LIMIT 1");
        if (!stmt) return std::unexpected(stmt.error());
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (*row) return stmt->text(0);
    }
    std::string id = model::new_prefixed_id("ws");
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    if (!model::is_valid_identifier(id)) {
        return std::unexpected(StorageError::invalid_value("workspace"));
    }
    if (id == "local") return std::unexpected(StorageError::invalid_value("workspace id"));
    // Checks the same literal that the INSERT below stores, so a new default name has to be
    // changed in both places.
    if (auto ok = model::validate_display_name("workspace name", "My Workspace"); !ok) {
        return std::unexpected(ok.error());
    }
    auto insert = detail::Statement::prepare(
        db,
        "INSERT INTO workspaces (id, name, instance_id, created_at_utc_ms) "
        "VALUES (?1, 'My Workspace', NULL, ?2)");
    if (!insert) return std::unexpected(insert.error());
    if (auto ok = insert->bind_text(1, id); !ok) return std::unexpected(ok.error());
    if (auto ok = insert->bind_int64(2, *now); !ok) return std::unexpected(ok.error());
    if (auto ok = insert->run(); !ok) return std::unexpected(ok.error());
    return id;
}

// Has no failing case; the result type lets callers chain it with the steps that can fail.
std::expected<void, StorageError> adopt_workspace_id(StoreHandle& handle, std::string id) {
    handle.set_workspace_id(std::move(id));
    return {};
}

// fstat describes the file that is open and lstat whatever now has the name; equal device and
// inode numbers mean they are one file. lstat does not follow links, so a symbolic link at the
// path fails the regular-file test.
std::expected<void, StorageError> descriptor_matches_path(const fs::path& path, int descriptor) {
    struct stat opened {
    }, at_path{};
    if (::fstat(descriptor, &opened) != 0 || ::lstat(path.c_str(), &at_path) != 0) return failed();
    // 0600 & 077 is 0 and passes; 0644 & 077 is 044 and fails. A link count of 1 rules out a
    // second name for the file, and also a file already unlinked, whose count is 0.
    if (!S_ISREG(at_path.st_mode) || (opened.st_mode & 077) != 0 || opened.st_nlink != 1 ||
        opened.st_dev != at_path.st_dev || opened.st_ino != at_path.st_ino) {
        return failed();
    }
    return {};
}

// The descriptor says nothing about which file SQLite holds, so SQLite is asked whether its own
// file has moved. The path is compared before and after that question, so that a file swapped in
// between is noticed.
std::expected<void, StorageError> check_connection_file_identity(sqlite3* db, const fs::path& path,
                                                                 int descriptor) {
    if (auto ok = descriptor_matches_path(path, descriptor); !ok) return ok;
    int moved = 0;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved) {
        return failed();
    }
    return descriptor_matches_path(path, descriptor);
}

std::expected<void, StorageError> check_store_file_identity(const StoreHandle& handle) {
    // A handle opened without a descriptor has nothing to compare and fails the check.
    if (handle.descriptor() < 0) return failed();
    return check_connection_file_identity(handle.connection(), handle.path(), handle.descriptor());
}

// Writes a full copy beside the database and returns its path only once the contents and the
// folder entry are synced, so a migration never starts before its way back is on disk. A keyed
// store is exported into a copy with the same key; a store without a key uses SQLite's backup API.
std::expected<fs::path, StorageError> backup_before_migration(const StoreHandle& store) {
    const fs::path database = store.path();
    auto name = copy_file_name(database);
    if (!name) return std::unexpected(name.error());
    fs::path folder = database.parent_path();
    const fs::path copy = (folder.empty() ? fs::path(".") : folder) / *name;
    if (store.key()) {
        // A connection of its own keeps the attached copy away from the store's connection. The
        // end of the block closes it before the copy is synced.
        OwnedConnection second;
        if (auto ok = open_connection(second, store.path(), writer_flags); !ok) {
            return std::unexpected(ok.error());
        }
        if (auto ok = set_busy_timeout(second.db); !ok) return std::unexpected(ok.error());
        if (auto ok = register_sql_functions(second.db); !ok) return std::unexpected(ok.error());
        if (auto ok = apply_database_key(second.db, store.key()->view()); !ok) {
            return std::unexpected(ok.error());
        }
        // sqlcipher_export does not carry user_version over, so it is read here and set on the
        // copy by hand. Without it a restored copy would report version 0 and be migrated from the
        // start.
        auto version = read_user_version(second.db);
        if (!version) return std::unexpected(version.error());
        if (auto ok = detail::exec(
                second.db, "ATTACH DATABASE " + detail::sql_quote(copy.string()) + " AS backup");
            !ok) {
            return std::unexpected(ok.error());
        }
        // The attached file needs its key before the export writes the first page to it.
        if (!platform::key_database(second.db, "backup", store.key()->view())) return failed();
        if (auto ok = detail::exec(second.db,
                                   "SELECT sqlcipher_export('backup'); "
                                   "PRAGMA backup.user_version = " +
                                       std::to_string(*version) + "; DETACH DATABASE backup;");
            !ok) {
            return std::unexpected(ok.error());
        }
    } else {
        OwnedConnection target;
        if (auto ok = open_connection(target, copy.string(), writer_flags); !ok) {
            return std::unexpected(ok.error());
        }
        if (!platform::allow_plaintext_database(target.db, "main")) return failed();
        sqlite3_backup* backup = sqlite3_backup_init(target.db, "main", store.connection(), "main");
        if (backup == nullptr) return failed();
        int rc;
        // Copies 100 pages a step and goes on only while the result is SQLITE_OK, so 250 pages
        // take three steps. A busy or locked result also ends the loop and counts as failure
        // below.
        do {
            rc = sqlite3_backup_step(backup, 100);
        } while (rc == SQLITE_OK);
        // Called whatever the loop's result, because it frees the backup object; success is judged
        // afterwards by SQLITE_DONE.
        sqlite3_backup_finish(backup);
        if (rc != SQLITE_DONE) return failed();
    }
    if (::chmod(copy.c_str(), 0600) != 0) return failed();
    if (auto ok = sync_path(copy); !ok) return std::unexpected(ok.error());
    if (!platform::fsync_directory(copy.parent_path())) return failed();
    return copy;
}

// Needs the database's connections closed first. The old log goes before the rename, since SQLite
// could otherwise apply its frames to the restored file. rename() replaces the database in one
// step, and the folder sync makes that last.
std::expected<void, StorageError> restore_pre_migration_copy(const fs::path& database,
                                                             const fs::path& copy) {
    if (auto ok = remove_wal_companions(database); !ok) return ok;
    if (::rename(copy.c_str(), database.c_str()) != 0) return failed();
    fs::path folder = database.parent_path();
    if (!platform::fsync_directory(folder.empty() ? fs::path(".") : folder)) return failed();
    return {};
}

std::expected<void, StorageError> delete_pre_migration_copy(const fs::path& copy) {
    if (::unlink(copy.c_str()) != 0) return failed();
    return {};
}

// Fails if the folder holds files belonging to a store of this name. For notes.sqlite3 that covers
// notes.sqlite3-wal, notes.sqlite3-creating and names starting with notes.pre-migration. or
// notes.recovery-. A folder that cannot be listed fails too, as its contents are unknown.
std::expected<void, StorageError> check_no_store_files(const fs::path& database,
                                                       bool allow_database_file) {
    const std::string file = database.filename().string();
    const std::string stem = database.stem().string();
    fs::path folder = database.parent_path();
    if (folder.empty() || file.empty() || stem.empty() || !model::is_valid_utf8(file)) {
        return failed();
    }
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return failed();
    auto starts = [](const std::string& name, const std::string& prefix) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        return name.rfind(prefix, 0) == 0;
    };
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return failed();
        std::string name = it->path().filename().string();
        if (!model::is_valid_utf8(name)) continue;
        if ((!allow_database_file && name == file) || starts(name, file + "-") ||
            starts(name, stem + ".pre-migration.") || starts(name, stem + ".recovery-") ||
            starts(name, file + ".encrypted-tmp") ||
            starts(name, file + ".plaintext-migration-backup") ||
            starts(name, stem + ".sqlite3.plaintext-migration-backup")) {
            return failed();
        }
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops before its
    // own check; the error is caught here.
    if (ec) return failed();
    return {};
}

// Corrects rows whose next_position disagrees with the records. For positions 0, 1 and 4 it stores
// next_position 5 and record_count 3. With no records max() is NULL, and coalesce turns that into
// 0. Errors are dropped, as opening the store does not depend on this.
void refresh_table_stats(sqlite3* db) {
    auto now = model::now_utc_ms();
    if (!now) return;
    auto stmt = detail::Statement::prepare(
        db,
        "UPDATE local_table_stats SET "
        "record_count = (SELECT count(*) FROM local_records AS r "
        "                WHERE r.table_id = local_table_stats.table_id), "
        "next_position = (SELECT coalesce(max(r.position) + 1, 0) FROM local_records AS r "
        "                 WHERE r.table_id = local_table_stats.table_id), "
        "updated_at_utc_ms = ?1 "
        "WHERE next_position <> (SELECT coalesce(max(r.position) + 1, 0) FROM local_records AS r "
        "                        WHERE r.table_id = local_table_stats.table_id)");
    if (!stmt) return;
    if (!stmt->bind_int64(1, *now)) return;
    (void)stmt->run();
}

namespace {

// Without SQLITE_OPEN_CREATE a file that has vanished gives an error instead of a new, empty
// database.
constexpr int existing_writer_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int existing_reader_flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// Appends to the whole file name, as SQLite does: notes.sqlite3 becomes notes.sqlite3-wal, with
// the extension kept.
fs::path companion(const fs::path& database, const char* suffix) {
    return fs::path(database.native() + suffix);
}

// A truncating checkpoint leaves a log of zero bytes, so an empty log counts the same as a missing
// one. Any lstat error but ENOENT is reported, since frames might still be there.
Result<bool> log_holds_frames(const fs::path& database) {
    struct stat st {};
    if (::lstat(companion(database, "-wal").c_str(), &st) == 0) return st.st_size > 0;
    if (errno == ENOENT) return false;
    return failed();
}

// The empty suffix stands for the main file itself. Files that are absent or cannot be removed are
// passed over.
void remove_building_files(const fs::path& building) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        (void)remove_if_present(companion(building, suffix));
    }
}

// Makes the new, keyed workspace database at `path` (a missing or empty file) and checkpoints it
// so that the file holds every page itself.
Result<void> build_workspace_database(const fs::path& path, platform::ByteView key) {
    OwnedConnection c;
    if (auto ok = open_connection(c, path.string(), writer_flags); !ok) return ok;
    if (auto ok = set_busy_timeout(c.db); !ok) return ok;
    if (auto ok = register_sql_functions(c.db); !ok) return ok;
    if (auto ok = apply_database_key(c.db, key); !ok) return ok;
    if (auto ok = check_cipher_build(c.db, true); !ok) return ok;
    // The handle owns the connection from here on. It gets no descriptor, because it lives only
    // until this function returns.
    StoreHandle handle(path.string(), c.release(), UniqueFd(), platform::SecretBytes(key), false);
    if (auto ok = prepare_writer(handle, false); !ok) return ok;
    // SQLITE_BUSY is a failure here, unlike in open_existing_database: the caller installs the
    // main file alone, so no page may stay behind in the log.
    if (int rc = detail::checkpoint_truncate(handle.connection()); rc != SQLITE_OK) {
        return std::unexpected(model::storage_failed_from_sqlite(rc));
    }
    return {};
}

// Builds a new workspace database beside its path and moves it there only once it is complete
// and checkpointed: a file at a workspace's path is then always a whole database, so an empty or
// header-only file there is damage, never a creation that was cut short.
Result<void> create_workspace_database(const fs::path& database, platform::ByteView key) {
    const fs::path building = companion(database, "-creating");
    // The name is fixed, so files from a creation that was cut short are found and cleared before
    // building again.
    remove_building_files(building);
    auto install = [&]() -> Result<void> {
        if (auto ok = build_workspace_database(building, key); !ok) return ok;
        // Only the main file is linked into place, so frames still in the log would be lost to the
        // new database.
        auto frames = log_holds_frames(building);
        if (!frames) return std::unexpected(frames.error());
        if (*frames) return failed();
        // Synced before the link, so that the final name cannot outlast a crash while pointing at
        // contents that never reached the disk.
        if (auto ok = sync_path(building); !ok) return ok;
        // link() rather than rename(): a file that appeared at the path meanwhile is kept.
        if (::link(building.c_str(), database.c_str()) != 0) return failed();
        // Also brings the link count back from 2 to 1, which descriptor_matches_path requires when
        // the database is opened next.
        remove_building_files(building);
        if (!platform::fsync_directory(database.parent_path().empty() ? fs::path(".")
                                                                      : database.parent_path())) {
            return failed();
        }
        return {};
    };
    auto installed = install();
    if (!installed) {
        remove_building_files(building);
        return std::unexpected(detail::diagnose_open_failure(nullptr, database, installed.error()));
    }
    return {};
}

// Opens an existing, keyed workspace database. A writer first folds a log left by an earlier
// session into the database; `read_only` opens without writing anything (a full disk).
Result<StoreHandle> open_existing_database(const fs::path& database, platform::ByteView key,
                                           bool read_only) {
    OwnedConnection c;
    if (auto ok = open_connection(c, database.string(),
                                  read_only ? existing_reader_flags : existing_writer_flags);
        !ok) {
        return std::unexpected(ok.error());
    }
    // Kept because release() below sets c.db to null; the pointer stays usable while the handle
    // owns the connection.
    sqlite3* db = c.db;
    auto diagnosed = [&](const StorageError& e) {
        return std::unexpected(detail::diagnose_open_failure(db, database, e));
    };
    if (auto ok = set_busy_timeout(db); !ok) return std::unexpected(ok.error());
    if (auto ok = register_sql_functions(db); !ok) return std::unexpected(ok.error());
    if (auto ok = apply_database_key(db, key); !ok) return std::unexpected(ok.error());
    if (auto ok = check_cipher_build(db, true); !ok) return diagnosed(ok.error());
    if (auto ok = detail::check_database_not_empty(db, database); !ok) {
        // This error already tells the caller what is needed, so it is passed on without another
        // diagnosis.
        if (ok.error().kind() == model::StorageErrorKind::StorageRecoveryRequired) {
            return std::unexpected(ok.error());
        }
        return diagnosed(ok.error());
    }
    if (!read_only && sqlite3_db_readonly(db, "main") == 1) {
        // SQLite fell back to reading a file it may not write (its mode, a read-only mount).
        return diagnosed(model::storage_failed_from_sqlite(SQLITE_READONLY));
    }
    if (!read_only) {
        detail::install_checkpoint_after_commit(db);
        auto frames = log_holds_frames(database);
        if (!frames) return std::unexpected(frames.error());
        if (*frames) {
            int rc = detail::checkpoint_truncate(db);
            // SQLITE_BUSY means another connection is using the log. Its frames stay readable
            // through the log, so the open goes on and a later checkpoint can fold them in.
            if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
                return diagnosed(model::storage_failed_from_sqlite(rc));
            }
        }
    }
    auto fd = open_descriptor(database);
    if (!fd) return std::unexpected(fd.error());
    StoreHandle handle(database.string(), c.release(), std::move(*fd), platform::SecretBytes(key),
                       false);
    // A read-only open cannot migrate, so it goes on only when the stored version equals the
    // newest. An older one is reported as a full disk, the condition under which this mode is
    // used.
    if (read_only) {
        auto stored = read_user_version(db);
        if (!stored) return diagnosed(stored.error());
        auto newest = latest_schema_version();
        if (!newest) return std::unexpected(newest.error());
        if (*stored > *newest) {
            return std::unexpected(StorageError::schema_too_new(*stored, *newest));
        }
        // Bringing the schema up to date needs room on the disk.
        if (*stored < *newest)
            return std::unexpected(model::storage_failed_from_sqlite(SQLITE_FULL));
        // Nothing can be inserted on this connection, so the workspace row has to exist already;
        // an empty table ends in an error.
        auto id = ensure_workspace_row(handle);
        if (!id) return diagnosed(id.error());
        if (auto ok = adopt_workspace_id(handle, std::move(*id)); !ok) return diagnosed(ok.error());
    } else if (auto ok = prepare_writer(handle, true); !ok) {
        return diagnosed(ok.error());
    }
    // The mode is put right only once the file has opened as a workspace.
    if (!read_only && ::chmod(database.c_str(), 0600) != 0) return failed();
    // Has to follow the chmod, because it refuses a file with group or other permission bits, such
    // as 0644. A read-only open skips the chmod, so there the mode must be right already.
    if (auto ok = check_store_file_identity(handle); !ok) return std::unexpected(ok.error());
    return handle;
}

}  // namespace

std::expected<StoreHandle, StorageError> open_workspace_database(const fs::path& database,
                                                                 platform::ByteView key,
                                                                 OpenMode mode) {
    if (auto ok = prepare_store_folder(database); !ok) return std::unexpected(ok.error());
    // Held in a local until the function returns, so the existence checks, the creation or
    // conversion and the final open all happen under the same lock.
    auto lock = acquire_migration_lock(database);
    if (!lock) return std::unexpected(lock.error());

    const fs::path backup = plaintext_backup_path(database);
    auto backup_exists = path_exists(backup);
    if (!backup_exists) return std::unexpected(backup_exists.error());
    auto database_exists = path_exists(database);
    if (!database_exists) return std::unexpected(database_exists.error());
    if (*backup_exists) {
        // A log beside either file may hold changes that its main file lacks, so choosing between
        // the two is left to recovery.
        for (const auto& file : {database, backup}) {
            for (const char* suffix : {"-wal", "-shm"}) {
                auto companion = path_exists(fs::path(file.native() + suffix));
                if (!companion) return std::unexpected(companion.error());
                if (*companion) return std::unexpected(StorageError::storage_recovery_required());
            }
        }
        // With both files present the leftover backup is settled; with only the backup present the
        // database is recovered from it. Either way a database exists afterwards, so the creation
        // branch below is skipped.
        auto settled = *database_exists ? settle_leftover_backup(database, backup, key)
                                        : recover_missing_database(database, backup, key);
        if (!settled) return std::unexpected(settled.error());
        database_exists = true;
    }
    if (!*database_exists) {
        if (auto ok = create_workspace_database(database, key); !ok) {
            return std::unexpected(ok.error());
        }
    } else if (mode == OpenMode::fill_created_file) {
        // This mode fills a file the caller has already made, so it must be a regular file of zero
        // bytes; one with contents is refused rather than overwritten.
        struct stat st {};
        if (::lstat(database.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) {
            return failed();
        }
        if (auto ok = build_workspace_database(database, key); !ok) {
            return std::unexpected(detail::diagnose_open_failure(nullptr, database, ok.error()));
        }
    } else {
        auto plaintext = is_plaintext_database(database);
        if (!plaintext) return std::unexpected(plaintext.error());
        if (*plaintext) {
            if (auto ok = convert_plaintext_store(database, key); !ok) {
                return std::unexpected(ok.error());
            }
        }
    }
    // New, filled, converted and existing databases all meet here, so each gets the same version,
    // descriptor and identity checks.
    auto opened = open_existing_database(database, key, false);
    if (opened || !detail::is_disk_full(opened.error())) return opened;
    // Reading needs no room: open the workspace to read and say why it cannot be written.
    platform::diagnostic_log("workspace store " + database.string() +
                             ": the disk is full; opened read-only");
    auto reading = open_existing_database(database, key, true);
    // Returns the first error, the full disk, because that is why the read-only open was tried at
    // all.
    if (!reading) return std::unexpected(opened.error());
    return reading;
}

// sqlite3_db_readonly gives 1 for read-only, 0 for writable and -1 for an unknown database name,
// so only 1 counts. A handle without a connection gives false.
bool store_is_read_only(const StoreHandle& handle) {
    return handle.connection() != nullptr && sqlite3_db_readonly(handle.connection(), "main") == 1;
}

// Opens another writer on the file an open writer already holds. The path alone could lead to a
// different file by now, so the new connection is checked against a duplicate of the writer's
// descriptor before it changes anything and again at the end.
std::expected<StoreHandle, StorageError> open_store(const StoreHandle& writer) {
    if (auto ok = check_store_file_identity(writer); !ok) return std::unexpected(ok.error());
    // The duplicate refers to the same open file whatever happens to the path. The minimum of 3
    // keeps it clear of standard input, output and error.
    UniqueFd duplicate(::fcntl(writer.descriptor(), F_DUPFD_CLOEXEC, 3));
    if (!duplicate) return failed();
    if (!writer.key()) return failed();
    if (!writer.is_in_memory()) {
        if (auto ok = prepare_store_folder(writer.path()); !ok) return std::unexpected(ok.error());
    }
    OwnedConnection c;
    if (auto ok = open_connection(c, writer.path(), writer_flags); !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok = set_busy_timeout(c.db); !ok) return std::unexpected(ok.error());
    if (auto ok = register_sql_functions(c.db); !ok) return std::unexpected(ok.error());
    if (auto ok = apply_database_key(c.db, writer.key()->view()); !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok = check_cipher_build(c.db, true); !ok) return std::unexpected(ok.error());
    StoreHandle handle(writer.path(), c.release(), UniqueFd(), writer.key()->clone(), false);
    sqlite3* db = handle.connection();
    auto stored = read_user_version(db);
    if (!stored) return std::unexpected(stored.error());
    if (auto ok = check_connection_file_identity(db, writer.path(), duplicate.get()); !ok) {
        return std::unexpected(ok.error());
    }
    auto newest = latest_schema_version();
    if (!newest) return std::unexpected(newest.error());
    // The first writer has already migrated the file, so any difference in version, older or
    // newer, is an error here and no copy is made.
    if (*stored != *newest) return failed();
    if (auto ok = pragma_batch(db); !ok) return std::unexpected(ok.error());
    if (auto ok = apply_read_tuning(db); !ok) return std::unexpected(ok.error());
    if (auto ran = run_migrations(db, *stored); !ran) return std::unexpected(ran.error());
    auto id = ensure_workspace_row(handle);
    if (!id) return std::unexpected(id.error());
    if (auto ok = adopt_workspace_id(handle, std::move(*id)); !ok)
        return std::unexpected(ok.error());
    // The writer this handle joins refreshed the table statistics when it opened.
    if (auto ok = check_connection_file_identity(db, writer.path(), duplicate.get()); !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok = check_store_file_identity(writer); !ok) return std::unexpected(ok.error());
    // The handle gets its descriptor only after the connection and the writer have passed their
    // checks; the next line then tests the finished handle as a whole.
    handle.set_descriptor(std::move(duplicate));
    if (auto ok = check_store_file_identity(handle); !ok) return std::unexpected(ok.error());
    if (auto ok = settle_at_writer_open(handle); !ok) return std::unexpected(ok.error());
    return handle;
}

// Each ":memory:" connection has a database of its own that disappears when it closes, so this
// handle has neither key nor descriptor. It runs the same prepare_writer steps as a file, without
// the copy.
std::expected<StoreHandle, StorageError> open_in_memory_store() {
    OwnedConnection c;
    if (auto ok = open_connection(c, ":memory:", writer_flags); !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok = set_busy_timeout(c.db); !ok) return std::unexpected(ok.error());
    if (auto ok = register_sql_functions(c.db); !ok) return std::unexpected(ok.error());
    if (auto ok = check_cipher_build(c.db, false); !ok) return std::unexpected(ok.error());
    StoreHandle handle(":memory:", c.release(), UniqueFd(), std::nullopt, false);
    if (auto ok = prepare_writer(handle, false); !ok) return std::unexpected(ok.error());
    return handle;
}

std::expected<StoreHandle, StorageError> open_read_only(const StoreHandle& handle) {
    // A reader of an in-memory store would open a second, empty database.
    if (handle.is_in_memory()) return failed();
    OwnedConnection c;
    if (auto ok = open_connection(c, handle.path(),
                                  SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
        !ok) {
        return std::unexpected(ok.error());
    }
    // A key or the explicit plaintext permission must be set before the first statement reads the
    // file.
    if (handle.key()) {
        if (auto ok = apply_database_key(c.db, handle.key()->view()); !ok) {
            return std::unexpected(ok.error());
        }
    } else if (!platform::allow_plaintext_database(c.db, "main")) {
        return failed();
    }
    if (auto ok = register_sql_functions(c.db); !ok) return std::unexpected(ok.error());
    // query_only makes SQLite refuse changes through this connection, on top of the read-only open
    // flag. The busy timeout is the same 5000 ms that writers use.
    if (auto ok = detail::exec(c.db,
                               "PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 5000; "
                               "PRAGMA query_only = ON; PRAGMA cache_size = -64000;");
        !ok) {
        return std::unexpected(ok.error());
    }
    auto stored = read_user_version(c.db);
    if (!stored) return std::unexpected(stored.error());
    auto newest = latest_schema_version();
    if (!newest) return std::unexpected(newest.error());
    // A newer schema gets its own error naming both versions. An older one simply fails, because a
    // reader cannot migrate and has to wait for a writer to do so.
    if (*stored > *newest) return std::unexpected(StorageError::schema_too_new(*stored, *newest));
    if (*stored < *newest) return failed();
    // The reader keeps neither key nor descriptor, so open_store cannot use it as its writer.
    StoreHandle reader(handle.path(), c.release(), UniqueFd(), std::nullopt, true);
    // Copied from the given handle instead of looked up, since ensure_workspace_row may insert a
    // row.
    reader.set_workspace_id(handle.workspace_id());
    return reader;
}

// The value changes when another connection commits to the database, not when this one does.
// Compare only values read through the same handle; those of two connections are unrelated.
std::expected<std::int64_t, StorageError> read_data_version(const StoreHandle& handle) {
    return detail::query_int64(handle.connection(), "PRAGMA data_version");
}

}  // namespace zevadev::storage
