#pragma once

// The background run watch: runs the engine starts by itself (an agent's column run, an auto-run
// batch) reach the table screen through the engine's broadcast. Each run's `Started` opens a run
// watch, its rows follow through an unbounded channel, and its `Finished` is the outcome.
//
// Design notes
// - The listener runs on the engine's threads. It only touches its own map of live runs (under
//   its mutex) and posts the watch's registration to the UI thread; events sent before the watch
//   exists wait in the run's channel.
// - The shell owns the watch (`BackgroundRunWatch`); the engine's listener holds it weakly and
//   asks to be dropped once the shell is gone.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "shell/table/run/run_channel.hpp"
#include "shell/table/run/run_watch.hpp"
#include "zevadev/ui/entity.hpp"

namespace zevadev::ui {
class Window;
}

namespace zevadev::app {

class Shell;

class BackgroundRunWatch {
public:
    // False once the shell is gone: the engine then drops the listener.
    bool on_event(const RunEvent& event);

private:
    friend void start_background_run_watch(Shell& shell, ui::Window& window);
    struct Live {
        RunProgressSender sender;
        std::shared_ptr<RunOutcomePromise> outcome;
    };
    std::mutex mutex_;
    std::map<std::string, Live> runs_;  // by run id, from Started to Finished
    ui::WeakEntity<Shell> shell_;
    ui::Window* window_ = nullptr;
};

// Listens to the installed run engine's broadcast for this shell, once; nothing without an
// installed engine.
void start_background_run_watch(Shell& shell, ui::Window& window);

}  // namespace zevadev::app
