#pragma once

// The run watch: follows one started run on the UI thread. Its events mark and fill the grid's
// cells while the run goes on; its outcome settles the grid (or reloads the table) and shows a
// failure in the run notice.
//
// Design notes
// - A watch lives from `watch_run` until its channel is closed and drained and its outcome is
//   in; the shell holds it (`Shell::run_watches`) so that a shell going away releases the
//   channel, and with it a run waiting to send.
// - Every step first checks that the watch still belongs to what is shown: an open workspace
//   with the same identity (its writer) as at registration, and the watch's table active.
//   Events that fail the check are dropped silently. A failed outcome that fails it is still
//   told when the workspace is the same (naming table and column), so a failure is never lost.
// - Several watches may follow runs of the same table; they do not know of each other.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/table/run/grid_run_events.hpp"
#include "shell/table/run/run_channel.hpp"

namespace zevadev::storage {
struct GuardedStore;
}

namespace zevadev::ui {
class App;
class Window;
}  // namespace zevadev::ui

namespace zevadev::app {

class Shell;

// The end of a watched run: rows written, or the sentence to show.
using RunOutcome = std::expected<bool, std::string>;

namespace detail {
struct RunOutcomeSlot {
    std::mutex mutex;
    std::optional<RunOutcome> value;
    bool closed = false;
    std::function<void()> waker;
};
}  // namespace detail

// The producing side of a run's one outcome. Dropped without a value, the outcome is success
// without rows written.
class RunOutcomePromise {
public:
    RunOutcomePromise();
    RunOutcomePromise(RunOutcomePromise&&) noexcept = default;
    RunOutcomePromise& operator=(RunOutcomePromise&&) noexcept = delete;
    ~RunOutcomePromise();
    void set(RunOutcome outcome);
    std::shared_ptr<detail::RunOutcomeSlot> slot() const { return slot_; }

private:
    std::shared_ptr<detail::RunOutcomeSlot> slot_;
};

class RunWatch;

// What a watched run does, for the sentence of a failure told after the user moved on.
enum class RunWatchKind { Enrichment, ListImport };

// Registers a watch of a run on `table_id`: clears the run notice, captures the workspace
// identity, the table load generation and the grid's page generation, and follows the channel
// and the outcome. `column_id` names the column in a failure told after the user moved on (a
// run of several columns has none). The window's app runs the watch's steps.
void watch_run(Shell& shell, std::string table_id, RunProgressReceiver progress,
               const RunOutcomePromise& outcome, ui::Window& window,
               const std::optional<std::string>& column_id = std::nullopt,
               RunWatchKind kind = RunWatchKind::Enrichment);

// The background start step of every run start: opens the run's channel (64 events), registers
// its watch and runs `body` with the channel's only sender on the background executor; the
// channel closes when `body` returns, and its result is the watch's outcome.
void run_in_background(Shell& shell, std::string table_id,
                       const std::optional<std::string>& column_id, ui::Window& window,
                       std::function<RunOutcome(RunProgressSender)> body,
                       RunWatchKind kind = RunWatchKind::Enrichment);

// The run notice of a failure whose table is no longer the active one.
std::string run_failure_elsewhere_text(const std::string& table_name,
                                       const std::string& column_name, const std::string& sentence,
                                       RunWatchKind kind = RunWatchKind::Enrichment);

}  // namespace zevadev::app
