#pragma once

// The engine's store steps of a run's queue items: a later batch appended to a running run, the
// claim of a batch before it is sent (all rows or none), each settled row turned into its item's
// end state, and the settlement of a run that failed at run time. Claim, checkpoint and the
// failure settlement take the store lock for their whole length; enqueue runs under the
// executor's.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/desktop_runtime/enrichment/run_column.hpp"
#include "zevadev/model/enrichment_config.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::storage {
struct GuardedStore;
class StoreHandle;
}  // namespace zevadev::storage

namespace zevadev::desktop_runtime::enrichment {

// Appends the rows as queued items after the run's existing ones, with a ProviderRunApproved
// audit record "enrichment_extend_<run>_<total>". InvalidValue "enrichment run transition" when
// the run is not running; the preflight's refusal as it is. Nothing is added on failure.
std::expected<void, model::StorageError> enqueue_run_batch(
    const storage::StoreHandle& store, std::string_view run_id, std::string_view provider_id,
    std::string_view method_id, std::span<const RunRow> rows, std::uint64_t total);

// Moves every row's queued item (same input fingerprint) to dispatched and answers the new
// attempt generations in batch order. AuthorizationRevoked when the store now holds another
// workspace; InvalidValue "enrichment run claim" when any row cannot be claimed (nothing is).
std::expected<std::vector<std::uint64_t>, model::StorageError> claim_run_items(
    storage::GuardedStore& store, std::string_view workspace_id, std::string_view run_id,
    std::span<const RunRow> rows);

// What the checkpoint of a run's rows needs.
// Open while checkpoints that arrived together run under one store lock hold and transaction.
struct CheckpointGroup {
    bool open = false;
    bool failed = false;
    std::vector<model::Field> fields;  // the table's, read once for the group
};

struct CheckpointContext {
    std::shared_ptr<storage::GuardedStore> store;
    std::string workspace_id;
    std::string table_id;
    std::string field_id;
    std::string run_id;
    model::EnrichmentConfig config;
    std::vector<std::string> input_key_names;  // egress fields of the call audit record
    std::shared_ptr<std::atomic<std::uint64_t>> needs_review =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<bool>> accepted = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<CheckpointGroup> group = std::make_shared<CheckpointGroup>();
};

// Succeeded, replayed and failed-with-a-value rows go to the run checkpoint (a refused answer
// counts for review); failed without a value and skipped rows end their item. A row that went to
// the provider (http status known) writes a ProviderCalled audit record. InvalidValue
// "enrichment checkpoint status" for any other status, nothing written.
std::expected<void, model::StorageError> checkpoint_row_outcome(const CheckpointContext& context,
                                                                const RowRecord& outcome,
                                                                std::int64_t generation);

// Runs `body`, the checkpoints of answers collected together, under one hold of the store lock
// and one transaction, so they share a commit; true when it committed. A checkpoint that fails in
// the group rolls the whole group back (its hook returns the error, which fails the run; the
// failure settlement salvages the group's answers from their attempts). The caller sends the
// group's row events after it, outside the lock.
std::expected<bool, model::StorageError> run_checkpoint_group(const CheckpointContext& context,
                                                              const std::function<void()>& body);

// After a runtime error: salvage, then dispatched items failed and queued ones stopped, the run
// failed (stopped while still planned) with stop reason "runtime_error" and its summary commit.
// Best effort: reports nothing; a run already in a final status is left alone.
void settle_failed_run(storage::GuardedStore& store, std::string_view run_id);

}  // namespace zevadev::desktop_runtime::enrichment
