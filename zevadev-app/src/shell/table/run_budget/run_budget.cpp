/*
 * Starts the runs controller of an opened cloud workspace, hands it to the shell and keeps the
 * shell up to date with its run changes. The controller is built in the background and adopted if
 * the shell still shows the same workspace; otherwise it is shut down. After adoption two loops
 * run: one waits for change signals, drains the changes and applies them to the shell, then
 * signals the other, which reconciles in the background. The channels between them hold at most
 * one pending signal, so bursts collapse into one pass. Dropping the task handle closes the change
 * channel and thereby ends both loops.
 */
#include "shell/table/run_budget/run_budget.hpp"

#include <algorithm>
#include <utility>

#include "shell/shell.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/grid_view.hpp"
#include "zevadev/desktop_runtime/telemetry/log.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/executor.hpp"

namespace zevadev::app {

namespace dc = desktop_cloud;

// Holds one pending signal and no count. Three sends before a take return Sent, Dropped and
// Dropped, and the receiver sees one signal. Dropping loses nothing, since the signal just says
// that there is something to look at.
SignalChannel::Send SignalChannel::try_send() {
    std::function<void()> waiter;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return Send::Closed;
        if (signal_) return Send::Dropped;
        signal_ = true;
        waiter = std::exchange(waiter_, nullptr);
    }
    // Called after the lock is released, because a waiter may call `take` or `receive` on this
    // same channel.
    if (waiter) waiter();
    return Send::Sent;
}

// Registers a one-time wake, which runs at once on the calling thread if a signal is pending or
// the channel is closed. The wake does not consume the signal: the woken code calls `take` and
// then `receive` again to keep listening. There is room for one waiter, so a second registration
// replaces the first.
void SignalChannel::receive(std::function<void()> wake) {
    {
        std::lock_guard lock(mutex_);
        if (!signal_ && !closed_) {
            waiter_ = std::move(wake);
            return;
        }
    }
    wake();
}

SignalChannel::Take SignalChannel::take() {
    std::lock_guard lock(mutex_);
    // A pending signal is handed out before the closed state. After a send and a close, the first
    // take returns Signal and the next returns Closed.
    if (std::exchange(signal_, false)) return Take::Signal;
    return closed_ ? Take::Closed : Take::Empty;
}

// Wakes the waiter as well, so that a loop parked in `receive` can see the closed state and end. A
// second close finds no waiter and changes nothing.
void SignalChannel::close() {
    std::function<void()> waiter;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        waiter = std::exchange(waiter_, nullptr);
    }
    if (waiter) waiter();
}

dc::RunsChangedNotifier make_runs_changed_notifier(std::shared_ptr<SignalChannel> channel) {
    // Ties the channel's life to the notifier: when the last copy of it is gone no signal can
    // come, and the destructor tells the receiver so.
    struct Sender {
        std::shared_ptr<SignalChannel> channel;
        ~Sender() { channel->close(); }
    };
    // Shared because `std::function` may copy its callable. With the sender captured by value,
    // destroying any one copy would close the channel for the rest.
    auto sender = std::make_shared<Sender>(std::move(channel));
    return std::make_shared<const std::function<void()>>(
        [sender] { (void)sender->channel->try_send(); });
}

RunBudgetLog run_budget_log() {
    return [](std::string line) { desktop_runtime::telemetry::append_log_line(std::move(line)); };
}

std::shared_ptr<dc::CloudRunsController> start_cloud_runs(dc::OpenedCloudWorkspace& workspace,
                                                          const dc::RunsChangedNotifier& notifier,
                                                          const RunBudgetLog& log) {
    // Identity refusals only end the start: the fence reports them where they matter.
    if (workspace.check_run_identity()) return nullptr;
    // The carry target must be ready before local keys are carried to it, and both steps come
    // before the controller is created.
    if (!workspace.prepare_carry_target()) return nullptr;
    // A returned code means that carrying failed. Unknown access is put off for later and ends the
    // start only if that fails too; other codes are logged and the start goes on.
    if (auto code = workspace.carry_local_keys()) {
        if (*code == "ZEVADEV_ACCESS_UNKNOWN") {
            if (!workspace.defer_key_carrying()) return nullptr;
        } else {
            log("[zevadev-workspace] carry local keys failed code=" + *code);
        }
    }
    auto controller = workspace.create_cloud_runs_controller(notifier);
    if (!controller) return nullptr;
    // Resuming is tried only after a reconcile that was not refused. A refusal of either is logged
    // and the controller is still returned; the reconcile loop tries again after later changes.
    if (const auto refused = controller->reconcile(); refused != dc::RunRefusalKind::None) {
        log("[zevadev-workspace] runs start deferred reason=" + dc::debug_name_snake_case(refused));
    } else if (const auto resume = controller->resume(); resume != dc::RunRefusalKind::None) {
        log("[zevadev-workspace] runs start deferred reason=" + dc::debug_name_snake_case(resume));
    }
    return controller;
}

bool adopt_runs_controller(Shell& shell, const std::shared_ptr<dc::CloudRunsController>& controller,
                           const std::shared_ptr<dc::OpenedCloudWorkspace>& workspace) {
    // The user may have opened another workspace while the controller was being built. The null
    // test matters because a null workspace would otherwise match a shell that has none open.
    if (!workspace || shell.open_cloud_workspace != workspace) return false;
    shell.runs_controller = controller;
    dc::set_shared_runs_controller(*shell.shared_runs_controller, controller);
    return true;
}

void apply_run_changes(Shell& shell, ui::App& app,
                       const std::shared_ptr<dc::CloudRunsController>& controller,
                       const dc::RunChanges& changes) {
    // A batch drained from a controller that has since been replaced or stopped must not touch the
    // current workspace.
    if (shell.runs_controller != controller) return;
    if (!changes.empty() && shell.open_workspace) {
        const auto& tables = shell.open_workspace->tables;
        // The list is refreshed for a change to a table it does not hold. With tables a and b
        // listed, a change to c makes it stale, while a change to b alone does not.
        const bool list_stale =
            changes.all_tables || std::ranges::any_of(changes.tables, [&](const auto& change) {
                return std::ranges::none_of(tables,
                                            [&](const auto& t) { return t.id == change.first; });
            });
        if (list_stale) shell.refresh_table_list(app, shell.self);
        if (const auto* active = shell.active_table_entry()) {
            if (auto it = changes.tables.find(active->id); it != changes.tables.end()) {
                // A reopen takes precedence over a reread, so the grid is not reloaded separately
                // when the whole table is.
                if (it->second.reopen) {
                    reload_active_table(shell, app);
                } else if (it->second.reread && shell.grid) {
                    shell.grid->update([](GridView& g, ui::EntityContext& cx) { g.reload(cx); });
                }
            }
        }
    }
    // Runs for an empty batch too, so the grid is redrawn after each accepted pass.
    if (shell.grid) shell.grid->update([](GridView&, ui::EntityContext& cx) { cx.notify(); });
}

namespace {

// One task's state once its controller is adopted. The shell holds `alive`; every step checks
// it, so dropping the shell's handle ends the task at its next step.
struct RunBudgetLoop {
    ui::App& app;
    ui::WeakEntity<Shell> shell;
    std::weak_ptr<void> alive;
    std::shared_ptr<dc::CloudRunsController> controller;
    std::shared_ptr<SignalChannel> changes;
    std::shared_ptr<SignalChannel> reconciles;
    RunBudgetLog log;
};

// Closing this channel is what stops the reconcile loop, which holds its own references and does
// not look at `alive`.
void end_loop(const std::shared_ptr<RunBudgetLoop>& loop) { loop->reconciles->close(); }

// Waits without blocking a thread: the wake submits one background job, which takes the signal,
// reconciles and registers again. A new signal during a reconcile stays in the channel and starts
// another pass.
void reconcile_runs_loop(std::shared_ptr<SignalChannel> reconciles,
                         std::shared_ptr<dc::CloudRunsController> controller, ui::App& app,
                         RunBudgetLog log) {
    reconciles->receive([reconciles, controller = std::move(controller), &app,
                         log = std::move(log)]() mutable {
        app.executors().background().submit([reconciles, controller, &app, log] {
            const auto taken = reconciles->take();
            if (taken == SignalChannel::Take::Closed) return;
            if (taken == SignalChannel::Take::Signal) {
                if (const auto refused = controller->reconcile();
                    refused != dc::RunRefusalKind::None)
                    log("[zevadev-workspace] runs reconcile deferred reason=" +
                        dc::debug_name_snake_case(refused));
            }
            reconcile_runs_loop(reconciles, controller, app, log);
        });
    });
}

void wait_for_change(const std::shared_ptr<RunBudgetLoop>& loop);

void on_change(const std::shared_ptr<RunBudgetLoop>& loop) {
    const auto taken = loop->changes->take();
    // A wake without a signal simply waits again.
    if (taken == SignalChannel::Take::Empty) return wait_for_change(loop);
    if (taken == SignalChannel::Take::Closed || loop->alive.expired()) return end_loop(loop);
    // Draining runs in the background and the result is applied back in the shell. The handle is
    // checked again there, because it may have been dropped in the meantime.
    loop->app.executors()
        .spawn([controller = loop->controller] { return drain_run_changes(*controller); },
               [loop](dc::RunChanges changes) {
                   if (loop->alive.expired()) return end_loop(loop);
                   const auto updated = loop->shell.update([&](Shell& s, ui::EntityContext& cx) {
                       apply_run_changes(s, loop->app, loop->controller, changes);
                       cx.notify();
                   });
                   if (!updated) return end_loop(loop);
                   // Asks for a reconcile once the changes are applied. Dropped is fine, since a
                   // pending signal already covers this request; only Closed ends the loop.
                   if (loop->reconciles->try_send() == SignalChannel::Send::Closed)
                       return end_loop(loop);
                   // Listening resumes after the batch is applied, so two drains of one loop do
                   // not overlap. Signals sent meanwhile wait in the channel as one.
                   wait_for_change(loop);
               })
        .detach();
}

void wait_for_change(const std::shared_ptr<RunBudgetLoop>& loop) {
    // The wake may run on whichever thread sends the signal, so the work is posted to the
    // foreground.
    loop->changes->receive(
        [loop] { loop->app.executors().foreground().post([loop] { on_change(loop); }); });
}

void shutdown_in_background(ui::App& app, std::shared_ptr<dc::CloudRunsController> controller) {
    app.executors().background().submit(
        [controller = std::move(controller)] { shutdown_cloud_runs(*controller); });
}

}  // namespace

dc::RunChanges drain_run_changes(dc::CloudRunsController& controller) {
    return controller.take_run_changes();
}

void shutdown_cloud_runs(dc::CloudRunsController& controller) { controller.shutdown(); }

// Returns the handle that keeps the task going. The task itself holds it weakly; a strong
// reference would keep the channel open after the shell let go.
std::shared_ptr<void> run_budget_controller_task(
    Shell& shell, ui::App& app, std::shared_ptr<dc::OpenedCloudWorkspace> workspace,
    dc::RunsChangedNotifier notifier, std::shared_ptr<SignalChannel> changes, RunBudgetLog log) {
    // Dropping the handle closes the change channel, which also frees a task waiting on it.
    struct Handle {
        std::shared_ptr<SignalChannel> changes;
        ~Handle() { changes->close(); }
    };
    auto alive = std::make_shared<Handle>(changes);
    app.executors()
        .spawn([workspace, notifier = std::move(notifier), log] {
                   return start_cloud_runs(*workspace, notifier, log);
               },
               [&app, self = shell.self, alive = std::weak_ptr<void>(alive), workspace,
                changes = std::move(changes),
                log](std::shared_ptr<dc::CloudRunsController> controller) mutable {
                   if (!controller) return;
                   // Stays false if the handle was dropped, the shell is gone or the workspace
                   // changed. The controller then has no owner to stop it later, so it is shut
                   // down here.
                   bool taken = false;
                   if (!alive.expired())
                       (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                           taken = adopt_runs_controller(s, controller, workspace);
                           if (taken) cx.notify();
                       });
                   if (!taken) return shutdown_in_background(app, std::move(controller));
                   auto loop = std::make_shared<RunBudgetLoop>(
                       RunBudgetLoop{app, self, alive, controller, std::move(changes),
                                     std::make_shared<SignalChannel>(), log});
                   reconcile_runs_loop(loop->reconciles, controller, app, log);
                   wait_for_change(loop);
               })
        .detach();
    return alive;
}

void stop_run_budget_controller(Shell& shell, ui::App& app) {
    // Dropped first, so the loops stop before the controller is taken away. Clearing both
    // references next keeps new callers from reaching a controller that is shutting down.
    shell.run_budget_task.reset();
    dc::set_shared_runs_controller(*shell.shared_runs_controller, nullptr);
    if (auto controller = std::exchange(shell.runs_controller, nullptr))
        shutdown_in_background(app, std::move(controller));
}

void show_cloud_workspace_runs(Shell& shell, ui::App& app,
                               std::shared_ptr<dc::OpenedCloudWorkspace> workspace,
                               RunBudgetLog log) {
    stop_run_budget_controller(shell, app);
    // Set before the task starts, because adoption compares the shell's workspace with the one the
    // task was given.
    shell.open_cloud_workspace = workspace;
    auto changes = std::make_shared<SignalChannel>();
    shell.run_budget_task = run_budget_controller_task(
        shell, app, std::move(workspace), make_runs_changed_notifier(changes), changes,
        std::move(log));
}

}  // namespace zevadev::app
