/*
 * Handles what surrounds a single column run: waiting for upstream columns, cutting the first
 * batch, carrying a waterfall on to its later steps, and reporting the end as an event and as
 * telemetry. continue_waterfall looks up the step order under the store lock, then
 * run_waterfall_steps registers and runs the remaining steps one after another, passing on a
 * shrinking call budget. The registry is the shared state: stop requests, waiting labels and the
 * runs of other columns are read from it.
 */
#include "zevadev/desktop_runtime/enrichment/scheduled_runs.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/storage/maintenance.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/tables/waterfalls.hpp"

namespace zevadev::desktop_runtime::enrichment {

run_event::Finished run_finished_event(
    const EnrichmentRunRequest& request,
    const std::expected<EnrichmentRunResult, model::StorageError>& result) {
    // The last value is true only for a run that returned a result and changed at least one cell;
    // an error gives false.
    return {request.intent_id, request.table_id, result && result->cells_updated != 0};
}

std::string_view run_telemetry_outcome(
    const std::expected<EnrichmentRunResult, model::StorageError>& result) noexcept {
    if (!result) return "failed";
    switch (result->outcome) {
        case ActiveRunStatus::Succeeded:
            return "succeeded";
        case ActiveRunStatus::Stopped:
        case ActiveRunStatus::CancellationPending:
            return "cancelled";
        // Statuses such as NeedsReview, Stalled or Paused are also reported as failed, not just
        // Failed itself.
        default:
            return "failed";
    }
}

telemetry::events::EnrichmentRunFinished run_finished_telemetry(
    const RunTelemetryFacts& facts,
    const std::expected<EnrichmentRunResult, model::StorageError>& result,
    std::chrono::steady_clock::duration elapsed) {
    using Finished = telemetry::events::EnrichmentRunFinished;
    const std::string_view word = run_telemetry_outcome(result);
    const telemetry::Outcome outcome = word == "succeeded"   ? telemetry::Outcome::Succeeded
                                       : word == "cancelled" ? telemetry::Outcome::Cancelled
                                                             : telemetry::Outcome::Failed;
    // Unrecognised text keeps the default: Single for the column kind and Manual for the trigger
    // below.
    telemetry::ColumnKind kind = telemetry::ColumnKind::Single;
    if (facts.column_kind == "ai") kind = telemetry::ColumnKind::Ai;
    if (facts.column_kind == "http") kind = telemetry::ColumnKind::Http;
    if (facts.column_kind == "waterfall") kind = telemetry::ColumnKind::Waterfall;
    Finished::Trigger trigger = Finished::Trigger::Manual;
    if (facts.trigger == "auto_run") trigger = Finished::Trigger::AutoRun;
    if (facts.trigger == "agent") trigger = Finished::Trigger::Agent;
    // A negative span, as from swapped time points, is reported as zero.
    const auto since = elapsed < std::chrono::steady_clock::duration::zero()
                           ? std::chrono::nanoseconds(0)
                           : std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
    return Finished{outcome,
                    result ? result->cells_updated : 0u,
                    telemetry::Duration::of(since),
                    kind,
                    facts.provider,
                    facts.key_source == "managed" ? Finished::KeySource::Managed : Finished::KeySource::Byok,
                    trigger,
                    result ? result->rows_with_result : 0u};
}

std::optional<RunTelemetryFacts> enrichment_run_telemetry_facts(
    std::span<const model::Field> fields, std::string_view field_id, std::string_view trigger) {
    const auto field = std::ranges::find(fields, field_id, &model::Field::id);
    if (field == fields.end()) return std::nullopt;
    const auto* config = field->field_type.if_enrichment();
    if (!config) return std::nullopt;
    RunTelemetryFacts facts;
    const std::string& provider = config->provider_id;
    // custom_http is kept without a catalog lookup. Other ids are reported by name only when the
    // catalog knows them, and as "other" if not.
    if (provider == "custom_http")
        facts.provider = provider;
    else
        facts.provider =
            connector_kit::provider_catalog().find_provider(provider) ? provider : "other";
    // The provider is tested before waterfall membership, so an openai step inside a waterfall is
    // reported as "ai", not "waterfall".
    if (provider == "openai" || provider == "anthropic")
        facts.column_kind = "ai";
    else if (provider == "custom_http")
        facts.column_kind = "http";
    else
        facts.column_kind =
            storage::find_waterfall_of_field(fields, field_id) ? "waterfall" : "single";
    facts.key_source =
        config->credential_source == model::CredentialSource::Managed ? "managed" : "byok";
    facts.trigger = std::string(trigger);
    return facts;
}

std::optional<RunTelemetryFacts> enrichment_run_telemetry_facts(const storage::StoreHandle& store,
                                                                std::string_view table_id,
                                                                std::string_view field_id,
                                                                std::string_view trigger) {
    auto table = storage::load_table(store, table_id);
    // A failed load and a missing table both end as no facts, so the caller cannot tell them
    // apart.
    if (!table || !*table) return std::nullopt;
    return enrichment_run_telemetry_facts((*table)->fields, field_id, trigger);
}

// The approved amount applies per step, and the step that has already run counts as one more. With
// 100 approved, 2 steps remaining and 130 calls used, the budget is 100 * 3 - 130 = 170.
// Overspending gives 0 instead of wrapping.
std::uint64_t waterfall_budget(std::uint64_t approved_total, std::uint64_t remaining_steps,
                               std::uint64_t calls_used) noexcept {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t steps = remaining_steps == kMax ? kMax : remaining_steps + 1;
    // Dividing the maximum by the approved total detects overflow before multiplying; the zero
    // test avoids a division by zero and leaves the total at 0.
    const std::uint64_t total =
        approved_total != 0 && steps > kMax / approved_total ? kMax : approved_total * steps;
    return total > calls_used ? total - calls_used : 0;
}

EnrichmentRunResult run_waterfall_steps(EnrichmentEngine& engine,
                                        const EnrichmentRunRequest& request,
                                        const std::vector<std::string>& steps,
                                        EnrichmentRunResult result, std::uint64_t approved_total,
                                        const ScheduleColumn& run_step, const LogLine& log) {
    // Steps before the requested column are not run from here. A column that is not in the list
    // leaves the result as it came.
    const auto here = std::ranges::find(steps, request.field_id);
    if (here == steps.end()) return result;
    const std::set<std::string> excluded = request.excluded_steps.value_or(std::set<std::string>{});
    std::set<std::string> done = excluded;
    // The range ends one past the requested column, so that column is included along with the
    // steps before it.
    done.insert(steps.begin(), std::next(here));
    std::vector<std::string> remaining;
    for (auto it = std::next(here); it != steps.end(); ++it)
        if (!excluded.contains(*it)) remaining.push_back(*it);
    if (remaining.empty()) return result;

    // Excluded steps have been filtered out by now, so they add nothing to the budget.
    std::uint64_t budget = waterfall_budget(approved_total, remaining.size(), result.calls);
    std::string last_run_id = result.run_id;
    ActiveRunStatus outcome = result.outcome;
    for (const auto& step : remaining) {
        if (outcome == ActiveRunStatus::Stopped) break;
        // A user stop can be recorded in the registry even though the returned outcome does not
        // say Stopped, so the last run's entry is checked before another step is started.
        if (auto last = find_active_run(*engine.registry, last_run_id);
            last && last->stop_reason == "user") {
            outcome = ActiveRunStatus::Stopped;
            break;
        }
        IntentRecord intent{request.table_id, step, request.options};
        // Wrapping registration and execution together lets a failure in either take the same path
        // below.
        auto ran = [&]() -> std::expected<EnrichmentRunResult, model::StorageError> {
            auto id = register_run_intent(engine, intent.table_id, intent.field_id);
            if (!id) return std::unexpected(std::move(id.error()));
            return run_step(intent, *id, done, budget);
        }();
        if (!ran) {
            log("[zevadev-enrichment] waterfall step=" + step +
                " could not start error=" + storage_error_code(ran.error()));
            // A step that fails to run does not end the waterfall: the next one is tried with the
            // same budget. The failure stays in the outcome, since a later success does not
            // overwrite it.
            outcome = ActiveRunStatus::Failed;
            continue;
        }
        // Only a result other than Succeeded replaces the outcome, so the last such result is what
        // the whole waterfall reports.
        if (ran->outcome != ActiveRunStatus::Succeeded) outcome = ran->outcome;
        add_step_counts(result, *ran);
        if (ran->summary_commit_id) result.summary_commit_id = ran->summary_commit_id;
        // A step that made 50 calls takes a budget of 170 down to 120. Reaching 0 does not end the
        // loop; the next step is handed 0.
        budget = budget > ran->calls ? budget - ran->calls : 0;
        last_run_id = ran->run_id;
    }
    result.outcome = outcome;
    return result;
}

std::expected<EnrichmentRunResult, model::StorageError> continue_waterfall(
    EnrichmentEngine& engine, storage::GuardedStore& store, const EnrichmentRunRequest& request,
    EnrichmentRunResult result, std::uint64_t approved_total, const ScheduleColumn& run_step,
    const LogLine& log) {
    std::optional<storage::WaterfallGroup> waterfall;
    {
        // The lock covers only the lookup. The group is held by value, so the steps can run
        // afterwards without blocking other users of the store.
        std::lock_guard lock(store.mutex);
        auto table = storage::load_table(store.writer, request.table_id);
        if (!table) return std::unexpected(std::move(table.error()));
        // A deleted table or a column outside any waterfall is no error: the finished run's result
        // is passed through unchanged.
        if (!*table) return result;
        waterfall = storage::find_waterfall_of_field((*table)->fields, request.field_id);
    }
    if (!waterfall) return result;
    return run_waterfall_steps(engine, request, waterfall->step_field_ids, std::move(result),
                               approved_total, run_step, log);
}

std::vector<std::string> take_first_batch(std::vector<std::string> ready, RunQueue& queue) {
    if (ready.size() <= kFirstBatchRows) return ready;
    // The surplus goes to the front of the queue in its original order, ahead of rows already
    // waiting. With a limit of 2, a, b, c returns a, b and makes c the head. The strings are moved
    // out, so the resize below drops only emptied slots.
    queue.insert(queue.begin(), std::make_move_iterator(ready.begin() + kFirstBatchRows),
                 std::make_move_iterator(ready.end()));
    ready.resize(kFirstBatchRows);
    return ready;
}

std::expected<bool, model::StorageError> wait_for_upstream_columns(
    ActiveRunRegistry& registry, std::string_view run_id, std::string_view table_id,
    const UpstreamSet& upstream, const FieldLabels& labels,
    std::chrono::steady_clock::duration patience) {
    // Fixed once, so repeated wake-ups do not extend the patience.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::unique_lock lock(registry.mutex());
    for (;;) {
        auto& runs = registry.runs_locked();
        // Looked up again on each pass because the wait releases the mutex, and the run may have
        // been changed or removed meanwhile. A stop request is tested before the columns and gives
        // false, which differs from the error for a missing run or a timeout.
        auto self = runs.find(run_id);
        if (self == runs.end()) return std::unexpected(model::StorageError::invalid_value("run"));
        if (self->second.status == ActiveRunStatus::Stopping) return false;
        const auto columns = upstream_field_ids(runs, run_id, table_id, upstream);
        if (columns.empty()) return true;
        // Notifying only on a changed label matters: two waiting runs that notified on each pass
        // would keep waking each other.
        if (auto label = waiting_for_label(columns, labels); self->second.label != label) {
            self->second.label = std::move(label);
            self->second.updated_at_utc_ms = registry.now_ms();
            // The run views wait on the registry too; a new label is a change they show.
            registry.changed().notify_all();
        }
        const auto now = std::chrono::steady_clock::now();
        // Tested after the columns, so an upstream that has just finished still counts at the
        // deadline, and even zero patience gets one check.
        if (now >= deadline)
            return std::unexpected(model::StorageError::invalid_value("upstream run active"));
        registry.changed().wait_for(lock, deadline - now);
    }
}

}  // namespace zevadev::desktop_runtime::enrichment
