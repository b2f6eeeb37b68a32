#pragma once

// The one way the process ends in order: standard output gets one bounded chance to flush, then
// the process exits at once (no destructors, no at-exit handlers, no toolkit teardown). The
// instance lock is released by the operating system.

#include <functional>
#include <string_view>

namespace zevadev::ui {
class App;
}

namespace zevadev::app {

// Flushes standard output on the thread "zevadev-quit", waits for it at most one second, then
// `_exit(status)`.
[[noreturn]] void quit_watchdog(int status);

// "zevadev-app: <message>" on standard error, then quit_watchdog(1).
[[noreturn]] void exit_with_message(std::string_view message);

// The process-wide shutdown work (stopping child process groups, closing the workspace),
// registered by the shell. `run_shutdown_work` runs it once, whichever exit path comes first,
// and returns within `deadline_ms` even when the work does not.
void set_shutdown_work(std::function<void()> work);
void run_shutdown_work(int deadline_ms = 1000);

// Makes SIGTERM and SIGINT quit `app` the way the Quit command does, on the UI thread: the
// handler only writes a byte to a pipe that the UI thread watches. Call once, on the UI thread.
void quit_on_termination_signals(ui::App& app);

// Whether the quit under way was asked for by one of those signals (the session is ending and
// nobody is there to answer a question).
bool quitting_by_signal();

}  // namespace zevadev::app
