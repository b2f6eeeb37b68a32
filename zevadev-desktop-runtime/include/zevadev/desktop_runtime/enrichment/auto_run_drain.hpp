#pragma once

// Draining one table's auto-run queue: each step follows up the table's oldest open batch, or
// forms a new one from the queued events, runs it as an ordinary enrichment run on this thread
// and records what became of it. At most ten steps a call; only purely local workspaces drain.
//
// Locks: the writer lock is held for the store work of a step and released before the run is
// resolved and executed (the engine takes it itself as it needs it); a dispatched batch's rows
// and steps are read on the workspace's reader when it has one.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>

#include "zevadev/desktop_runtime/enrichment/run_request.hpp"
#include "zevadev/desktop_runtime/enrichment/run_stores.hpp"
#include "zevadev/desktop_runtime/telemetry/events.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/enrichment/auto_run.hpp"
#include "zevadev/storage/enrichment/auto_run_batches.hpp"

namespace zevadev::storage {
struct GuardedStore;
}

namespace zevadev::desktop_runtime::enrichment {

inline constexpr std::uint32_t kAutoRunDrainSteps = 10;


// The steps completed (0 to 10). A step that waits (a batch put back to pending, a run still
// running, nothing to batch) ends the call without counting. Store errors end the call; errors
// of resolving or running a batch become its outcome. InvalidValue "table" for an invalid id.
std::expected<std::uint32_t, model::StorageError> drain_table_auto_runs(
    EnrichmentEngine& engine, const RunStores& stores, std::string_view table_id,
    const telemetry::EventCapture& capture = {});

// What a dispatched batch's run left in the run queue stands for. None while the run is still
// running or stopping (the batch waits for it).
std::optional<storage::AutoRunBatchOutcome> auto_run_follow_up_outcome(
    const std::expected<storage::RunQueueState, model::StorageError>& status);

// True when the registry's entry of the run says it stopped at its spend cap.
bool run_hit_spend_cap(const EnrichmentEngine& engine, std::string_view run_id);

}  // namespace zevadev::desktop_runtime::enrichment
