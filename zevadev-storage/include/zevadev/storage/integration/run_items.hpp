#pragma once

// The store statements of a running run's items that the engine drives: a later batch appended
// after the run's items, the claim of a batch before it is sent, and the closing of a run that
// failed at run time. Each is one transaction (joined when the caller has one open): all or none.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/storage/audit_log.hpp"
#include "zevadev/storage/integration/run_queue.hpp"

namespace zevadev::storage {

class StoreHandle;

struct RunItemInput {
    std::string record_id;
    std::string input_fingerprint;
};

// Queued items numbered after the run's existing ones, the run touched and the audit record
// written. InvalidValue "enrichment run", "record", "input fingerprint", "utc timestamp millis"
// for the identifier and time rules; "enrichment run transition" when the run is not running.
RunQueueResult<void> append_run_job_items(const StoreHandle& handle, std::string_view run_id,
                                          std::span<const RunItemInput> items, std::int64_t now,
                                          const AuditEvent& audit);

// The ids among `record_ids` whose records still stand in the run's table, in their order: a
// record deleted after a later batch was read is left out of it rather than failing the run.
RunQueueResult<std::vector<std::string>> records_in_run_table(
    const StoreHandle& handle, std::string_view run_id, std::span<const std::string> record_ids);

// Each item queued with the same input fingerprint becomes dispatched with its generation raised
// by one, while the run of this workspace is running; the new generations in item order.
// InvalidValue "enrichment run claim" when any item cannot be claimed (none is).
RunQueueResult<std::vector<std::int64_t>> claim_run_job_items(const StoreHandle& handle,
                                                              std::string_view run_id,
                                                              std::span<const RunItemInput> items,
                                                              std::int64_t now);

// Salvage, then dispatched items failed and queued ones stopped, the run failed (stopped while
// still planned) with stop reason "runtime_error", and its summary commit. InvalidValue
// "enrichment run transition" for a run already in a final status; nothing changes then.
RunQueueResult<void> settle_failed_run_job(const StoreHandle& handle, std::string_view run_id,
                                           std::int64_t now);

}  // namespace zevadev::storage
