/*
 * Puts the desktop's list import commands on top of the local import runner, translating requests,
 * progress and results between the two sets of types. A job is first planned and stored, then run
 * by its id; a paused job must go through the paused resume before it can be prepared for running.
 * Methods that are given the run state first assert that it shares its run registry with the
 * import context. Callers must pass a workspace whose writer is set, and direct job lookups hold
 * that writer's mutex.
 */
#include "zevadev/desktop_runtime/services/import_services.hpp"

#include <mutex>

#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/desktop_runtime/enrichment/list_import.hpp"
#include "zevadev/desktop_runtime/enrichment/list_import_plan.hpp"
#include "zevadev/desktop_runtime/services/run_engine.hpp"
#include "zevadev/platform/assert.hpp"
#include "zevadev/storage/list_import/local_jobs.hpp"

namespace zevadev::desktop_runtime {

namespace {

namespace json = platform::json;
using model::StorageError;

// Any status not listed becomes "failed", so a new status needs its own case here if it means
// something else.
std::string run_state_text(enrichment::ActiveRunStatus state) {
    switch (state) {
        case enrichment::ActiveRunStatus::Paused: return "paused";
        case enrichment::ActiveRunStatus::Stopped: return "stopped";
        case enrichment::ActiveRunStatus::Succeeded: return "succeeded";
        default: return "failed";
    }
}

class LocalListImportEngine final : public ListImportEngine {
public:
    explicit LocalListImportEngine(std::shared_ptr<enrichment::ListImportContext> context)
        : context_(std::move(context)) {}

    std::expected<ListImportStart, StorageError> start_list_import_job(
        RunEngineState& state, OpenWorkspace& workspace, const ListImportRequest& request,
        bool approved) override {
        check_state(state);
        // The input arrives as JSON text and is parsed before planning, so malformed text is
        // refused before the workspace is touched. The parser's own error is replaced by a general
        // invalid-value error.
        auto input = json::parse(request.input_json);
        if (!input) return std::unexpected(StorageError::invalid_value("list import input"));
        // The fields are filled by position, so their order has to match the declaration of
        // ListImportPlanRequest.
        enrichment::ListImportPlanRequest plan{request.table_id,  request.provider_id,
                                               request.operation, std::move(*input),
                                               request.mappings,  request.max_rows,
                                               request.max_pages, request.credential_id};
        auto planned = enrichment::plan_local_list_import(context_->integrations, context_->catalog,
                                                          *workspace.writer, plan, approved);
        if (!planned) return std::unexpected(planned.error());
        // The job id may belong to an existing job; the planner's reused flag is passed on so that
        // the caller can tell.
        return ListImportStart{planned->job_id, planned->reused};
    }

    std::expected<ListImportRunResult, StorageError> run_list_import_job(
        RunEngineState& state, OpenWorkspace& workspace, std::string_view job_id,
        const std::function<void(const ListImportProgress&)>& progress) override {
        check_state(state);
        enrichment::ListImportProgressSink sink;
        // Without a callback the sink stays empty, so the wrapper never calls an empty
        // std::function, which would throw.
        if (progress) {
            // The lambda captures progress by reference, so it must not be called after this
            // method returns.
            sink = [&](const enrichment::ListImportProgress& event) {
                progress(ListImportProgress{event.rows_added});
            };
        }
        auto outcome =
            enrichment::start_local_list_import(*context_, *workspace.writer, job_id, sink);
        if (!outcome) return std::unexpected(outcome.error());
        return ListImportRunResult{outcome->rows_added, outcome->commit_id,
                                   run_state_text(outcome->state)};
    }

    std::expected<PreparedListImportRun, StorageError> resume_paused_list_import(
        RunEngineState& state, OpenWorkspace& workspace, std::string_view job_id) override {
        check_state(state);
        // Unlike resume_list_import_job, which only looks the job up, this asks the runner to
        // resume it. Neither runs the import: the returned id is meant for run_list_import_job.
        auto job = enrichment::resume_paused_local_list_import(*workspace.writer, job_id);
        if (!job) return std::unexpected(job.error());
        return PreparedListImportRun{job->job.job_id};
    }

    std::expected<PreparedListImportRun, StorageError> resume_list_import_job(
        RunEngineState& state, OpenWorkspace& workspace, std::string_view job_id) override {
        check_state(state);
        auto job = find(workspace, job_id);
        if (!job) return std::unexpected(job.error());
        // A paused job is refused here, which leaves resume_paused_list_import as the way to
        // continue it.
        if (job->paused) return std::unexpected(StorageError::invalid_value("list import paused"));
        return PreparedListImportRun{job->job.job_id};
    }

    std::expected<void, StorageError> restore_paused_list_import_run(
        RunEngineState& state, OpenWorkspace& workspace, const ListImportJob& listed) override {
        check_state(state);
        // The job is read again by id, so the decision rests on the stored state and not on the
        // paused flag in the caller's listing, which may be out of date.
        auto job = find(workspace, listed.id);
        if (!job) return std::unexpected(job.error());
        // A job that is not paused is left alone and still counts as success.
        if (job->paused) enrichment::record_paused_run(*context_, *job);
        return {};
    }

    std::expected<std::vector<ListImportJob>, StorageError> list_local_list_import_jobs(
        OpenWorkspace& workspace) override {
        // Held until the method returns, so the listing is read and converted without another
        // holder of the mutex using the writer in between.
        std::lock_guard lock(workspace.writer->mutex);
        auto jobs = storage::list_local_list_import_jobs(workspace.writer->writer);
        if (!jobs) return std::unexpected(jobs.error());
        std::vector<ListImportJob> listed;
        listed.reserve(jobs->size());
        for (const auto& job : *jobs) {
            // The last value is 1 or 0 and marks whether the job failed; it is not a count of
            // failed rows.
            listed.push_back(ListImportJob{job.job.job_id, job.provider_id, job.paused.has_value(),
                                           job.job.rows_added, job.failed ? 1u : 0u});
        }
        return listed;
    }

private:
    // The command layer reads runs through the state's registry; the runner writes them into
    // the context's. Two registries would hide running imports from the window.
    void check_state(const RunEngineState& state) const {
        ZV_ASSERT(state.runs.get() == &context_->registry, "list imports: another run registry");
    }

    // The lock covers the lookup only. The job is returned by value, so callers work on it after
    // the mutex is released, and its stored state may change meanwhile.
    static std::expected<storage::LocalListImportJob, StorageError> find(OpenWorkspace& workspace,
                                                                         std::string_view job_id) {
        std::lock_guard lock(workspace.writer->mutex);
        return enrichment::find_local_list_import_job(workspace.writer->writer, job_id);
    }

    std::shared_ptr<enrichment::ListImportContext> context_;
};

}  // namespace

std::unique_ptr<ListImportEngine> new_local_list_import_engine(
    std::shared_ptr<enrichment::ListImportContext> context) {
    return std::make_unique<LocalListImportEngine>(std::move(context));
}

}  // namespace zevadev::desktop_runtime
