/*
 * Recovers provider answers that were already stored when a run was cut off. For a run still
 * 'running' or 'stopping', it collects the items left 'dispatched', rebuilds the paid call key of
 * each from the record's input and the column's config, and looks for a succeeded answer under
 * that key. An answer that is found goes through checkpoint_run_item as the item's outcome. This
 * has to happen before settle_interrupted_run marks the same items failed, because the item query
 * selects on 'dispatched'. Problems are printed instead of returned, so settling the run goes on
 * regardless.
 */
#include "zevadev/storage/integration/run_salvage.hpp"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "sql.hpp"
#include "zevadev/model/fingerprint.hpp"
#include "zevadev/storage/catalog_view.hpp"
#include "zevadev/storage/credentials/run_credentials.hpp"
#include "zevadev/storage/integration/answer_trim.hpp"
#include "zevadev/storage/integration/attempts.hpp"
#include "zevadev/storage/reads/record_cells.hpp"
#include "zevadev/storage/integration/paid_call_key.hpp"
#include "zevadev/storage/integration/run_checkpoint.hpp"
#include "zevadev/storage/integration/run_rows.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/fields.hpp"

namespace zevadev::storage {

using detail::Statement;
using model::StorageError;

namespace {

template <class T>
using Result = std::expected<T, StorageError>;

// salvage_settled_answers returns nothing, so a line on standard error is how its caller's user
// learns of a problem.
void print_line(std::string_view run_id, std::string_view what, const StorageError& e) {
    std::string line =
        "enrichment run " + std::string(run_id) + ": " + std::string(what) + ": " + e.display() + "\n";
    std::fputs(line.c_str(), stderr);
}

// A copy of the item row, taken before the first checkpoint. The generation is handed on to
// checkpoint_run_item, and updated_at is compared with the age of the stored answer.
struct DispatchedItem {
    std::string record_id;
    std::int64_t generation = 0;
    std::int64_t updated_at = 0;
};

// Both response columns may be NULL and stay optional, so a missing status is not mistaken for 0.
// The time comes from the attempt row, not from the idempotency record.
struct StoredAnswer {
    std::optional<std::string> response_json;
    std::optional<std::uint16_t> http_status;
    std::int64_t created_at = 0;
};

// The filter on 'succeeded' applies to the idempotency record, not to the attempt. An attempt that
// settle_lost_provider_calls has just moved to 'needs_review' is therefore still found here if its
// record had succeeded.
constexpr std::string_view kStoredAnswerSql =
    "SELECT r.response_json, r.http_status, a.created_at FROM integration_attempts a JOIN "
    "integration_idempotency_records r ON r.workspace_id = a.workspace_id AND r.provider_id = "
    "a.provider_id AND r.intent_id = a.intent_id WHERE a.workspace_id = ?1 AND a.provider_id = ?2 "
    "AND a.operation = ?3 AND a.paid_call_key = ?4 AND r.status = 'succeeded' ORDER BY "
    "a.created_at DESC LIMIT 1";

// The newest succeeded answer of the paid call; `st` is kStoredAnswerSql, reused across items.
Result<std::optional<StoredAnswer>> latest_stored_answer(Statement& st, std::string_view workspace_id,
                                                         const model::EnrichmentConfig& config,
                                                         const std::string& paid_call_key) {
    // The statement is shared by all items, and an earlier call may have returned on an error
    // before its own reset, so it is rewound before the new values are bound.
    st.reset();
    if (auto ok = st.bind_text(1, workspace_id); !ok) return std::unexpected(ok.error());
    if (auto ok = st.bind_text(2, config.provider_id); !ok) return std::unexpected(ok.error());
    if (auto ok = st.bind_text(3, config.method_id); !ok) return std::unexpected(ok.error());
    if (auto ok = st.bind_text(4, paid_call_key); !ok) return std::unexpected(ok.error());
    auto row = st.step();
    if (!row) return std::unexpected(StorageError::storage_failed());
    // No row is a normal result: the call has no succeeded answer, and the item is left for the
    // caller to settle.
    if (!*row) return std::optional<StoredAnswer>{};
    StoredAnswer out;
    out.response_json = st.optional_text(0);
    if (!st.is_null(1)) {
        const std::int64_t status = st.int64(1);
        // The check comes before the narrowing cast, which would otherwise wrap: 65736 would turn
        // into 200 and pass for a success.
        if (status < 0 || status > 65535)
            return std::unexpected(StorageError::invalid_value("idempotency http status"));
        out.http_status = static_cast<std::uint16_t>(status);
    }
    out.created_at = st.int64(2);
    // Ends the read before the caller goes on to write the checkpoint; the values have been copied
    // into out by now.
    st.reset();
    return std::optional<StoredAnswer>(std::move(out));
}

// What all items of one run share. The members are views and references to locals of
// salvage_settled_answers, so an object of this type must not outlive that call.
struct RunColumn {
    std::string_view run_id;
    std::string_view table_id;
    std::string_view field_id;
    const model::EnrichmentConfig& config;
    const std::string& config_hash;
    bool force = false;
};

// One item with its record's input (none: the record is gone or gives no input). Ok when it was
// salvaged or skipped, the error when it fails.
Result<void> salvage_item(const StoreHandle& handle, const RunColumn& run, Statement& lookup,
                          const DispatchedItem& item, const platform::json::Value* input) {
    if (input == nullptr) return {};
    // A forced run passes its own run id as salt, an unforced run passes none. The key must be
    // rebuilt from the same parts as when the call was made, or the lookup finds nothing.
    const std::optional<std::string> salt =
        run.force ? std::optional<std::string>(std::string(run.run_id)) : std::nullopt;
    auto parts = prepare_paid_call_key(run.config.provider_id, item.record_id, *input,
                                       run.config_hash, salt);
    if (!parts) return std::unexpected(parts.error());
    auto stored =
        latest_stored_answer(lookup, handle.workspace_id(), run.config, paid_call_key_text(*parts));
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return {};
    // The status decides below whether the answer is usable, so a NULL is reported as an error for
    // this item and no default is assumed.
    if (!(*stored)->http_status)
        return std::unexpected(StorageError::invalid_value("idempotency http status"));
    auto answer = idempotency_response_from_row((*stored)->response_json, (*stored)->http_status);
    if (!answer) return std::unexpected(answer.error());
    const auto& [value, status] = *answer;
    const bool carries_outcome = value.is_object() && value.find("_zevadev_outcome") != nullptr;
    // A status above 299 is skipped unless the body is an object with the outcome member. A 404
    // without it leaves the item as it is, a 404 with it goes on, and a 200 goes on either way.
    if (status > 299 && !carries_outcome) return {};
    CheckpointOutcome outcome;
    outcome.record_id = item.record_id;
    // An attempt older than the item's last update counts as a replay. With updated_at 2000, an
    // answer from 1500 gives "replayed" and one from 2000 gives "succeeded". The difference
    // reaches the run summary, which counts succeeded items as external calls but not replayed
    // ones.
    outcome.status = (*stored)->created_at < item.updated_at ? "replayed" : "succeeded";
    outcome.value = stored_success_answer(value, status);
    if (item.generation < 0) return std::unexpected(StorageError::storage_failed());
    auto done = checkpoint_run_item(handle, run.table_id, run.field_id, run.run_id, run.config,
                                    outcome, item.generation, std::nullopt);
    if (!done) return std::unexpected(done.error());
    return {};
}

}  // namespace

// Works in two stages. Up to the prepared lookup, a failure gives up the whole run with one
// printed line; after that, a failure costs just the item concerned. A run that is 'planned',
// already final or in another workspace is left alone without a message.
void salvage_settled_answers(const StoreHandle& handle, std::string_view run_id) {
    sqlite3* db = handle.connection();
    std::string table_id, field_id;
    bool force = false;
    {
        auto st = Statement::prepare(db,
                                     "SELECT table_id, field_id, force FROM run_job_queue WHERE "
                                     "run_id = ?1 AND workspace_id = ?2 AND status IN ('running', "
                                     "'stopping')");
        if (!st || !st->bind_text(1, run_id) || !st->bind_text(2, handle.workspace_id())) {
            print_line(run_id, "settled answers skipped", StorageError::storage_failed());
            return;
        }
        auto row = st->step();
        if (!row) {
            print_line(run_id, "settled answers skipped", row.error());
            return;
        }
        if (!*row) return;
        table_id = st->text(0);
        field_id = st->text(1);
        force = st->int64(2) != 0;
    }
    // The items are read to the end before any is salvaged, so the query is closed when
    // checkpoints start to write.
    std::vector<DispatchedItem> items;
    {
        auto st = Statement::prepare(db,
                                     "SELECT record_id, attempt_generation, updated_at_utc_ms FROM "
                                     "run_job_queue_items WHERE run_id = ?1 AND status = "
                                     "'dispatched' ORDER BY ordinal");
        if (!st || !st->bind_text(1, run_id)) {
            print_line(run_id, "settled answers skipped", StorageError::storage_failed());
            return;
        }
        for (;;) {
            auto row = st->step();
            if (!row) {
                print_line(run_id, "settled answers skipped", row.error());
                return;
            }
            if (!*row) break;
            items.push_back({st->text(0), st->int64(1), st->int64(2)});
        }
    }
    if (items.empty()) return;
    auto fields = load_table_fields(db, table_id);
    if (!fields) {
        print_line(run_id, "settled answers skipped", fields.error());
        return;
    }
    // Points into fields, which therefore has to stay alive and unchanged while field is used.
    const model::Field* field = nullptr;
    for (const auto& f : *fields) {
        if (f.id == field_id) field = &f;
    }
    // The column may have been deleted or turned into another type since the run began; there is
    // then no place for the answers, and the run is left without a message.
    if (field == nullptr || field->field_type.if_enrichment() == nullptr) return;
    const model::EnrichmentConfig config = field->field_type.enrichment_config();
    // One hash serves all items, since they share the column and its config. It is part of each
    // paid call key.
    auto config_hash = credentials::column_config_hash(handle, config, std::nullopt);
    if (!config_hash) {
        print_line(run_id, "settled answers skipped", config_hash.error());
        return;
    }
    // The records' cells in one read and their inputs in one pass over the table's formula plan.
    std::vector<std::string> ids;
    for (const auto& item : items) ids.push_back(item.record_id);
    auto cells = load_all_record_cells(db, table_id, ids, field_type_map(*fields));
    if (!cells) {
        print_line(run_id, "settled answers skipped", cells.error());
        return;
    }
    std::vector<RowRecord> records;
    for (auto& [id, record_cells] : *cells) {
        RowRecord row{id, {}};
        // The cell values are moved out, as cells is not read again after this loop.
        for (auto& [field, value] : record_cells) row.cells.emplace(field, std::move(value));
        records.push_back(std::move(row));
    }
    std::optional<CatalogMethodShape> shape;
    if (const CatalogView* view = installed_catalog_view())
        shape = view->method_shape(config.provider_id, config.method_id);
    std::map<std::string, platform::json::Value, std::less<>> inputs;
    // Keyed by record id because a record that is gone has no entry here. Its item then gets a
    // null input below and is skipped.
    for (auto& row : build_row_inputs(*fields, records, config.input_map, shape ? &*shape : nullptr))
        inputs.emplace(std::move(row.record_id), std::move(row.input));
    auto lookup = Statement::prepare(db, kStoredAnswerSql);
    if (!lookup) {
        print_line(run_id, "settled answers skipped", lookup.error());
        return;
    }
    const RunColumn run{run_id, table_id, field_id, config, *config_hash, force};
    for (const auto& item : items) {
        auto input = inputs.find(item.record_id);
        // An error does not end the loop, so one unreadable answer does not cost the remaining
        // items theirs.
        if (auto ok = salvage_item(handle, run, *lookup, item,
                                   input == inputs.end() ? nullptr : &input->second);
            !ok) {
            print_line(run_id, "a settled answer stays lost", ok.error());
        }
    }
}

}  // namespace zevadev::storage
