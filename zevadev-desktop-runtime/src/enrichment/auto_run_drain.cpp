/*
 * Works through the queued auto-run batches of one table until nothing is ready, a batch is put
 * back or the step limit is reached. Each step takes the oldest open batch or forms a new one,
 * then either dispatches it as an enrichment run or, when it already has a run, follows up on that
 * run's status. An outcome reached on either path is stored through record, whose answer decides
 * whether the drain goes on. The writer's mutex is taken in short stretches and is not held across
 * the run, as later stages lock it again.
 */
#include "zevadev/desktop_runtime/enrichment/auto_run_drain.hpp"

#include <chrono>
#include <mutex>
#include <set>

#include "zevadev/desktop_runtime/enrichment/input_options.hpp"
#include "zevadev/desktop_runtime/enrichment/run_executor.hpp"
#include "zevadev/desktop_runtime/enrichment/run_stores.hpp"
#include "zevadev/desktop_runtime/enrichment/scheduled_runs.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/storage/integration/run_items.hpp"
#include "zevadev/storage/maintenance.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/row_selections.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/tables/views.hpp"
#include "zevadev/storage/tables/waterfalls.hpp"
#include "zevadev/storage/workspace_row.hpp"

namespace zevadev::desktop_runtime::enrichment {

namespace o = storage::auto_run_outcome;
using model::StorageError;
using storage::AutoRunBatch;
using storage::AutoRunBatchOutcome;

namespace {

enum class Step : std::uint8_t { GoOn, Stop };
using StepResult = std::expected<Step, StorageError>;

// An error with a refusal code gives Refused with that code; any other error gives Requeue, so the
// batch gets another try.
AutoRunBatchOutcome outcome_of_run_error(const StorageError& error) {
    if (auto code = storage::auto_run_refusal_code(error)) return o::Refused{std::move(*code)};
    return o::Requeue{};
}

// The steps of the column's waterfall that the run set leaves out, so the run goes on only to
// the steps the batch covers.
std::set<std::string> steps_outside(const std::vector<model::Field>& fields,
                                    std::string_view field_id,
                                    const std::vector<std::string>& run_set) {
    std::set<std::string> out;
    const auto waterfall = storage::find_waterfall_of_field(fields, field_id);
    if (!waterfall) return out;
    const std::set<std::string> covered(run_set.begin(), run_set.end());
    // For steps a, b and c with field a and a run set of b, only c is excluded; the column's own
    // field is never excluded, even if the run set lacks it.
    for (const auto& step : waterfall->step_field_ids)
        if (step != field_id && !covered.contains(step)) out.insert(step);
    return out;
}

class TableDrain {
public:
    TableDrain(EnrichmentEngine& engine, const RunStores& stores, std::string_view table_id,
               const telemetry::EventCapture& capture)
        : engine_(engine),
          stores_(stores),
          store_(stores.writer),
          table_id_(table_id),
          capture_(capture) {}

    // Picks the batch and loads the grant under one lock, so both come from the same state of the
    // writer, then releases it before dispatch or follow_up, which lock again.
    StepResult step() {
        auto now = model::now_utc_ms();
        if (!now) return std::unexpected(now.error());
        std::optional<AutoRunBatch> batch;
        std::optional<storage::AutoRunGrant> grant;
        {
            std::lock_guard lock(store_->mutex);
            const storage::StoreHandle& db = store_->writer;
            if (!model::is_valid_identifier(table_id_))
                return std::unexpected(StorageError::invalid_value("table"));
            auto open = storage::oldest_open_auto_run_batch(db, table_id_);
            if (!open) return std::unexpected(open.error());
            if (!*open) {
                auto formed = storage::form_auto_run_batch(db, table_id_, *now);
                if (!formed) return std::unexpected(formed.error());
                open = std::move(formed);
            }
            if (!*open) return Step::Stop;
            batch = std::move(**open);
            auto loaded = storage::load_auto_run_grant(db, table_id_);
            if (!loaded) return std::unexpected(loaded.error());
            grant = std::move(*loaded);
        }
        if (!batch->run_id) return dispatch(*batch, grant);
        return follow_up(*batch);
    }

private:
    // Takes the writer's mutex itself, so call it with the mutex free.
    StepResult record(const AutoRunBatch& batch, const AutoRunBatchOutcome& outcome) {
        std::lock_guard lock(store_->mutex);
        auto requeued = storage::record_auto_run_batch_outcome(
            store_->writer, {batch.batch_id, batch.table_id}, outcome);
        if (!requeued) return std::unexpected(requeued.error());
        // A batch put back waits for a later call rather than being tried again at once.
        return *requeued ? Step::Stop : Step::GoOn;
    }

    // Decides the batch from reads alone where it can; otherwise marks it dispatched, runs it and
    // turns the result into an outcome. A failed read or mark returns an error with no outcome
    // recorded, while a failed run is recorded.
    StepResult dispatch(const AutoRunBatch& batch, const std::optional<storage::AutoRunGrant>& grant) {
        std::vector<std::string> rows;
        std::set<std::string> excluded;
        std::optional<RunTelemetryFacts> facts;
        // The batch's rows and steps are read on the reader; an outcome decided by the reads is
        // recorded on the writer after.
        std::optional<AutoRunBatchOutcome> decided;
        auto read = read_run_store(
            stores_, [&](const storage::StoreHandle& db) -> std::expected<void, StorageError> {
                std::vector<std::string> run_set;
                // A grant batch is checked against the grant as it stands now; any other source
                // runs all the batch's rows with the fields found for that source.
                if (batch.source == "grant") {
                    if (!grant) {
                        decided = o::Skipped{};
                        return {};
                    }
                    auto view = storage::load_view_by_id(db.connection(), grant->view_id);
                    if (!view) return std::unexpected(view.error());
                    if (!*view || (*view)->table_id != batch.table_id) {
                        decided = o::Refused{"missing_view"};
                        return {};
                    }
                    auto changed = storage::auto_run_config_changed(db, batch.table_id);
                    if (!changed) return std::unexpected(changed.error());
                    if (*changed) {
                        decided = o::ConfigurationChanged{};
                        return {};
                    }
                    // Only rows still in the view are run: of r1, r2 and r3 with r2 no longer
                    // matching, r1 and r3 go on. When none is left the batch is skipped below.
                    auto matching = storage::view_record_ids_among(
                        db, batch.table_id, grant->view_id, batch.record_ids);
                    if (!matching) return std::unexpected(matching.error());
                    rows = std::move(*matching);
                    run_set = grant->field_ids;
                } else {
                    rows = batch.record_ids;
                    auto fields = storage::auto_run_source_fields(db, batch.table_id, batch.source);
                    if (!fields) return std::unexpected(fields.error());
                    run_set = std::move(*fields);
                }
                auto table = storage::load_table(db, batch.table_id);
                if (!table) return std::unexpected(table.error());
                if (*table) {
                    excluded = steps_outside((*table)->fields, batch.field_id, run_set);
                    facts = enrichment_run_telemetry_facts((*table)->fields, batch.field_id,
                                                           "auto_run");
                }
                return {};
            });
        if (!read) return std::unexpected(read.error());
        if (decided) return record(batch, *decided);
        if (rows.empty()) return record(batch, o::Skipped{});

        const std::string intent_id = model::new_prefixed_id("intent");
        {
            std::lock_guard lock(store_->mutex);
            // The batch is marked before the run starts, so no run begins for a batch that could
            // not be marked. The same id is later used to look the run up.
            if (auto ok = storage::mark_auto_run_batch_dispatched(store_->writer, batch.batch_id,
                                                                  intent_id);
                !ok) {
                return std::unexpected(ok.error());
            }
        }

        const auto started = std::chrono::steady_clock::now();
        model::EnrichmentRunOptions options;
        options.mode = {model::run_mode::All{}};
        options.record_ids = rows;
        const IntentRecord intent{batch.table_id, batch.field_id, std::move(options)};
        // An intent that fails to resolve is carried on as a failed result, so telemetry and
        // outcome_of_run_error treat it like a run that failed.
        auto request = resolve_run_intent(engine_, stores_, intent, intent_id, excluded);
        auto result = request ? run_enrichment_request(engine_, stores_, *request)
                              : std::expected<EnrichmentRunResult, StorageError>(
                                    std::unexpected(request.error()));
        if (facts && capture_)
            capture_(run_finished_telemetry(*facts, result, std::chrono::steady_clock::now() - started));
        if (!result) return record(batch, outcome_of_run_error(result.error()));
        // Checked before the Stopped test: a run ended by the spend cap is put back for a later
        // call, not treated as a stop.
        if (run_hit_spend_cap(engine_, intent_id)) return record(batch, o::Requeue{});
        if (result->outcome == ActiveRunStatus::Stopped) return record(batch, o::Stopped{});
        return record(batch, o::Accepted{});
    }

    StepResult follow_up(const AutoRunBatch& batch) {
        std::expected<storage::RunQueueState, StorageError> status;
        {
            std::lock_guard lock(store_->mutex);
            status = storage::run_queue_status(store_->writer, *batch.run_id);
        }
        const auto outcome = auto_run_follow_up_outcome(status);
        // The run is still running or stopping: leave the batch open and let a later call ask
        // again.
        if (!outcome) return Step::Stop;
        auto recorded = record(batch, *outcome);
        // Closing waits until the outcome is stored; if storing failed, the run is left planned,
        // and a planned run gives the same outcome at the next follow-up.
        if (recorded && status && status->status == storage::RunJobStatus::planned) {
            // The run was created but never started: close it so it holds nothing.
            std::lock_guard lock(store_->mutex);
            if (auto now = model::now_utc_ms())
                (void)storage::settle_failed_run_job(store_->writer, *batch.run_id, *now);
        }
        return recorded;
    }

    // The engine, stores, writer pointer and capture are borrowed, so the caller keeps them alive
    // for as long as the drain; the table id is copied.
    EnrichmentEngine& engine_;
    const RunStores& stores_;
    const std::shared_ptr<storage::GuardedStore>& store_;
    std::string table_id_;
    const telemetry::EventCapture& capture_;
};

}  // namespace

// Maps a run's stored state to the batch's outcome; nullopt means there is no answer yet. An
// unreadable status gives Requeue, and planned does too, since that run never started.
std::optional<AutoRunBatchOutcome> auto_run_follow_up_outcome(
    const std::expected<storage::RunQueueState, StorageError>& status) {
    using storage::RunJobStatus;
    if (!status) return o::Requeue{};
    const auto& reason = status->stop_reason;
    switch (status->status) {
    case RunJobStatus::running:
    case RunJobStatus::stopping: return std::nullopt;
    case RunJobStatus::planned: return o::Requeue{};
    default: break;
    }
    // Closed by the start-up settlement or the failure path: its rows did not run, so the batch
    // is tried again instead of being taken as done (or, for a stop, clearing the whole queue).
    if (reason == "app_exit" || reason == "runtime_error") return o::Requeue{};
    // The reason test above has to come first: a stopped run with reason app_exit gives Requeue,
    // and only other stopped runs give Stopped.
    if (status->status == RunJobStatus::stopped) return o::Stopped{};
    return o::Accepted{};
}

bool run_hit_spend_cap(const EnrichmentEngine& engine, std::string_view run_id) {
    const auto run = find_active_run(*engine.registry, run_id);
    return run && run->stop_reason == "spend_cap";
}

// Returns how many steps ended in GoOn: two batches accepted and a third put back give 2. An error
// from a step is returned instead of the count, though the earlier steps have already done their
// work.
std::expected<std::uint32_t, StorageError> drain_table_auto_runs(
    EnrichmentEngine& engine, const RunStores& stores, std::string_view table_id,
    const telemetry::EventCapture& capture) {
    const std::shared_ptr<storage::GuardedStore>& store = stores.writer;
    {
        std::lock_guard lock(store->mutex);
        auto cloud = workspace_uses_cloud(store->writer);
        if (!cloud) return std::unexpected(cloud.error());
        // A workspace that uses the cloud, or has an instance id, is left alone and reports 0
        // steps.
        if (*cloud) return 0;
        auto instance = storage::workspace_instance_id(store->writer);
        if (!instance) return std::unexpected(instance.error());
        if (*instance) return 0;
    }
    TableDrain drain(engine, stores, table_id, capture);
    std::uint32_t steps = 0;
    while (steps < kAutoRunDrainSteps) {
        auto step = drain.step();
        if (!step) return std::unexpected(step.error());
        if (*step == Step::Stop) break;
        ++steps;
    }
    return steps;
}

}  // namespace zevadev::desktop_runtime::enrichment
