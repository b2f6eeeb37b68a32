/*
 * Tells damage from other reasons for a failed open, and keeps the write-ahead log small. A failed
 * open is judged from two sources, the fault report of the encryption layer and SQLite's result
 * code, and what was found goes to the diagnostic log before an error is returned. Checkpoints run
 * on request or from a WAL hook, which SQLite calls after a commit in WAL mode.
 */
#include "open_checks.hpp"

#include <sqlite3.h>

#include <string>

#include "sql.hpp"
#include "zevadev/platform/diagnostic_log.hpp"
#include "zevadev/platform/sqlite_crypto.hpp"

namespace zevadev::storage::detail {

namespace fs = std::filesystem;
using model::StorageError;
using model::StorageErrorKind;

namespace {

constexpr int kCheckpointFrames = 1000;

void log_open(const fs::path& path, std::string_view what) {
    platform::diagnostic_log("workspace store " + path.string() + ": " + std::string(what));
}

// The mask drops the extended part of a code, so SQLITE_CORRUPT_INDEX counts as SQLITE_CORRUPT.
// SQLITE_IOERR_DATA is compared whole, because its primary code SQLITE_IOERR also covers read and
// write failures that are no damage.
bool is_damage_code(int code) {
    switch (code & 0xff) {
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return true;
        default:
            return code == SQLITE_IOERR_DATA;
    }
}

int checkpoint_after_commit(void*, sqlite3* db, const char* schema, int frames) {
    if (frames < kCheckpointFrames) return SQLITE_OK;
    // No waiting inside a commit: a reader on an older snapshot keeps the log, and the frames
    // that can be copied are copied anyway (what SQLite's own automatic checkpoint does).
    sqlite3_busy_timeout(db, 0);
    int rc = sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_timeout(db, 5000);
    // SQLITE_BUSY is the ordinary answer while a reader holds the log, so it is not logged; a
    // later commit tries again.
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
        platform::diagnostic_log("workspace store checkpoint after commit failed: sqlite_code=" +
                                 std::to_string(rc) + " (" + sqlite3_errstr(rc) + ")");
    }
    // The commit stands whatever the checkpoint did.
    return SQLITE_OK;
}

}  // namespace

std::expected<void, StorageError> check_database_not_empty(sqlite3* db, const fs::path& path) {
    auto pages = query_int64(db, "PRAGMA page_count");
    // A query that fails passes its own error on; only a count that was read and is zero becomes
    // recovery required.
    if (!pages) return std::unexpected(pages.error());
    if (*pages > 0) return {};
    log_open(path, "the database holds no page (empty or header only); refused as damaged");
    return std::unexpected(StorageError::storage_recovery_required());
}

StorageError diagnose_open_failure(sqlite3* db, const fs::path& path, StorageError error) {
    platform::DatabaseFaultReport fault;
    // Without a connection the report keeps its defaults, and the decision rests on the error
    // alone.
    if (db != nullptr) fault = platform::database_fault(db, "main");
    const int code = error.sqlite_code();
    std::string line = "not opened: " + error.debug();
    if (code != 0) line += " (" + std::string(sqlite3_errstr(code)) + ")";
    if (!fault.reason.empty()) line += "; the encryption layer says: " + fault.reason;
    // A Damaged report decides alone. SQLite's code counts only when no wrong key was reported,
    // because pages read with a wrong key can look like SQLITE_NOTADB.
    bool damaged = fault.fault == platform::DatabaseFault::Damaged ||
                   (error.kind() == StorageErrorKind::StorageFailed &&
                    fault.fault != platform::DatabaseFault::WrongKey && is_damage_code(code));
    if (damaged) {
        log_open(path, line + "; damaged, recovery required");
        return StorageError::storage_recovery_required();
    }
    if (fault.fault == platform::DatabaseFault::WrongKey) line += "; wrong key";
    if (is_disk_full(error)) line += "; the disk is full";
    log_open(path, line);
    return error;
}

bool is_disk_full(const StorageError& error) {
    return error.kind() == StorageErrorKind::StorageFailed &&
           (error.sqlite_code() & 0xff) == SQLITE_FULL;
}

int checkpoint_truncate(sqlite3* db) {
    return sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

void install_checkpoint_after_commit(sqlite3* db) {
    sqlite3_wal_hook(db, checkpoint_after_commit, nullptr);
}

}  // namespace zevadev::storage::detail
