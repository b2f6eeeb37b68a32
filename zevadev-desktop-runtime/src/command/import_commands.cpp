/*
 * Runs import commands on an open workspace, each behind a check for the Edit capability. The
 * local import takes a prepared job, writes its rows under the writer lock and then indexes them;
 * the list imports hand their work to an engine that shares one run state across calls. The plain
 * start and run functions snapshot the caller's access and forward to their _from variants, which
 * also accept a snapshot taken earlier. A list-import run compares that snapshot with the live
 * access fields as pages arrive, so a change of access ends it midway.
 */
#include "zevadev/desktop_runtime/command/import_commands.hpp"

#include "zevadev/desktop_runtime/services/run_engine.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/search_index.hpp"

namespace zevadev::desktop_runtime {

namespace {

using model::StorageError;

constexpr UserError kInvalidInput{"ZEVADEV_INVALID_INPUT",
                                  "Zevadev could not complete that action."};
constexpr UserError kApplyRefused{"ZEVADEV_AUTH_UNAUTHORIZED",
                                  "Zevadev could not complete that action."};

// Accepts 1 to 128 ASCII letters, digits or underscores: "tbl_9" passes, while "tbl-9" and an
// empty id fail. The explicit ranges keep the answer independent of the locale, which std::isalnum
// would not.
bool is_long_id(std::string_view id) {
    if (id.empty() || id.size() > 128) return false;
    for (char c : id) {
        bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Releases a taken job when it goes out of scope, whatever path the apply took.
class TakenImport {
public:
    // The job must not be null, because job() dereferences it unchecked. The service is held by
    // reference and has to outlive this guard.
    TakenImport(ImportService& service, std::unique_ptr<PreparedImport> job)
        : service_(service), job_(std::move(job)) {}
    // Hands the job back to the service instead of merely destroying it, so the service can do its
    // own release work.
    ~TakenImport() {
        if (job_) service_.release_prepared_import(std::move(job_));
    }
    // Deleting the copy operations also suppresses the implicit moves, so exactly one guard
    // releases a given job.
    TakenImport(const TakenImport&) = delete;
    TakenImport& operator=(const TakenImport&) = delete;
    PreparedImport& job() { return *job_; }

private:
    ImportService& service_;
    std::unique_ptr<PreparedImport> job_;
};

}  // namespace

// Claims the apply, checks the ids, takes the prepared job, applies it, removes it and drains the
// search queue, in that order. An error in any step up to the apply ends the command; after the
// apply, the result is returned however the indexing goes.
std::expected<ImportResult, CommandError> apply_import_job(OpenWorkspace& workspace,
                                                           const AccessState& access,
                                                           ImportService& imports,
                                                           std::string table_id, std::string job_id,
                                                           std::vector<ImportMapping> mappings,
                                                           ImportRunSetting run_setting) {
    // The store lock is taken for the apply alone, so the frame does not hold it.
    return run_command_unlocked(
        workspace, access, WorkspaceCapability::Edit,
        [&](OpenWorkspace& ws) -> std::expected<ImportResult, UserError> {
            // Claimed before the ids are looked at, so a refused claim is reported ahead of
            // invalid input.
            if (auto ok = imports.claim_import_apply(); !ok) return std::unexpected(ok.error());
            if (!is_long_id(table_id) || !is_long_id(job_id)) {
                return std::unexpected(kInvalidInput);
            }
            auto job = imports.take_prepared_import(kLocalImportIdentity, table_id, job_id,
                                                    mappings.size());
            if (!job) return std::unexpected(job.error());
            // From here each exit, an exception included, gives the job back. The guard sits
            // outside the locked blocks, so the release runs after the writer mutex has been let
            // go.
            TakenImport taken(imports, std::move(*job));
            // The lambda is called on the spot to bound the lock: it must be free again before the
            // drain loop below locks the same mutex.
            std::expected<ImportResult, StorageError> applied = [&] {
                std::lock_guard lock(ws.writer->mutex);
                return imports.apply_prepared_import(ws.writer->writer, taken.job(), table_id,
                                                     mappings, run_setting);
            }();
            if (!applied) return std::unexpected(store_error_to_user_error(applied.error()));
            // Reached only after a successful apply; a failed one has already returned without
            // removing the prepared import.
            imports.remove_prepared_import(job_id);
            // The imported rows are searchable only once indexed: drain the queue here, on the
            // import's own worker, one batch per lock so other commands can run between them.
            for (;;) {
                std::lock_guard lock(ws.writer->mutex);
                auto left = storage::drain_search_backlog(ws.writer->writer,
                                                          storage::kSearchBacklogBatchRows);
                // A drain error does not turn the finished apply into a failure, since the rows
                // are already written.
                if (!left || *left == 0) break;  // a failed drain leaves the queue for later
            }
            return std::move(*applied);
        });
}

// The list-import commands run outside the store lock: the engine takes it for its short store
// steps and releases it around every provider call, so the workspace stays usable meanwhile.

std::expected<ListImportStart, CommandError> start_list_import(OpenWorkspace& workspace,
                                                               const AccessState& access,
                                                               ListImportEngine& engine,
                                                               RunEngineState& state,
                                                               ListImportRequest request) {
    return start_list_import_from(snapshot_workspace_access(access), workspace, access, engine,
                                  state, std::move(request));
}

std::expected<ListImportStart, CommandError> start_list_import_from(
    const AccessSnapshot& snapshot, OpenWorkspace& workspace, const AccessState& access,
    ListImportEngine& engine, RunEngineState& state, ListImportRequest request) {
    return run_command_unlocked_from(snapshot, workspace, access, WorkspaceCapability::Edit,
                                     [&](OpenWorkspace& ws) {
                                         // The user confirmed this import in its own dialog.
                                         return engine.start_list_import_job(state, ws, request,
                                                                             true);
                                     });
}

std::expected<ListImportRunResult, CommandError> run_list_import(
    OpenWorkspace& workspace, const AccessState& access, ListImportEngine& engine,
    RunEngineState& state, std::string job_id,
    const std::function<void(const ListImportProgress&)>& progress) {
    return run_list_import_from(snapshot_workspace_access(access), workspace, access, engine,
                                state, std::move(job_id), progress);
}

// Checks access once up front, then runs the engine outside the command runner and checks again at
// each progress report. The outcome is decided in a fixed order: revoked access first, then the
// engine's error, then the result.
std::expected<ListImportRunResult, CommandError> run_list_import_from(
    const AccessSnapshot& snapshot, OpenWorkspace& workspace, const AccessState& access,
    ListImportEngine& engine, RunEngineState& state, std::string job_id,
    const std::function<void(const ListImportProgress&)>& progress) {
    // An import runs for minutes or hours: holding the access lock across it would make a
    // sign-out wait for the last page.
    auto checked = run_command_unlocked_from(
        snapshot, workspace, access, WorkspaceCapability::Edit,
        [](OpenWorkspace&) -> std::expected<void, StorageError> { return {}; });
    // The command body above does nothing; only the access check around it matters here.
    if (!checked) return std::unexpected(checked.error());
    // Has to exist before the engine is called and stay alive until it returns, so that work done
    // during the run is attributed to the snapshot's subject.
    model::AttributionScope scope(desktop_attribution(snapshot.subject));
    bool revoked = false;
    auto result = engine.run_list_import_job(
        state, workspace, job_id, [&](const ListImportProgress& page) {
            // Once access is found to have changed, later pages are neither checked nor reported,
            // and the stop is requested just once.
            if (revoked) return;
            bool current = false;
            {
                // Held for the comparison alone, so neither the stop request nor the caller's
                // progress callback runs with the access lock held.
                std::shared_lock lock(access.mutex);
                current = detail::snapshot_current(access.fields, snapshot);
            }
            if (!current) {
                // Set independently of the stop request, whose result is ignored: even if the
                // engine finishes normally, the caller gets the revoked error.
                revoked = true;
                (void)state.runs->stop_active_run(job_id, "access_changed");
                return;
            }
            // Calling an empty std::function would throw, so passing no callback is allowed.
            if (progress) progress(page);
        });
    // Comes before the revoked check because rows added earlier in the run stay in the table. If
    // 40 rows were added and access then changed, a successful engine result still notifies
    // listeners, and the caller gets kRevoked.
    if (result && result->rows_added != 0) notify_change(workspace);
    if (revoked) return std::unexpected(CommandError(user_errors::kRevoked));
    if (!result) return std::unexpected(CommandError(std::move(result.error())));
    return std::move(*result);
}

std::expected<PreparedListImportRun, CommandError> resume_list_import(OpenWorkspace& workspace,
                                                                      const AccessState& access,
                                                                      ListImportEngine& engine,
                                                                      RunEngineState& state,
                                                                      std::string job_id) {
    return run_command_unlocked(workspace, access, WorkspaceCapability::Edit,
                                [&](OpenWorkspace& ws) {
                                    return engine.resume_paused_list_import(state, ws, job_id);
                                });
}

// Picks up stored jobs that have no run record, in two passes: paused jobs are restored, then the
// others are resumed and returned as prepared runs. The first error ends the call, and runs
// prepared before it are not returned.
std::expected<std::vector<PreparedListImportRun>, CommandError> reconcile_list_imports(
    OpenWorkspace& workspace, const AccessState& access, ListImportEngine& engine,
    RunEngineState& state) {
    return run_command_unlocked(
        workspace, access, WorkspaceCapability::Edit,
        [&](OpenWorkspace& ws) -> std::expected<std::vector<PreparedListImportRun>, StorageError> {
            auto jobs = engine.list_local_list_import_jobs(ws);
            if (!jobs) return std::unexpected(jobs.error());
            // Holds pointers into *jobs, which stays unchanged and outlives both loops. The
            // selection is finished before any job is restored or resumed, so records made by
            // those calls cannot affect it.
            std::vector<const ListImportJob*> unrecorded;
            for (const auto& job : *jobs) {
                if (!snapshot_run_record(state, job.id)) unrecorded.push_back(&job);
            }
            for (const auto* job : unrecorded) {
                // Restored jobs do not appear in the returned list, so the caller is not handed a
                // paused import to run.
                if (!job->paused) continue;
                if (auto ok = engine.restore_paused_list_import_run(state, ws, *job); !ok) {
                    return std::unexpected(ok.error());
                }
            }
            std::vector<PreparedListImportRun> prepared;
            for (const auto* job : unrecorded) {
                if (job->paused) continue;
                auto run = engine.resume_list_import_job(state, ws, job->id);
                if (!run) return std::unexpected(run.error());
                prepared.push_back(std::move(*run));
            }
            return prepared;
        });
}

}  // namespace zevadev::desktop_runtime
