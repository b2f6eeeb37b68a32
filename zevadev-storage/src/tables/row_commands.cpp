/*
 * Adds and deletes rows of one table so that the rows, their positions, the commit, the queued
 * sync operations and, for deletes, an audit event land in one transaction. add_row and
 * delete_rows build the commit, then hand it to insert_row_with_commit and
 * delete_rows_in_transaction, which check their arguments and do the writing. Both paths remove
 * records through delete_records_and_close_gaps, which keeps positions dense from 0 so that the
 * record count is also the next free position.
 */
#include "zevadev/storage/tables/row_commands.hpp"

#include <algorithm>
#include <set>

#include "sql.hpp"
#include "zevadev/model/attribution.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/reads/table_block_page.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/cells.hpp"
#include "zevadev/storage/tables/dedupe_match.hpp"
#include "zevadev/storage/tables/multi_cell_writer.hpp"
#include "zevadev/storage/tables/sync_queue.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using detail::Result;
using detail::Statement;
using model::CellValue;
using model::FieldType;
using model::StorageError;

namespace {

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

using model::is_blank;

// A linear search of the commit's table ids. delete_rows_in_transaction uses it so that a delete
// is not recorded under a commit that leaves its table out.
bool scope_names(const CommitRow& commit, std::string_view table_id) {
    const auto& tables = commit.scope.table_ids;
    return std::find(tables.begin(), tables.end(), table_id) != tables.end();
}

// A missing table and a table of another workspace give the same error, so the caller cannot tell
// them apart.
std::expected<void, StorageError> check_table_owner(sqlite3* db, std::string_view workspace_id,
                                                    std::string_view table_id) {
    auto owner = table_workspace_id(db, table_id);
    if (!owner) return std::unexpected(owner.error());
    if (!*owner || **owner != workspace_id) return invalid("table");
    return {};
}

// The audit words of the acting source: deletes made in the app are not agent tool calls.
struct AuditSource {
    const char* word;
    AuditAction action;
};

// The word also becomes the prefix of the request id in delete_rows.
AuditSource audit_source_of(const model::AttributionSource& source) {
    using Kind = model::AttributionSource::Kind;
    switch (source.kind) {
        case Kind::Agent: return {"agent", AuditAction::AgentToolExecuted};
        case Kind::Mcp: return {"mcp", AuditAction::AgentToolExecuted};
        case Kind::Api: return {"api", AuditAction::CommitWritten};
        case Kind::AutoRun: return {"auto_run", AuditAction::CommitWritten};
        case Kind::CloudWorker: return {"cloud_worker", AuditAction::CommitWritten};
        // Both local kinds leave the switch and share the "ui" answer below.
        case Kind::Desktop:
        case Kind::Local: break;
    }
    return {"ui", AuditAction::CommitWritten};
}

}  // namespace

// Splits the ids into operations of at most kRecordIdsPerDeleteOperation each, in the order given.
// One id more than the limit gives two operations, the second with a single id. An empty list
// gives no operations, which queue_added_row_operations relies on when an added row replaces
// nothing.
std::vector<PendingOperation> delete_records_operations(const std::string& sync_workspace,
                                                        const CommitRow& commit,
                                                        std::string_view table_id,
                                                        const std::vector<std::string>& record_ids) {
    std::vector<PendingOperation> out;
    const model::SyncCommit sync = sync_commit_of(commit);
    for (std::size_t start = 0; start < record_ids.size(); start += kRecordIdsPerDeleteOperation) {
        json::Value payload = json::Value::object();
        payload.append("kind", json::Value::string("delete_records"));
        payload.append("table_id", json::Value::string(std::string(table_id)));
        json::Value ids = json::Value::array();
        const std::size_t end = std::min(record_ids.size(), start + kRecordIdsPerDeleteOperation);
        for (std::size_t i = start; i < end; ++i) ids.push_back(json::Value::string(record_ids[i]));
        payload.append("record_ids", std::move(ids));
        out.push_back(raw_commit_operation(sync, sync_workspace, table_id, std::move(payload)));
    }
    return out;
}

// Refuses an empty list, a malformed id and a repeated id. Repeats matter because the list's size
// is used as the number of rows deleted in the commit summary.
std::expected<void, StorageError> validate_record_id_list(const std::vector<std::string>& ids) {
    if (ids.empty()) return invalid("records");
    // The views point into the caller's strings, which outlive this set.
    std::set<std::string_view> seen;
    for (const auto& id : ids) {
        if (!model::is_valid_identifier(id) || !seen.insert(id).second) return invalid("record");
    }
    return {};
}

// Deletes the given records, lowers the table's stats and renumbers the rest so that positions run
// 0, 1, 2 without holes. With positions 0 to 4 and the rows at 1 and 3 deleted, the rows at 2 and
// 4 end at 1 and 2. No transaction is opened here, so the caller must hold one: an error can
// return after some rows are already gone.
std::expected<std::uint64_t, StorageError> delete_records_and_close_gaps(
    sqlite3* db, std::string_view table_id, const std::vector<std::string>& record_ids,
    std::int64_t now_utc_ms) {
    auto del = Statement::prepare(
        db, "DELETE FROM local_records WHERE id = ?1 AND table_id = ?2 RETURNING position");
    if (!del) return std::unexpected(del.error());
    Result<void> ok;
    std::uint64_t deleted = 0;
    std::optional<std::int64_t> lowest;
    for (const auto& id : record_ids) {
        del->reset();
        if (!(ok = del->bind_text(1, id)) || !(ok = del->bind_text(2, table_id))) {
            return std::unexpected(ok.error());
        }
        auto row = del->step();
        if (!row) return std::unexpected(row.error());
        // An id that is not in this table is skipped, not an error; callers compare the returned
        // count when they need all of them.
        if (!*row) continue;
        // The first hit seeds the minimum with its own position, because lowest is still empty
        // then.
        lowest = std::min(lowest.value_or(del->int64(0)), del->int64(0));
        ++deleted;
        // The delete returns at most one row per id, so this second step runs the statement to its
        // end and brings out a late error.
        if (auto done = del->step(); !done) return std::unexpected(done.error());
    }
    // The stats row is not lowered yet, so this is still the count from before the deletes.
    auto count = table_record_count(db, table_id);
    if (!count) return std::unexpected(count.error());
    const std::int64_t remaining = *count - static_cast<std::int64_t>(deleted);
    // Positions will be dense again, so the remaining count serves as next_position too: 5 rows
    // less 2 leaves both at 3.
    auto stats =
        Statement::prepare(db,
                           "UPDATE local_table_stats SET record_count = ?2, next_position = ?2, "
                           "updated_at_utc_ms = ?3 WHERE table_id = ?1");
    if (!stats) return std::unexpected(stats.error());
    if (!(ok = stats->bind_text(1, table_id)) || !(ok = stats->bind_int64(2, remaining)) ||
        !(ok = stats->bind_int64(3, now_utc_ms)) || !(ok = stats->run())) {
        return std::unexpected(ok.error());
    }
    // No changed row means the table has no stats row, and a count kept nowhere must not pass as
    // success.
    if (sqlite3_changes(db) != 1) return std::unexpected(StorageError::storage_failed());
    // Nothing was deleted, so no position was freed and there is nothing to renumber.
    if (!lowest) return deleted;

    // Renumber from the lowest freed position, or from 0 when the rows below it are not dense.
    auto below = Statement::prepare(
        db, "SELECT COUNT(*) FROM local_records WHERE table_id = ?1 AND position < ?2");
    if (!below) return std::unexpected(below.error());
    if (!(ok = below->bind_text(1, table_id)) || !(ok = below->bind_int64(2, *lowest))) {
        return std::unexpected(ok.error());
    }
    auto below_row = below->step();
    if (!below_row) return std::unexpected(below_row.error());
    // With a lowest freed position of 2, two rows below it mean that 0 and 1 are filled, and
    // renumbering starts at 2. With one row below there is an older hole, so the whole table is
    // renumbered from 0.
    const std::int64_t from = below->int64(0) == *lowest ? *lowest : 0;
    // Two steps keep (table, position) unique: park the moving rows past every position, then
    // give them their final places.
    auto park = Statement::prepare(
        db,
        "UPDATE local_records SET position = position + ?3 WHERE table_id = ?1 AND "
        "position >= ?2");
    auto place = Statement::prepare(
        db,
        "UPDATE local_records SET position = n.position FROM (SELECT id, ?2 + ROW_NUMBER() OVER "
        "(ORDER BY position, id) - 1 AS position FROM local_records WHERE table_id = ?1 AND "
        "position >= ?3) AS n WHERE local_records.id = n.id");
    if (!park) return std::unexpected(park.error());
    if (!place) return std::unexpected(place.error());
    // Continuing with 5 rows and a lowest freed position of 1, the offset is 7. The rows at 2 and
    // 4 are parked at 9 and 11; the second statement then picks the rows at 7 or above and numbers
    // them from 1, giving 1 and 2. Rows below the start are untouched.
    const std::int64_t offset = *count + *lowest + 1;
    if (!(ok = park->bind_text(1, table_id)) || !(ok = park->bind_int64(2, from)) ||
        !(ok = park->bind_int64(3, offset)) || !(ok = park->run()) ||
        !(ok = place->bind_text(1, table_id)) || !(ok = place->bind_int64(2, from)) ||
        !(ok = place->bind_int64(3, offset)) || !(ok = place->run())) {
        return std::unexpected(ok.error());
    }
    return deleted;
}

// Queues the sync side of an added row inside the caller's transaction, so the operations and the
// row are committed together.
std::expected<void, StorageError> queue_added_row_operations(
    sqlite3* db, const CommitRow& commit, const NewRecord& record, std::int64_t position,
    const std::vector<std::string>& replaced_ids) {
    (void)position;  // the cells operation carries no position; the order of ops keeps it
    auto mode = read_workspace_data_mode(db);
    if (!mode) return std::unexpected(mode.error());
    // A workspace with no recorded mode is treated like a local-only one: nothing is queued, and
    // that counts as success.
    if (!*mode || (*mode)->mode == DataMode::local_only) return {};
    // The replaced records' deletes go first, so the order of the queue matches the order in which
    // the rows changed here.
    auto operations =
        delete_records_operations((*mode)->workspace_id, commit, record.table_id, replaced_ids);
    model::SyncChangeContext context{(*mode)->workspace_id, sync_commit_of(commit),
                                     record.table_id};
    model::sync_payload::RecordCells change{record.id, {}};
    for (const auto& [field_id, value] : record.cells) change.cells.push_back({field_id, value});
    for (auto& op : model::build_record_cells_operation(context, change)) {
        operations.emplace_back(std::move(op));
    }
    return queue_commit_operations(db, commit, std::move(operations));
}

// The delete counterpart of queue_added_row_operations, with the same silent success when the
// workspace does not sync.
std::expected<void, StorageError> queue_deleted_rows_operations(
    sqlite3* db, const CommitRow& commit, std::string_view table_id,
    const std::vector<std::string>& record_ids) {
    auto mode = read_workspace_data_mode(db);
    if (!mode) return std::unexpected(mode.error());
    if (!*mode || (*mode)->mode == DataMode::local_only) return {};
    return queue_commit_operations(
        db, commit, delete_records_operations((*mode)->workspace_id, commit, table_id, record_ids));
}

// Appends one row and returns its new id. The table's count is read first and passed along as the
// position the row expects; the later checks and writes belong to insert_row_with_commit.
std::expected<std::string, StorageError> add_row(
    const StoreHandle& store, std::string_view table_id,
    const std::vector<std::pair<std::string, CellValue>>& cells) {
    if (!model::is_valid_identifier(table_id)) return invalid("table");
    sqlite3* db = store.connection();
    auto count = table_record_count(db, table_id);
    if (!count) return std::unexpected(count.error());
    NewRecord record{model::new_prefixed_id("record"), std::string(table_id), {}};
    // An empty row needs no field lookup, so the fields are loaded only when there are cells.
    if (!cells.empty()) {
        auto fields = load_table_fields(db, table_id);
        if (!fields) return std::unexpected(fields.error());
        for (const auto& [field_id, value] : cells) {
            auto it = std::find_if(fields->begin(), fields->end(),
                                   [&](const Field& f) { return f.id == field_id; });
            // A field id that is not found is let through at this point; the record is validated
            // against fresh fields inside the transaction.
            if (it != fields->end()) {
                const auto kind = it->field_type.kind();
                // Computed columns are refused here even for a null value, while
                // insert_row_with_commit lets a null pass.
                if (kind == FieldType::Kind::Formula || kind == FieldType::Kind::Enrichment) {
                    return invalid("field");
                }
            }
            // If the caller names a field twice, the later value wins.
            record.cells.insert_or_assign(field_id, value);
        }
    }
    // The table's rule decides before the commit is prepared: a duplicate is refused, under
    // keep-newest the stored matches go in the same commit. A row added by another writer since
    // the count was read fails the insert's position check, so the answer cannot go stale.
    const CellMap* candidate = &record.cells;
    // The matcher takes a list of cell maps, so the single candidate is passed as a span of one
    // pointer.
    auto dedupe = match_dedupe_rows(db, table_id, std::span(&candidate, 1));
    if (!dedupe) return std::unexpected(dedupe.error());
    if (!dedupe->dropped.empty()) return invalid("duplicate row");
    CommitScope scope;
    scope.table_ids = {std::string(table_id)};
    CommitSummary summary;
    summary.rows_added = 1;
    // The stored matches count both as deleted rows and as removed duplicates. One new row that
    // replaces two gives 1 added, 2 deleted and 2 duplicates removed.
    summary.rows_deleted = dedupe->replaced.size();
    summary.duplicates_removed = dedupe->replaced.size();
    auto commit = prepare_desktop_commit(store, false, "Add row", CommitKind::manual_edit_batch,
                                         std::move(scope), summary, true);
    if (!commit) return std::unexpected(commit.error());
    if (auto ok = insert_row_with_commit(store, store.workspace_id(), record, *count, *commit,
                                         dedupe->replaced);
        !ok) {
        return std::unexpected(ok.error());
    }
    return record.id;
}

// Writes the record, its cells, the commit and the sync operations in one transaction, after
// removing the replaced records. expected_position is the position before that removal. Each
// failure returns before tx->commit() is reached.
std::expected<void, StorageError> insert_row_with_commit(
    const StoreHandle& store, std::string_view workspace_id, const NewRecord& record,
    std::int64_t expected_position, const CommitRow& commit,
    const std::vector<std::string>& replaced_ids) {
    if (is_blank(workspace_id)) return std::unexpected(StorageError::empty_value("project"));
    if (expected_position < 0) return invalid("record position");
    sqlite3* db = store.connection();
    if (auto ok = check_table_owner(db, workspace_id, record.table_id); !ok) return ok;
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());

    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    // The fields are read inside the transaction so that a field removed or retyped since the
    // caller looked cannot receive a cell that no longer fits.
    auto fields = load_table_fields(db, record.table_id);
    if (!fields) return std::unexpected(fields.error());
    if (auto ok = validate_new_record(record, *fields); !ok) return ok;
    // Unlike the check in add_row, this one sees the fields as they are in the transaction, and it
    // also covers callers that come here directly.
    for (const auto& [field_id, value] : record.cells) {
        for (const auto& field : *fields) {
            const auto kind = field.field_type.kind();
            if (field.id == field_id && !value.is_null() &&
                (kind == FieldType::Kind::Formula || kind == FieldType::Kind::Enrichment)) {
                return invalid("field");
            }
        }
    }
    Result<void> ok;
    if (!replaced_ids.empty()) {
        auto deleted = delete_records_and_close_gaps(db, record.table_id, replaced_ids, *now);
        if (!deleted) return std::unexpected(deleted.error());
        // Fewer deletes than planned mean that a match has gone since it was looked up. The
        // position worked out below would then be wrong, so the insert stops.
        if (*deleted != replaced_ids.size()) return std::unexpected(StorageError::storage_failed());
    }
    // With 10 rows and 2 of them replaced, closing the gaps leaves positions 0 to 7, so a row
    // expected at 10 goes in at 8.
    const std::int64_t position =
        expected_position - static_cast<std::int64_t>(replaced_ids.size());
    if (!(ok = insert_record(db, record.id, record.table_id, position, *now, false))) return ok;
    if (!record.cells.empty()) {
        // The field ids come from the list read in this transaction, the same one that validated
        // the record.
        FieldSet field_set{record.table_id, {}};
        for (const auto& field : *fields) field_set.field_ids.insert(field.id);
        auto writes = cell_writes_from_cells(record.cells);
        if (!writes) return std::unexpected(writes.error());
        if (!(ok = write_record_cells(db, field_set, record.table_id,
                                      {RecordCellWrites{record.id, std::move(*writes)}}, *now))) {
            return ok;
        }
    }
    // The chain stops at the first failure, and the transaction's commit comes last so that
    // nothing is kept without its commit row and sync operations.
    if (!(ok = write_commit(db, workspace_id, commit)) ||
        !(ok = queue_added_row_operations(db, commit, record, position, replaced_ids)) ||
        !(ok = tx->commit())) {
        return ok;
    }
    return {};
}

// Prepares the commit and the audit event for a delete, then leaves the deleting to
// delete_rows_in_transaction. The ids are checked before anything is built from them.
std::expected<DeleteRowsResult, StorageError> delete_rows(
    const StoreHandle& store, std::string_view table_id,
    const std::vector<std::string>& record_ids) {
    if (!model::is_valid_identifier(table_id)) return invalid("table");
    if (auto ok = validate_record_id_list(record_ids); !ok) return std::unexpected(ok.error());
    CommitScope scope;
    scope.table_ids = {std::string(table_id)};
    CommitSummary summary;
    // Repeated ids were refused above, so the size is the number of distinct rows asked for.
    summary.rows_deleted = record_ids.size();
    auto commit = prepare_desktop_commit(store, false, "Delete rows", CommitKind::manual_edit_batch,
                                         std::move(scope), summary, true);
    if (!commit) return std::unexpected(commit.error());
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());

    const model::Attribution attribution = model::current_attribution();
    const AuditSource source = audit_source_of(attribution.source);
    AuditEvent event;
    event.actor_id = attribution.actor_id;
    event.workspace_id = store.workspace_id();
    event.capability = AuditCapability::Destructive;
    event.action = source.action;
    event.decision = AuditDecision::Approved;
    event.object_ids.push_back(std::string(table_id));
    // The table id comes first, then at most kMaxAuditRecordIds record ids, so a large delete does
    // not bloat the event. The full number is kept as "count" in the metadata below.
    for (std::size_t i = 0; i < record_ids.size() && i < kMaxAuditRecordIds; ++i) {
        event.object_ids.push_back(record_ids[i]);
    }
    // For a delete made in the app at time 1000 this gives "ui_delete_rows_1000".
    event.request_id = std::string(source.word) + "_delete_rows_" + std::to_string(*now);
    event.commit_id = commit->id;
    event.created_at_utc_ms = *now;
    json::Value metadata = json::Value::object();
    metadata.append("source", json::Value::string(source.word));
    metadata.append("op", json::Value::string("delete_rows"));
    metadata.append("table_id", json::Value::string(std::string(table_id)));
    metadata.append("count", json::Value::from_i64(static_cast<std::int64_t>(record_ids.size())));
    event.redacted_metadata_json = json::to_compact(metadata);

    auto deleted = delete_rows_in_transaction(store, store.workspace_id(), table_id, record_ids,
                                              *commit, event);
    if (!deleted) return std::unexpected(deleted.error());
    return DeleteRowsResult{commit->id, *deleted};
}

// Takes a commit made by the caller, so it checks the kind and the scope as well as the ids. The
// audit event is optional; when given, it is stored in the same transaction as the delete.
std::expected<std::uint64_t, StorageError> delete_rows_in_transaction(
    const StoreHandle& store, std::string_view workspace_id, std::string_view table_id,
    const std::vector<std::string>& record_ids, const CommitRow& commit,
    const std::optional<AuditEvent>& audit_event) {
    if (is_blank(workspace_id)) return std::unexpected(StorageError::empty_value("project"));
    if (is_blank(table_id)) return std::unexpected(StorageError::empty_value("table"));
    if (record_ids.empty()) return invalid("records");
    sqlite3* db = store.connection();
    if (auto ok = check_table_owner(db, workspace_id, table_id); !ok) {
        return std::unexpected(ok.error());
    }
    if (commit.kind != CommitKind::manual_edit_batch) return invalid("commit kind");
    if (!scope_names(commit, table_id)) return invalid("commit scope");
    if (auto ok = validate_record_id_list(record_ids); !ok) return std::unexpected(ok.error());
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());

    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    Result<void> ok;
    // Runs inside the transaction, ahead of the delete, so the records checked are the ones
    // deleted.
    if (!(ok = check_batch_records(db, table_id, record_ids))) return std::unexpected(ok.error());
    auto deleted = delete_records_and_close_gaps(db, table_id, record_ids, *now);
    if (!deleted) return std::unexpected(deleted.error());
    // A missing audit event is skipped by the short circuit, while one that fails to append stops
    // the chain before the transaction is committed.
    if (!(ok = write_commit(db, workspace_id, commit)) ||
        !(ok = queue_deleted_rows_operations(db, commit, table_id, record_ids)) ||
        (audit_event && !(ok = append_audit_event(db, *audit_event))) || !(ok = tx->commit())) {
        return std::unexpected(ok.error());
    }
    return *deleted;
}

}  // namespace zevadev::storage
