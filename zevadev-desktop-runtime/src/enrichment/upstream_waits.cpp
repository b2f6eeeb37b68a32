/*
 * Holds back the records of one run until the active runs on the fields it depends on no longer
 * list them as pending. Each pass runs under the registry mutex: it looks up the run, collects its
 * upstream runs afresh, and moves the unblocked record ids out of the caller's queue. If nothing
 * is ready, the thread sleeps on the registry's change signal until something changes or the
 * patience runs out. The queue is edited in place, so ids that are not returned stay in it for the
 * next call.
 */
#include "zevadev/desktop_runtime/enrichment/upstream_waits.hpp"

#include <algorithm>
#include <mutex>

namespace zevadev::desktop_runtime::enrichment {

namespace {

using Ready = std::expected<std::optional<std::vector<std::string>>, model::StorageError>;

// A list means records to work on, nullopt means the run is stopping, and an error means the run
// is unknown or the patience ran out. With null labels the run's displayed label is left alone.
Ready take_ready(ActiveRunRegistry& registry, std::string_view run_id, std::string_view table_id,
                 const UpstreamSet& upstream, RunQueue& queue, const FieldLabels* labels,
                 std::chrono::steady_clock::duration patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::unique_lock lock(registry.mutex());
    for (;;) {
        auto& runs = registry.runs_locked();
        auto self = runs.find(run_id);
        if (self == runs.end()) return std::unexpected(model::StorageError::invalid_value("run"));
        if (self->second.status == ActiveRunStatus::Stopping) return std::nullopt;

        // These pointers lead into the registry's map and hold only while the mutex is held. The
        // wait at the end of the loop releases it, so they are collected again on each pass.
        const auto upstream_runs = collect_upstream_runs(runs, run_id, table_id, upstream);
        // With no upstream run left, the whole queue is handed over at once, whatever its length;
        // an empty queue gives an empty list, not nullopt.
        if (upstream_runs.empty()) {
            std::vector<std::string> all(std::make_move_iterator(queue.begin()),
                                         std::make_move_iterator(queue.end()));
            queue.clear();
            return all;
        }
        std::vector<std::string> ready;
        // The pass length is fixed before the loop because blocked ids go back to the end of the
        // same queue. With A, B, C queued and only B free, three pops return B and leave A, C.
        const std::size_t pass = std::min(queue.size(), kUpstreamPassSize);
        for (std::size_t i = 0; i < pass; ++i) {
            std::string id = std::move(queue.front());
            queue.pop_front();
            // An upstream run that has not published its pending records yet blocks every id,
            // since nothing tells which ones it will touch.
            const bool blocked = std::ranges::any_of(upstream_runs, [&](const ActiveRun* run) {
                return !run->pending_records || run->pending_records->contains(id);
            });
            (blocked ? queue.emplace_back(std::move(id)) : ready.emplace_back(std::move(id)));
        }
        if (!ready.empty()) return ready;

        auto& own = self->second;
        // Only a queued run shows what it waits for. The timestamp moves only when the text
        // differs, so repeated passes do not make the run look freshly updated.
        if (own.status == ActiveRunStatus::Queued) {
            std::string label =
                labels ? waiting_for_label(upstream_field_ids(runs, run_id, table_id, upstream),
                                           *labels)
                       : std::string();
            if (own.label != label) {
                own.label = std::move(label);
                own.updated_at_utc_ms = registry.now_ms();
            }
        }
        const auto now = std::chrono::steady_clock::now();
        // Checked after the pass, so even a patience of zero gets one full look at the queue.
        if (now >= deadline)
            return std::unexpected(model::StorageError::invalid_value("upstream run active"));
        auto wait = deadline - now;
        // A longer queue still has ids this pass did not examine. They may be ready already with
        // no further signal coming, so the sleep is cut to 20 ms at most.
        if (queue.size() > kUpstreamPassSize)
            wait =
                std::min<std::chrono::steady_clock::duration>(wait, std::chrono::milliseconds(20));
        // Releases the mutex while sleeping. An early or spurious wakeup does no harm because the
        // loop works everything out again.
        registry.changed().wait_for(lock, wait);
    }
}

}  // namespace

// A run never waits for itself, for list imports or for other tables. The test that field_id is
// set must stay ahead of the dereference.
bool is_upstream_run(std::string_view run_id, std::string_view table_id,
                     const UpstreamSet& upstream, const ActiveRun& entry) {
    return entry.run_id != run_id && !entry.list_import && entry.table_id == table_id &&
           is_active_status(entry.status) && entry.field_id && upstream.contains(*entry.field_id);
}

std::vector<const ActiveRun*> collect_upstream_runs(const ActiveRunRegistry::Runs& runs,
                                                    std::string_view run_id,
                                                    std::string_view table_id,
                                                    const UpstreamSet& upstream) {
    std::vector<const ActiveRun*> out;
    for (const auto& [id, run] : runs)
        if (is_upstream_run(run_id, table_id, upstream, run)) out.push_back(&run);
    return out;
}

std::vector<std::string> upstream_field_ids(const ActiveRunRegistry::Runs& runs,
                                            std::string_view run_id, std::string_view table_id,
                                            const UpstreamSet& upstream) {
    // The set drops duplicates and sorts, so two runs on one field give one id and the label text
    // does not depend on map order.
    std::set<std::string> ids;
    for (const auto* run : collect_upstream_runs(runs, run_id, table_id, upstream))
        ids.insert(*run->field_id);
    return {ids.begin(), ids.end()};
}

// A field without a label appears under its raw id.
std::string waiting_for_label(const std::vector<std::string>& field_ids,
                              const FieldLabels& labels) {
    std::string text = "Waiting for ";
    for (std::size_t i = 0; i < field_ids.size(); ++i) {
        if (i) text += ", ";
        auto it = labels.find(field_ids[i]);
        text += it == labels.end() ? field_ids[i] : it->second;
    }
    return text;
}

void publish_pending_records(ActiveRunRegistry& registry, std::string_view run_id,
                             const RunQueue& queue) {
    registry.publish_pending_records(run_id, queue);
}

Ready take_ready_records(ActiveRunRegistry& registry, std::string_view run_id,
                         std::string_view table_id, const UpstreamSet& upstream, RunQueue& queue,
                         const FieldLabels& labels, std::chrono::steady_clock::duration patience) {
    return take_ready(registry, run_id, table_id, upstream, queue, &labels, patience);
}

Ready take_ready_records_quiet(ActiveRunRegistry& registry, std::string_view run_id,
                               std::string_view table_id, const UpstreamSet& upstream,
                               RunQueue& queue, std::chrono::steady_clock::duration patience) {
    return take_ready(registry, run_id, table_id, upstream, queue, nullptr, patience);
}

}  // namespace zevadev::desktop_runtime::enrichment
