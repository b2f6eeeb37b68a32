#pragma once

// Brings a workspace database to the newest schema version.
//
// Design:
//  - The schema version is the database's PRAGMA user_version (0: never migrated).
//  - Versions 1 to 13 are complete legacy scripts that carry their own transaction and version
//    statement. Versions 14 and up come from an embedded folder of plain SQL files listed, with
//    their SHA-256, in "manifest.json"; the manifest is verified in full before anything runs.
//  - Every manifest migration runs as one transaction together with its version change, with
//    foreign keys off around it and a foreign-key check after it, so a failure leaves no version
//    half applied.
//  - Closing steps run on every call, also when nothing was due: the switch to incremental
//    auto-vacuum for a database that just passed version 13, the commit short-id backfill (from
//    version 20), the commit-list rebuild (from 27) and "PRAGMA optimize" at the newest version.
//
// The runner takes no lock: it works on the writer connection before the store is shared.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"

struct sqlite3;

namespace zevadev::storage {

// One verified manifest migration.
struct MigrationEntry {
    std::string name;
    std::string sql;
    std::uint32_t version = 0;
};

// The files of a migration folder, looked up by file name ("manifest.json", "0001_x.sql").
using MigrationFolder = std::function<std::optional<std::string_view>(std::string_view file)>;

// The folder compiled into the program.
MigrationFolder embedded_migration_folder();

// Reads and verifies the embedded manifest: versions from 14 without gaps, names, files,
// checksums and UTF-8. InvalidValue "migration manifest" / "migration file" / "migration
// checksum", EmptyValue "migration name" or InvalidSchemaVersion for the first bad entry.
std::expected<std::vector<MigrationEntry>, model::StorageError> load_migration_manifest();
std::expected<std::vector<MigrationEntry>, model::StorageError> load_migration_manifest(
    const MigrationFolder& folder);

// The newest schema version this program knows (the last manifest entry, 13 without any).
std::expected<std::uint32_t, model::StorageError> latest_schema_version();

std::expected<std::uint32_t, model::StorageError> read_user_version(sqlite3* db);

// StorageFailed when "PRAGMA foreign_key_check" reports any violation.
std::expected<void, model::StorageError> check_foreign_keys(sqlite3* db);

// What the closing repairs found besides their work: commits the commit-list rebuild had to
// leave out because their stored row is unreadable or breaks a limit.
struct MigrationReport {
    std::vector<std::string> skipped_commit_ids;
};

// Applies every migration above `stored_version` (what read_user_version returned on the same
// connection), then the closing steps. SchemaTooNew when the database is newer than the program.
std::expected<MigrationReport, model::StorageError> run_migrations(sqlite3* db,
                                                                   std::uint32_t stored_version);
// The same over a given manifest (tests use it to stop the chain at a version).
std::expected<MigrationReport, model::StorageError> run_migrations(
    sqlite3* db, std::uint32_t stored_version, const std::vector<MigrationEntry>& manifest);

}  // namespace zevadev::storage
