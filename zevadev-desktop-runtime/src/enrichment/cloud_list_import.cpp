/*
 * Runs a cloud list import from its start to its last local commit. start_cloud_list_import
 * launches the cloud job, saves a mirror of it and registers the run; run_cloud_list_import then
 * polls with that mirror, and spawn_cloud_list_import_thread does the polling on a detached
 * thread. Each reply's pages pass through apply_reply, which turns them into records and moves the
 * mirror's after_page, the cursor for the next fetch. Local store work happens under store.mutex,
 * which is released before the client is called. The registry carries progress out to observers
 * and brings stop requests back in.
 */
#include "zevadev/desktop_runtime/enrichment/cloud_list_import.hpp"

#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

#include "zevadev/desktop_runtime/enrichment/list_import.hpp"
#include "zevadev/desktop_runtime/enrichment/list_import_plan.hpp"
#include "zevadev/desktop_runtime/enrichment/table_run.hpp"
#include "zevadev/model/attribution.hpp"
#include "zevadev/model/fingerprint.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/integration/local_record.hpp"
#include "zevadev/storage/list_import/list_import_commit.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/records.hpp"
#include "zevadev/storage/transaction.hpp"

namespace zevadev::desktop_runtime::enrichment {

namespace {

namespace json = platform::json;
using model::StorageError;
using storage::CloudListImportMirror;
using Kind = CloudJobError::Kind;

// Measured from the entry to run_cloud_list_import, so a later call with the same mirror gets a
// fresh six hours.
constexpr auto kRunDeadline = std::chrono::hours(6);
// Serves both as the pause between two polls and as the step in which a longer retry wait is
// slept.
constexpr auto kSlice = std::chrono::seconds(1);

// A sleep hook set on the engine replaces the real sleep, so with a hook the waiting loops take
// only as long as the hook does.
void pause_for(CloudListImportContext& engine, std::chrono::milliseconds ms) {
    if (engine.sleep) {
        engine.sleep(ms);
    } else {
        std::this_thread::sleep_for(ms);
    }
}

// Accepts 1 to 128 bytes of ASCII letters, digits and underscore: "user_42" passes, "user-42" and
// the empty string do not. The ranges are spelled out, so the result does not depend on the
// locale.
bool is_subject(std::string_view s) {
    if (s.empty() || s.size() > 128) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// Queued, Running and Other are not ends, so a status word this build does not know keeps the
// runner polling instead of closing the import.
bool ends_job(CloudListImportStatus status) {
    return status == CloudListImportStatus::Succeeded || status == CloudListImportStatus::Failed ||
           status == CloudListImportStatus::Stopped;
}

// Failures the cloud will not get over by asking again.
bool is_final(const CloudJobError& error) {
    // The remaining kinds, such as Unavailable or BusyTable, are retried by the runner with a
    // growing wait until its deadline.
    return error.kind == Kind::PermissionDenied || error.kind == Kind::CloudJobsNotEnabled ||
           error.kind == Kind::UpdateRequired;
}

// The records of one page: mapped cells, the source cell and ids naming job, page and row.
std::expected<std::vector<storage::ListImportRow>, StorageError> page_rows(
    const CloudListImportMirror& mirror, const storage::ListPagePatch& patch) {
    // The trimmed copy serves only the emptiness test, which refuses an id made of white space.
    // The cell below is written under the id exactly as the mirror holds it.
    const std::string origin_field(model::trim_white_space(mirror.origin_field_id));
    if (origin_field.empty()) return std::unexpected(StorageError::invalid_value("list import origin field"));
    // Provider "acme" and job "j1" give "list:acme:j1", the same text for each row of the job.
    const std::string source = "list:" + mirror.provider_id + ":" + mirror.job.job_id;
    std::vector<storage::ListImportRow> rows;
    rows.reserve(patch.rows.size());
    for (std::size_t n = 0; n < patch.rows.size(); ++n) {
        auto cells = storage::map_list_import_row_cells(patch.rows[n], mirror.mappings);
        if (!cells) return std::unexpected(cells.error());
        std::map<std::string, model::CellValue, std::less<>> origin;
        if (auto ok = storage::write_list_origin_cell(patch.rows[n], source, mirror.origin_field_id, origin);
            !ok) {
            return std::unexpected(ok.error());
        }
        // The id is derived from the job, the page and the zero-based row index, and apply_reply
        // relies on this to find the rows of a page that was stored before. Changing these inputs
        // would make a repeated page look new.
        auto id = storage::list_import_record_id(mirror.job.job_id, patch.page, static_cast<std::uint32_t>(n));
        if (!id) return std::unexpected(id.error());
        auto row = storage::new_list_import_row(mirror.job.table_id, *id);
        if (!row) return std::unexpected(row.error());
        row->cells = std::move(*cells);
        // Goes in after the mapped cells and overwrites, so a mapping that targets the origin
        // field cannot replace the source cell.
        for (auto& [field, cell] : origin) row->cells.insert_or_assign(field, std::move(cell));
        rows.push_back(std::move(*row));
    }
    return rows;
}

// Writes one reply's pages in one transaction on copies of the mirror and the ledger; the
// runner's own change only after the commit.
std::expected<void, StorageError> apply_reply(storage::GuardedStore& store, CloudListImportMirror& mirror,
                                              storage::ListImportApplyContext& ledger,
                                              const std::vector<CloudListImportPage>& pages) {
    // Built before the lock is taken, so copying the rows does not lengthen the time other users
    // of the store wait.
    std::vector<storage::ListPagePatch> patches;
    patches.reserve(pages.size());
    for (const auto& page : pages) {
        storage::ListPagePatch patch;
        patch.kind = "ListImportPageApplied";
        patch.workspace_id = mirror.workspace_id;
        patch.job_id = mirror.list_import_job_id;
        patch.intent_id = mirror.intent_id;
        patch.response_digest = page.response_digest;
        patch.page = page.page;
        patch.rows = page.rows;
        // The count field has 32 bits; clamping stops a larger size from wrapping round to a small
        // number.
        patch.row_count = static_cast<std::uint32_t>(std::min<std::size_t>(page.rows.size(), UINT32_MAX));
        patch.http_status = page.http_status;
        patches.push_back(std::move(patch));
    }

    // Declared before the transaction, so it is destroyed after it: the mutex is still held while
    // the transaction ends, on early returns too.
    std::lock_guard lock(store.mutex);
    const storage::StoreHandle& handle = store.writer;
    auto tx = storage::Transaction::begin(handle.connection());
    if (!tx) return std::unexpected(tx.error());
    CloudListImportMirror next = mirror;
    storage::ListImportApplyContext next_ledger = ledger;
    for (const auto& patch : patches) {
        // Checks the whole reply before the first write, including pages the cursor filter will
        // drop, so one bad page rejects all of them.
        if (auto ok = storage::check_list_import_page_patch(patch, next.workspace_id, next.intent_id, next.job);
            !ok) {
            return ok;
        }
    }
    std::vector<const storage::ListPagePatch*> kept;
    for (const auto& patch : patches) {
        // Pages at or below the cursor were applied by an earlier reply. With after_page 3 and a
        // reply of pages 5, 3 and 4, page 3 is dropped and the sort below yields 4, 5.
        if (patch.page > next.after_page) kept.push_back(&patch);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto* a, const auto* b) { return a->page < b->page; });
    for (const auto* patch : kept) {
        // The check is repeated because next.job is handed to each apply call and may have moved
        // on since the first pass.
        if (auto ok = storage::check_list_import_page_patch(*patch, next.workspace_id, next.intent_id, next.job);
            !ok) {
            return ok;
        }
        auto rows = page_rows(next, *patch);
        if (!rows) return std::unexpected(rows.error());
        // Position of the page's first row. If that record is already in the store, its position
        // is reused, so a page written again keeps its place; otherwise, and for a page without
        // rows, the table's next position is read.
        std::optional<std::int64_t> first;
        if (!rows->empty()) {
            auto existing = storage::find_local_record(handle, rows->front().record_id);
            if (!existing) return std::unexpected(existing.error());
            if (*existing) first = (*existing)->position;
        }
        if (!first) {
            auto position = storage::read_next_position(handle.connection(), next.job.table_id);
            if (!position) return std::unexpected(position.error());
            first = *position;
        }
        // A status outside 200 to 299 marks the page as failed: 204 gives false, 404 gives true. A
        // failed page still goes through the apply call and still moves the cursor, so it is not
        // fetched again.
        const bool page_failed = patch->http_status < 200 || patch->http_status > 299;
        auto applied = storage::apply_list_import_page(handle, next.job, next_ledger,
                                                       storage::ListPageNumber{patch->page}, *rows,
                                                       *first, page_failed);
        if (!applied) return std::unexpected(applied.error());
        next.after_page = std::max(next.after_page, patch->page);
    }
    // Saved in the same transaction as the rows, so the stored cursor cannot run ahead of the
    // stored records or fall behind them.
    if (auto ok = storage::upsert_cloud_list_import_mirror(handle, next); !ok) return ok;
    if (auto ok = tx->commit(); !ok) return ok;
    // An early return above leaves both untouched, so the runner's closing commit works from the
    // last reply that was stored.
    mirror = std::move(next);
    ledger = std::move(next_ledger);
    return {};
}

// The first three mirror an end reported by the cloud. Abandoned covers a final error or the
// deadline, and FailedBatch a reply that could not be stored locally; for these two the runner
// itself stops the cloud job.
enum class RunEnd : std::uint8_t { Succeeded, Failed, Stopped, Abandoned, FailedBatch };

}  // namespace

// Matching is exact and case-sensitive. "pending" counts as queued, and an unknown word becomes
// Other rather than an error.
CloudListImportStatus cloud_list_import_status(std::string_view wire) noexcept {
    if (wire == "queued" || wire == "pending") return CloudListImportStatus::Queued;
    if (wire == "running") return CloudListImportStatus::Running;
    if (wire == "succeeded") return CloudListImportStatus::Succeeded;
    if (wire == "failed") return CloudListImportStatus::Failed;
    if (wire == "stopped") return CloudListImportStatus::Stopped;
    return CloudListImportStatus::Other;
}

// Pairs each kind with a fixed text code. Unavailable leaves the switch and shares the last return
// with any value outside the enum, so the function always yields an error.
CloudJobError cloud_job_error(Kind kind) {
    switch (kind) {
        case Kind::PermissionDenied: return {kind, "permission_denied"};
        case Kind::CloudJobsNotEnabled: return {kind, "cloud_jobs_not_enabled"};
        case Kind::UpdateRequired: return {kind, "update_zevadev_to_use_the_cloud"};
        case Kind::BusyTable: return {kind, "a_search_job_is_already_running_on_this_table"};
        case Kind::Refused: return {kind, "cloud_refused_the_request"};
        case Kind::Unavailable: break;
    }
    return {Kind::Unavailable, "cloud_unavailable"};
}

// Checks and local preparation come first, because a refusal there costs nothing in the cloud.
// Once the client has returned a job id, the mirror is saved and then the run is registered. The
// returned mirror is what run_cloud_list_import needs as its starting point.
std::expected<CloudListImportMirror, CloudJobError> start_cloud_list_import(
    CloudListImportContext& engine, storage::GuardedStore& store, CloudListImportClient& client,
    const CloudListImportRequest& request) {
    const CloudJobError refused = cloud_job_error(Kind::Refused);
    if (!is_subject(request.subject)) return std::unexpected(refused);
    // Only a list import that is still working blocks the table. A finished one, or a run of
    // another kind, lets the request through.
    if (auto summary = table_run_summary(engine.registry, request.table_id);
        summary && summary->run.list_import && is_table_work_running(summary->run.status)) {
        return std::unexpected(cloud_job_error(Kind::BusyTable));
    }

    std::string workspace_id;
    std::string origin_field_id;
    {
        // The origin field must exist before the job starts, since its id is sent along with the
        // start request. The block ends the lock before that call.
        std::lock_guard lock(store.mutex);
        workspace_id = store.writer.workspace_id();
        auto origin = storage::ensure_list_import_origin_field(
            store.writer, workspace_id, request.table_id,
            list_import_origin_label(engine.catalog, request.provider_id, request.operation));
        if (!origin) return std::unexpected(refused);
        origin_field_id = origin->id;
    }

    auto job_id = client.start(request, request.table_id, origin_field_id, request.input, request.start_option);
    if (!job_id) return std::unexpected(job_id.error());
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(refused);

    // The fingerprint covers these entries and nothing else: two requests that differ only in
    // target_rows, target_pages or start_option get the same one.
    json::Value intent = json::Value::object();
    intent.append("table", json::Value::string(request.table_id));
    intent.append("provider", json::Value::string(request.provider_id));
    intent.append("operation", json::Value::string(request.operation));
    intent.append("input", request.input);
    intent.append("mappings", storage::list_field_mappings_value(request.mappings));
    intent.append("quote", json::Value::string(request.intent_id));

    CloudListImportMirror mirror;
    // The cloud's job id serves as run id, import job id and the inner job's id, so the registry,
    // the mirror and the record ids all refer to the same job.
    mirror.run_id = *job_id;
    mirror.list_import_job_id = *job_id;
    mirror.intent_id = request.intent_id;
    mirror.subject_id = request.subject;
    mirror.workspace_id = workspace_id;
    mirror.table_id = request.table_id;
    mirror.provider_id = request.provider_id;
    mirror.operation = request.operation;
    mirror.request_fingerprint = model::fingerprint_json(intent, model::kCloudListImportTag);
    mirror.mappings = request.mappings;
    mirror.origin_field_id = origin_field_id;
    mirror.job.job_id = *job_id;
    mirror.job.request_fingerprint = mirror.request_fingerprint;
    mirror.job.table_id = request.table_id;
    mirror.job.max_rows = request.target_rows;
    mirror.job.max_pages = request.target_pages;
    mirror.job.authority = storage::ListImportAuthority::cloud;
    mirror.job.state = storage::ListImportState::open;
    mirror.created_at_utc_ms = *now;
    mirror.updated_at_utc_ms = *now;

    ActiveRun entry = new_active_run(*job_id, request.table_id, std::nullopt, true,
                                     list_import_run_title(engine.catalog, request.provider_id,
                                                           request.operation),
                                     engine.registry.now_ms());
    entry.status = ActiveRunStatus::Running;
    entry.runner_started = 1;  // a cloud run
    // The row and page targets are the upper ends against which the runner later reports complete
    // and pages_done.
    entry.total = request.target_rows;
    entry.pages_max = request.target_pages;

    bool kept = false;
    {
        std::lock_guard lock(store.mutex);
        kept = storage::upsert_cloud_list_import_mirror(store.writer, mirror).has_value();
    }
    // Registered only once the mirror is saved, so a registered run always had a stored mirror
    // behind it.
    if (kept) kept = engine.registry.register_active_run(std::move(entry)).has_value();
    if (!kept) {
        // The job runs in the cloud already; nothing here would follow it.
        (void)client.stop(*job_id);
        return std::unexpected(refused);
    }
    return mirror;
}

// Polls until the cloud reports an end, a final error or the deadline comes, or a reply cannot be
// stored, and then commits what has been applied so far. An error result means the closing step
// itself did not go through; a failed import is still a normal outcome, with state Failed.
std::expected<CloudListImportOutcome, StorageError> run_cloud_list_import(
    CloudListImportContext& engine, storage::GuardedStore& store, CloudListImportClient& client,
    CloudListImportMirror mirror) {
    // The closing step below saves this state along with its commit, so a mirror that carries it
    // has already been committed and must not be polled and committed again.
    if (mirror.job.state == storage::ListImportState::finalizing) {
        return std::unexpected(StorageError::invalid_value("list import finalize receipt"));
    }
    const std::string job_id = mirror.list_import_job_id;
    ActiveRunRegistry& registry = engine.registry;
    storage::ListImportApplyContext ledger;
    const auto deadline = engine.now() + kRunDeadline;
    bool stop_accepted = false;
    std::uint32_t failures = 0;
    // Turns false for good once the client has accepted the stop. A stop that was not accepted is
    // sent again on the next round.
    const auto stop_wanted = [&] { return !stop_accepted && registry.is_stop_requested(job_id); };

    RunEnd end = RunEnd::Abandoned;
    for (;;) {
        if (stop_wanted()) stop_accepted = client.stop(job_id);
        // Polling goes on after an accepted stop, so pages the cloud still delivers are stored and
        // its own final status decides the end.
        auto reply = client.fetch_pages(job_id, mirror.after_page);
        if (!reply) {
            // Leaves end at Abandoned, its starting value.
            if (is_final(reply.error()) || engine.now() >= deadline) break;
            if (failures == 0) registry.set_active_run_stop_reason(job_id, "reconnecting");
            // The wait doubles from 1 second: 1, 2, 4, 8, 16, 32, then 60 for each further failure
            // in a row. Capping the shift at 6 keeps it defined however large the count grows.
            const auto wait = std::chrono::seconds(std::min<std::uint32_t>(1u << std::min<std::uint32_t>(failures, 6), 60));
            if (failures != UINT32_MAX) ++failures;
            // In slices, so a stop asked for meanwhile goes out within a second.
            for (auto waited = std::chrono::seconds(0); waited < wait && !stop_wanted(); waited += kSlice) {
                pause_for(engine, kSlice);
            }
            continue;
        }
        if (failures > 0) {
            // Clears only the text set above, so a stop reason written by someone else in the
            // meantime survives.
            update_list_import_run(registry, job_id, [](ActiveRun& run) {
                if (run.stop_reason == "reconnecting") run.stop_reason.reset();
            });
        }
        failures = 0;
        if (!reply->pages.empty()) {
            // The mirror and ledger are advanced inside this call, and the progress below is read
            // from the mirror, so observers see only rows that are committed.
            if (!apply_reply(store, mirror, ledger, reply->pages)) {
                end = RunEnd::FailedBatch;
                break;
            }
            update_list_import_run(registry, job_id, [&](ActiveRun& run) {
                run.complete = mirror.job.rows_added;
                run.pages_done = mirror.job.pages_done;
            });
        }
        // Comes before the status test, so a job that has already ended is still read to its last
        // page. There is no pause either, since more pages are waiting.
        if (reply->more) continue;
        if (ends_job(reply->status)) {
            end = reply->status == CloudListImportStatus::Succeeded ? RunEnd::Succeeded
                  : reply->status == CloudListImportStatus::Stopped ? RunEnd::Stopped
                                                                     : RunEnd::Failed;
            break;
        }
        if (engine.now() >= deadline) break;
        pause_for(engine, kSlice);
    }

    // The end: the local outcome, then the import's commit.
    const bool cloud_ended = end == RunEnd::Succeeded || end == RunEnd::Stopped || end == RunEnd::Failed;
    // Abandoned and FailedBatch have no state of their own and are reported as Failed.
    ActiveRunStatus state = end == RunEnd::Succeeded ? ActiveRunStatus::Succeeded
                            : end == RunEnd::Stopped ? ActiveRunStatus::Stopped
                                                     : ActiveRunStatus::Failed;
    // The cloud job may still be working when the runner gives up, and nobody would collect its
    // pages.
    if (!cloud_ended) (void)client.stop(job_id);
    std::optional<std::string> reason;
    if (state == ActiveRunStatus::Failed) {
        // Has to come before the commit, which takes the ledger. Rows applied before the failure
        // are still committed, now with the job flagged.
        if (auto ok = storage::flag_list_import_job_for_review(ledger, job_id); !ok) {
            return std::unexpected(ok.error());
        }
        reason = std::string(kCloudListImportIncomplete);
    }
    std::optional<std::string> commit_id;
    {
        std::lock_guard lock(store.mutex);
        const storage::StoreHandle& handle = store.writer;
        // The commit, the mirror's last state and its removal stand or fall together.
        auto tx = storage::Transaction::begin(handle.connection());
        if (!tx) return std::unexpected(tx.error());
        const std::string title = list_import_run_title(engine.catalog, mirror.provider_id, mirror.operation);
        if (cloud_ended) {
            using S = storage::ListImportState;
            // Only these states may move to finalizing. Any other one returns an error before the
            // commit.
            const S s = mirror.job.state;
            if (s != S::open && s != S::fetching && s != S::stopping) {
                return std::unexpected(StorageError::invalid_value("list import job transition"));
            }
            mirror.job.state = S::finalizing;
            if (auto ok = storage::upsert_cloud_list_import_mirror(handle, mirror); !ok) {
                return std::unexpected(ok.error());
            }
        }
        // The commit settles its copy of the job; the mirror stays as saved for the cloud side.
        storage::ListImportJob settled = mirror.job;
        auto committed = storage::commit_list_import_job(handle, mirror.workspace_id,
                                                         model::current_attribution().actor_id,
                                                         mirror.provider_id, title, settled, ledger, job_id);
        if (!committed) return std::unexpected(committed.error());
        commit_id = *committed;
        // After a local end there is no finalize call that would need the mirror, so it is removed
        // in the same transaction.
        if (!cloud_ended) {
            auto removed = storage::delete_cloud_list_import_mirror(handle, mirror.workspace_id, mirror.run_id);
            if (!removed) return std::unexpected(removed.error());
        }
        if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
    }
    // Runs after the commit and with the store lock released, and receives the mirror in its
    // finalizing state.
    if (cloud_ended) client.finalize(store, mirror);
    // The end status is published last, so whoever sees the run as ended finds its rows already
    // committed.
    update_list_import_run(registry, job_id, [&](ActiveRun& run) {
        run.status = state;
        run.complete = mirror.job.rows_added;
        run.pages_done = mirror.job.pages_done;
        if (reason) run.stop_reason = reason;
    });
    return CloudListImportOutcome{job_id, commit_id, mirror.job.rows_added, mirror.job.pages_done, state};
}

// Returns true once the thread has started, which says nothing about how the import ends. The
// shared pointers are moved into the thread and keep the engine, store and client alive for as
// long as it runs.
bool spawn_cloud_list_import_thread(
    std::shared_ptr<CloudListImportContext> engine, std::shared_ptr<storage::GuardedStore> store,
    std::shared_ptr<CloudListImportClient> client, CloudListImportMirror mirror, std::string caller_text,
    std::function<void(const std::string& caller_text, const std::string& commit_id)> completion) {
    // Taken on the calling thread and put back in force inside the new one, because the closing
    // commit records the current actor's id.
    model::Attribution who = model::current_attribution();
    try {
        std::thread([engine = std::move(engine), store = std::move(store), client = std::move(client),
                     mirror = std::move(mirror), caller_text = std::move(caller_text),
                     completion = std::move(completion), who = std::move(who)]() mutable {
            // The system keeps at most 15 bytes of a thread name.
            pthread_setname_np(pthread_self(),
                               std::string("zevadev-agent-cloud-list-import").substr(0, 15).c_str());
            // The inner lambda ends the attribution scope before the completion callback runs.
            auto result = [&] {
                model::AttributionScope scope(who);
                return run_cloud_list_import(*engine, *store, *client, std::move(mirror));
            }();
            // The callback runs on this thread, also for an import that ended Failed or Stopped
            // but was committed. If the runner returns an error, it is not called.
            if (result && result->commit_id && completion) completion(caller_text, *result->commit_id);
        }).detach();
    } catch (const std::system_error&) {
        // std::thread throws this when the system cannot start another thread; the import then
        // does not run and the callback is never called.
        return false;
    }
    return true;
}

}  // namespace zevadev::desktop_runtime::enrichment
