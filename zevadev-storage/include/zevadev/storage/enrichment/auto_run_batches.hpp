#pragma once

// The store's half of draining a table's auto-run queue: the table's oldest open batch, the
// forming of the next batch from the queued events, and the status of a dispatched batch's run.
// A grant batch's rows are narrowed to its view with view_record_ids_among (row_selections).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/storage/enrichment/auto_run.hpp"
#include "zevadev/storage/integration/run_queue.hpp"

namespace zevadev::storage {

inline constexpr std::uint32_t kAutoRunImportBatchRows = 100;
inline constexpr std::int64_t kAutoRunPendingCountCap = 10'000;

struct AutoRunBatch {
    std::string batch_id;
    std::string table_id;
    std::string field_id;
    std::int64_t generation = 0;  // 0 for an import batch
    std::vector<std::string> record_ids;
    std::optional<std::string> run_id;  // set while dispatched
    std::string source;
    friend bool operator==(const AutoRunBatch&, const AutoRunBatch&) = default;
};

// "arb_" + the first 32 hex digits of the SHA-256 of the batch's content, so the same content
// always gets the same id.
std::string auto_run_batch_id(std::string_view table_id, std::string_view field_id,
                              std::string_view source, std::int64_t generation,
                              std::string_view record_ids_json);

// The table's oldest pending or dispatched batch. InvalidValue "table", "auto-run batch" (a
// stored record list that does not read as an array of texts).
AutoRunResult<std::optional<AutoRunBatch>> oldest_open_auto_run_batch(const StoreHandle& handle,
                                                                      std::string_view table_id);

// Forms the table's next batch in one immediate transaction: reserves the grant's day (grant
// events wait unless the grant is active or paused with rows left today), drops queued events of
// deleted rows, takes the earliest event whose row has no event on an upstream column, and
// batches that column's rows of the same source (the day's limit for a grant batch, 100 for an
// import batch). A dependency cycle among the queued columns refuses an admitted grant
// ("dependency_cycle") and forms nothing. The grant's pending count is refreshed either way.
// None when nothing can be batched. InvalidValue "table" for a table that does not exist.
AutoRunResult<std::optional<AutoRunBatch>> form_auto_run_batch(const StoreHandle& handle,
                                                               std::string_view table_id,
                                                               std::int64_t now_utc_ms);

// A run's status with the reason it stopped, read together: a run closed by the start-up
// settlement ("app_exit") or the failure path ("runtime_error") ended without finishing its
// rows, whatever status it ended in.
struct RunQueueState {
    RunJobStatus status = RunJobStatus::planned;
    std::optional<std::string> stop_reason;
    friend bool operator==(const RunQueueState&, const RunQueueState&) = default;
};

// InvalidValue "enrichment run" for an invalid id; StorageFailed for no such run of the
// workspace or an unknown status.
AutoRunResult<RunQueueState> run_queue_status(const StoreHandle& handle, std::string_view run_id);

}  // namespace zevadev::storage
