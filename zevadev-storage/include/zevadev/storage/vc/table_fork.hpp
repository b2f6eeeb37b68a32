#pragma once

// A new table made from a kept version of a table: every field of the version under new ids, the
// chosen rows under new ids with their cells, a default view, a provenance record and one
// "Forked from …" commit, all in one immediate transaction. The source table is not touched.
// The steps are public too, for the tests that check each one.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/version_store.hpp"

struct sqlite3;

namespace zevadev::storage {

class StoreHandle;

// Which rows of the version the new table takes.
struct ForkRows {
    enum class Kind : std::uint8_t { All, InView, NoRows };
    Kind kind = Kind::All;
    std::string view_id;  // InView: a view kept with the version

    static ForkRows all() { return {Kind::All, {}}; }
    static ForkRows in_view(std::string view_id) { return {Kind::InView, std::move(view_id)}; }
    static ForkRows no_rows() { return {Kind::NoRows, {}}; }
};

inline constexpr std::string_view kForkViewMissing = "That view did not exist at this version.";
inline constexpr std::string_view kForkViewNotKept =
    "That view was not kept with this version, so Rows in view cannot be forked. Fork all rows "
    "or no rows instead.";

// The source table's current name cut to 73 bytes at a character boundary, trailing white space
// removed, then " (fork)".
std::string fork_table_name(std::string_view source_name);

// Exactly one is present: the new table, or the sentence why the fork was refused (the restore
// check's refusals, or the kept view's).
struct TableFork {
    std::optional<std::string> new_table_id;
    std::optional<std::string> notice;
};

// The fork of `table_id` as kept right after `commit_id`. InvalidValue "table" for a table that
// is gone, "view" for a view id that cannot be one, "table name" for a name the table rules
// refuse, "record" for a row id that is not an identifier; store errors roll everything back.
std::expected<TableFork, model::StorageError> fork_table_from_version(const StoreHandle& store,
                                                                      std::string_view table_id,
                                                                      std::string_view commit_id,
                                                                      const ForkRows& rows);

using FieldIdMap = std::map<std::string, std::string>;

// The version's fields under their new ids, with every field id inside their type definitions
// replaced through the map; a field without an entry in the map is left out.
std::expected<std::vector<Field>, model::StorageError> convert_version_fields(
    const std::vector<Field>& fields, const FieldIdMap& map);

struct ForkRow {
    std::string id;
    platform::json::Value cells;  // keyed by new field ids; unknown keys kept
};

// One new row ("record_" + 32 hex digits, ascending with the rows) per row id in order;
// StorageFailed for a row id without stored cells.
std::expected<std::vector<ForkRow>, model::StorageError> build_fork_rows(
    const std::vector<std::string>& record_ids, const std::map<std::string, VersionRecord>& records,
    const FieldIdMap& map);

// A stored filter or sort text with every field id the map knows replaced.
std::expected<std::string, model::StorageError> remap_query_json(std::string_view text,
                                                                 const FieldIdMap& map);

// The ids of the table's rows that a kept view's filter and sort (texts naming the version's
// fields, remapped through `map`) show, in the view's order. InvalidValue "view query" for a
// text that does not read; the query compiler's errors pass through.
std::expected<std::vector<std::string>, model::StorageError> kept_view_record_ids(
    const StoreHandle& store, std::string_view table_id, std::string_view filter_json,
    std::string_view sort_json, const FieldIdMap& map);

// Inside the caller's transaction: validates the field (definition, label, the table's field
// limits) and writes it at `position`.
std::expected<void, model::StorageError> insert_fork_field(sqlite3* db, std::string_view table_id,
                                                           const Field& field,
                                                           std::int64_t position,
                                                           std::int64_t now_utc_ms);

// Inside the caller's transaction: the cells of the new (inserted, empty) rows in one pass, and
// their cell search entries. InvalidValue "record ids" when the id list cannot be written.
std::expected<void, model::StorageError> write_fork_cells(sqlite3* db, std::string_view table_id,
                                                          const std::vector<ForkRow>& rows,
                                                          std::int64_t now_utc_ms);

// Inside the caller's transaction: when the workspace syncs, the operations that create the
// table, its fields and its rows, numbered as one commit's; nothing otherwise.
std::expected<void, model::StorageError> queue_fork_sync_operations(
    sqlite3* db, const CommitRow& commit, const TableDefinition& table,
    const std::vector<ForkRow>& rows);

// {"source_table_id":…,"commit_id":…,"forked_at_utc_ms":…}
std::string fork_provenance_json(std::string_view source_table_id, std::string_view commit_id,
                                 std::int64_t forked_at_utc_ms);

}  // namespace zevadev::storage
