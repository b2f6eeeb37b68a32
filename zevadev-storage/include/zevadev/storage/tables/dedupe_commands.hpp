#pragma once

// The store side of a table's deduplication: the dry run of removing the duplicates already in
// a table, the change of the standing rule as one commit, the count of existing duplicates, and
// the catch-up of the key index in bounded batches.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/field_type_json.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/tables/dedupe_match.hpp"

namespace zevadev::storage {

class StoreHandle;

inline constexpr std::size_t kDedupePreviewSamples = 5;

struct DuplicateGroupSample {
    std::string survivor_id;
    std::vector<std::string> duplicate_ids;
    friend bool operator==(const DuplicateGroupSample&, const DuplicateGroupSample&) = default;
};

struct DedupePreview {
    std::vector<DuplicateGroupSample> samples;  // the first five groups, by survivor id
    std::uint64_t groups = 0;
    std::uint64_t rows_to_delete = 0;
    std::uint64_t survivors_filled = 0;  // groups whose survivor would gain values
    std::uint64_t groups_skipped = 0;
    friend bool operator==(const DedupePreview&, const DedupePreview&) = default;
};

// Groups the table's rows by the tiers (the oldest row of a group survives, the newest with
// keep_newest) without writing. A group holding a row that an enrichment run still writes is
// skipped and counted. InvalidValue "table" for a bad id, "dedupe keys" for tiers beyond the
// limits or naming a field the table lacks or computes, "enrichment running" while a run holds
// the whole table.
std::expected<DedupePreview, model::StorageError> preview_dedupe(const StoreHandle& store,
                                                                 std::string_view table_id,
                                                                 const model::TableDedupe& dedupe);

struct DedupeRowsOutcome {
    std::string commit_id;
    std::uint64_t rows_deleted = 0;
    std::uint64_t survivors_filled = 0;
    std::uint64_t groups_skipped = 0;
};

// Removes the duplicates the preview finds as one undoable "Remove duplicates" commit: each
// survivor's empty cells are filled from its duplicates in order, then the duplicates go. The
// preview's errors, and InvalidValue "no duplicates" when no kept group remains.
std::expected<DedupeRowsOutcome, model::StorageError> dedupe_rows(const StoreHandle& store,
                                                                  std::string_view table_id,
                                                                  const model::TableDedupe& dedupe,
                                                                  bool from_agent);

// The stored rows each incoming row duplicates under the table's rule (brings the key index up
// to date first); the empty answer without a usable rule.
std::expected<DedupeOutcome, model::StorageError> find_stored_duplicates(
    const StoreHandle& store, std::string_view table_id, std::span<const CellMap* const> rows);

struct TableDedupeOutcome {
    std::string commit_id;
    std::optional<DedupePreview> existing_duplicates;  // counted when the rule is (still) on
};

// Stores the rule in one commit ("Turn on deduplication", "Turn off deduplication" or "Change
// deduplication") with its audit event and sync operation. InvalidValue "dedupe keys" / "field"
// for the tier shape, "dedupe unchanged" for the stored rule again, "dedupe keys" for a tier
// naming a missing or formula field, "table" for a table outside the workspace.
std::expected<TableDedupeOutcome, model::StorageError> set_table_dedupe(
    const StoreHandle& store, std::string_view table_id, const model::TableDedupe& dedupe,
    bool from_agent);

// The rows that duplicate another under the table's stored tiers (the usable ones); 0 when the
// table has none.
std::expected<std::uint64_t, model::StorageError> count_existing_duplicates(
    const StoreHandle& store, std::string_view table_id);

// One bounded batch of the table's key index; the records still dirty (0 without a usable rule).
std::expected<std::uint64_t, model::StorageError> refresh_table_dedupe_index(
    const StoreHandle& store, std::string_view table_id);
// Every table whose rule is on, batch after batch until none is dirty.
std::expected<void, model::StorageError> refresh_enabled_dedupe_indexes(const StoreHandle& store);

}  // namespace zevadev::storage
