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

#include <sqlite3.h>

#include <filesystem>

#include "store/local_workspace.hpp"
#include "zevadev/desktop_runtime/services/local_run_engine.hpp"
#include "zevadev/desktop_runtime/services/run_engine.hpp"
#include "zevadev/desktop_runtime/table/grid_edit_commands.hpp"
#include "zevadev/desktop_runtime/table/table_commands.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/storage/tables/fields.hpp"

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

// Makes `engine` the process's run engine over a fresh shared state; its state is returned.
inline std::shared_ptr<rt::RunEngineState> install_fake_run_engine(
    std::shared_ptr<FakeRunEngine> engine) {
    rt::LocalRunEngine local;
    local.engine = std::make_shared<rt::enrichment::EnrichmentEngine>();
    local.state = std::make_shared<rt::RunEngineState>();
    local.state->runs = local.engine->registry;
    local.runs = std::move(engine);
    rt::install_local_run_engine(local);
    return local.state;
}

// Creates the folder's workspace with a table `name` of `enrichments` enrichment columns
// ("Email 0", …) and `rows` rows, and tells `engine` of its columns and rows; the table id and
// the column ids, or an error text.
struct SeededTable {
    std::string table_id;
    std::vector<std::string> field_ids;
};
inline std::expected<SeededTable, std::string> seed_enrichment_table(
    const std::filesystem::path& folder, const std::string& name, int enrichments, int rows,
    FakeRunEngine& engine) {
    auto access = std::make_shared<rt::AccessState>();
    auto opened = open_local_workspace(folder, *access);
    if (!opened) return std::unexpected(opened.error().detail);
    auto made = rt::create_table_command(opened->workspace, *access, name);
    if (!made) return std::unexpected(made.error().display());
    SeededTable out{made->table_id, {}};
    sqlite3* db = opened->workspace.writer->writer.connection();
    engine.columns.clear();
    for (int i = 0; i < enrichments; ++i) {
        model::EnrichmentConfig config;
        config.provider_id = "hunter";
        config.method_id = "find_email";
        const std::string fid = "field_enrich_" + name + std::to_string(i);
        const std::string label = "Email " + std::to_string(i);
        const std::string sql =
            "INSERT INTO local_fields (id, table_id, key, label, field_type_json, position, "
            "created_at_utc_ms, updated_at_utc_ms) VALUES ('" +
            fid + "', '" + out.table_id + "', '" + fid + "', '" + label + "', '" +
            storage::field_type_json_text(model::FieldType::enrichment(config)) + "', " +
            std::to_string(10 + i) + ", 1, 1)";
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            return std::unexpected(std::string(sqlite3_errmsg(db)));
        out.field_ids.push_back(fid);
        engine.columns.push_back(
            rt::ColumnRunPlan{fid, label, "hunter", "cfg", static_cast<std::uint64_t>(rows)});
    }
    const rt::WorkspaceConnection connection = rt::LocalConnection{opened->workspace, access};
    engine.record_ids.clear();
    for (int i = 0; i < rows; ++i) {
        auto added = rt::add_row_command(connection, out.table_id, {});
        if (!added) return std::unexpected(added.error().display());
        engine.record_ids.push_back(added->record_id);
    }
    return out;
}

}  // namespace zevadev::app::testing
