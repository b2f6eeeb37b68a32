#pragma once

// Runs the engine starts on its own behalf: the later steps of a waterfall within the budget the
// user approved for it, and the waits of a scheduled column on its upstream columns.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/desktop_runtime/enrichment/run_request.hpp"
#include "zevadev/desktop_runtime/enrichment/upstream_waits.hpp"
#include "zevadev/desktop_runtime/telemetry/events.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/run_mode.hpp"

namespace zevadev::storage {
struct GuardedStore;
class StoreHandle;
}  // namespace zevadev::storage

namespace zevadev::desktop_runtime::enrichment {

// What a scheduled run starts from.
struct IntentRecord {
    std::string table_id;
    std::string field_id;
    std::optional<model::EnrichmentRunOptions> options;  // record ids to run live in its options
};

// Runs one scheduled column (intent, run id, done steps, budget) to its result.
using ScheduleColumn = std::function<std::expected<EnrichmentRunResult, model::StorageError>(
    const IntentRecord&, const std::string& run_id, const std::set<std::string>& done_steps,
    std::uint64_t budget)>;
using LogLine = std::function<void(std::string)>;

// The last event of a run: changed when the run returned a result (whatever its outcome) that
// updated at least one cell; an error never counts as a change.
run_event::Finished run_finished_event(
    const EnrichmentRunRequest& request,
    const std::expected<EnrichmentRunResult, model::StorageError>& result);
// The "outcome" of the finished-run telemetry event: "failed" for an error, "succeeded",
// "cancelled" for stopped or cancellation pending, else "failed".
std::string_view run_telemetry_outcome(
    const std::expected<EnrichmentRunResult, model::StorageError>& result) noexcept;

// What the finished-run telemetry event says about the column.
struct RunTelemetryFacts {
    std::string provider;     // "custom_http", a catalog provider's id, or "other"
    std::string column_kind;  // "ai", "http", "waterfall" or "single"
    std::string key_source;   // "managed" or "byok"
    std::string trigger;      // "manual", "auto_run" or "agent"
    friend bool operator==(const RunTelemetryFacts&, const RunTelemetryFacts&) = default;
};
// The finished-run telemetry event of a column with `facts`: rows are the cells updated and rows
// with a result as the run counted them, both 0 for an error.
telemetry::events::EnrichmentRunFinished run_finished_telemetry(
    const RunTelemetryFacts& facts,
    const std::expected<EnrichmentRunResult, model::StorageError>& result,
    std::chrono::steady_clock::duration elapsed);

// The facts of an enrichment column among the table's fields; none for a missing field or
// another kind of field.
std::optional<RunTelemetryFacts> enrichment_run_telemetry_facts(
    std::span<const model::Field> fields, std::string_view field_id, std::string_view trigger);
// The same, the fields read from the store; none also when they cannot be read.
std::optional<RunTelemetryFacts> enrichment_run_telemetry_facts(const storage::StoreHandle& store,
                                                                std::string_view table_id,
                                                                std::string_view field_id,
                                                                std::string_view trigger);

// approved × (remaining + 1), saturating, less the calls used, at least 0.
std::uint64_t waterfall_budget(std::uint64_t approved_total, std::uint64_t remaining_steps,
                               std::uint64_t calls_used) noexcept;

// Runs the steps after the request's column in `steps` (the waterfall's step order), skipping
// excluded ones, one after another, folding each result into `result`. A user's stop of the
// latest step ends the waterfall as stopped; a step that cannot start or run is logged, marks the
// waterfall failed and the next step still runs. The result keeps the first run's id.
EnrichmentRunResult run_waterfall_steps(EnrichmentEngine& engine,
                                        const EnrichmentRunRequest& request,
                                        const std::vector<std::string>& steps,
                                        EnrichmentRunResult result, std::uint64_t approved_total,
                                        const ScheduleColumn& run_step, const LogLine& log);

// The same for the waterfall the request's column belongs to, read from the store; a column of
// no waterfall, or of a table that is gone, keeps `result` unchanged.
std::expected<EnrichmentRunResult, model::StorageError> continue_waterfall(
    EnrichmentEngine& engine, storage::GuardedStore& store, const EnrichmentRunRequest& request,
    EnrichmentRunResult result, std::uint64_t approved_total, const ScheduleColumn& run_step,
    const LogLine& log);

// The most ready rows a scheduled run resolves in its first batch.
inline constexpr std::size_t kFirstBatchRows = 100;
// The first batch of the ready ids; the ready ids beyond it go back to the front of `queue`, in
// their order.
std::vector<std::string> take_first_batch(std::vector<std::string> ready, RunQueue& queue);

// A write-back column waits for its upstream columns as a whole: true once none is active, false
// when the run was asked to stop; InvalidValue "run" when its entry is gone, "upstream run
// active" after `patience`. While waiting its label shows what it waits for.
std::expected<bool, model::StorageError> wait_for_upstream_columns(
    ActiveRunRegistry& registry, std::string_view run_id, std::string_view table_id,
    const UpstreamSet& upstream, const FieldLabels& labels,
    std::chrono::steady_clock::duration patience = kUpstreamPatience);

}  // namespace zevadev::desktop_runtime::enrichment
