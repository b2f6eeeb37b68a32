#pragma once

// Making the live state of one table equal to a given state of it (a
// TableVersion), in one immediate transaction: fields removed, re-created,
// changed and reordered; the queries of views that lost re-created fields given
// back; records removed, re-inserted and their cells changed; positions
// renumbered when records come or go. Written as one commit with its scope and
// summary; the matching sync operations are queued when the workspace syncs.
// Restore, undo and redo all go through it.
//
// Everything that compares the two versions runs before the transaction, so the
// write lock is held for the writes only. Either every step lands with the
// commit and its outbox rows, or nothing does.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/view_queries.hpp"

namespace zevadev::storage {

class StoreHandle;

struct VersionRecord {
    // Cells by field id in the order they were read; a JSON null is an empty
    // cell.
    std::vector<std::pair<std::string, platform::json::Value>> cells;
    // The fields object exactly as stored, when the version keeps it.
    std::optional<std::string> fields_text;
};

struct TableVersion {
    std::vector<Field> fields;            // table order
    std::vector<std::string> record_ids;  // position order
    std::vector<SnapshotView> views;      // empty for a version read from the live table
    std::map<std::string, VersionRecord> records;
};

inline constexpr std::size_t kMaxScopeFieldIds = 64;
inline constexpr std::size_t kMaxScopeRecordSamples = 32;

// The live state of the table; InvalidValue "table" when it does not exist.
std::expected<TableVersion, model::StorageError> load_table_version(const StoreHandle& store,
                                                                    std::string_view table_id);

// Makes the table equal to `target`; `current` must be load_table_version of
// the same table. The reference commit id is recorded as the scope's job id.
// Result: the id of the commit.
std::expected<std::string, model::StorageError> apply_table_schema_change(
    const StoreHandle& store, std::string_view table_id, std::string_view reference_commit_id,
    std::string message, CommitKind kind, const TableVersion& current, const TableVersion& target);

// Gives the table's records the positions of `target_record_ids` (records not
// listed follow by their old position) and sets the next position.
std::expected<void, model::StorageError> renumber_record_positions(
    sqlite3* db, std::string_view table_id, const std::vector<std::string>& target_record_ids);

}  // namespace zevadev::storage
