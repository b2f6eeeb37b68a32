#pragma once

// The launcher of local list imports that agents start or resume: the run goes on a detached
// thread of its own, under the caller's attribution, reports "import_finished" to telemetry and
// hands its outcome to the caller's completion callback (not called when the run ends in an
// error; the registry and the job record show those).

#include <functional>
#include <memory>
#include <string>

#include "zevadev/desktop_runtime/enrichment/list_import.hpp"
#include "zevadev/desktop_runtime/telemetry/events.hpp"

namespace zevadev::desktop_runtime::enrichment {

using ListImportCompletion =
    std::function<void(const std::string& caller_text, const ListImportOutcome& outcome)>;


// Starts (or, with `resume`, clears the pause reason and runs) the job on a detached thread.
// False when the system refused to start a thread.
bool spawn_list_import_thread(std::shared_ptr<ListImportContext> engine,
                              std::shared_ptr<storage::GuardedStore> store, std::string job_id,
                              std::string caller_text,
                              std::shared_ptr<const ListImportCompletion> completion, bool resume,
                              telemetry::EventCapture telemetry = {});

// The telemetry outcome of a finished run: succeeded; cancelled when stopped or stalled; failed
// otherwise (failed, paused, an error).
telemetry::Outcome list_import_telemetry_outcome(
    const std::expected<ListImportOutcome, model::StorageError>& result);

}  // namespace zevadev::desktop_runtime::enrichment
