#pragma once

// The commands that change a table's set of rows: appending one record (optionally with cells)
// and deleting a list of records with the positions of the rest closed up. Each writes one
// manual_edit_batch commit and, in a synchronised workspace, its sync operations inside the same
// immediate transaction; the delete also records an audit event of who deleted what.
//
// Positions stay dense (0 .. record_count - 1) after every command: an append at a position
// other than the table's next one fails instead of leaving a hole, and a delete renumbers the
// records after the lowest freed position in their old order.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/audit_log.hpp"
#include "zevadev/storage/tables/records.hpp"
#include "zevadev/storage/tables/sync_queue.hpp"
#include "zevadev/storage/tables/table_commit.hpp"

struct sqlite3;

namespace zevadev::storage {

class StoreHandle;

inline constexpr std::size_t kRecordIdsPerDeleteOperation = 100;
inline constexpr std::size_t kMaxAuditRecordIds = 63;

// Appends one record with the given cells (a later cell for a field replaces an earlier one);
// the new record's id. Cells of formula and enrichment fields: InvalidValue "field".
std::expected<std::string, model::StorageError> add_row(
    const StoreHandle& store, std::string_view table_id,
    const std::vector<std::pair<std::string, model::CellValue>>& cells);

// Writes a prepared record at `expected_position` (less the replaced records, deleted first)
// with its commit. A row added or removed since the position was read: InvalidValue "record
// position".
std::expected<void, model::StorageError> insert_row_with_commit(
    const StoreHandle& store, std::string_view workspace_id, const NewRecord& record,
    std::int64_t expected_position, const CommitRow& commit,
    const std::vector<std::string>& replaced_ids);

struct DeleteRowsResult {
    std::string commit_id;
    std::uint64_t deleted = 0;
};

// Deletes the records under one "Delete rows" commit with its audit event.
std::expected<DeleteRowsResult, model::StorageError> delete_rows(
    const StoreHandle& store, std::string_view table_id,
    const std::vector<std::string>& record_ids);

// The lower form with a prepared commit and an optional audit event; the number deleted.
std::expected<std::uint64_t, model::StorageError> delete_rows_in_transaction(
    const StoreHandle& store, std::string_view workspace_id, std::string_view table_id,
    const std::vector<std::string>& record_ids, const CommitRow& commit,
    const std::optional<AuditEvent>& audit_event);

// Non-empty ("records"), every id by the identifier rule and given once ("record").
std::expected<void, model::StorageError> validate_record_id_list(
    const std::vector<std::string>& record_ids);

// Deletes the records of the table, lowers the counters and closes the gaps; the number
// deleted. Inside the caller's transaction.
std::expected<std::uint64_t, model::StorageError> delete_records_and_close_gaps(
    sqlite3* db, std::string_view table_id, const std::vector<std::string>& record_ids,
    std::int64_t now_utc_ms);

// The "delete_records" operations of the ids, at most 100 ids each, in order.
std::vector<PendingOperation> delete_records_operations(const std::string& sync_workspace,
                                                        const CommitRow& commit,
                                                        std::string_view table_id,
                                                        const std::vector<std::string>& record_ids);

// "delete_records" operations of at most 100 ids, then (for an added row) its "upsert_cells".
std::expected<void, model::StorageError> queue_added_row_operations(
    sqlite3* db, const CommitRow& commit, const NewRecord& record, std::int64_t position,
    const std::vector<std::string>& replaced_ids);
std::expected<void, model::StorageError> queue_deleted_rows_operations(
    sqlite3* db, const CommitRow& commit, std::string_view table_id,
    const std::vector<std::string>& record_ids);

}  // namespace zevadev::storage
