#pragma once

// The match key index of a table with deduplication: local_dedupe_keys holds one row per
// (key, record), local_dedupe_dirty the records whose keys may be stale. Triggers of the schema
// mark a record dirty when its data row is inserted or its fields change while the table's rule
// is on, and drop a deleted record's keys and mark.
//
// States per table: no rule → no index; rule stored with indexed_spec NULL → the next refresh
// rebuilds (every record dirty); built → records turn dirty through the triggers and clean
// through write_dedupe_keys; fingerprint changed (tiers, or the type of a field they use) → the
// next refresh rebuilds. Keys are always computed by formula::row_dedupe_keys, so the index,
// incoming rows and the key writer agree.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/formula/dedupe.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/tables/fields.hpp"

struct sqlite3;

namespace zevadev::storage {

inline constexpr std::size_t kDedupeRefreshBatch = 5000;

// [[tier ids]...] and {field id: field type JSON} of the ids the tiers use, in byte order.
std::string dedupe_index_spec(const std::vector<formula::DedupeTier>& tiers,
                              const formula::FieldsById& field_types);

// Rebuilds the table's index when its fingerprint changed, then recomputes dirty records in
// batches of 5,000: one batch in bounded mode (the number still dirty is returned), all of them
// otherwise (0). Joins the caller's transaction, else runs in its own. The table must have a
// rule row (StorageFailed otherwise).
std::expected<std::uint64_t, model::StorageError> refresh_dedupe_index(
    sqlite3* db, std::string_view table_id, const std::vector<formula::DedupeTier>& tiers,
    const std::vector<Field>& fields, bool bounded);

struct RecordDedupeKeys {
    std::string record_id;
    std::vector<std::string> keys;
};

// Replaces each record's keys and clears its dirty mark, in list order.
std::expected<void, model::StorageError> write_dedupe_keys(
    sqlite3* db, std::string_view table_id, const std::vector<RecordDedupeKeys>& records);

std::expected<std::uint64_t, model::StorageError> count_dedupe_dirty(sqlite3* db,
                                                                     std::string_view table_id);

}  // namespace zevadev::storage
