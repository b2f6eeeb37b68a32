/*
 * Collects the records of one table that unfinished enrichment work still holds, from two sources:
 * active cloud runs and the local run queue. The cloud runs are read first, and ids from both end
 * up in the same result. An error from either source ends the lookup without a partial answer.
 */
#include "zevadev/storage/tables/enrichment_holds.hpp"

#include "sql.hpp"
#include "zevadev/storage/cloud_enrichment_metadata.hpp"
#include "zevadev/storage/store_handle.hpp"

namespace zevadev::storage {

using detail::Statement;
using model::StorageError;

std::expected<HeldRecords, StorageError> active_enrichment_records(const StoreHandle& store,
                                                                   std::string_view table_id) {
    auto runs = list_active_cloud_enrichment_runs(store);
    if (!runs) return std::unexpected(runs.error());
    HeldRecords held;
    for (const auto& run : *runs) {
        if (run.table_id != table_id) continue;
        // A run without a list of pending ids cannot be narrowed down, so the flag alone answers
        // and the local queue is not read.
        if (!run.pending_record_ids) return HeldRecords{true, {}};
        held.record_ids.insert(run.pending_record_ids->begin(), run.pending_record_ids->end());
    }
    // Both statuses have to match: a queued item under a run in any other state holds nothing.
    auto st = Statement::prepare(
        store.connection(),
        "SELECT i.record_id FROM run_job_queue_items i JOIN run_job_queue q ON q.run_id = i.run_id"
        " WHERE q.table_id = ?1 AND q.workspace_id = ?2"
        " AND q.status IN ('planned', 'running', 'stopping')"
        " AND i.status IN ('queued', 'dispatched')");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
    if (auto ok = st->bind_text(2, store.workspace_id()); !ok) return std::unexpected(ok.error());
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return held;
        held.record_ids.insert(st->text(0));
    }
}

}  // namespace zevadev::storage
