/*
 * Runs a table method for chosen records of one enrichment column and stores an answer in that
 * column for them. A find looks up matching rows in a target table and changes nothing there; a
 * send plans rows to create or update in the target and applies the plan. Both then share one
 * path: answers are wrapped in result envelopes, and the cells, a commit, an audit event and the
 * pending sync operations are written in a single transaction. A send opens that transaction
 * before planning, a find only when its answers are ready.
 */
#include "zevadev/storage/tables/table_methods.hpp"

#include <algorithm>

#include "sql.hpp"
#include "zevadev/model/attribution.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/audit_log.hpp"
#include "zevadev/storage/integration/result_contract.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/cells.hpp"
#include "zevadev/storage/tables/field_command_support.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/sync_queue.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/table_send.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/workspace_row.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using detail::Result;
using model::CellValue;
using model::StorageError;

namespace {

// Equals the limit on record samples in the commit's validation; a larger number here would make
// write_commit refuse big runs.
constexpr std::size_t kCommitSampleIds = 32;

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

// One finished answer, kept until the end because it is used twice: for the cell write and for the
// sync operation.
struct ResultCell {
    std::string record_id;
    CellValue value;
};

// A find has no plan, so its target and counts are written as null, which tells it apart from a
// send that created or updated 0 rows. The conditional in each count call is still needed, since
// the argument is evaluated before the lambda can test plan.
json::Value audit_metadata(std::string_view provider_id, std::string_view method_id,
                           std::size_t rows, const std::optional<SendPlan>& plan) {
    auto count = [&](std::uint64_t n) {
        return plan ? json::Value::from_u64(n) : json::Value::null();
    };
    json::Value out = json::Value::object();
    out.append("provider_id", json::Value::string(std::string(provider_id)));
    out.append("method_id", json::Value::string(std::string(method_id)));
    out.append("rows", json::Value::from_u64(rows));
    out.append("target_table_id",
               plan ? json::Value::string(plan->target_table_id) : json::Value::null());
    out.append("created", count(plan ? plan->created : 0));
    out.append("updated", count(plan ? plan->updated : 0));
    out.append("unchanged", count(plan ? plan->unchanged : 0));
    return out;
}

// Inside the transaction: the target table's new and updated rows, then the result cells.
Result<void> queue_table_method_sync(sqlite3* db, const CommitRow& commit,
                                     std::string_view table_id, const std::optional<SendPlan>& plan,
                                     const std::vector<ResultCell>& cells) {
    auto mode = read_workspace_data_mode(db);
    if (!mode) return std::unexpected(mode.error());
    // With no data mode, or a local one, there is nobody to sync with and success is returned
    // without queueing.
    if (!*mode || (*mode)->mode == DataMode::local_only) return {};
    std::vector<PendingOperation> operations;
    // Builds the operations for one record; the context names the table, as a send touches rows of
    // two tables under the same commit.
    auto add = [&](std::string_view table, const std::string& record_id,
                   const std::map<std::string, CellValue>& values) {
        model::SyncChangeContext context{(*mode)->workspace_id, sync_commit_of(commit),
                                         std::string(table)};
        model::sync_payload::RecordCells change{record_id, {}};
        for (const auto& [field, value] : values) change.cells.push_back({field, value});
        for (auto& op : model::build_record_cells_operation(context, change)) {
            operations.emplace_back(std::move(op));
        }
    };
    if (plan) {
        for (const RowCreate& row : plan->creations) {
            add(plan->target_table_id, row.record_id, row.cells);
        }
        for (const auto& [record_id, cells] : plan->updates) {
            add(plan->target_table_id, record_id, cells);
        }
    }
    for (const ResultCell& cell : cells) {
        // Relies on the commit scope naming the result column first; run_table_method puts exactly
        // that one field there.
        add(table_id, cell.record_id, {{commit.scope.field_ids.front(), cell.value}});
    }
    return queue_commit_operations(db, commit, std::move(operations));
}

}  // namespace

// Judges the answer by the method's declared output fields and adds the outcome and result to the
// answer itself, so the stored cell keeps the raw members beside them.
json::Value build_result_envelope(const CatalogMethodEntry& method, std::uint16_t http_status,
                                  json::Value answer, std::string_view text) {
    (void)text;  // the table methods' answers carry no text of their own
    ContractMethod contract;
    contract.output_fields = method.output_fields;
    // Has to happen before answer is moved into the envelope, because classification reads it.
    ClassifiedResult classified =
        apply_result_contract(contract, http_status, answer, json::Value::object());
    json::Value envelope = std::move(answer);
    put_outcome_and_result(envelope, classified.result_class, std::move(classified.result));
    return envelope;
}

std::expected<TableMethodOutcome, StorageError> run_table_method(
    const StoreHandle& store, std::string_view table_id, std::string_view field_id,
    const std::vector<std::string>& record_ids) {
    sqlite3* db = store.connection();
    const std::string& workspace_id = store.workspace_id();
    auto owner = table_workspace_id(db, table_id);
    if (!owner) return std::unexpected(owner.error());
    // A table of another workspace gets the same error as one that has no owner, so the caller
    // cannot tell the two apart.
    if (!*owner || **owner != workspace_id) return invalid("table");
    auto fields = load_table_fields(db, table_id);
    if (!fields) return std::unexpected(fields.error());
    const Field* field = find_field_by_id(*fields, field_id);
    const model::EnrichmentConfig* config =
        field != nullptr ? field->field_type.if_enrichment() : nullptr;
    // Covers both a field id not in this table and a field that is not an enrichment column.
    if (config == nullptr) return invalid("field");
    if (!catalog_method_pair_listed(config->provider_id, config->method_id)) {
        return invalid("field");
    }
    auto method = catalog_find_method(config->provider_id, config->method_id);
    if (!method) return invalid("integration method");
    if (record_ids.size() > kMaxTableMethodRecords) return invalid("record count");

    // Every other listed method takes the send path below; read_write_back_inputs decides whether
    // its inputs fit.
    const bool find = config->method_id == "find_rows";
    std::vector<std::pair<std::string, json::Value>> answers;
    std::optional<SendPlan> plan;
    // A send loads and plans inside the write transaction: an edit made between planning and
    // writing would be overwritten, and two runs of one field would both create the rows.
    std::optional<Transaction> tx;
    TableMethodOutcome outcome;
    outcome.records = record_ids.size();
    if (find) {
        auto inputs = read_find_rows_inputs(config->input_map);
        if (!inputs) return std::unexpected(inputs.error());
        if (find_field_by_id(*fields, inputs->value_field_id) == nullptr) {
            return invalid("inputs.value");
        }
        // Loads just the column whose value is looked up, not whole records.
        auto records = read_records_by_ids(store, table_id, record_ids, {inputs->value_field_id});
        if (!records) return std::unexpected(records.error());
        std::vector<CellValue> values;
        values.reserve(records->size());
        // Adds one value for each record, in the same order, with null for a missing cell.
        // Skipping it would shift the later values against their records when the answers are
        // built.
        for (const RecordById& record : *records) {
            auto cell = record.cells.find(inputs->value_field_id);
            values.push_back(cell != record.cells.end() ? cell->second : CellValue::null());
        }
        auto results = find_rows_by_match_key(store, workspace_id, inputs->lookup, values);
        if (!results) return std::unexpected(results.error());
        answers = build_find_rows_answers(*records, *results);
    } else {
        auto inputs = read_write_back_inputs(config->method_id, config->input_map);
        if (!inputs) return std::unexpected(inputs.error());
        auto begun = Transaction::begin(db);
        if (!begun) return std::unexpected(begun.error());
        tx.emplace(std::move(*begun));
        auto planned =
            plan_table_send(store, workspace_id, table_id, field_id, *fields, record_ids, *inputs);
        if (!planned) return std::unexpected(planned.error());
        plan = std::move(*planned);
        outcome.targets.push_back(
            {plan->target_table_id, plan->created, plan->updated, plan->unchanged});
        // Takes the summaries out of the plan; its target, counts, creations and updates stay and
        // are used below.
        answers = std::move(plan->summaries);
    }
    // Nothing to store: returns without a commit id, and no commit, audit event or sync operation
    // is made. A send has only planned so far, so the target is unchanged too.
    if (answers.empty()) return outcome;

    std::vector<ResultCell> cells;
    cells.reserve(answers.size());
    for (auto& [record_id, answer] : answers) {
        // The methods run inside the program, so the status is set to a fixed 200 to give the
        // answer the form the result contract expects.
        if (answer.is_object()) answer.set("http_status", json::Value::from_u64(200));
        json::Value envelope = build_result_envelope(*method, 200, std::move(answer), "");
        std::string text;
        json::write_compact(envelope, text);
        if (text.empty()) return invalid("enrichment answer");
        cells.push_back({record_id, CellValue::json(std::move(text))});
    }

    CommitScope scope;
    scope.table_ids.push_back(std::string(table_id));
    // A send into its own table names it once; otherwise the target is added, so the commit covers
    // both tables.
    if (plan && plan->target_table_id != table_id) scope.table_ids.push_back(plan->target_table_id);
    scope.field_ids.push_back(std::string(field_id));
    // A sample, not the full list: 50 cells give the first 32 record ids.
    for (std::size_t i = 0; i < cells.size() && i < kCommitSampleIds; ++i) {
        scope.record_sample_ids.push_back(cells[i].record_id);
    }
    scope.provider_id = config->provider_id;
    CommitSummary summary;
    summary.rows_added = plan ? plan->created : 0;
    // The source records count as updated too, since each receives a result. A send from 10
    // records that creates 3 rows and updates 5 gives 3 added, 15 updated and 10 cells.
    summary.rows_updated = (plan ? plan->updated : 0) + record_ids.size();
    summary.cells_updated = record_ids.size();
    // A send reads the head inside its open transaction. A find reads it before one is opened, so
    // a commit stored in between makes write_commit fail with a parent mismatch rather than fork
    // the history.
    auto commit = prepare_desktop_commit(store, false, method->label,
                                         CommitKind::provider_results_applied, std::move(scope),
                                         std::move(summary), false);
    if (!commit) return std::unexpected(commit.error());

    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    AuditEvent event;
    event.actor_id = commit->actor_id;
    event.workspace_id = workspace_id;
    event.capability = find ? AuditCapability::Read : AuditCapability::Write;
    event.action = AuditAction::ProviderResultApplied;
    event.decision = AuditDecision::Approved;
    event.object_ids = {std::string(table_id), std::string(field_id)};
    if (plan) event.object_ids.push_back(plan->target_table_id);
    event.request_id = commit->id;
    event.commit_id = commit->id;
    event.created_at_utc_ms = *now;
    std::string metadata;
    json::write_compact(
        audit_metadata(config->provider_id, config->method_id, record_ids.size(), plan), metadata);
    event.redacted_metadata_json = std::move(metadata);

    // A find reaches this point without a transaction, so its lookup did not hold one; a send goes
    // on with the one it planned in.
    if (!tx) {
        auto begun = Transaction::begin(db);
        if (!begun) return std::unexpected(begun.error());
        tx.emplace(std::move(*begun));
    }
    if (plan) {
        // Target rows are written before the result cells that report on them, and with the same
        // time.
        auto first = apply_table_send(db, workspace_id, table_id, field_id, *plan, *now);
        if (!first) return std::unexpected(first.error());
    }
    // Lists all fields of the table, not just the result column, as the set the cell writes are
    // checked against.
    FieldSet field_set{std::string(table_id), {}};
    for (const Field& f : *fields) field_set.field_ids.insert(f.id);
    std::vector<RecordCellWrites> writes;
    writes.reserve(cells.size());
    for (const ResultCell& cell : cells) {
        auto text = validate_cell_value(cell.value);
        if (!text) return std::unexpected(text.error());
        writes.push_back({cell.record_id, {CellWrite{std::string(field_id), *text}}});
    }
    Result<void> ok;
    // The order matters: the commit is stored before the audit event and sync operations that
    // carry its id, and tx->commit() comes last, so a failure in an earlier step returns before
    // anything is made permanent.
    if (!(ok = write_record_cells(db, field_set, table_id, writes, *now)) ||
        !(ok = write_commit(db, workspace_id, *commit)) || !(ok = append_audit_event(db, event)) ||
        !(ok = queue_table_method_sync(db, *commit, table_id, plan, cells)) ||
        !(ok = tx->commit())) {
        return std::unexpected(ok.error());
    }
    // Set only after the transaction has committed, so a returned id belongs to a stored commit.
    outcome.commit_id = commit->id;
    return outcome;
}

}  // namespace zevadev::storage
