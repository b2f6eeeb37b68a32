/*
 * Takes a restart control's click through to the process replacing itself. The prompt handler
 * saves the open edit, asks if work is running, and then calls the restart function held in a
 * mutex-guarded slot. The default function sets a flag and posts the quit; the flag is read after
 * the event loop ends, and restart_program_now then starts the program again.
 */
#include "shell/status/restart_update.hpp"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <utility>

#include "shell/edit/grid_view_editing.hpp"
#include "shell/shell.hpp"
#include "shell/status/run_section.hpp"
#include "shell/table/grid_view.hpp"
#include "zevadev/desktop_runtime/update/apply.hpp"
#include "zevadev/desktop_runtime/update/policy.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

namespace {

namespace en = desktop_runtime::enrichment;
namespace update = desktop_runtime::update;

std::atomic<bool> restart_after_quit{false};

void quit_then_restart(ui::App& app) {
    // Set before the quit is posted, so that the exit path finds it already true.
    restart_after_quit = true;
    // Posted: the quit hooks update the shell, which the caller may be updating now.
    app.executors().foreground().post([&app] { app.quit(); });
}

// A local static is built on first use, so callers do not depend on the order in which globals are
// initialized.
std::mutex& restart_mutex() {
    static std::mutex m;
    return m;
}

ProgramRestart& restart_slot() {
    static ProgramRestart restart = quit_then_restart;
    return restart;
}

// Returns a copy, so the function runs after the lock is released. Running it under the lock would
// deadlock if it called set_program_restart, as std::mutex is not recursive.
ProgramRestart current_restart() {
    std::lock_guard lock(restart_mutex());
    return restart_slot();
}

}  // namespace

// A missing status or a state not listed counts as idle, so a state added to the enum lets the
// restart go ahead without a question until it is listed here.
bool work_running_for_restart(const Shell& shell) {
    auto status = active_table_run_status(shell);
    if (!status) return false;
    switch (status->state) {
        case en::RunStatusState::Starting:
        case en::RunStatusState::Running:
        case en::RunStatusState::Stopping:
        case en::RunStatusState::Waiting:
        case en::RunStatusState::WaitingWithReason:
            return true;
        default:
            return false;
    }
}

void restart_if_update_ready(Shell& shell, ui::App& app) {
    if (shell.update_status.kind != UpdateStatus::Ready) return;
    // The slot may have been given an empty function, and calling one would throw; in that case
    // nothing restarts.
    if (auto restart = current_restart()) restart(app);
}

void prompt_restart_if_work_running(Shell& shell, ui::Window& window) {
    if (shell.update_status.kind != UpdateStatus::Ready) return;
    ui::App& app = window.app();
    // The open edit is saved before anything can restart.
    if (shell.grid)
        shell.grid->update(
            [&](GridView& g, ui::EntityContext& cx) { commit_edit_before_switch(g, &window, cx); });
    if (!work_running_for_restart(shell)) {
        restart_if_update_ready(shell, app);
        return;
    }
    app.platform().prompt(ui::PromptLevel::Warning, kRestartWhileWorkMessage,
                          std::string(kRestartWhileWorkDetail), {"Restart", "Cancel"},
                          [self = shell.self, &app](std::optional<std::size_t> answer) {
                              // The answer is a position in the button list: 0 is Restart and 1 is
                              // Cancel. An empty answer also differs from 0, so it leaves the
                              // program running.
                              if (answer != 0u) return;
                              // The answer may come while the shell is being updated (a prompt that
                              // answers at once); the restart runs after that update.
                              app.executors().foreground().post([self, &app] {
                                  (void)self.update([&](Shell& s, ui::EntityContext&) {
                                      // Checks the update status again, since it may have changed
                                      // while the question was open. Running work is not checked
                                      // again, as the user has just agreed to stop it.
                                      restart_if_update_ready(s, app);
                                  });
                              });
                          });
}

// Swaps under the lock and hands back the old function, so that a test can put it back afterwards.
ProgramRestart set_program_restart(ProgramRestart restart) {
    std::lock_guard lock(restart_mutex());
    return std::exchange(restart_slot(), std::move(restart));
}

bool restart_requested_after_quit() { return restart_after_quit; }

void restart_program_now() {
    const auto install = update::detect_install();
    // Without a detected install, the restart uses /proc/self/exe, the Linux link to the
    // executable of the running process.
    const std::filesystem::path executable = install ? update::restart_executable_path(*install)
                                                     : std::filesystem::path("/proc/self/exe");
    update::exec_with_own_arguments(executable);
}

}  // namespace zevadev::app
