/*
 * Runs list imports in the background and settles earlier ones, reloading the visible table as
 * rows arrive. Both tasks start on the UI thread by copying the store state, workspace and access
 * out of the shell, then pass the same checks before they touch the engine. The import service is
 * one per process, held in a locked slot and tied to the run engine's state. Committed pages come
 * back to the UI thread as reload requests, merged so that they do not pile up.
 */
#include "shell/table/run/list_import_run.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>

#include "shell/shell.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/grid_view.hpp"
#include "shell/table/run/column_run.hpp"
#include "zevadev/desktop_runtime/command/import_commands.hpp"
#include "zevadev/desktop_runtime/telemetry/client.hpp"
#include "zevadev/desktop_runtime/telemetry/star_prompt.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

namespace {

namespace rt = desktop_runtime;
namespace tm = desktop_runtime::telemetry;

// An installed service takes precedence over the one made on demand. The mutex guards all three
// pointers.
struct ServiceSlot {
    std::mutex mutex;
    std::shared_ptr<const rt::LocalListImports> installed;
    std::shared_ptr<const rt::LocalListImports> made;
    std::shared_ptr<rt::RunEngineState> made_for;  // kept so a new engine's state never aliases
};

ServiceSlot& service_slot() {
    // Created at first use, and the language makes that initialisation safe when several threads
    // arrive together.
    static ServiceSlot slot;
    return slot;
}

// A command error and any state other than "succeeded" or "stopped" count as failed.
tm::Outcome import_outcome(const std::expected<rt::ListImportRunResult, rt::CommandError>& ran) {
    if (!ran) return tm::Outcome::Failed;
    if (ran->state == "succeeded") return tm::Outcome::Succeeded;
    if (ran->state == "stopped") return tm::Outcome::Cancelled;
    return tm::Outcome::Failed;
}

bool access_unchanged(const rt::AccessState& access, const rt::AccessSnapshot& snapshot) {
    // A shared lock is enough for the comparison, and it keeps the fields from changing while they
    // are read.
    std::shared_lock lock(access.mutex);
    return rt::detail::snapshot_current(access.fields, snapshot);
}

// The active table again, when it is still `table_id` of the same workspace.
void reload_if_shown(Shell& s, ui::App& app, const std::string& table_id,
                     const std::weak_ptr<storage::GuardedStore>& identity) {
    // The writer pointer identifies the workspace. If the one the import began in has been closed
    // and freed, the weak handle locks to null and does not match the writer now open.
    if (!s.open_workspace || s.open_workspace->workspace.writer != identity.lock()) return;
    const auto* active = s.active_table_entry();
    if (!active || active->id != table_id) return;
    // A reload would close a cell being typed into; a later page or the end reloads instead.
    if (s.grid && s.grid->read([](const GridView& g) { return g.editor_open(); })) return;
    reload_active_table(s, app);
}

// Holds the service and the imports by ownership, so the engine references taken from them stay
// valid for as long as the task keeps this value.
struct ListImportsInForce {
    rt::LocalRunEngine service;
    std::shared_ptr<const rt::LocalListImports> imports;
};

// What every list-import task checks first: the run integration service, a local store, and
// the process's list imports.
std::expected<ListImportsInForce, std::string> local_list_imports(
    std::optional<WorkspaceStoreState> state,
    const std::shared_ptr<const rt::AccessState>& access) {
    auto service = run_integration_service();
    if (!service) return std::unexpected(service.error());
    // The state and access are tested before they are dereferenced below; a missing one is
    // reported as a workspace that is still opening.
    if (!state || !access) return std::unexpected(std::string(kOpeningRefusal.message));
    if (auto refusal = local_run_refusal(*state))
        return std::unexpected(run_error_sentence(*refusal));
    auto imports = list_import_service(*service);
    if (!imports) return std::unexpected(imports.error());
    return ListImportsInForce{std::move(*service), std::move(*imports)};
}

}  // namespace

std::expected<std::shared_ptr<const rt::LocalListImports>, std::string> list_import_service(
    const rt::LocalRunEngine& engine) {
    auto& slot = service_slot();
    std::lock_guard lock(slot.mutex);
    // Returned before the engine is examined, so an installed service works even when the engine
    // argument has no state.
    if (slot.installed) return slot.installed;
    if (!engine.engine || !engine.state || !engine.state->runs)
        return std::unexpected(std::string(kRunsUnavailable));
    // Reused only for the very same state object. When the run engine is replaced the pointers
    // differ, and a new service is made for it.
    if (slot.made && slot.made_for == engine.state) return slot.made;
    // Made while the lock is held, so two tasks asking at once share one service. A failure stores
    // nothing, and the next call tries again.
    auto made = rt::make_local_list_imports(engine);
    if (!made) return std::unexpected(run_error_sentence(rt::CommandError(made.error())));
    slot.made = std::make_shared<const rt::LocalListImports>(std::move(*made));
    slot.made_for = engine.state;
    return slot.made;
}

void install_list_import_service(std::shared_ptr<const rt::LocalListImports> service) {
    auto& slot = service_slot();
    std::lock_guard lock(slot.mutex);
    // A null pointer removes the installed service, and later calls go back to the made one.
    slot.installed = std::move(service);
}

RunOutcome list_import_run_background(std::optional<WorkspaceStoreState> state,
                                      rt::OpenWorkspace workspace,
                                      std::shared_ptr<const rt::AccessState> access,
                                      ListImportRunRequest request,
                                      const std::function<void()>& on_page,
                                      const desktop_runtime::telemetry::EventCapture& telemetry) {
    // Kept in a local for the whole function because the two references below point into what it
    // owns.
    auto in_force = local_list_imports(state, access);
    if (!in_force) return std::unexpected(in_force.error());
    rt::ListImportEngine& engine = *in_force->imports->engine;
    rt::RunEngineState& runs = *in_force->service.state;

    // One snapshot for the job's creation and its run: a job is never run by an access other
    // than the one that created it.
    const rt::AccessSnapshot snapshot = rt::snapshot_workspace_access(*access);
    // Creates the job only; its pages are fetched by the run call further down, which needs the
    // job id returned here.
    auto started =
        rt::start_list_import_from(snapshot, workspace, *access, engine, runs, std::move(request));
    if (!started) return std::unexpected(run_error_sentence(started.error()));
    // The clock starts after the job exists, so the reported duration leaves out its creation.
    const auto began = std::chrono::steady_clock::now();
    // A change since the creation refuses here, before a page is sent: no run, no telemetry.
    if (!access_unchanged(*access, snapshot))
        return std::unexpected(run_error_sentence(rt::user_errors::kRevoked));

    auto ran = rt::run_list_import_from(snapshot, workspace, *access, engine, runs, started->job_id,
                                        [&](const rt::ListImportProgress&) {
                                            if (on_page) on_page();
                                        });
    // Taken before the result is checked, because a failed run is reported as well, with 0 rows
    // added.
    const auto elapsed = std::chrono::steady_clock::now() - began;
    const tm::TelemetryEvent event = tm::events::ImportFinished{
        tm::events::ImportFinished::Source::List, import_outcome(ran), ran ? ran->rows_added : 0,
        tm::Duration::of(std::max(elapsed, std::chrono::steady_clock::duration::zero()))};
    // A capture passed in takes the place of the default one, so an event is never sent through
    // both.
    if (telemetry)
        telemetry(event);
    else
        tm::capture_event_if_enabled(event);
    if (!ran) return std::unexpected(run_error_sentence(ran.error()));
    if (ran->state == "succeeded") tm::mark_star_prompt_used();
    // Rows count even when the run did not succeed: one stopped after adding 200 rows is reported
    // as cancelled, skips the star prompt mark and still returns true.
    return ran->rows_added != 0;
}

void start_list_import_run(Shell& shell, ListImportRunRequest request, ui::Window& window) {
    // Set before the workspace check, so the table surface is selected even when no run can start.
    shell.active_surface = kTableSurface;
    if (!shell.open_workspace) return;
    // Copied first because the request is moved into the task below, while the page callback and
    // the watch both need the id.
    std::string table_id = request.table_id;
    ui::App& app = window.app();
    // At most one reload waits on the UI thread: pages may commit faster than a table loads.
    auto on_page = [self = shell.self, app = &app, table_id,
                    identity = std::weak_ptr(shell.open_workspace->workspace.writer),
                    queued = std::make_shared<std::atomic<bool>>(false)] {
        // exchange returns the earlier value, so only the caller that turns false into true posts.
        // Three pages committed before the UI thread gets to run lead to one reload.
        if (queued->exchange(true)) return;
        app->executors().foreground().post([self, app, table_id, identity, queued] {
            // Cleared before the reload, not after it, so a page committed while the table is
            // loading can queue another one and its rows are not missed.
            queued->store(false);
            (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                reload_if_shown(s, *app, table_id, identity);
                cx.notify();
            });
        });
    };
    // No column id is given, since an import belongs to the whole table. The task ignores its
    // progress sender: pages are announced through on_page instead of row events.
    run_in_background(
        shell, std::move(table_id), std::nullopt, window,
        [state = shell_run_store_state(shell), workspace = shell.open_workspace->workspace,
         access = std::shared_ptr<const rt::AccessState>(shell.access),
         request = std::move(request), on_page = std::move(on_page)](RunProgressSender) mutable {
            return list_import_run_background(state, std::move(workspace), std::move(access),
                                              std::move(request), on_page);
        },
        RunWatchKind::ListImport);
}

std::expected<std::uint64_t, std::string> settle_list_imports_background(
    std::optional<WorkspaceStoreState> state, rt::OpenWorkspace workspace,
    std::shared_ptr<const rt::AccessState> access) {
    // Passes the same checks as an import run, so a workspace that is still opening or refuses
    // local runs is not reconciled.
    auto in_force = local_list_imports(state, access);
    if (!in_force) return std::unexpected(in_force.error());
    auto settled = rt::reconcile_list_imports(workspace, *access, *in_force->imports->engine,
                                              *in_force->service.state);
    if (!settled) return std::unexpected(run_error_sentence(settled.error()));
    // Sent after every successful pass, even one that settled nothing.
    rt::notify_change(workspace);
    return settled->size();
}

void settle_list_imports_task(Shell& shell, ui::App& app) {
    if (!shell.open_workspace) return;
    app.executors()
        .spawn(
            [state = shell_run_store_state(shell), workspace = shell.open_workspace->workspace,
             access = std::shared_ptr<const rt::AccessState>(shell.access)]() mutable {
                return settle_list_imports_background(state, std::move(workspace),
                                                      std::move(access));
            },
            [self = shell.self, app = &app](std::expected<std::uint64_t, std::string> settled) {
                // A failed pass is dropped without a message, and a count of 0 means there is
                // nothing new to load.
                if (!settled || *settled == 0) return;
                (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                    // The workspace or table may have been closed while the task ran, so both are
                    // looked up again instead of being captured.
                    if (!s.open_workspace || !s.has_active_table()) return;
                    reload_active_table(s, *app);
                    cx.notify();
                });
            })
        .detach();
}

}  // namespace zevadev::app
