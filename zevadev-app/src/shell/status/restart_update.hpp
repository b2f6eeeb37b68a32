#pragma once

// Restarting into a staged update: the restart controls' handler, which asks first while work
// that the restart would cut off is running, and the restart itself, which quits the way the
// window's close does (open edits written, workspace closed) and then starts the program again,
// so that the launch installs the update.

#include <functional>

namespace zevadev::ui {
class App;
class Window;
}  // namespace zevadev::ui

namespace zevadev::app {

class Shell;

inline constexpr const char* kRestartWhileWorkMessage = "Restart while work is running?";
inline constexpr const char* kRestartWhileWorkDetail =
    "Running agent turns and enrichment runs stop; results already back are kept.";

// True while the active table's run is starting, running, stopping or waiting (an agent turn
// would count as well; none runs in this build).
bool work_running_for_restart(const Shell& shell);

// When `update_status` is Ready, restarts the program; nothing otherwise.
void restart_if_update_ready(Shell& shell, ui::App& app);

// The handler of "status-update" and "sidebar-update-restart": nothing unless an update is
// ready; writes an open cell edit; asks "Restart while work is running?" while work runs (the
// answer is checked against the status again), else restarts at once. Call inside an update of
// the shell.
void prompt_restart_if_work_running(Shell& shell, ui::Window& window);

// How the program restarts; the default quits the application and asks for the restart after
// the quit (tests replace it). Returns the previous one.
using ProgramRestart = std::function<void(ui::App&)>;
ProgramRestart set_program_restart(ProgramRestart restart);

// Whether a restart was asked for before the event loop ended; the program's exit path then
// calls `restart_program_now`.
bool restart_requested_after_quit();
// Replaces the process with the installed program (the same arguments); returns only when that
// failed, which is logged.
void restart_program_now();

}  // namespace zevadev::app
