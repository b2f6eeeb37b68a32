#include "zevadev/desktop_runtime/enrichment/run_agent_thread.hpp"

#include <pthread.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "zevadev/desktop_runtime/enrichment/run_executor.hpp"
#include "zevadev/desktop_runtime/telemetry/client.hpp"
#include "zevadev/storage/maintenance.hpp"

namespace zevadev::desktop_runtime::enrichment {

namespace ev = telemetry::events;

telemetry::events::EnrichmentRunFinished run_finished_telemetry(
    const RunTelemetryFacts& facts,
    const std::expected<EnrichmentRunResult, model::StorageError>& result,
    std::chrono::steady_clock::duration elapsed) {
    using Finished = ev::EnrichmentRunFinished;
    const std::string_view word = run_telemetry_outcome(result);
    const telemetry::Outcome outcome = word == "succeeded"   ? telemetry::Outcome::Succeeded
                                       : word == "cancelled" ? telemetry::Outcome::Cancelled
                                                             : telemetry::Outcome::Failed;
    telemetry::ColumnKind kind = telemetry::ColumnKind::Single;
    if (facts.column_kind == "ai") kind = telemetry::ColumnKind::Ai;
    if (facts.column_kind == "http") kind = telemetry::ColumnKind::Http;
    if (facts.column_kind == "waterfall") kind = telemetry::ColumnKind::Waterfall;
    Finished::Trigger trigger = Finished::Trigger::Manual;
    if (facts.trigger == "auto_run") trigger = Finished::Trigger::AutoRun;
    if (facts.trigger == "agent") trigger = Finished::Trigger::Agent;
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

void run_agent_enrichment_thread(AgentRunClosure closure) {
    std::optional<RunTelemetryFacts> facts;
    {
        std::lock_guard lock(closure.store->mutex);
        facts = enrichment_run_telemetry_facts(closure.store->writer, closure.request.table_id,
                                               closure.request.field_id, "agent");
    }
    const auto started = std::chrono::steady_clock::now();
    const auto result = [&] {
        model::AttributionScope scope(closure.attribution);
        return run_enrichment_request(*closure.engine, closure.store, closure.request);
    }();
    if (facts) {
        const auto event = run_finished_telemetry(*facts, result, std::chrono::steady_clock::now() - started);
        if (closure.telemetry)
            closure.telemetry(event);
        else
            telemetry::capture_event_if_enabled(event);
    }
    if (closure.completion && *closure.completion && result && result->summary_commit_id)
        (*closure.completion)(closure.context_text, *result->summary_commit_id);
}

bool start_agent_enrichment_thread(AgentRunClosure closure) {
    try {
        std::thread([closure = std::move(closure)]() mutable {
            // The system keeps at most 15 bytes of a thread name.
            pthread_setname_np(pthread_self(), "zevadev-agent-e");
            run_agent_enrichment_thread(std::move(closure));
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

}  // namespace zevadev::desktop_runtime::enrichment
