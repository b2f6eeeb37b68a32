/*
 * Turns the engine's broadcast events into one run watch per background run. A Started event
 * creates a channel and an outcome promise, stores their sending side by run id and posts the
 * receiving side to the UI thread. Later events find the run by that id, and Finished settles the
 * promise and removes the entry. The mutex guards the map alone; the registration is posted
 * outside it.
 */
#include "shell/table/run/background_run_watch.hpp"

#include <variant>

#include "shell/shell.hpp"
#include "shell/table/run/run_service.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

namespace ev = desktop_runtime::enrichment::run_event;

bool BackgroundRunWatch::on_event(const RunEvent& event) {
    if (const auto* started = std::get_if<ev::Started>(&event)) {
        auto [sender, receiver] = open_run_progress_channel(0);
        auto outcome = std::make_shared<RunOutcomePromise>();
        (void)sender.send(event);
        {
            std::lock_guard lock(mutex_);
            // The erase is needed because emplace leaves an existing key untouched, so the new
            // run's events would go to the old channel.
            runs_.erase(started->run_id);  // a run started again replaces its old watch
            runs_.emplace(started->run_id, Live{sender, outcome});
        }
        // Held by shared pointer so the closure can be copied; the receiver itself is moved out
        // once, on the UI thread.
        auto progress = std::make_shared<RunProgressReceiver>(std::move(receiver));
        window_->app().executors().foreground().post(
            [shell = shell_, window = window_, table_id = started->table_id,
             field_id = started->field_id, progress, outcome] {
                update_shell_weak(shell, *window, [&](Shell& s, ui::Window& w, ui::EntityContext& c) {
                    watch_run(s, table_id, std::move(*progress), *outcome, w, field_id);
                    c.notify();
                });
            });
        return true;
    }
    std::lock_guard lock(mutex_);
    if (const auto* row = std::get_if<ev::RowSettled>(&event)) {
        if (auto it = runs_.find(row->run_id); it != runs_.end()) (void)it->second.sender.send(event);
    } else if (const auto* finished = std::get_if<ev::Finished>(&event)) {
        if (auto it = runs_.find(finished->run_id); it != runs_.end()) {
            // Set before the sender is dropped, so the outcome is already there when the channel
            // closes.
            it->second.outcome->set(finished->changed);
            runs_.erase(it);  // drops the run's sender: its channel closes
        }
    }
    return true;
}

void start_background_run_watch(Shell& shell, ui::Window& window) {
    if (shell.background_run_watch) return;
    auto service = run_integration_service();
    // Returns before the shell's field is set, so a later call can try again once an engine is
    // installed.
    if (!service || !service->engine) return;
    auto watch = std::make_shared<BackgroundRunWatch>();
    watch->shell_ = shell.self;
    watch->window_ = &window;
    shell.background_run_watch = watch;
    std::weak_ptr<BackgroundRunWatch> weak = watch;
    desktop_runtime::enrichment::add_run_listener(
        *service->engine, [weak](const RunEvent& event) {
            auto live = weak.lock();
            return live && live->on_event(event);
        });
}

}  // namespace zevadev::app
