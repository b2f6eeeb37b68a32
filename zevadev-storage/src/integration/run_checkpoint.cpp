/*
 * Lands the answer of one dispatched run item: it writes the cell, moves the queue item out of
 * 'dispatched' and adds an optional audit event, all under one transaction. An answer reaches the
 * cell only while the record is still in the table, the field still has the run's config, and the
 * input rebuilt from the stored cells has the fingerprint saved with the item. If one of these no
 * longer holds, the cell is left alone and the item goes to 'needs_review'. Before that
 * transaction, a snapshot of the table is kept if the run has none and no answer has landed yet.
 */
#include "zevadev/storage/integration/run_checkpoint.hpp"

#include <cmath>
#include <set>

#include "sql.hpp"
#include "zevadev/model/cell_coercion.hpp"
#include "zevadev/model/fingerprint.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/storage/catalog_view.hpp"
#include "zevadev/storage/integration/result_envelope.hpp"
#include "zevadev/storage/integration/run_queue.hpp"
#include "zevadev/storage/integration/run_rows.hpp"
#include "zevadev/storage/integration/run_rows_select.hpp"
#include "zevadev/storage/reads/record_cells.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/cells.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/search_index.hpp"
#include "zevadev/storage/version_store.hpp"

namespace zevadev::storage {

using detail::Statement;
using model::StorageError;

namespace {

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

// Runs before the database is touched, so a malformed outcome changes nothing. A "failed" outcome
// must carry a value, because the error itself is stored in the cell, while "succeeded" and
// "replayed" may come without one.
CheckpointResult<void> check_inputs(std::string_view table_id, std::string_view field_id,
                                    std::string_view run_id, const CheckpointOutcome& outcome,
                                    std::int64_t generation) {
    if (!model::is_valid_identifier(table_id)) return invalid("table");
    if (!model::is_valid_identifier(field_id)) return invalid("field");
    if (!model::is_valid_identifier(run_id)) return invalid("enrichment run");
    if (!model::is_valid_identifier(outcome.record_id)) return invalid("record");
    const bool status_ok = outcome.status == "succeeded" || outcome.status == "replayed" ||
                           (outcome.status == "failed" && outcome.value.has_value());
    if (!status_ok) return invalid("enrichment checkpoint status");
    if (outcome.value) {
        const auto& v = *outcome.value;
        // Only text and JSON are measured, and a value exactly at the limit still passes.
        if ((v.is_text() || v.is_json()) && v.as_text().size() > kCheckpointValueLimit)
            return invalid("cell value");
        // NaN and both infinities are refused here, before they can reach a cell.
        if (v.is_number() && !std::isfinite(v.as_number())) return invalid("number");
    }
    // Items are queued at generation 0 and a claim adds 1, so an answer to an item's first claim
    // carries 1. Zero passes this check, and the lookup of the dispatched item then decides.
    if (generation < 0) return invalid("enrichment run generation");
    return {};
}

// Whether the run still needs its pre-run snapshot: none kept yet and no answer kept yet.
CheckpointResult<bool> needs_pre_run_snapshot(sqlite3* db, std::string_view workspace_id,
                                              std::string_view run_id) {
    // Both conditions must hold. For run 'r1' the first looks for manifest 'snap_r1' in this
    // workspace, and the second looks for items that already ended as succeeded, replayed or
    // needs_review. Items marked 'failed' do not count as a kept answer.
    auto st = Statement::prepare(db,
                                 "SELECT NOT EXISTS(SELECT 1 FROM vc_snapshot_manifests WHERE "
                                 "workspace_id = ?1 AND manifest_id = 'snap_' || ?2) AND NOT "
                                 "EXISTS(SELECT 1 FROM run_job_queue_items WHERE run_id = ?2 AND "
                                 "status IN ('succeeded', 'replayed', 'needs_review'))");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, workspace_id); !ok) return std::unexpected(ok.error());
    if (auto ok = st->bind_text(2, run_id); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    // This SELECT has no FROM clause and yields exactly one row, so a missing row is treated as a
    // storage failure rather than as "no".
    if (!row || !*row) return std::unexpected(StorageError::storage_failed());
    return st->int64(0) != 0;
}

}  // namespace

// Recognises a failed call whose response was lost, by parsing the error envelope held in the
// outcome's JSON value. Text that does not parse, or that holds no error envelope, counts as an
// ordinary failure and not as an error of this function.
bool is_lost_answer(const CheckpointOutcome& outcome) {
    if (outcome.status != "failed" || !outcome.value || !outcome.value->is_json()) return false;
    auto parsed = platform::json::parse(outcome.value->as_text());
    if (!parsed) return false;
    auto problem = read_result_error_envelope(*parsed);
    return problem && problem->problem == ProblemClass::provider_response_lost;
}

// Can be called for each answer of a run, since it returns early once the snapshot or a first
// answer exists. Success does not prove that a snapshot was written: preparation may yield nothing
// to keep, and the run goes on without one.
CheckpointResult<void> keep_pre_run_snapshot(const StoreHandle& handle, std::string_view table_id,
                                             std::string_view run_id) {
    auto needed = needs_pre_run_snapshot(handle.connection(), handle.workspace_id(), run_id);
    if (!needed) return std::unexpected(needed.error());
    if (!*needed) return {};
    // The prefix must stay the same as in the query of needs_pre_run_snapshot, or the kept
    // snapshot would not be found and another would be prepared at the next call.
    const std::string manifest = "snap_" + std::string(run_id);
    auto prepared = prepare_table_snapshot(handle, table_id, run_id, manifest);
    if (!prepared) return std::unexpected(prepared.error());
    if (!*prepared) return {};  // no data key, or a table too large to keep
    // Opened only after the table has been prepared, so the transaction covers just the write and
    // not the longer preparation.
    auto tx = Transaction::begin_or_join(handle.connection());
    if (!tx) return std::unexpected(tx.error());
    if (auto ok = write_prepared_snapshot(handle.connection(), handle.workspace_id(), **prepared);
        !ok)
        return ok;
    return tx->commit();
}

// Finds the fingerprint the item was sent with, but only for the attempt that is still open. If
// the item has moved on to generation 2, a late answer for generation 1 matches no row. A
// 'stopping' run is accepted beside a 'running' one, so calls already under way can still land. An
// empty optional means no such item, while an error means the query failed.
CheckpointResult<std::optional<std::string>> read_dispatched_input_fingerprint(
    sqlite3* db, std::string_view run_id, std::string_view record_id, std::int64_t generation,
    std::string_view workspace_id, std::string_view table_id, std::string_view field_id) {
    auto st = Statement::prepare(db,
                                 "SELECT i.input_fingerprint FROM run_job_queue_items i JOIN "
                                 "run_job_queue q ON q.run_id = i.run_id WHERE i.run_id = ?1 AND "
                                 "i.record_id = ?2 AND i.attempt_generation = ?3 AND i.status = "
                                 "'dispatched' AND q.workspace_id = ?4 AND q.table_id = ?5 AND "
                                 "q.field_id = ?6 AND q.status IN ('running', 'stopping')");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, run_id); !ok) return std::unexpected(ok.error());
    if (auto ok = st->bind_text(2, record_id); !ok) return std::unexpected(ok.error());
    if (auto ok = st->bind_int64(3, generation); !ok) return std::unexpected(ok.error());
    if (auto ok = st->bind_text(4, workspace_id); !ok) return std::unexpected(ok.error());
    if (auto ok = st->bind_text(5, table_id); !ok) return std::unexpected(ok.error());
    if (auto ok = st->bind_text(6, field_id); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(StorageError::storage_failed());
    if (!*row) return std::optional<std::string>{};
    return std::optional<std::string>(st->text(0));
}

// A record that does not exist gives an empty optional. That compares unequal to a table id, so
// the checkpoint sends the answer for a deleted record to review instead of failing.
CheckpointResult<std::optional<std::string>> read_record_table(sqlite3* db,
                                                               std::string_view record_id) {
    auto st = Statement::prepare(db, "SELECT table_id FROM local_records WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, record_id); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(StorageError::storage_failed());
    if (!*row) return std::optional<std::string>{};
    return std::optional<std::string>(st->text(0));
}

// Rebuilds the provider input from the cells as they are now and fingerprints it under the tag the
// plan uses, so that equal inputs compare equal. An empty result means that the record yields no
// input any more. The builders used here have to stay in step with those that planned the run, or
// unchanged rows would look changed and go to review.
CheckpointResult<std::optional<std::string>> compute_record_input_fingerprint(
    sqlite3* db, std::string_view table_id, std::span<const model::Field> fields,
    std::string_view record_id, const model::EnrichmentConfig& config) {
    const std::vector<std::string> ids = {std::string(record_id)};
    auto cells = load_all_record_cells(db, table_id, ids, field_type_map(fields));
    if (!cells) return std::unexpected(cells.error());
    auto found = cells->find(std::string(record_id));
    if (found == cells->end()) return std::optional<std::string>{};
    RowRecord record{std::string(record_id), {}};
    for (auto& [id, value] : found->second) record.cells.emplace(id, std::move(value));
    if (config.custom_http) {
        // The same input the run planned: formula fields computed, then the bindings; a row
        // that no longer plans has no fingerprint, so its answer goes to review.
        RunRow row{record.record_id, std::string(table_id), 0, std::move(record.cells)};
        // Only the HTTP bindings are copied over. The provider, method and input map keep their
        // defaults, as this path plans from the bindings.
        model::EnrichmentConfig bindings_only;
        bindings_only.custom_http = config.custom_http;
        auto planned = plan_enrichment_rows(fields, {std::move(row)}, "", bindings_only, true);
        // A planning error is folded into "no fingerprint" here, so it leads to review of this one
        // answer and not to a failed checkpoint.
        if (!planned || planned->inputs.empty()) return std::optional<std::string>{};
        return std::optional<std::string>(
            model::fingerprint_json(planned->inputs.front().input, model::kEnrichmentInputTag));
    }
    // The shape stays empty when no catalog view is installed, and the inputs are then built with
    // a null shape.
    std::optional<CatalogMethodShape> shape;
    if (const CatalogView* view = installed_catalog_view())
        shape = view->method_shape(config.provider_id, config.method_id);
    auto inputs = build_row_inputs(fields, std::span<const RowRecord>(&record, 1), config.input_map,
                                   shape ? &*shape : nullptr);
    if (inputs.empty()) return std::optional<std::string>{};
    return std::optional<std::string>(
        model::fingerprint_json(inputs.front().input, model::kEnrichmentInputTag));
}

// Returns true when the answer still applied to the row and false when it was set aside because
// the row, field or input had changed. Both results commit a new item status. An error returns
// before this function commits. Passing table_fields saves loading the fields again for each
// answer, but the list must describe the table as it is now, since the current config is read from
// it.
CheckpointResult<bool> checkpoint_run_item(const StoreHandle& handle, std::string_view table_id,
                                           std::string_view field_id, std::string_view run_id,
                                           const model::EnrichmentConfig& run_config,
                                           const CheckpointOutcome& outcome,
                                           std::int64_t attempt_generation,
                                           const std::optional<AuditEvent>& audit,
                                           const std::vector<model::Field>* table_fields) {
    if (auto ok = check_inputs(table_id, field_id, run_id, outcome, attempt_generation); !ok)
        return std::unexpected(ok.error());
    sqlite3* db = handle.connection();
    // The snapshot runs a transaction of its own ahead of the checkpoint. With a caller's
    // transaction already open it is skipped, so such a caller has to keep the snapshot
    // beforehand.
    if (!detail::in_transaction(db)) {
        if (auto ok = keep_pre_run_snapshot(handle, table_id, run_id); !ok)
            return std::unexpected(ok.error());
    }
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    auto sent = read_dispatched_input_fingerprint(db, run_id, outcome.record_id, attempt_generation,
                                                  handle.workspace_id(), table_id, field_id);
    if (!sent) return std::unexpected(sent.error());
    // No open attempt is an error and not a case for review. A second checkpoint of the same
    // attempt ends here, because the first one moved the item out of 'dispatched'.
    if (!*sent) return invalid("enrichment run checkpoint");
    // Declared outside the branch because the fields pointer below may refer to it until the
    // function ends.
    std::vector<model::Field> loaded;
    if (table_fields == nullptr) {
        auto read = load_table_fields(db, table_id);
        if (!read) return std::unexpected(read.error());
        loaded = std::move(*read);
    }
    const std::vector<model::Field>* fields = table_fields != nullptr ? table_fields : &loaded;
    const model::Field* field = nullptr;
    for (const auto& f : *fields) {
        if (f.id == field_id) field = &f;
    }
    if (field == nullptr) return invalid("field");
    const model::EnrichmentConfig* current = field->field_type.if_enrichment();
    if (current == nullptr) return invalid("field type");

    bool applies = false;
    auto record_table = read_record_table(db, outcome.record_id);
    if (!record_table) return std::unexpected(record_table.error());
    // Compares the whole config, so a change to the field's enrichment settings during the run
    // keeps the old answer out of the cell.
    if (*record_table == table_id && *current == run_config) {
        auto input = compute_record_input_fingerprint(db, table_id, *fields, outcome.record_id,
                                                      *current);
        if (!input) return std::unexpected(input.error());
        // Both sides are optionals, and the sent one is known to hold a value by now. A row that
        // no longer yields an input is therefore unequal and does not apply.
        applies = *input == *sent;
    }
    // A lost answer keeps its error cell, but the call may have been done and billed: the row
    // waits for review rather than counting as a plain failure.
    std::string status = applies && !is_lost_answer(outcome) ? outcome.status : std::string("needs_review");
    // Tests whether the answer applies and not the status. A lost answer has status 'needs_review'
    // by now, yet its error cell is still written and the function still returns true.
    if (applies && outcome.value) {
        if (auto ok = model::check_cell_fits_field(*outcome.value, field->field_type); !ok)
            return std::unexpected(ok.error());
        // Validation may yield an empty optional, which means there is nothing to store. The cell
        // is then cleared instead of written.
        auto stored = validate_cell_value(*outcome.value);
        if (!stored) return std::unexpected(stored.error());
        FieldSet scope{std::string(table_id), {}};
        for (const auto& f : *fields) scope.field_ids.insert(f.id);
        auto ok = *stored ? write_cell_value(db, scope, table_id, outcome.record_id, field_id, **stored, *now)
                          : clear_cell_value(db, outcome.record_id, field_id);
        if (!ok) return std::unexpected(ok.error());
    }
    // Repeats the generation and 'dispatched' guards of the lookup. Sharing a transaction with the
    // cell write keeps the two together, so a cell is not committed while its item still looks
    // unanswered.
    auto item = Statement::prepare(db,
                                   "UPDATE run_job_queue_items SET status = ?4, updated_at_utc_ms "
                                   "= ?5 WHERE run_id = ?1 AND record_id = ?2 AND "
                                   "attempt_generation = ?3 AND status = 'dispatched'");
    if (!item) return std::unexpected(item.error());
    if (auto ok = item->bind_text(1, run_id); !ok) return std::unexpected(ok.error());
    if (auto ok = item->bind_text(2, outcome.record_id); !ok) return std::unexpected(ok.error());
    if (auto ok = item->bind_int64(3, attempt_generation); !ok) return std::unexpected(ok.error());
    if (auto ok = item->bind_text(4, status); !ok) return std::unexpected(ok.error());
    if (auto ok = item->bind_int64(5, *now); !ok) return std::unexpected(ok.error());
    if (auto ok = item->run(); !ok) return std::unexpected(StorageError::storage_failed());
    if (audit) {
        if (auto ok = record_run_audit_event(db, *audit); !ok) return std::unexpected(ok.error());
    }
    if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
    return applies;
}

}  // namespace zevadev::storage
