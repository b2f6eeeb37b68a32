#pragma once

// The shared writer of cell batches of one table (clear cells, paste, agent
// cell updates, overrides) and the small helpers of the paste command.
//
// A batch is grouped per record, records in ascending id order, each record's
// cells keyed by field id; that order is the order of the writes and of the
// queued sync operations. Values are checked before the transaction; the
// records' membership in the table is checked inside it, so a record deleted in
// between fails the batch instead of being written half.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/audit_log.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/table_commit.hpp"

struct sqlite3;

namespace zevadev::storage {

class StoreHandle;

inline constexpr std::size_t kMaxCellBatchItems = 100'000;

struct CellWriteItem {
    std::string record_id;
    std::string field_id;
    model::CellValue value;  // Null empties the cell
};

// One record's cells of a batch, ascending field id.
struct RecordCellGroup {
    std::string record_id;
    std::vector<std::pair<std::string, model::CellValue>> cells;
};

// The table of a record; InvalidValue "record" when there is none.
std::expected<std::string, model::StorageError> record_table_id(sqlite3* db,
                                                                std::string_view record_id);

// What a one-cell edit checks first: both ids well formed, the record's table, and the table's
// fields holding the field (InvalidValue "record" or "field" otherwise).
struct CellTarget {
    std::string table_id;
    std::vector<Field> fields;
    std::size_t field_index = 0;

    const Field& field() const { return fields[field_index]; }
};
std::expected<CellTarget, model::StorageError> load_cell_target(sqlite3* db,
                                                                std::string_view record_id,
                                                                std::string_view field_id);

// The scope of a one-cell edit.
CommitScope commit_scope_for_field(std::string_view table_id, std::string_view field_id);

std::set<std::string> distinct_record_ids(const std::vector<CellWriteItem>& items);
std::vector<std::string> first_ids(const std::set<std::string>& ids, std::size_t n);

// Text fields whose pasted, non-blank samples (the first 50 per field) are 90
// per cent or more JSON, ascending field id.
std::vector<std::string> json_text_fields(
    const std::vector<Field>& fields,
    const std::vector<std::pair<std::string, std::string>>& pasted_cells);

// Every id must be a record of the table: InvalidValue "record" for an unknown
// id, "record table" for a record of another table.
std::expected<void, model::StorageError> check_batch_records(
    sqlite3* db, std::string_view table_id, const std::vector<std::string>& record_ids);

// Queues one "upsert_cells" operation per group when the workspace syncs.
// Inside the open transaction.
std::expected<void, model::StorageError> queue_cells_operations(
    sqlite3* db, const CommitRow& commit, std::string_view table_id,
    const std::vector<RecordCellGroup>& groups);

// Writes the batch with its prepared commit (kind manual_edit_batch), the
// optional audit event and the sync operations in one immediate transaction;
// the number of items written. Formula cells take only override wrappers or
// Null, and only when `formula_fields_allowed`.
std::expected<std::size_t, model::StorageError> write_cells(
    const StoreHandle& store, std::string_view workspace_id, std::string_view table_id,
    const std::vector<CellWriteItem>& items, const CommitRow& commit,
    const std::optional<AuditEvent>& audit_event, bool formula_fields_allowed);

struct ClearCellsResult {
    std::string commit_id;
    std::size_t cleared = 0;
};

// Empties the given (record id, field id) cells under one "Clear cells" commit.
std::expected<ClearCellsResult, model::StorageError> clear_cells(
    const StoreHandle& store, std::string_view table_id,
    const std::vector<std::pair<std::string, std::string>>& cells);

}  // namespace zevadev::storage
