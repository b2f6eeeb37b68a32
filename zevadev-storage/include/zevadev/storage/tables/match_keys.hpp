#pragma once

// The match key index and the lookups over it.
//
// For every field that was ever looked up, `local_match_keys` holds the match key of each
// record's value (cell_match_key: domains, URLs and e-mail addresses normalised), so a lookup
// is an indexed equality query. Writes only mark records dirty (schema triggers on the record
// data); refresh_match_keys recomputes the dirty records of the table, for every indexed field,
// right before a lookup. Invariant: for an indexed field whose `indexed_type` is the field's
// current type text, every record not in `local_match_dirty` has exactly the key rows its cell
// gives. A type change makes the next refresh drop the field's keys and mark every record.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::storage {

class StoreHandle;

// Dirty records recomputed per batch.
inline constexpr std::size_t kMatchKeyBatch = 5000;
// Ids bound per statement when records are read back by id.
inline constexpr std::size_t kRecordIdBatch = 500;
inline constexpr std::uint32_t kMaxFindRowsLimit = 10;

// Brings the table's match keys up to date in one immediate transaction of its own, indexing
// the field from now on. InvalidValue "field type" when the type has no JSON text;
// StorageFailed; the cell decoder's errors. Returns the number of records recomputed.
std::expected<std::size_t, model::StorageError> refresh_match_keys(
    const StoreHandle& store, std::string_view table_id, std::string_view field_id,
    const model::FieldType& type);

struct FindRowsInputs {
    std::string target_table_id;
    std::string target_field_id;
    std::vector<std::string> return_field_ids;
    std::uint32_t limit = 1;  // 1 to 10
};

struct FindRowsMatch {
    std::string record_id;
    std::map<std::string, model::CellValue> cells;  // return fields the row holds
};

struct FindRowsResult {
    std::uint64_t count = 0;  // exact
    bool found = false;
    std::vector<FindRowsMatch> matches;  // at most `limit`, ascending record id
};

// One result per value, in order: the target rows whose target field (Text, Url or Email)
// holds a value of the same match key. InvalidValue "inputs.limit", "table",
// "inputs.target_field", "inputs.return_fields"; EmptyValue "table"; the refresh's errors.
std::expected<std::vector<FindRowsResult>, model::StorageError> find_rows_by_match_key(
    const StoreHandle& store, std::string_view workspace_id, const FindRowsInputs& inputs,
    const std::vector<model::CellValue>& values);

struct RecordById {
    std::string id;
    std::int64_t position = 0;
    std::map<std::string, model::CellValue> cells;  // the requested fields that have a value
};

// The records of the table among `record_ids`, in the given order (others left out), with the
// cells of `field_ids`. EmptyValue "table", "record".
std::expected<std::vector<RecordById>, model::StorageError> read_records_by_ids(
    const StoreHandle& store, std::string_view table_id, const std::vector<std::string>& record_ids,
    const std::vector<std::string>& field_ids);

// The answer of each record: {"found", "count", "matches": [{"record_id", "fields"}]}.
std::vector<std::pair<std::string, platform::json::Value>> build_find_rows_answers(
    const std::vector<RecordById>& records, const std::vector<FindRowsResult>& results);

}  // namespace zevadev::storage
