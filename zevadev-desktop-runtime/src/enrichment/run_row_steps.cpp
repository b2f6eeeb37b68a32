/*
 * Row-level steps of a run: settled rows are counted and announced, batches are summarised for
 * counters and a log line, and the hooks that pace and stop a run are installed. Progress lives in
 * the registry's run entry, which is changed under the registry mutex and followed by a
 * notification to waiters. Skipped rows are added in bulk by note_released_rows, while
 * publish_row_outcome counts the other rows one at a time, so a row is not counted twice.
 */
#include "zevadev/desktop_runtime/enrichment/run_row_steps.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>

#include "zevadev/platform/json.hpp"

namespace zevadev::desktop_runtime::enrichment {

namespace {

// Held as 64 bits so that 64-bit sums can be compared with it before they are narrowed to the
// 32-bit counter.
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

constexpr std::array<std::string_view, 9> kFoundClasses{
    "valid",   "catch_all", "invalid",  "found",          "created",
    "updated", "removed",   "accepted", "already_exists",
};

// A row counts as found when it succeeded or was replayed and its cell is a JSON object whose
// _zevadev_outcome is one of the listed classes. A missing cell, unparsable text or an unlisted
// class gives false rather than an error. The list includes "invalid" and "already_exists", so
// found means the call gave a definite answer, not a good one.
bool found_outcome(const RowRecord& outcome) {
    if (outcome.status != "succeeded" && outcome.status != "replayed") return false;
    if (!outcome.cell || !outcome.cell->is_json()) return false;
    auto parsed = platform::json::parse(outcome.cell->as_text());
    if (!parsed || !parsed->is_object()) return false;
    const auto* cls = parsed->find("_zevadev_outcome");
    return cls && cls->is_string() &&
           std::ranges::find(kFoundClasses, std::string_view(cls->as_string())) !=
               kFoundClasses.end();
}

}  // namespace

std::set<std::string> batch_record_ids(std::span<const RunRow> rows) {
    std::set<std::string> ids;
    for (const auto& row : rows) ids.insert(row.record_id);
    return ids;
}

std::uint64_t count_skipped_outcomes(std::span<const RowRecord> outcomes) {
    return static_cast<std::uint64_t>(
        std::ranges::count(outcomes, std::string_view("skipped"), &RowRecord::status));
}

void note_released_rows(ActiveRunRegistry& registry, std::string_view run_id, std::uint64_t skipped,
                        const std::vector<std::string>& released,
                        const std::set<std::string>& batch_ids) {
    {
        std::lock_guard lock(registry.mutex());
        auto& runs = registry.runs_locked();
        auto it = runs.find(run_id);
        if (it == runs.end()) return;
        auto& run = it->second;
        // Capping skipped first keeps the 64-bit sum from wrapping, and the outer min keeps the
        // result within 32 bits. With complete at 10 and 3 skipped it becomes 13.
        run.complete = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(run.complete + std::min(skipped, kU32Max), kU32Max));
        // Released ids that belong to the current batch stay pending here; publish_row_outcome
        // erases a record's id when it reports that record.
        if (run.pending_records)
            for (const auto& id : released)
                if (!batch_ids.contains(id))
                    if (auto p = run.pending_records->find(id); p != run.pending_records->end())
                        run.pending_records->erase(p);
        run.updated_at_utc_ms = registry.now_ms();
    }
    registry.changed().notify_all();
}

void publish_row_outcome(const RowContext& context, const RowRecord& outcome) {
    auto& registry = *context.engine->registry;
    {
        std::lock_guard lock(registry.mutex());
        auto& runs = registry.runs_locked();
        // A run that is no longer in the registry loses only the progress update; the row event
        // below is still sent.
        if (auto it = runs.find(context.run_id); it != runs.end()) {
            auto& run = it->second;
            if (outcome.status != "skipped" && run.complete < kU32Max) ++run.complete;
            if (run.pending_records)
                if (auto p = run.pending_records->find(outcome.record_id);
                    p != run.pending_records->end())
                    run.pending_records->erase(p);
            run.updated_at_utc_ms = registry.now_ms();
        }
    }
    registry.changed().notify_all();
    // Reading and clearing the flag in one atomic step means one acceptance puts a cell into one
    // event. Without it the event still goes out, with an empty cell.
    const bool accepted = context.accepted->exchange(false);
    run_event::RowSettled event{context.workspace_id, context.table_id,  context.field_id,
                                context.run_id,       outcome.record_id, std::nullopt};
    if (accepted) event.cell = outcome.cell;
    // With a sink the event goes there alone; the engine's listeners hear of it only when there is
    // none.
    if (context.sink)
        context.sink->send(event);
    else
        broadcast_run_event(*context.engine, event);
}

std::uint64_t count_found_outcomes(std::span<const RowRecord> outcomes) {
    return static_cast<std::uint64_t>(std::ranges::count_if(outcomes, found_outcome));
}

std::string_view active_run_status_name(ActiveRunStatus status) noexcept {
    switch (status) {
        case ActiveRunStatus::Queued:
            return "Queued";
        case ActiveRunStatus::Running:
            return "Running";
        case ActiveRunStatus::Stopping:
            return "Stopping";
        case ActiveRunStatus::Stopped:
            return "Stopped";
        case ActiveRunStatus::Succeeded:
            return "Succeeded";
        case ActiveRunStatus::Failed:
            return "Failed";
        case ActiveRunStatus::NeedsReview:
            return "NeedsReview";
        case ActiveRunStatus::CancellationPending:
            return "CancellationPending";
        case ActiveRunStatus::Stalled:
            return "Stalled";
        case ActiveRunStatus::Paused:
            return "Paused";
    }
    // Reached only by a value outside the enumerators above. Leaving out a default label lets
    // compilers warn when a new status has no case.
    return "Queued";
}

std::string run_finished_log_line(std::string_view run_id, std::string_view provider_id,
                                  std::string_view method_id, std::span<const RowRecord> outcomes,
                                  ActiveRunStatus status) {
    // An error code takes precedence over the status as the key, and the ordered map gives a
    // stable order. Two plain "succeeded" rows and one with error code "timeout" end the line with
    // "succeeded=2 timeout=1".
    std::map<std::string, std::uint64_t> tally;
    for (const auto& outcome : outcomes) ++tally[outcome.error_code.value_or(outcome.status)];
    std::string line = "[zevadev-enrichment] run=";
    line.append(run_id).append(" provider=").append(provider_id).append(" method=");
    line.append(method_id).append(" finished status=").append(active_run_status_name(status));
    line += ' ';
    bool first = true;
    for (const auto& [key, count] : tally) {
        if (!first) line += ' ';
        first = false;
        line.append(key).append("=").append(std::to_string(count));
    }
    return line;
}

void install_run_hooks(RunColumnContext& context, const RunPacing& pacing) {
    context.limiter_key = pacing.limiter_key;
    // The hooks capture their own copies of the pacing members, so they do not depend on the
    // pacing argument outliving this call.
    context.acquire_permit = [limits = pacing.limits, key = pacing.limiter_key,
                              spacing = pacing.spacing]() -> RunResult<std::chrono::milliseconds> {
        auto wait = reserve_call_slot(*limits, key, spacing, std::chrono::steady_clock::now());
        if (!wait) return std::unexpected(std::move(wait.error()));
        // The worker sleeps in whole milliseconds; round up so it never starts early.
        return std::chrono::ceil<std::chrono::milliseconds>(*wait);
    };
    context.stop_requested = [registry = pacing.registry, run_id = pacing.run_id] {
        return registry->is_stop_requested(run_id);
    };
    context.deadline_passed = [deadline = pacing.deadline] {
        return std::chrono::steady_clock::now() >= deadline;
    };
    // Asks for the limit again on each call instead of fixing it at installation, so a change in
    // the shared limits can take effect during a run.
    context.in_flight_limit = [limits = pacing.limits, key = pacing.limiter_key,
                               workers = pacing.workers] {
        return static_cast<std::uint32_t>(worker_limit(*limits, key, workers));
    };
}

}  // namespace zevadev::desktop_runtime::enrichment
