/*
 * Moves a run's rows through the stored job: a batch is appended, rows are claimed, each outcome
 * is checkpointed, and a failed run is settled at the end. Claims and checkpoints lock the store
 * and confirm its workspace before they write. Checkpoints can run singly, or inside a group that
 * holds the lock and one transaction for many rows; the CheckpointGroup in the context tells them
 * which case applies and carries a failure back to the group.
 */
#include "zevadev/desktop_runtime/enrichment/run_queue_items.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

#include "zevadev/desktop_runtime/enrichment/run_gateway.hpp"
#include "zevadev/desktop_runtime/enrichment/run_preparation.hpp"
#include "zevadev/model/fingerprint.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/storage/integration/run_checkpoint.hpp"
#include "zevadev/storage/integration/run_items.hpp"
#include "zevadev/storage/integration/run_queue.hpp"
#include "zevadev/storage/maintenance.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/transaction.hpp"

namespace zevadev::desktop_runtime::enrichment {

namespace json = platform::json;
using model::StorageError;

namespace {

// Enqueueing and claiming both build their items here, so an unchanged row gets the same
// fingerprint under the same tag in both steps. A different tag or input form in one of them would
// break that match.
std::vector<storage::RunItemInput> item_inputs(std::span<const RunRow> rows) {
    std::vector<storage::RunItemInput> items;
    items.reserve(rows.size());
    for (const auto& row : rows)
        items.push_back({row.record_id, model::fingerprint_json(row.input, model::kEnrichmentInputTag)});
    return items;
}

// Clamps instead of truncating: a plain cast would turn 4294967296 into 0.
std::uint32_t capped_u32(std::uint64_t n) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

// Works on a plain store handle and takes no lock itself, unlike the functions below that receive
// a GuardedStore.
std::expected<void, StorageError> enqueue_run_batch(const storage::StoreHandle& store,
                                                    std::string_view run_id,
                                                    std::string_view provider_id,
                                                    std::string_view method_id,
                                                    std::span<const RunRow> rows, std::uint64_t total) {
    if (auto ok = provider_call_preflight(store, provider_id, method_id, capped_u32(total), false); !ok)
        return ok;
    const auto items = item_inputs(rows);
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    json::Value metadata = json::Value::object();
    metadata.append("provider_id", json::Value::string(std::string(provider_id)));
    metadata.append("method_id", json::Value::string(std::string(method_id)));
    // The budget is the size of this batch, while the total goes into the request id. Run r1
    // extended to 250 rows gets "enrichment_extend_r1_250", so batches with different totals have
    // different ids.
    metadata.append("budget", json::Value::from_u64(rows.size()));
    auto audit = build_run_audit_event(
        storage::AuditAction::ProviderRunApproved, storage::AuditDecision::Approved,
        store.workspace_id(), {std::string(run_id)},
        "enrichment_extend_" + std::string(run_id) + "_" + std::to_string(total), metadata, *now);
    return storage::append_run_job_items(store, run_id, items, *now, audit);
}

std::expected<std::vector<std::uint64_t>, StorageError> claim_run_items(
    storage::GuardedStore& store, std::string_view workspace_id, std::string_view run_id,
    std::span<const RunRow> rows) {
    // Fingerprints are computed before the lock is taken, which keeps hashing out of the time the
    // store is held.
    const auto items = item_inputs(rows);
    std::lock_guard lock(store.mutex);
    // Checked under the same lock as the claim, so the workspace that was compared is the one
    // written to.
    if (auto ok = check_same_workspace(store.writer.workspace_id(), workspace_id); !ok)
        return std::unexpected(ok.error());
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    auto claimed = storage::claim_run_job_items(store.writer, run_id, items, *now);
    if (!claimed) return std::unexpected(claimed.error());
    return std::vector<std::uint64_t>(claimed->begin(), claimed->end());
}

// Builds the audit event and picks the write path first, then locks and writes. A full outcome
// goes through checkpoint_run_item, and one without a result to store just ends the item. The
// generation is passed on in both cases.
std::expected<void, StorageError> checkpoint_row_outcome(const CheckpointContext& context,
                                                         const RowRecord& outcome,
                                                         std::int64_t generation) {
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    std::optional<storage::AuditEvent> audit;
    // Without an HTTP status no audit event is made, so a row that got no response is written
    // without one.
    if (outcome.http_status) {
        json::Value metadata = json::Value::object();
        metadata.append("provider_id", json::Value::string(context.config.provider_id));
        metadata.append("method_id", json::Value::string(context.config.method_id));
        metadata.append("status", json::Value::string(outcome.status));
        // Replayed answers count as approved, like fresh ones; other statuses are audited as
        // failed.
        const bool answered = outcome.status == "succeeded" || outcome.status == "replayed";
        audit = build_run_audit_event(
            storage::AuditAction::ProviderCalled,
            answered ? storage::AuditDecision::Approved : storage::AuditDecision::Failed,
            context.workspace_id, {outcome.record_id},
            "enrichment_call_" + std::to_string(*now) + "_" + outcome.record_id, metadata, *now,
            context.input_key_names);
    }
    // A failed row takes this path if it carries a cell to write. A failed row without one is
    // closed through finish_run_item, as are skipped and stopped rows.
    const bool store_path = outcome.status == "succeeded" || outcome.status == "replayed" ||
                            (outcome.status == "failed" && outcome.cell.has_value());
    std::optional<storage::RunItemEnd> end;
    // An unknown status is refused here, before the lock and before any write. Past this block,
    // end is set whenever store_path is false, which the dereference below relies on.
    if (!store_path) {
        // A claimed row the runner stopped before sending ends stopped, like the run's rest.
        if (outcome.status == "failed") end = storage::RunItemEnd::failed;
        else if (outcome.status == "skipped") end = storage::RunItemEnd::skipped;
        else if (outcome.status == "stopped") end = storage::RunItemEnd::stopped;
        else return std::unexpected(StorageError::invalid_value("enrichment checkpoint status"));
    }
    CheckpointGroup& group = *context.group;
    std::unique_lock lock(context.store->mutex, std::defer_lock);
    if (!group.open) lock.lock();  // a group holds it already
    const storage::StoreHandle& store = context.store->writer;
    auto checkpoint = [&]() -> std::expected<void, StorageError> {
        if (auto ok = check_same_workspace(store.workspace_id(), context.workspace_id); !ok) return ok;
        if (store_path) {
            const storage::CheckpointOutcome settled{outcome.record_id, outcome.status, outcome.cell};
            // In a group the field list loaded once at its start is reused; outside a group a null
            // pointer is passed.
            auto accepted = storage::checkpoint_run_item(store, context.table_id, context.field_id,
                                                         context.run_id, context.config, settled, generation,
                                                         audit, group.open ? &group.fields : nullptr);
            if (!accepted) return std::unexpected(accepted.error());
            // A row is counted for review when the store did not accept it or when its answer
            // counts as lost. One row adds at most one.
            if (!*accepted || storage::is_lost_answer(settled)) context.needs_review->fetch_add(1);
            context.accepted->store(*accepted);
            return {};
        }
        return storage::finish_run_item(store, context.run_id, outcome.record_id, generation, *end, *now,
                                        audit);
    };
    auto done = checkpoint();
    // The group's body returns nothing, so this flag is how run_checkpoint_group learns that it
    // must not commit.
    if (!done && group.open) group.failed = true;
    return done;
}

// Returns true once the transaction is committed, and false when a checkpoint inside the body
// failed. An error means the group's own work failed, such as the workspace check, loading the
// fields or the commit.
std::expected<bool, StorageError> run_checkpoint_group(const CheckpointContext& context,
                                                       const std::function<void()>& body) {
    std::lock_guard lock(context.store->mutex);
    const storage::StoreHandle& store = context.store->writer;
    if (auto ok = check_same_workspace(store.workspace_id(), context.workspace_id); !ok)
        return std::unexpected(ok.error());
    // The group's transaction is open when its checkpoints run, so they cannot keep the
    // pre-run snapshot themselves.
    if (auto ok = storage::keep_pre_run_snapshot(store, context.table_id, context.run_id); !ok)
        return std::unexpected(ok.error());
    auto tx = storage::Transaction::begin(store.connection());
    if (!tx) return std::unexpected(tx.error());
    auto fields = storage::load_table_fields(store.connection(), context.table_id);
    if (!fields) return std::unexpected(fields.error());
    CheckpointGroup& group = *context.group;
    // From here until the reset, checkpoints made by the body skip the lock and share these
    // fields. They must therefore run within the body call.
    group = CheckpointGroup{true, false, std::move(*fields)};
    body();
    // The flag is copied out first because the reset below clears it. The reset comes before both
    // return paths, so later single checkpoints take the lock for themselves again.
    const bool failed = group.failed;
    group = CheckpointGroup{};
    // The first failed checkpoint is the run's error, noted by the caller of the hook.
    if (failed) return false;
    if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
    return true;
}

// Best effort, with no result for the caller: if the clock cannot be read, the job is left as it
// is.
void settle_failed_run(storage::GuardedStore& store, std::string_view run_id) {
    std::lock_guard lock(store.mutex);
    auto now = model::now_utc_ms();
    if (!now) return;
    (void)storage::settle_failed_run_job(store.writer, run_id, *now);
}

}  // namespace zevadev::desktop_runtime::enrichment
