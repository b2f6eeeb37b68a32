#pragma once

// Records: one `local_records` row (id, table, position, times), one
// `local_record_data` row (all cells as one JSON text object) and the table's
// counters in `local_table_stats`.
//
// Invariant: a table's positions run 0, 1, 2, ... without gaps; `next_position`
// is MAX(position) + 1 (0 without records) and `record_count` the number of
// records. An append takes `next_position` and raises both counters by one.
// Nothing here begins or ends a transaction: the caller holds an immediate
// transaction on the writer.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/tables/fields.hpp"

struct sqlite3;

namespace zevadev::storage {

inline constexpr std::int64_t kMaxPendingAutoRunEvents = 10'000;

struct NewRecord {
    std::string id;
    std::string table_id;
    std::map<std::string, model::CellValue> cells;  // ascending field id
};

// Appends the record at `position`, which must be the table's next position;
// repeating an append with the same id, table and position only refreshes its
// change time.
std::expected<void, model::StorageError> insert_record(sqlite3* db, std::string_view record_id,
                                                       std::string_view table_id,
                                                       std::int64_t position,
                                                       std::int64_t now_utc_ms, bool skip_auto_run);

// The table's `next_position`; StorageFailed without a statistics row.
std::expected<std::int64_t, model::StorageError> read_next_position(sqlite3* db,
                                                                    std::string_view table_id);

// The checks of a new record and its first cells against the table's fields: InvalidValue
// "record" / "table" / "field" for ids, "cell value" for text over the cell limit or not UTF-8,
// "number" for a non-finite number, and the cell's own error where it does not fit its field.
std::expected<void, model::StorageError> validate_new_record(const NewRecord& record,
                                                             const std::vector<Field>& fields);

// validate_new_record with the field lookup built once, for a batch of records. Borrows
// `fields`, which must outlive it.
class NewRecordCheck {
public:
    explicit NewRecordCheck(const std::vector<Field>& fields);
    std::expected<void, model::StorageError> operator()(const NewRecord& record) const;

private:
    std::unordered_map<std::string_view, const Field*> by_id_;
};

// One pending auto-run event per field of the table's active grant for the new
// record.
std::expected<void, model::StorageError> raise_auto_run_events(sqlite3* db,
                                                               std::string_view table_id,
                                                               std::string_view record_id,
                                                               std::int64_t now_utc_ms);

// raise_auto_run_events for the table's record data rows with rowids first..last at once (a bulk
// append's rows).
std::expected<void, model::StorageError> raise_auto_run_events_for_rows(sqlite3* db,
                                                                        std::string_view table_id,
                                                                        std::int64_t first_rowid,
                                                                        std::int64_t last_rowid,
                                                                        std::int64_t now_utc_ms);

// Copies of snapshot records for the rows forked from an earlier version: one (new record id,
// cells object text) per source id in order, the new ids ascending with it, keys mapped through
// `field_id_map` where it holds them. StorageFailed for a source id the snapshot lacks.
std::expected<std::vector<std::pair<std::string, std::string>>, model::StorageError>
copy_records_from_snapshot(
    const std::vector<std::string>& source_record_ids,
    const std::map<std::string, std::vector<std::pair<std::string, platform::json::Value>>>&
        records,
    const std::map<std::string, std::string>& field_id_map);

}  // namespace zevadev::storage
