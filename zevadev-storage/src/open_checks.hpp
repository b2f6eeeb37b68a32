#pragma once

// What the workspace opener checks beside SQLite: that an existing database is not empty or cut
// short, which error a failed open gives (damage, a wrong key, a full disk), and the checkpoints
// that keep the log from filling the disk.

#include <expected>
#include <filesystem>

#include "zevadev/model/storage_error.hpp"

struct sqlite3;

namespace zevadev::storage::detail {

// An existing workspace database that holds no page at all (empty, header only, or zeros where
// the header should be) is damaged: StorageRecoveryRequired. Call after keying, before anything
// could write.
std::expected<void, model::StorageError> check_database_not_empty(
    sqlite3* db, const std::filesystem::path& path);

// The error an open of `path` that failed with `error` returns: StorageRecoveryRequired when the
// VFS or SQLite found damage (a corrupt page, a file cut short, a header or log that fails its
// checks), otherwise `error` as it is (a wrong key and a full disk stay StorageFailed with their
// SQLite code). Logs SQLite's code and the VFS's reason either way.
model::StorageError diagnose_open_failure(sqlite3* db, const std::filesystem::path& path,
                                          model::StorageError error);

// SQLITE_FULL: the disk has no room.
bool is_disk_full(const model::StorageError& error);

// Copies the log into the database and cuts it to nothing; the SQLite result code.
int checkpoint_truncate(sqlite3* db);

// After a commit that leaves the log at 1,000 frames or more, checkpoints and, when no reader
// holds the log, truncates it, so that a large import does not leave megabytes of log behind.
void install_checkpoint_after_commit(sqlite3* db);

}  // namespace zevadev::storage::detail
