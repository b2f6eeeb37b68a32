#pragma once

// What a freshly built shell starts besides its drawing: the quit hook and the shutdown of the
// last-window exit, the window's appearance and activation observers, the account task (which
// opens the local workspace in a build without sign-in settings), the update checker and the
// network reactions. Called once per shell by the window's build step, outside any update.

#include <atomic>
#include <cstdint>
#include <memory>

#include "shell/account/account_tasks.hpp"
#include "shell/background/update_checker.hpp"
#include "zevadev/ui/entity.hpp"

namespace zevadev::ui {
class App;
class Window;
}  // namespace zevadev::ui

namespace zevadev::app {

class Shell;

// The link colour every view drawing links reads (0 cyan, 1 sea, 2 ocean, 3 green, 4 yellow),
// set from the preferences each time a shell is built.
std::atomic<std::uint8_t>& app_link_color();

struct ShellTaskOptions {
    AccountTaskSettings account;
    UpdateCheck update_check = running_program_update_check();  // empty: no update checker
    bool network_watch = true;
};

void start_shell_tasks(const ui::Entity<Shell>& shell, ui::Window& window, ui::App& app,
                       ShellTaskOptions options = {});

}  // namespace zevadev::app
