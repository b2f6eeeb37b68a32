#pragma once

// The run budget controller: while a cloud workspace is shown, one task of the shell carries the
// device's provider keys to the workspace's vault, creates and adopts its cloud runs controller,
// and turns the controller's change signals into refreshes, each followed by a reconcile.
// Signals travel on capacity-one channels, so a burst of changes gives one drain, one refresh and
// one reconcile. No thread ever blocks on a channel: a receiver leaves a continuation.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "zevadev/desktop_cloud/cloud_runs_controller.hpp"

namespace zevadev::ui {
class App;
}

namespace zevadev::app {

class Shell;

// A bare signal channel holding at most one signal.
class SignalChannel {
public:
    enum class Send { Sent, Dropped, Closed };
    enum class Take { Signal, Closed, Empty };
    // A signal sent while one is already waiting (received or not yet taken) is dropped.
    Send try_send();
    // Calls `wake` once a signal is waiting or the channel is closed: at once, or on the thread
    // that sends or closes. The receiver then takes the signal. One receiver at a time.
    void receive(std::function<void()> wake);
    // Takes the waiting signal; a closed channel answers Closed once no signal is left.
    Take take();
    void close();

private:
    std::mutex mutex_;
    bool signal_ = false;
    bool closed_ = false;
    std::function<void()> waiter_;
};

// A notifier whose one effect is a try-send on `channel`; the channel closes when the last copy
// of the notifier is released.
desktop_cloud::RunsChangedNotifier make_runs_changed_notifier(
    std::shared_ptr<SignalChannel> channel);

using RunBudgetLog = std::function<void(std::string)>;
// The application log.
RunBudgetLog run_budget_log();

// Background step: starts the workspace's cloud runs; none when any step before the controller
// exists fails (nothing shown, nothing of its own logged). Reconcile and resume refusals are
// logged and still answer the controller.
std::shared_ptr<desktop_cloud::CloudRunsController> start_cloud_runs(
    desktop_cloud::OpenedCloudWorkspace& workspace,
    const desktop_cloud::RunsChangedNotifier& notifier, const RunBudgetLog& log);

// Background step: the controller's pending changes, an empty record left in their place.
desktop_cloud::RunChanges drain_run_changes(desktop_cloud::CloudRunsController& controller);
// Background step: tells every watcher of the controller to stop and releases their threads.
void shutdown_cloud_runs(desktop_cloud::CloudRunsController& controller);

// Shell update: takes the controller only for the workspace still shown (same handle).
bool adopt_runs_controller(Shell& shell,
                           const std::shared_ptr<desktop_cloud::CloudRunsController>& controller,
                           const std::shared_ptr<desktop_cloud::OpenedCloudWorkspace>& workspace);

// Shell update: applies a drain's changes when `controller` is still the adopted one.
void apply_run_changes(Shell& shell, ui::App& app,
                       const std::shared_ptr<desktop_cloud::CloudRunsController>& controller,
                       const desktop_cloud::RunChanges& changes);

// Starts the controller task for `workspace` and answers its handle (dropping it cancels the
// task at its next step).
std::shared_ptr<void> run_budget_controller_task(
    Shell& shell, ui::App& app, std::shared_ptr<desktop_cloud::OpenedCloudWorkspace> workspace,
    desktop_cloud::RunsChangedNotifier notifier, std::shared_ptr<SignalChannel> changes,
    RunBudgetLog log);

// Shows `workspace`'s cloud runs: stops the previous controller and starts a task for this one.
void show_cloud_workspace_runs(Shell& shell, ui::App& app,
                               std::shared_ptr<desktop_cloud::OpenedCloudWorkspace> workspace,
                               RunBudgetLog log);

// Cancels the task, empties the shared slot and shuts the adopted controller down in the
// background without waiting.
void stop_run_budget_controller(Shell& shell, ui::App& app);

}  // namespace zevadev::app
