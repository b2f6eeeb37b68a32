#include "zevadev/storage/migration_runner.hpp"

#include <array>
#include <charconv>

#include "zevadev/platform/assert.hpp"
#include "zevadev/storage/commit_repairs.hpp"
#include "embedded_files.hpp"
#include "sql.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/crypto.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using detail::Result;
using model::StorageError;

namespace {

struct LegacyMigration {
    std::uint32_t version;
    std::string_view file;
};

// Rows must stay in ascending version order: run_migrations raises its running version after each
// row and skips rows at or below it, so a row out of order would be passed over.
constexpr std::array<LegacyMigration, 13> legacy_migrations{{
    {1, "0001_commits.sql"},
    {2, "0002_branches_change_requests.sql"},
    {3, "0003_local_tables.sql"},
    {4, "0004_branch_commit_foreign_keys.sql"},
    {5, "0005_storage_metadata.sql"},
    {6, "0006_audit_events.sql"},
    {7, "0007_commit_summary_metadata.sql"},
    {8, "0008_project_commit_heads.sql"},
    {9, "0009_dense_positions_and_table_stats.sql"},
    {10, "0010_sparse_null_cells.sql"},
    {11, "0011_local_table_views.sql"},
    {12, "0012_agent_threads.sql"},
    {13, "0013_local_cells_table_record_idx.sql"},
}};

// Must equal the last version in the table above. It is the newest schema when the manifest is
// empty, and the manifest's first entry has to be this plus one, 14.
constexpr std::uint32_t legacy_newest = 13;

// Matches the whole path exactly, including the "legacy/" or "embedded/" prefix that callers add.
// The path is used for comparison alone, so callers may pass a temporary string.
std::optional<std::string_view> embedded_file(std::string_view path) {
    for (const auto& file : detail::embedded_migration_files()) {
        if (path == file.path) return file.bytes();
    }
    return std::nullopt;
}

std::string decimal(std::uint64_t n) {
    // The largest 64-bit value has 20 digits, so the conversion cannot run out of room and its
    // error code can be ignored. No terminating zero is written, hence the string is built from
    // the range.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    (void)ec;
    return std::string(buf, end);
}

struct ManifestLine {
    std::uint32_t version = 0;
    std::string name;
    std::string file;
    std::string checksum;
};

// Reads the manifest array; unknown keys are skipped, a missing or repeated key is invalid.
std::optional<std::vector<ManifestLine>> read_manifest(std::string_view text) {
    auto parsed = json::parse(text);
    // An empty array is accepted and gives no lines, which leaves 13 as the newest version.
    if (!parsed || !parsed->is_array()) return std::nullopt;
    std::vector<ManifestLine> lines;
    for (const auto& item : parsed->items()) {
        if (!item.is_object()) return std::nullopt;
        ManifestLine line;
        std::array<bool, 4> seen{};
        for (const auto& member : item.members()) {
            int slot = member.key == "version"    ? 0
                       : member.key == "name"     ? 1
                       : member.key == "file"     ? 2
                       : member.key == "checksum" ? 3
                                                  : -1;
            if (slot < 0) continue;
            if (seen[slot]) return std::nullopt;
            seen[slot] = true;
            const auto& v = member.value;
            if (slot == 0) {
                auto n = v.is_number() ? v.as_u64() : std::nullopt;
                // The bound is tested on the 64-bit value before narrowing; otherwise 4294967310
                // would wrap to 14 and pass for a valid first version.
                if (!n || *n > UINT32_MAX) return std::nullopt;
                line.version = static_cast<std::uint32_t>(*n);
            } else {
                if (!v.is_string()) return std::nullopt;
                (slot == 1 ? line.name : slot == 2 ? line.file : line.checksum) = v.as_string();
            }
        }
        if (!seen[0] || !seen[1] || !seen[2] || !seen[3]) return std::nullopt;
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string sha256_hex(std::string_view bytes) {
    auto digest = platform::sha256(platform::as_bytes(bytes));
    return platform::to_hex(digest);
}

// Expects SQL that yields one EXISTS value in its first result column. An empty column name means
// the SQL has no ?1 parameter, so nothing is bound.
Result<bool> column_exists(sqlite3* db, const char* sql, std::string_view column) {
    auto stmt = detail::Statement::prepare(db, sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (!column.empty()) {
        if (auto ok = stmt->bind_text(1, column); !ok) return std::unexpected(ok.error());
    }
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    return *row && stmt->int64(0) != 0;
}

// Catches a script that ran without an error but left a different user_version behind.
Result<void> expect_version(sqlite3* db, std::uint32_t expected) {
    auto actual = read_user_version(db);
    if (!actual) return std::unexpected(actual.error());
    if (*actual != expected) {
        return std::unexpected(StorageError::invalid_schema_version(expected, *actual));
    }
    return {};
}

Result<void> run_legacy(sqlite3* db, const LegacyMigration& migration) {
    auto sql = embedded_file(std::string("legacy/") + std::string(migration.file));
    // A missing script from the fixed table is a programming error, so it asserts; a missing
    // manifest file is returned as an error instead.
    ZV_ASSERT(sql.has_value(), "legacy migration compiled into the program");
    if (auto ok = detail::exec(db, std::string(*sql)); !ok) return ok;
    if (auto ok = expect_version(db, migration.version); !ok) return ok;
    if (migration.version == 4 || migration.version == 9) {
        if (auto ok = check_foreign_keys(db); !ok) return ok;
    }
    return {};
}

// Applies one entry and its version number in a single transaction, so a failure inside the batch
// leaves both the schema and user_version as they were.
Result<void> run_manifest_entry(sqlite3* db, const MigrationEntry& entry) {
    std::string prefix;
    // SQLite has no IF NOT EXISTS for ADD COLUMN, and a duplicate name would fail the whole batch,
    // so the column is looked up first.
    if (entry.version == 32) {
        auto has = column_exists(db,
                                 "SELECT EXISTS(SELECT 1 FROM pragma_table_info("
                                 "'cloud_list_import_mirrors') WHERE name = 'subject_id')",
                                 {});
        if (!has) return std::unexpected(has.error());
        if (!*has) {
            prefix =
                "ALTER TABLE cloud_list_import_mirrors ADD COLUMN subject_id TEXT NOT NULL "
                "DEFAULT 'legacy_unbound';";
        }
    }
    std::string added_columns;
    if (entry.version == 51) {
        constexpr std::array<std::pair<std::string_view, std::string_view>, 2> columns{{
            {"kind", "kind TEXT NOT NULL DEFAULT 'agent_request'"},
            {"preview_fingerprint", "preview_fingerprint TEXT"},
        }};
        // Each column is tested separately: a table that has kind but lacks preview_fingerprint
        // gets one ALTER statement, and a table with both gets none.
        for (const auto& [name, definition] : columns) {
            auto has = column_exists(db,
                                     "SELECT EXISTS(SELECT 1 FROM pragma_table_info("
                                     "'agent_approval_requests') WHERE name = ?1)",
                                     name);
            if (!has) return std::unexpected(has.error());
            if (!*has) {
                added_columns += "ALTER TABLE agent_approval_requests ADD COLUMN ";
                added_columns += definition;
                added_columns += ";\n";
            }
        }
    }
    if (auto ok = detail::exec(db, "PRAGMA foreign_keys=OFF;"); !ok) return ok;
    std::string text = "BEGIN;\n" + prefix + "\n" + added_columns + entry.sql +
                       "\n;\nPRAGMA user_version = " + decimal(entry.version) + ";\nCOMMIT;";
    auto batch = detail::exec(db, text);
    if (!batch && detail::in_transaction(db)) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    auto keys_on = detail::exec(db, "PRAGMA foreign_keys=ON;");
    // Both results are examined after the attempt to restore enforcement, so a failed batch does
    // not skip that step. The batch error wins because it came first.
    if (!batch) return batch;
    if (!keys_on) return keys_on;
    if (auto ok = check_foreign_keys(db); !ok) return ok;
    if (auto ok = expect_version(db, entry.version); !ok) return ok;
    // Fills the ids before a later entry's script can run. run_migrations repeats the same
    // backfill at its end for databases already at 20 or above.
    if (entry.version == 20) {
        if (auto ok = backfill_commit_short_ids(db); !ok) return ok;
        if (auto ok = check_foreign_keys(db); !ok) return ok;
    }
    return {};
}

}  // namespace

// Names are resolved below "embedded/", so "manifest.json" is looked up as
// "embedded/manifest.json".
MigrationFolder embedded_migration_folder() {
    return [](std::string_view file) -> std::optional<std::string_view> {
        return embedded_file(std::string("embedded/") + std::string(file));
    };
}

std::expected<std::vector<MigrationEntry>, StorageError> load_migration_manifest() {
    return load_migration_manifest(embedded_migration_folder());
}

// All or nothing: one bad line fails the load, and no partial list is returned.
std::expected<std::vector<MigrationEntry>, StorageError> load_migration_manifest(
    const MigrationFolder& folder) {
    auto manifest_text = folder("manifest.json");
    if (!manifest_text || !json::is_valid_utf8(*manifest_text)) {
        return std::unexpected(StorageError::invalid_value("migration manifest"));
    }
    auto lines = read_manifest(*manifest_text);
    if (!lines) return std::unexpected(StorageError::invalid_value("migration manifest"));
    std::vector<MigrationEntry> entries;
    entries.reserve(lines->size());
    std::uint32_t expected = legacy_newest + 1;
    for (auto& line : *lines) {
        // Versions must start at 14 without gaps or repeats: 14, 15, 17 fails with 16 expected and
        // 17 found.
        if (line.version != expected) {
            return std::unexpected(StorageError::invalid_schema_version(expected, line.version));
        }
        if (line.name.empty()) return std::unexpected(StorageError::empty_value("migration name"));
        auto bytes = folder(line.file);
        if (!bytes) return std::unexpected(StorageError::invalid_value("migration file"));
        // The hash covers the raw bytes, so even a changed line ending counts. The comparison is
        // textual, so the manifest's hex must use the letter case that to_hex produces.
        if (sha256_hex(*bytes) != line.checksum) {
            return std::unexpected(StorageError::invalid_value("migration checksum"));
        }
        if (!json::is_valid_utf8(*bytes)) {
            return std::unexpected(StorageError::invalid_value("migration file"));
        }
        entries.push_back(MigrationEntry{std::move(line.name), std::string(*bytes), line.version});
        expected = line.version + 1;
    }
    return entries;
}

// Loads and verifies the whole manifest on each call, so this costs more than a constant lookup.
std::expected<std::uint32_t, StorageError> latest_schema_version() {
    auto manifest = load_migration_manifest();
    if (!manifest) return std::unexpected(manifest.error());
    return manifest->empty() ? legacy_newest : manifest->back().version;
}

std::expected<std::uint32_t, StorageError> read_user_version(sqlite3* db) {
    auto version = detail::query_int64(db, "PRAGMA user_version");
    if (!version) return std::unexpected(version.error());
    return static_cast<std::uint32_t>(*version);
}

std::expected<void, StorageError> check_foreign_keys(sqlite3* db) {
    auto stmt = detail::Statement::prepare(db, "PRAGMA foreign_key_check");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (*row) return std::unexpected(StorageError::storage_failed());
    return {};
}

std::expected<MigrationReport, StorageError> run_migrations(sqlite3* db,
                                                            std::uint32_t stored_version) {
    auto manifest = load_migration_manifest();
    if (!manifest) return std::unexpected(manifest.error());
    return run_migrations(db, stored_version, *manifest);
}

// The manifest must ascend, as the loader ensures, because its last entry is taken as the newest
// version. With 12 stored and a manifest ending at 15, this runs 13, 14 and 15. A database newer
// than that is refused before anything is written.
std::expected<MigrationReport, StorageError> run_migrations(
    sqlite3* db, std::uint32_t stored_version, const std::vector<MigrationEntry>& manifest) {
    const std::uint32_t newest = manifest.empty() ? legacy_newest : manifest.back().version;
    if (stored_version > newest) {
        return std::unexpected(StorageError::schema_too_new(stored_version, newest));
    }
    std::uint32_t running = stored_version;
    for (const auto& migration : legacy_migrations) {
        if (migration.version <= running) continue;
        if (auto ok = run_legacy(db, migration); !ok) return std::unexpected(ok.error());
        running = migration.version;
    }
    for (const auto& entry : manifest) {
        if (entry.version <= running) continue;
        if (auto ok = run_manifest_entry(db, entry); !ok) return std::unexpected(ok.error());
        running = entry.version;
    }

    MigrationReport report;
    // True for the run that crosses from the fixed table into the manifest: 13 to 20 qualifies, 14
    // to 20 does not. On a database that already has tables, enabling auto_vacuum takes effect
    // through VACUUM, which cannot run inside a transaction.
    if (stored_version <= legacy_newest && running > legacy_newest) {
        if (auto ok = detail::exec(db, "PRAGMA auto_vacuum = INCREMENTAL; VACUUM;"); !ok) {
            return std::unexpected(ok.error());
        }
    }
    // This and the next two repairs depend on the version reached, not on whether a script ran, so
    // they repeat on each call, even for an up-to-date database.
    if (running >= 20) {
        if (auto ok = backfill_commit_short_ids(db); !ok) {
            return std::unexpected(ok.error());
        }
    }
    if (running >= 27) {
        auto rebuilt = rebuild_commit_list_metadata(db);
        if (!rebuilt) return std::unexpected(rebuilt.error());
        report.skipped_commit_ids = std::move(*rebuilt);
    }
    if (running >= 67) {
        if (auto titled = fill_commit_list_titles(db); !titled) {
            return std::unexpected(titled.error());
        }
    }
    // Extended result codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517,
    // and 517 & 0xff gives 5, SQLITE_BUSY.
    if (running == newest) {
        // Only statistics: another connection's write may leave optimize's snapshot stale, which
        // answers busy at once instead of waiting; the open must not fail for that.
        if (auto ok = detail::exec(db, "PRAGMA optimize;");
            !ok && (ok.error().sqlite_code() & 0xff) != SQLITE_BUSY) {
            return std::unexpected(ok.error());
        }
    }
    return report;
}

}  // namespace zevadev::storage
