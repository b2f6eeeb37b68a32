#pragma once

// An agent's run of an enrichment column: the tool answers the agent at once and the run goes on
// a detached thread of its own, under the agent's attribution, then reports
// "enrichment_run_finished" to telemetry and hands its summary commit to the caller's completion
// observer. The agent follows the run through the run views and events; nobody waits for the
// thread.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "zevadev/desktop_runtime/enrichment/run_request.hpp"
#include "zevadev/desktop_runtime/enrichment/scheduled_runs.hpp"
#include "zevadev/desktop_runtime/telemetry/events.hpp"
#include "zevadev/model/attribution.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::storage {
struct GuardedStore;
}

namespace zevadev::desktop_runtime {
struct GuardedReader;
}

namespace zevadev::desktop_runtime::enrichment {

// Called with the caller's context text and the run's summary commit id, only for a run that
// returned a result with a summary commit.
using AgentRunCompletion =
    std::function<void(const std::string& context_text, const std::string& summary_commit_id)>;

struct AgentRunClosure {
    std::shared_ptr<EnrichmentEngine> engine;
    std::shared_ptr<storage::GuardedStore> store;
    // The workspace's reader; none: the run reads through the writer.
    std::shared_ptr<GuardedReader> reader;
    EnrichmentRunRequest request;
    model::Attribution attribution;  // the agent's call
    std::shared_ptr<const AgentRunCompletion> completion;
    std::string context_text;
    telemetry::EventCapture telemetry;
};

// The body of the agent's run thread: the run (run_enrichment_request) under the closure's
// attribution, then its telemetry event (none when the column's facts cannot be read) and the
// completion observer.
void run_agent_enrichment_thread(AgentRunClosure closure);

// Starts the body on a detached thread named after the agent's runs. False when the system
// refused a thread (nothing ran).
bool start_agent_enrichment_thread(AgentRunClosure closure);

}  // namespace zevadev::desktop_runtime::enrichment
