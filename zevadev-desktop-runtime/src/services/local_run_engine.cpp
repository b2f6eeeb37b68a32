/*
 * Connects the desktop's run commands to the enrichment engine and keeps one such engine installed
 * for the process. Planning, registering an intent and running a column all go to the engine held
 * by the object, which is why the run state passed in is ignored. Building an engine makes its
 * state share the enrichment engine's run registry, and installing it publishes that registry too.
 */
#include "zevadev/desktop_runtime/services/local_run_engine.hpp"

#include <limits>
#include <mutex>

#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/desktop_runtime/enrichment/run_executor.hpp"
#include "zevadev/desktop_runtime/enrichment/table_run_plan.hpp"

namespace zevadev::desktop_runtime {

namespace en = enrichment;
using model::StorageError;

namespace {

class EngineRuns final : public RunEngine {
public:
    explicit EngineRuns(std::shared_ptr<en::EnrichmentEngine> engine) : engine_(std::move(engine)) {}

    std::expected<TableRunPlan, StorageError> plan_table_run(
        RunEngineState&, OpenWorkspace& workspace, std::string_view table_id,
        const std::optional<std::string>& focus_column_id, const EnrichmentRunMode& mode,
        bool force) override {
        // Planning also needs the writer, so a workspace without one is refused here.
        if (!workspace.writer) return std::unexpected(StorageError::storage_failed());
        const auto& catalog = engine_->connectors.catalog != nullptr ? *engine_->connectors.catalog
                                                                     : connector_kit::provider_catalog();
        return en::plan_table_run(*workspace.writer, catalog, table_id, focus_column_id, mode, force);
    }

    std::expected<std::string, StorageError> register_run_intent(RunEngineState&,
                                                                 const ColumnRunRequest& request) override {
        return en::register_run_intent(*engine_, request.table_id, request.column_id);
    }

    std::expected<ColumnRunOutcome, StorageError> run_scheduled_column(
        RunEngineState&, OpenWorkspace& workspace, const ColumnRunRequest& request,
        const std::string& run_id, const std::set<std::string>& earlier_columns,
        std::uint64_t approved_rows, std::uint32_t concurrency_share, const RunEventSink& sink) override {
        if (!workspace.writer) return std::unexpected(StorageError::storage_failed());
        model::EnrichmentRunOptions options;
        options.mode = request.run_mode;
        options.force = request.force;
        // A record scope replaces the requested mode, so it must come after the mode is copied. A
        // request for a whole-column mode that names one record therefore runs that record only.
        if (request.record_scope) options.mode = {model::run_mode::Record{*request.record_scope}};
        const en::IntentRecord intent{request.table_id, request.column_id, options};
        // The lambda holds the caller's sink by reference and is used only during the call below.
        // An empty sink is tolerated by the check inside, since calling it would throw.
        const en::RunProgressSink progress(*engine_, [&sink](const en::RunEvent& event) {
            if (sink) sink(event);
        });
        auto result =
            en::run_scheduled_column(*engine_, {workspace.writer, workspace.reader}, intent, run_id,
                                     earlier_columns, approved_rows, concurrency_share, progress);
        if (!result) return std::unexpected(result.error());
        ColumnRunOutcome out;
        out.run_id = result->run_id;
        // The names on the left are general: they carry calls, rows with a result, updated cells
        // and cells for review, in that order.
        out.total_count = result->calls;
        out.other_count = result->rows_with_result;
        out.total_count32 = result->cells_updated;
        out.other_count32 = result->needs_review;
        // Any outcome other than stopped or succeeded is reported as Failed.
        out.state = result->outcome == en::ActiveRunStatus::Stopped     ? RunState::Stopped
                    : result->outcome == en::ActiveRunStatus::Succeeded ? RunState::Finished
                                                                        : RunState::Failed;
        return out;
    }

private:
    std::shared_ptr<en::EnrichmentEngine> engine_;
};

std::mutex& installed_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<LocalRunEngine>& installed() {
    static std::optional<LocalRunEngine> engine;
    return engine;
}

}  // namespace

// The engine must not be null, because its registry is read here. The move comes last, after the
// registry and the EngineRuns copy have been taken from the same pointer.
LocalRunEngine make_local_run_engine(std::shared_ptr<en::EnrichmentEngine> engine) {
    LocalRunEngine out;
    out.state = std::make_shared<RunEngineState>();
    out.state->runs = engine->registry;
    out.runs = std::make_shared<EngineRuns>(engine);
    out.engine = std::move(engine);
    return out;
}

// An engine without an enrichment engine empties the slot and installs a null registry, which
// serves as uninstalling. The inner block releases the mutex before the registry is installed, so
// that call never runs under this lock.
void install_local_run_engine(const LocalRunEngine& engine) {
    {
        std::lock_guard lock(installed_mutex());
        if (engine.engine)
            installed() = engine;
        else
            installed().reset();
    }
    en::install_run_registry(engine.engine ? engine.engine->registry : nullptr);
}

std::optional<LocalRunEngine> installed_local_run_engine() {
    std::lock_guard lock(installed_mutex());
    // Returns a copy whose shared pointers keep the engine alive after a later install, or an
    // empty optional when none is installed.
    return installed();
}

}  // namespace zevadev::desktop_runtime
