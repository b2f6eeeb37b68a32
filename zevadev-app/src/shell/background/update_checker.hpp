#pragma once

// The shell's update checker: the thread "zevadev-updater" checks once at start and then on the
// updater's schedule or when the user asks ("Check for Updates…"), and each status it reports
// lands in the shell's `update_status` on the UI thread.
//
// Design notes
// - The thread waits on its request channel, never on the pool. It ends when the channel is
//   closed (the shell's release closes it) or when its report finds the shell gone.
// - A request is the shell's `update_check_requested` flag: the shell's notification observer
//   takes it (clears it) and hands it to the channel.

#include <functional>
#include <memory>

#include "zevadev/desktop_runtime/update/check.hpp"
#include "zevadev/ui/entity.hpp"

namespace zevadev::desktop_runtime::update {
class UpdateRequests;
}

namespace zevadev::ui {
class App;
}

namespace zevadev::app {

class Shell;
struct UpdateStatus;
class UiPost;

// The shell's form of an updater status.
UpdateStatus shell_update_status(const desktop_runtime::update::UpdateStatus& status);

// One check; the default checks the running program over HTTPS.
using UpdateCheck = std::function<desktop_runtime::update::UpdateStatus(
    const desktop_runtime::update::ProgressSink& progress)>;
UpdateCheck running_program_update_check();

// Starts the updater thread for `shell` and the observer that passes requests on. Returns the
// request channel (the shell's release closes it); none when the thread could not start (then
// a log line says so).
std::shared_ptr<desktop_runtime::update::UpdateRequests> start_update_checker(
    const ui::Entity<Shell>& shell, const std::shared_ptr<UiPost>& ui_post, UpdateCheck check);

}  // namespace zevadev::app
