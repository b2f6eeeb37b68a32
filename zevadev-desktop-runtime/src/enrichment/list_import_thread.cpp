/*
 * Runs one list import on a detached thread, starting a job or resuming a paused one, and then
 * reports how it ended. The thread holds shares of the engine and the store, so the caller may
 * return at once. It works under the caller's attribution, sends one telemetry event and, unless
 * the import returned an error, calls the completion.
 */
#include "zevadev/desktop_runtime/enrichment/list_import_thread.hpp"

#include <pthread.h>

#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "zevadev/desktop_runtime/telemetry/client.hpp"
#include "zevadev/model/attribution.hpp"

namespace zevadev::desktop_runtime::enrichment {

namespace {

using model::StorageError;

std::expected<ListImportOutcome, StorageError> resume_and_run(ListImportContext& engine,
                                                              storage::GuardedStore& store,
                                                              const std::string& job_id) {
    auto job = resume_paused_local_list_import(store, job_id);
    if (!job) return std::unexpected(job.error());
    return run_local_list_import(engine, store, std::move(*job), {});
}

}  // namespace

// An error and a state not listed here both count as Failed; Stopped and Stalled both count as
// Cancelled.
telemetry::Outcome list_import_telemetry_outcome(
    const std::expected<ListImportOutcome, StorageError>& result) {
    if (!result) return telemetry::Outcome::Failed;
    switch (result->state) {
        case ActiveRunStatus::Succeeded: return telemetry::Outcome::Succeeded;
        case ActiveRunStatus::Stopped:
        case ActiveRunStatus::Stalled: return telemetry::Outcome::Cancelled;
        default: return telemetry::Outcome::Failed;
    }
}

bool spawn_list_import_thread(std::shared_ptr<ListImportContext> engine,
                              std::shared_ptr<storage::GuardedStore> store, std::string job_id,
                              std::string caller_text,
                              std::shared_ptr<const ListImportCompletion> completion, bool resume,
                              telemetry::EventCapture telemetry) {
    // Read on the caller's thread and put in force again inside the new one, so the import is
    // attributed to whoever asked for it.
    model::Attribution who = model::current_attribution();
    try {
        std::thread([engine = std::move(engine), store = std::move(store), job_id = std::move(job_id),
                     caller_text = std::move(caller_text), completion = std::move(completion),
                     telemetry = std::move(telemetry), resume, who = std::move(who)] {
            // The system keeps at most 15 bytes of a thread name.
            pthread_setname_np(pthread_self(), std::string("zevadev-agent-list-import").substr(0, 15).c_str());
            const auto start = std::chrono::steady_clock::now();
            // The scope ends with this lambda, so the attribution covers the import but not the
            // telemetry or the completion.
            std::expected<ListImportOutcome, StorageError> result = [&] {
                model::AttributionScope scope(who);
                return resume ? resume_and_run(*engine, *store, job_id)
                              : start_local_list_import(*engine, *store, job_id, {});
            }();
            telemetry::events::ImportFinished event{
                telemetry::events::ImportFinished::Source::List, list_import_telemetry_outcome(result),
                result ? result->rows_added : 0u,
                telemetry::Duration::of(std::chrono::steady_clock::now() - start)};
            if (telemetry) {
                telemetry(event);
            } else {
                telemetry::capture_event_if_enabled(event);
            }
            // Runs on the background thread. A stopped run is still a result, so the callback has
            // to look at the state.
            if (result && completion && *completion) (*completion)(caller_text, *result);
        }).detach();
    } catch (const std::system_error&) {
        // No thread was started, so no event or completion follows. Returning true means only that
        // the thread started, not that the import worked.
        return false;
    }
    return true;
}

}  // namespace zevadev::desktop_runtime::enrichment
