/*
 * Runs one agent enrichment request on a detached thread, then reports telemetry and calls the
 * completion callback. The closure is moved into the thread and carries all that the run uses,
 * because nobody joins it.
 */
#include "zevadev/desktop_runtime/enrichment/run_agent_thread.hpp"

#include <pthread.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "zevadev/desktop_runtime/enrichment/run_executor.hpp"
#include "zevadev/desktop_runtime/telemetry/client.hpp"
#include "zevadev/storage/maintenance.hpp"

namespace zevadev::desktop_runtime::enrichment {

void run_agent_enrichment_thread(AgentRunClosure closure) {
    std::optional<RunTelemetryFacts> facts;
    {
        // Held only to read the facts, so the store is free again before the run starts.
        std::lock_guard lock(closure.store->mutex);
        facts = enrichment_run_telemetry_facts(closure.store->writer, closure.request.table_id,
                                               closure.request.field_id, "agent");
    }
    const auto started = std::chrono::steady_clock::now();
    const auto result = [&] {
        // Covers the whole run and ends before telemetry and completion.
        model::AttributionScope scope(closure.attribution);
        return run_enrichment_request(*closure.engine, {closure.store, closure.reader},
                                      closure.request);
    }();
    if (facts) {
        const auto event = run_finished_telemetry(*facts, result, std::chrono::steady_clock::now() - started);
        if (closure.telemetry)
            closure.telemetry(event);
        else
            telemetry::capture_event_if_enabled(event);
    }
    // Called only if the run succeeded and produced a summary commit.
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
        // No thread was started, so neither telemetry nor completion will follow.
        return false;
    }
    return true;
}

}  // namespace zevadev::desktop_runtime::enrichment
