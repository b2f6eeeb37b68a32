#pragma once

// The account start-up of one shell and the tasks around a ready native access.
//
// Design notes
// - Start-up states, once per shell: setting up (the setup runs on the pool) -> not configured
//   (final: the local workspace opens) | failed (final: the sentence becomes the account notice,
//   the local workspace opens all the same) | restoring (`cloud_context` set, `restore_pending`
//   true; watcher, callback registration and restore running) -> restored (`restore_pending`
//   false; the watcher keeps the identity current).
// - The account watcher waits for account changes on a thread of its own, never on the pool, so
//   a wait that lasts as long as the account side does not hold a pool thread (or the test
//   harness's idle detection). It reports to the UI thread through a `UiPost` that the shell's
//   release observer closes, so nothing is posted to a toolkit that went away with the shell.
// - A task that finds the shell released drops what it carried; the release observer ends the
//   account access in the background.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/account/account_setup.hpp"
#include "shell/background/ui_post.hpp"
#include "zevadev/desktop_cloud/cloud_hosts.hpp"
#include "zevadev/ui/entity.hpp"

namespace zevadev::ui {
class App;
}

namespace zevadev::app {

class Shell;

// What the account task is built from; the defaults are this program's build.
struct AccountTaskSettings {
    IdentitySettings identity = build_identity_settings();
    AccountBackendFactory make_backend;  // none: a configured build without an account side fails
    std::filesystem::path executable_link = "/proc/self/exe";
    // Makes this program the desktop's handler of sign-in callback links. Error: why not.
    std::function<std::expected<void, std::string>(ui::App&)> register_scheme;
};

// Starts the account task of a freshly built shell: the setup on the pool, then its outcome
// applied inside an update of the shell (dropped when the shell is gone).
void start_account_task(const ui::Entity<Shell>& shell, ui::App& app,
                        AccountTaskSettings settings = {});

// Opens the registry's active local workspace in the background, once: only while nothing was
// opened yet and the program has a data folder.
void open_local_workspaces(Shell& shell, ui::App& app);

// The ready path after `apply_account_setup`: the sign-in callback slot, the release observer,
// then the watcher, the callback registration and the restore.
void start_ready_account_tasks(const ui::Entity<Shell>& shell, ui::App& app,
                               const std::shared_ptr<CloudContext>& context,
                               const AccountTaskSettings& settings);

// The watcher: a summary at once, then one after each account change, applied to the shell
// with `apply_account_summary`. Ends when the change channel closes or the shell is gone (then
// it releases the account access itself).
void watch_account_changes(const ui::WeakEntity<Shell>& shell,
                           const std::shared_ptr<UiPost>& ui_post,
                           const std::shared_ptr<CloudContext>& context);

inline constexpr const char* kCallbackRegistrationNotice =
    "Sign-in callback registration is unavailable.";

// Registers the callback scheme; a refusal becomes the account notice "Sign-in callback
// registration is unavailable." (its own text is not shown), which later summaries without an
// error of their own keep showing.
void register_sign_in_callback_link(const ui::WeakEntity<Shell>& shell, ui::App& app,
                                    const AccountTaskSettings& settings);

// Restores the previous sign-in on the pool and applies the summary with
// `apply_restored_account`.
void start_restore_account_task(const ui::WeakEntity<Shell>& shell, ui::App& app,
                                const std::shared_ptr<CloudContext>& context);

// The shell is gone: the account access is released on a thread of its own, not waited for.
void on_shell_released(const std::shared_ptr<CloudContext>& context);

// The cloud host rule, shared with the cloud calls themselves.
using desktop_cloud::cloud_host_accepted;

}  // namespace zevadev::app
