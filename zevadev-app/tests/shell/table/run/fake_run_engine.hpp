#pragma once

// A run engine for the run views' tests: it plans every enrichment column it is told of, keeps
// its runs in the shared run registry, settles the rows it is given with a text value each
// and, when asked, waits at a gate half-way (until the test opens it or the run is stopped).

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "zevadev/desktop_runtime/services/run_engine.hpp"

namespace zevadev::app::testing {

namespace rt = desktop_runtime;
namespace ev = desktop_runtime::enrichment::run_event;

class FakeRunEngine : public rt::RunEngine {
public:
    std::string workspace_id = "ws_test";
    std::vector<rt::ColumnRunPlan> columns;  // the plan's stages
    std::vector<std::string> record_ids;     // the rows every run settles, in order
    std::size_t gate_after = SIZE_MAX;       // rows settled before the gate
    std::set<std::string> refused;           // columns whose start the registry refuses
    std::set<std::string> failing;           // columns whose run fails

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<rt::ColumnRunRequest> requests;  // every run, in start order
    bool at_gate = false, gate_open = false;

    // False when no run reached the gate (a guard against a hung test, not a timing check).
    bool wait_at_gate() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return at_gate; });
    }
    // Wakes a run at the gate to look at its stop request.
    void nudge() {
        std::lock_guard lock(mutex);
        changed.notify_all();
    }
    void open_gate() {
        std::lock_guard lock(mutex);
        gate_open = true;
        changed.notify_all();
    }

    std::expected<rt::TableRunPlan, model::StorageError> plan_table_run(
        rt::RunEngineState&, rt::OpenWorkspace&, std::string_view table_id,
        const std::optional<std::string>& focus, const rt::EnrichmentRunMode& mode,
        bool force) override {
        if (columns.empty())
            return std::unexpected(model::StorageError::invalid_value("enrichment columns"));
        rt::TableRunPlan plan{std::string(table_id), columns, focus, mode, 0, force};
        for (auto& c : plan.columns) plan.total += c.rows;
        return plan;
    }
    std::expected<std::string, model::StorageError> register_run_intent(
        rt::RunEngineState& state, const rt::ColumnRunRequest& request) override {
        if (refused.contains(request.column_id))
            return std::unexpected(model::StorageError::invalid_value("run already active"));
        std::string id;
        {
            std::lock_guard lock(mutex);
            requests.push_back(request);
            id = "intent_" + std::to_string(requests.size());
        }
        auto entry = rt::enrichment::new_active_run(id, request.table_id, request.column_id,
                                                    false, "Queued");
        entry.status = rt::enrichment::ActiveRunStatus::Running;
        if (auto added = state.runs->register_active_run(std::move(entry)); !added)
            return std::unexpected(added.error());
        rt::enrichment::TableRunStatus status;
        status.state = rt::enrichment::RunStatusState::Running;
        status.title = "Enriching";
        status.run_id = id;
        state.runs->set_table_status(request.table_id, status);
        return id;
    }
    std::expected<rt::ColumnRunOutcome, model::StorageError> run_scheduled_column(
        rt::RunEngineState& state, rt::OpenWorkspace&, const rt::ColumnRunRequest& request,
        const std::string& run_id, const std::set<std::string>&, std::uint64_t, std::uint32_t,
        const rt::RunEventSink& sink) override {
        std::vector<std::string> rows = record_ids;
        if (const auto* one = std::get_if<model::run_mode::Record>(&request.run_mode.mode))
            rows = {one->record_id};
        sink(ev::Started{run_id, workspace_id, request.table_id, request.column_id, rows});
        std::uint32_t settled = 0;
        bool stopped = false;
        for (std::size_t i = 0; i < rows.size() && !stopped; ++i) {
            if (i == gate_after) {
                std::unique_lock lock(mutex);
                at_gate = true;
                changed.notify_all();
                changed.wait(lock, [&] { return gate_open || state.runs->is_stop_requested(run_id); });
                stopped = state.runs->is_stop_requested(run_id);
                if (stopped) break;
            }
            sink(ev::RowSettled{workspace_id, request.table_id, request.column_id, run_id, rows[i],
                                model::CellValue::text("found-" + rows[i].substr(rows[i].size() - 4))});
            ++settled;
        }
        state.runs->clear_table_status(request.table_id);
        state.runs->set_active_run_status(
            run_id, stopped ? rt::enrichment::ActiveRunStatus::Stopped
                            : rt::enrichment::ActiveRunStatus::Succeeded);
        if (failing.contains(request.column_id))
            return std::unexpected(model::StorageError::storage_failed());
        rt::ColumnRunOutcome out;
        out.run_id = run_id;
        out.total_count32 = settled;
        out.state = stopped ? rt::RunState::Stopped : rt::RunState::Finished;
        return out;
    }
};

}  // namespace zevadev::app::testing
