/*
 * Finds rows of a table that collide under tiers of key fields, previews or deletes them, and
 * stores a table's dedupe rule. Preview and deletion run the same scan; the deletion then fills
 * survivors, removes the other rows, and writes the commit, audit event and sync operations in one
 * transaction. Changing the rule deletes no rows: it saves the rule and reports how many rows
 * already collide. The last functions keep the stored key index current by calling
 * refresh_dedupe_index in bounded steps. Failures come back as std::expected errors, and a return
 * before the final commit call leaves the transaction uncommitted.
 */
#include "zevadev/storage/tables/dedupe_commands.hpp"

#include <algorithm>
#include <climits>
#include <map>
#include <set>

#include "sql.hpp"
#include "zevadev/formula/dedupe.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/sync_operation.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/audit_log.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/model/attribution.hpp"
#include "zevadev/storage/tables/cells.hpp"
#include "zevadev/storage/tables/enrichment_holds.hpp"
#include "zevadev/storage/tables/dedupe_index.hpp"
#include "zevadev/storage/tables/dedupe_settings.hpp"
#include "zevadev/storage/tables/record_scan.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/storage/tables/sync_queue.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using detail::Result;
using detail::Statement;
using model::StorageError;
using model::TableDedupe;

namespace {

// Caps the ids copied into the commit scope; the commit summary still counts the full set of
// deletions.
constexpr std::size_t kDedupeCommitSampleIds = 32;
// The audit event lists the table id first, so its object list holds at most 1 + 63 = 64 entries.
constexpr std::size_t kDedupeAuditRecordIds = 63;

// Answers false whatever the id, so as the predicate given to match_dedupe_rows it singles out no
// record.
bool exclude_no_record(std::string_view) { return false; }

// The label is part of what callers rely on: set_table_dedupe compares an error with the one built
// from "enrichment running", so that text has to stay identical in both places.
std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

// Loads the times in one query, so collect_rows can look them up per record instead of querying
// for each one. The transparent comparator lets a string_view be looked up without building a
// string.
Result<std::map<std::string, std::int64_t, std::less<>>> record_creation_times(
    sqlite3* db, std::string_view table_id) {
    auto st = Statement::prepare(
        db, "SELECT id, created_at_utc_ms FROM local_records WHERE table_id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
    std::map<std::string, std::int64_t, std::less<>> out;
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        // A NULL time becomes INT64_MAX, which compares as later than a real timestamp.
        // collect_rows uses the same value for an id missing from the map, so both cases are
        // treated alike.
        out.emplace(st->text(0), st->is_null(1) ? INT64_MAX : st->int64(1));
    }
    return out;
}

// One pass over the table in position order; a record becomes a row when `wanted` accepts it,
// with only the cells `keep` accepts.
template <class Wanted, class Keep>
Result<std::vector<formula::DedupeRow>> collect_rows(
    sqlite3* db, std::string_view table_id,
    const std::map<std::string, std::int64_t, std::less<>>& created, Wanted wanted, Keep keep) {
    std::vector<formula::DedupeRow> rows;
    auto scanned = scan_table_records(
        db, table_id, [&](const ScannedRecord& record) -> std::expected<void, StorageError> {
            // An empty success passes over this record and lets the scan go on; it does not end
            // the scan.
            if (!wanted(record.id)) return {};
            formula::DedupeRow row;
            row.record_id = record.id;
            const auto time = created.find(record.id);
            row.created_at_utc_ms = time == created.end() ? INT64_MAX : time->second;
            // Filtering here, before the row is stored, keeps memory down to the chosen cells even
            // when the table has many wide records.
            for (const auto& [field_id, value] : record.cells) {
                if (keep(field_id)) row.cells.emplace(field_id, value);
            }
            rows.push_back(std::move(row));
            return {};
        });
    if (!scanned) return std::unexpected(scanned.error());
    return rows;
}

// The kept groups of a scan, ordered by survivor id, and the groups left alone because an
// enrichment run still holds one of their rows.
struct DuplicateScan {
    std::vector<formula::DuplicateGroup> groups;
    // Counts groups, not rows: a held group with one survivor and three duplicates adds 1.
    std::uint64_t skipped = 0;
};

// A group is skipped whole when a run holds any of its rows: deleting a held duplicate would
// lose the run's result, and filling a held survivor would race the run's own write.
DuplicateScan split_held_groups(std::vector<formula::DuplicateGroup> groups,
                                const HeldRecords& held) {
    DuplicateScan out;
    for (auto& group : groups) {
        // One held id is enough, whether it belongs to the survivor or to a row due for deletion.
        const bool is_held = held.record_ids.contains(group.keep_record_id) ||
                             std::any_of(group.remove_record_ids.begin(),
                                         group.remove_record_ids.end(), [&](const std::string& id) {
                                             return held.record_ids.contains(id);
                                         });
        if (is_held) {
            ++out.skipped;
        } else {
            // Moving the groups in input order preserves the order that find_duplicate_groups gave
            // them.
            out.groups.push_back(std::move(group));
        }
    }
    return out;
}

// The duplicate groups under the tiers. The first pass keeps only the key cells of every
// record; the second the full cells of the grouped records, for the fills.
Result<DuplicateScan> compute_duplicate_groups(const StoreHandle& store, std::string_view table_id,
                                               const TableDedupe& dedupe) {
    sqlite3* db = store.connection();
    // The table id is checked before the first query, so a malformed one is reported as an invalid
    // table and not as a storage error.
    if (!model::is_valid_identifier(table_id)) return invalid("table");
    auto fields = load_table_fields(db, table_id);
    if (!fields) return std::unexpected(fields.error());
    const formula::FieldsById field_types = dedupe_field_types(*fields);
    auto created = record_creation_times(db, table_id);
    if (!created) return std::unexpected(created.error());
    // Union of the fields of the tiers, without repeats: tiers [[email], [name, email]] give
    // {email, name}. The first pass needs no other cells to decide which rows collide.
    std::set<std::string, std::less<>> key_fields;
    for (const auto& tier : dedupe.tiers) key_fields.insert(tier.begin(), tier.end());
    const formula::DedupeSpec spec{dedupe.tiers, dedupe.keep_newest};

    auto keyed = collect_rows(
        db, table_id, *created, [](std::string_view) { return true; },
        [&](const std::string& id) { return key_fields.contains(id); });
    if (!keyed) return std::unexpected(keyed.error());
    auto first = formula::find_duplicate_groups(*keyed, field_types, spec);
    if (!first) return std::unexpected(first.error());
    // Survivors are collected along with the duplicates. Without them the second pass would see
    // incomplete groups and could pick another survivor or find no group at all.
    std::set<std::string, std::less<>> grouped;
    for (const auto& group : *first) {
        grouped.insert(group.keep_record_id);
        grouped.insert(group.remove_record_ids.begin(), group.remove_record_ids.end());
    }
    std::vector<formula::DuplicateGroup> groups;
    // With no colliding rows the second table scan is skipped, and groups stays empty.
    if (!grouped.empty()) {
        // Drops the key-only rows before the full ones are loaded, so the two sets are not held in
        // memory together.
        keyed->clear();
        // Cells whose field is missing from field_types are left out, so they cannot end up among
        // the fills.
        auto full = collect_rows(
            db, table_id, *created, [&](std::string_view id) { return grouped.contains(id); },
            [&](const std::string& id) { return field_types.contains(id); });
        if (!full) return std::unexpected(full.error());
        // Grouping runs again because the first result was built from key cells alone. This second
        // result replaces it, and its fills can draw on the other fields too.
        auto second = formula::find_duplicate_groups(*full, field_types, spec);
        if (!second) return std::unexpected(second.error());
        groups = std::move(*second);
    }
    auto held = active_enrichment_records(store, table_id);
    if (!held) return std::unexpected(held.error());
    // A run over the whole table refuses the scan outright instead of skipping groups one by one.
    // set_table_dedupe recognises this particular error and carries on without a count.
    if (held->whole_table) return invalid("enrichment running");
    return split_held_groups(std::move(groups), *held);
}

// Totals cover the full list of kept groups, while samples stop at kDedupePreviewSamples. Two
// groups that lose 2 and 1 rows, the first with fills, give groups 2, rows_to_delete 3 and
// survivors_filled 1.
DedupePreview preview_of(const DuplicateScan& scan) {
    DedupePreview out;
    out.groups = scan.groups.size();
    out.groups_skipped = scan.skipped;
    for (const auto& group : scan.groups) {
        if (out.samples.size() < kDedupePreviewSamples) {
            out.samples.push_back({group.keep_record_id, group.remove_record_ids});
        }
        out.rows_to_delete += group.remove_record_ids.size();
        if (!group.fill_cells.empty()) ++out.survivors_filled;
    }
    return out;
}

// The survivors' fills as upsert-cells operations, then the deletions, numbered as one chain.
Result<void> enqueue_dedupe_sync(sqlite3* db, const CommitRow& commit, std::string_view table_id,
                                 const std::vector<const formula::DuplicateGroup*>& filled,
                                 const std::vector<std::string>& deleted_ids) {
    auto mode = read_workspace_data_mode(db);
    if (!mode) return std::unexpected(mode.error());
    // A workspace with no stored mode or a local-only one has nothing to sync. That counts as
    // success, so the surrounding transaction can still commit.
    if (!*mode || (*mode)->mode == DataMode::local_only) return {};
    model::SyncChangeContext context{(*mode)->workspace_id, sync_commit_of(commit),
                                     std::string(table_id)};
    std::vector<PendingOperation> operations;
    // Fills come ahead of the deletions in the queue, in the same order as dedupe_rows applies
    // them locally.
    for (const auto* group : filled) {
        model::sync_payload::RecordCells change;
        change.record_id = group->keep_record_id;
        for (const auto& [field_id, value] : group->fill_cells) change.cells.push_back({field_id, value});
        // The builder returns a range, so one survivor can contribute more than one operation.
        for (auto& op : model::build_record_cells_operation(context, change))
            operations.emplace_back(std::move(op));
    }
    for (auto& op : delete_records_operations((*mode)->workspace_id, commit, table_id, deleted_ids))
        operations.push_back(std::move(op));
    return queue_commit_operations(db, commit, std::move(operations));
}

// Syncs the rule as part of an upsert of the table, which is why the caller has to supply the
// table's current name as well. Like enqueue_dedupe_sync, it queues nothing for a local-only
// workspace.
Result<void> queue_table_dedupe_operation(sqlite3* db, const CommitRow& commit,
                                          std::string_view table_id, std::string_view name,
                                          const TableDedupe& dedupe) {
    auto mode = read_workspace_data_mode(db);
    if (!mode) return std::unexpected(mode.error());
    if (!*mode || (*mode)->mode == DataMode::local_only) return {};
    model::SyncOperation op = model::build_upsert_table_operation(
        (*mode)->workspace_id, sync_commit_of(commit), table_id, name);
    // The builder takes only id and name, so the rule is set on the finished payload. std::get
    // throws if the operation holds another payload type, so this line depends on what the builder
    // returns.
    std::get<model::sync_payload::UpsertTable>(op.payload.payload).dedupe = dedupe;
    std::vector<PendingOperation> operations;
    operations.emplace_back(std::move(op));
    return queue_commit_operations(db, commit, std::move(operations));
}

}  // namespace

// Reads without writing. dedupe_rows scans afresh instead of accepting a preview, so its counts
// can differ from these if the table changed in between.
std::expected<DedupePreview, StorageError> preview_dedupe(const StoreHandle& store,
                                                          std::string_view table_id,
                                                          const TableDedupe& dedupe) {
    auto scan = compute_duplicate_groups(store, table_id, dedupe);
    if (!scan) return std::unexpected(scan.error());
    return preview_of(*scan);
}

// Scans first, then prepares commit and audit event, and opens the transaction only for the
// writes. Groups held by an enrichment run are left alone and reported in the outcome as a count.
std::expected<DedupeRowsOutcome, StorageError> dedupe_rows(const StoreHandle& store,
                                                           std::string_view table_id,
                                                           const TableDedupe& dedupe,
                                                           bool from_agent) {
    auto scan = compute_duplicate_groups(store, table_id, dedupe);
    if (!scan) return std::unexpected(scan.error());
    std::vector<std::string> deleted_ids;
    // These pointers refer into scan->groups, so that vector must not be moved or resized until
    // the sync operations have been queued.
    std::vector<const formula::DuplicateGroup*> filled;
    std::uint64_t filled_cells = 0;
    // Example: r1 survives r2 and r3 with two cells filled, and r4 survives r5 with none. That
    // gives deleted_ids [r2, r3, r5], one entry in filled and filled_cells 2.
    for (const auto& group : scan->groups) {
        deleted_ids.insert(deleted_ids.end(), group.remove_record_ids.begin(),
                           group.remove_record_ids.end());
        if (!group.fill_cells.empty()) {
            filled.push_back(&group);
            filled_cells += group.fill_cells.size();
        }
    }
    // Also reached when each group found was held and skipped. Refusing here avoids writing a
    // commit that changes nothing.
    if (deleted_ids.empty()) return invalid("no duplicates");

    CommitScope scope;
    scope.table_ids = {std::string(table_id)};
    for (std::size_t i = 0; i < deleted_ids.size() && i < kDedupeCommitSampleIds; ++i)
        scope.record_sample_ids.push_back(deleted_ids[i]);
    CommitSummary summary;
    // Survivors count as updated only if they receive cells, so a group without fills shows up in
    // rows_deleted alone.
    summary.rows_updated = filled.size();
    summary.rows_deleted = deleted_ids.size();
    summary.cells_updated = filled_cells;
    auto commit = prepare_desktop_commit(store, from_agent, "Remove duplicates",
                                         CommitKind::manual_edit_batch, std::move(scope),
                                         std::move(summary), true);
    if (!commit) return std::unexpected(commit.error());
    // One timestamp serves the request id, the audit event, the cell writes and the deletion, so
    // they carry the same moment.
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());

    AuditEvent event;
    event.actor_id = model::current_attribution().actor_id;
    event.workspace_id = store.workspace_id();
    // Recorded as Destructive because rows are deleted; a change of the rule in set_table_dedupe
    // is recorded as Write.
    event.capability = AuditCapability::Destructive;
    event.action = AuditAction::CommitWritten;
    event.decision = AuditDecision::Approved;
    event.object_ids.push_back(std::string(table_id));
    for (std::size_t i = 0; i < deleted_ids.size() && i < kDedupeAuditRecordIds; ++i)
        event.object_ids.push_back(deleted_ids[i]);
    event.request_id = "ui_dedupe_" + std::to_string(*now);
    event.commit_id = commit->id;
    event.created_at_utc_ms = *now;
    json::Value metadata = json::Value::object();
    metadata.append("source", json::Value::string("ui"));
    metadata.append("op", json::Value::string("dedupe"));
    metadata.append("table_id", json::Value::string(std::string(table_id)));
    metadata.append("tiers", json::Value::from_u64(dedupe.tiers.size()));
    metadata.append("rows_deleted", json::Value::from_u64(deleted_ids.size()));
    metadata.append("survivors_filled", json::Value::from_u64(filled.size()));
    metadata.append("groups_skipped", json::Value::from_u64(scan->skipped));
    event.redacted_metadata_json = json::to_compact(metadata);

    sqlite3* db = store.connection();
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    // Fields are read again inside the transaction, so the fills are checked against the field set
    // as it is now and not as it was during the scan.
    auto fields = load_table_fields(db, table_id);
    if (!fields) return std::unexpected(fields.error());
    FieldSet field_set{std::string(table_id), {}};
    for (const auto& f : *fields) field_set.field_ids.insert(f.id);
    // Survivors are filled before the duplicates go, one record per call; the first failure
    // returns before the deletion starts.
    for (const auto* group : filled) {
        auto writes = cell_writes_from_cells(
            std::map<std::string, model::CellValue>(group->fill_cells.begin(),
                                                    group->fill_cells.end()));
        if (!writes) return std::unexpected(writes.error());
        const std::vector<RecordCellWrites> one{{group->keep_record_id, std::move(*writes)}};
        if (auto ok = write_record_cells(db, field_set, table_id, one, *now); !ok)
            return std::unexpected(ok.error());
    }
    auto deleted = delete_records_and_close_gaps(db, table_id, deleted_ids, *now);
    if (!deleted) return std::unexpected(deleted.error());
    // The ids come from a scan made before the transaction began. A different count means the
    // table no longer matches that scan, so the function returns without committing.
    if (*deleted != deleted_ids.size()) return std::unexpected(StorageError::storage_failed());
    Result<void> ok;
    // Each step assigns ok and the chain stops at the first failure, so ok.error() belongs to the
    // step that failed. tx->commit() has to stay last, since the commit row, audit event and sync
    // operations must be stored together with the row changes.
    if (!(ok = write_commit(db, store.workspace_id(), *commit)) ||
        !(ok = append_audit_event(db, event)) ||
        !(ok = enqueue_dedupe_sync(db, *commit, table_id, filled, deleted_ids)) ||
        !(ok = tx->commit())) {
        return std::unexpected(ok.error());
    }
    return DedupeRowsOutcome{commit->id, deleted_ids.size(), filled.size(), scan->skipped};
}

// Matches candidate cell maps that the caller supplies, without passing tiers, and writes nothing
// itself. The span holds pointers, so the maps must stay alive for the length of the call.
std::expected<DedupeOutcome, StorageError> find_stored_duplicates(
    const StoreHandle& store, std::string_view table_id, std::span<const CellMap* const> rows) {
    return match_dedupe_rows(store.connection(), table_id, rows, exclude_no_record);
}

// Validates the rule, counts the rows that already collide, then saves rule, commit, audit event
// and sync operation in one transaction. Existing duplicates stay in the table; removing them
// takes a separate call to dedupe_rows.
std::expected<TableDedupeOutcome, StorageError> set_table_dedupe(const StoreHandle& store,
                                                                 std::string_view table_id,
                                                                 const TableDedupe& dedupe,
                                                                 bool from_agent) {
    // Tiers are checked even when the rule is being turned off, because they are stored either
    // way.
    if (auto ok = formula::validate_dedupe_tiers(dedupe.tiers); !ok) {
        return std::unexpected(ok.error());
    }
    sqlite3* db = store.connection();
    auto current = load_table_dedupe(db, table_id);
    if (!current) return std::unexpected(current.error());
    // Only an existing rule can be unchanged. With none stored, even a disabled rule goes on to be
    // saved.
    if (*current && **current == dedupe) return invalid("dedupe unchanged");
    auto fields = load_table_fields(db, table_id);
    if (!fields) return std::unexpected(fields.error());
    const formula::FieldsById field_types = dedupe_field_types(*fields);
    for (const auto& tier : dedupe.tiers) {
        for (const auto& id : tier) {
            // One key field missing from the table's usable field types rejects the whole rule.
            // count_existing_duplicates is more lenient and drops such tiers, since fields can
            // change after the rule was saved.
            if (!field_types.contains(id)) return invalid("dedupe keys");
        }
    }
    // A table without a stored rule counts as off.
    const bool was_on = *current && (*current)->enabled;
    // The message follows the switch, not the tiers: off to on gives "Turn on deduplication",
    // while on to on with new tiers gives "Change deduplication". A first rule saved as disabled
    // also reads as a change.
    const char* message = dedupe.enabled == was_on ? "Change deduplication"
                                                   : (dedupe.enabled ? "Turn on deduplication"
                                                                     : "Turn off deduplication");
    std::optional<DedupePreview> existing;
    if (dedupe.enabled) {
        auto preview = preview_dedupe(store, table_id, dedupe);
        if (!preview) {
            // A run over the whole table blocks only the count, not the saving of the rule:
            // existing stays empty. Other preview errors end the call.
            if (preview.error() != StorageError::invalid_value("enrichment running")) {
                return std::unexpected(preview.error());
            }
        } else {
            existing = std::move(*preview);
        }
    }
    // The sync operation needs the table's name, which is looked up here. The iterator found below
    // points into this list, so the list has to live until the operation is queued.
    auto tables = list_tables(store, store.workspace_id());
    if (!tables) return std::unexpected(tables.error());
    const auto table = std::find_if(tables->begin(), tables->end(),
                                    [&](const TableListEntry& t) { return t.id == table_id; });
    if (table == tables->end()) return invalid("table");

    CommitScope scope;
    scope.table_ids = {std::string(table_id)};
    // The summary is empty because no row or cell changes, only the table's rule.
    auto commit = prepare_desktop_commit(store, from_agent, message, CommitKind::manual_edit_batch,
                                         std::move(scope), CommitSummary{}, false);
    if (!commit) return std::unexpected(commit.error());
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());

    AuditEvent event;
    event.actor_id = from_agent ? "agent_local" : "user_local";
    event.workspace_id = store.workspace_id();
    event.capability = AuditCapability::Write;
    event.action = AuditAction::CommitWritten;
    event.decision = AuditDecision::Approved;
    event.object_ids = {std::string(table_id)};
    event.request_id = "table_dedupe_" + std::to_string(*now);
    event.commit_id = commit->id;
    event.created_at_utc_ms = *now;
    json::Value metadata = json::Value::object();
    metadata.append("source", json::Value::string(from_agent ? "agent" : "ui"));
    metadata.append("op", json::Value::string("table_dedupe"));
    metadata.append("table_id", json::Value::string(std::string(table_id)));
    metadata.append("enabled", json::Value::boolean(dedupe.enabled));
    metadata.append("tiers", json::Value::from_u64(dedupe.tiers.size()));
    metadata.append("keep_newest", json::Value::boolean(dedupe.keep_newest));
    // Null means not counted, because the rule is off or a run blocked the preview. Zero means the
    // scan ran and found no rows to delete.
    metadata.append("existing_duplicates", existing
                                               ? json::Value::from_u64(existing->rows_to_delete)
                                               : json::Value::null());
    event.redacted_metadata_json = json::to_compact(metadata);

    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    Result<void> ok;
    // The rule is saved first and the transaction is committed last, so a failure in between
    // returns before the commit. The key index is not refreshed in this function;
    // refresh_dedupe_index notices changed tiers by comparing specs.
    if (!(ok = save_table_dedupe(db, table_id, dedupe)) ||
        !(ok = write_commit(db, store.workspace_id(), *commit)) ||
        !(ok = append_audit_event(db, event)) ||
        !(ok = queue_table_dedupe_operation(db, *commit, table_id, table->name, dedupe)) ||
        !(ok = tx->commit())) {
        return std::unexpected(ok.error());
    }
    return TableDedupeOutcome{commit->id, std::move(existing)};
}

// Counts by running a full preview under the stored rule. A result of 0 can mean no duplicates, no
// stored rule or no usable tier; the caller cannot tell these apart.
std::expected<std::uint64_t, StorageError> count_existing_duplicates(const StoreHandle& store,
                                                                     std::string_view table_id) {
    sqlite3* db = store.connection();
    auto settings = load_table_dedupe(db, table_id);
    if (!settings) return std::unexpected(settings.error());
    if (!*settings) return 0;
    auto fields = load_table_fields(db, table_id);
    if (!fields) return std::unexpected(fields.error());
    // Tiers whose fields were deleted or became formulas since are left out, as matching does.
    TableDedupe usable = **settings;
    // Lets a rule that is turned off be counted too. Only this local copy changes, and it is not
    // saved.
    usable.enabled = true;
    auto plan = formula::active_dedupe_tiers(usable, dedupe_field_types(*fields));
    if (!plan) return 0;
    usable.tiers = std::move(plan->tiers);
    auto preview = preview_dedupe(store, table_id, usable);
    // Unlike set_table_dedupe, this passes the "enrichment running" error on to the caller.
    if (!preview) return std::unexpected(preview.error());
    // Rows in groups held by an enrichment run are not part of this number, because the scan sets
    // those groups aside.
    return preview->rows_to_delete;
}

// Does one bounded step and returns how many records are still dirty, so callers repeat it until
// it gives 0. A table without a plan gives 0 straight away.
std::expected<std::uint64_t, StorageError> refresh_table_dedupe_index(const StoreHandle& store,
                                                                      std::string_view table_id) {
    auto rule = load_table_dedupe_plan(store.connection(), table_id);
    if (!rule) return std::unexpected(rule.error());
    if (!*rule) return 0;
    return refresh_dedupe_index(store.connection(), table_id, (*rule)->plan.tiers, (*rule)->fields,
                                true);
}

std::expected<void, StorageError> refresh_enabled_dedupe_indexes(const StoreHandle& store) {
    std::vector<std::string> table_ids;
    {
        // The ids are read in full and the statement is closed with this block, so no read on the
        // settings table is open while the refresh writes to it.
        auto st = Statement::prepare(store.connection(),
                                     "SELECT table_id FROM local_table_dedupe WHERE enabled = 1 "
                                     "ORDER BY table_id");
        if (!st) return std::unexpected(st.error());
        while (true) {
            auto row = st->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            table_ids.push_back(st->text(0));
        }
    }
    for (const std::string& table_id : table_ids) {
        // Each round handles at most one batch. If a batch were 100 records, 250 dirty ones would
        // report 150, then 50, then 0, which ends the loop. An error on one table stops the tables
        // after it.
        while (true) {
            auto remaining = refresh_table_dedupe_index(store, table_id);
            if (!remaining) return std::unexpected(remaining.error());
            if (*remaining == 0) break;
        }
    }
    return {};
}

}  // namespace zevadev::storage
