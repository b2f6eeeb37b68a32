#pragma once

// The shell's quit: a thread "zevadev-quit" winds down what the shell holds while the UI thread
// waits at most one second from the start; the UI thread then takes the locks of the shell's
// database handles (same deadline), closes each handle it locked (the reader before the writer,
// so that the writer's close checkpoints the log and removes the "-wal" and "-shm" files) and
// keeps the locks until the process ends, so no write starts in the last instant. Work still
// running on the quit thread is cut off by the end of the process.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zevadev/ui/entity.hpp"

namespace zevadev::ui {
class App;
}

namespace zevadev::app {

class Shell;

// One handle to lock before the end; `keep` holds the handle alive while its mutex is used and
// `close`, when set, closes the handle once its lock is held.
struct QuitLock {
    std::mutex* mutex = nullptr;
    std::shared_ptr<const void> keep;
    std::function<void()> close;
};

// What the wind-down met on its way, written on the quit thread and read after the routine.
struct QuitReport {
    mutable std::mutex mutex;
    std::optional<std::string> edit_failure;  // why the open edit's text was not written
};

// What the quit takes from the shell: the wind-down steps run on the quit thread in order
// (each one's failure is its own business) and the handles to lock, in order.
struct QuitItems {
    std::vector<std::function<void()>> work;
    std::vector<QuitLock> locks;
    std::shared_ptr<QuitReport> report = std::make_shared<QuitReport>();
};

// Locks each handle of `locks` once (a repeated mutex is skipped), retrying every 2 ms while it
// is held elsewhere and the deadline has not passed. A lock held past the deadline is skipped;
// a free one is taken even after it. The returned locks stay held as long as the caller keeps
// them.
std::vector<std::unique_lock<std::mutex>> lock_handles_until(
    const std::vector<QuitLock>& locks, std::chrono::steady_clock::time_point deadline);

// Runs the `close` of each lock of `locks` whose mutex is among `taken`, last lock first.
void close_locked_handles(const std::vector<QuitLock>& locks,
                          const std::vector<std::unique_lock<std::mutex>>& taken);

// Runs `items.work` and a flush of standard output on the thread "zevadev-quit", waits for it
// until one second from now (or less when `budget` says so), then takes the locks and closes
// the locked handles. Returns the taken locks; the caller ends the process while holding them.
std::vector<std::unique_lock<std::mutex>> run_quit_routine(
    QuitItems items, std::chrono::milliseconds budget = std::chrono::seconds(1));

// The items of a live shell: the write of an open cell editor's text, the release of its
// account access, and its open workspace's writer and reader.
QuitItems collect_quit_items(Shell& shell);

// The write of the shell's open cell editor, as a job for the quit thread; empty when there is
// nothing to write. A failed write is logged and its reason put in `report`.
std::function<void()> pending_edit_write(Shell& shell, std::shared_ptr<QuitReport> report);

// Ends the quit once `report` is read: with an edit that was not written and a window still
// open (and the quit not asked for by a signal), a warning says so and `end` runs when it is
// answered; otherwise `end` runs at once.
void finish_quit(ui::App* app, const QuitReport& report, bool by_signal, std::function<void()> end);

// The shutdown of a shell whose window closed before any quit: the editor's write, then the
// locks of the workspace handles that are still alive (held weakly, so the handles close with
// their last user), kept until the process ends. Run by `run_shutdown_work`.
std::function<void()> released_shell_shutdown(Shell& shell);

// Registers the shell's quit hook, and makes its release hand `released_shell_shutdown` to the
// process-wide shutdown work, so the last window's close takes the same shutdown as a quit.
void install_shell_shutdown(const ui::Entity<Shell>& shell, ui::App& app);

// The quit hook the shell registers with the toolkit: for a live shell runs the quit routine
// and ends the process with status 0 (never returns); for a released shell returns a ready
// future so the toolkit goes on quitting.
std::future<void> shell_quit_hook(const ui::WeakEntity<Shell>& shell, ui::App* app = nullptr);

}  // namespace zevadev::app
