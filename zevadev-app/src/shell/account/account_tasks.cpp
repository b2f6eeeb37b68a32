/*
 * Runs a shell's account work in the background and brings the results back to the shell on the UI
 * side. `start_account_task` performs the setup on the executors, and a ready outcome leads to
 * `start_ready_account_tasks`, which starts the watcher, registers the callback scheme and spawns
 * the restore. Tasks hold the shell weakly and the cloud context by shared ownership, so the shell
 * can go away while they run. Watcher and restore summaries may arrive in either order; the
 * generation check on applying them settles which one counts. Releasing the shell closes the way
 * back to the UI and then ends the account access.
 */
#include "shell/account/account_tasks.hpp"

#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "shell/account/account_release.hpp"
#include "shell/account/workspace_switch.hpp"
#include "shell/background/thread_name.hpp"
#include "shell/shell.hpp"
#include "zevadev/app/deep_links.hpp"
#include "zevadev/desktop_runtime/command/access_state.hpp"
#include "zevadev/desktop_runtime/telemetry/log.hpp"
#include "zevadev/platform/data_home.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {

namespace {

namespace tm = desktop_runtime::telemetry;

std::expected<void, std::string> register_with_desktop(ui::App& app) {
    // The second argument is the file name of this application's desktop entry, built from its id.
    app.platform().register_url_scheme("zevadev",
                                       std::string(platform::kApplicationId) + ".desktop");
    return {};
}

// Runs `body` on a detached thread; false when no thread could be started.
bool run_detached(const char* name, std::function<void()> body) {
    // The catch covers only starting the thread: an exception that escapes `body` ends the
    // process. `name` is kept as a bare pointer, so it must outlive the thread, as a string
    // literal does.
    try {
        std::thread([name, body = std::move(body)] {
            name_this_thread(name);
            body();
        }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

void open_local_workspaces(Shell& shell, ui::App& app) {
    // Both the setup outcome and every applied signed-out snapshot can lead here, so repeated
    // calls must do nothing.
    if (shell.workspace_state != WorkspaceState::Idle || shell.open_workspace) return;
    // Without a data folder nothing is opened: its error text is never used as a path.
    if (!shell.startup || !shell.startup->data_folder) return;
    // Set before the work is spawned, so a second call made while the first is still opening
    // returns at the guard above.
    shell.workspace_state = WorkspaceState::Opening;
    // The folder and access handle are copied out here because the background part must not read
    // the shell.
    const std::filesystem::path folder = *shell.startup->data_folder;
    auto access = shell.access;
    const ui::WeakEntity<Shell> weak = shell.self;
    // Two separate results, so a menu list that cannot be read does not discard a workspace that
    // opened, and a failed open can still come with a list.
    struct Opened {
        std::expected<OpenedWorkspace, WorkspaceOpenError> workspace;
        std::expected<std::vector<WorkspaceMenuEntry>, model::StorageError> entries;
    };
    app.executors()
        .spawn(
            [folder, access] {
                auto workspace = open_local_workspace(folder, *access);
                // The account menu's list, read after the open made its entry the active one.
                const auto subject = desktop_runtime::snapshot_workspace_access(*access).subject;
                return Opened{std::move(workspace), read_workspace_menu_entries(folder, subject)};
            },
            [weak, folder, &app](Opened result) {
                (void)weak.update([&](Shell& s, ui::EntityContext& ecx) {
                    if (result.workspace) {
                        s.apply_opened_workspace(std::move(*result.workspace), app);
                    } else {
                        s.apply_workspace_failure(std::move(result.workspace.error()));
                    }
                    if (result.entries) install_workspace_list(s, std::move(*result.entries), folder);
                    ecx.notify();
                });
            })
        .detach();
}

void start_account_task(const ui::Entity<Shell>& shell, ui::App& app,
                        AccountTaskSettings settings) {
    // This text is never shown: if it stays in place, setup fails with its own storage sentence.
    DataFolder folder = std::unexpected(std::string("no shell context"));
    shell.read([&](const Shell& s) {
        if (s.startup) folder = s.startup->data_folder;
    });
    if (!settings.register_scheme) settings.register_scheme = register_with_desktop;
    // Shared because the setup reads the settings in the background and the continuation needs
    // them again for the ready tasks.
    auto shared = std::make_shared<AccountTaskSettings>(std::move(settings));
    const ui::WeakEntity<Shell> weak = shell.downgrade();
    app.executors()
        .spawn(
            [shared, folder] {
                return setup_account_access(shared->identity, folder, shared->make_backend,
                                            shared->executable_link);
            },
            [weak, shared, &app](AccountSetupOutcome outcome) {
                // The strong handle keeps the shell alive through both the update and the start of
                // the ready tasks.
                auto strong = weak.upgrade();
                // A released shell drops the outcome, a ready one's access with it.
                if (!strong) return;
                std::shared_ptr<CloudContext> ready;
                // Taken before the outcome is moved away in the update below.
                if (auto* r = std::get_if<AccountReady>(&outcome)) ready = r->context;
                strong.update([&](Shell& s, ui::EntityContext& ecx) {
                    apply_account_setup(s, std::move(outcome),
                                        [&](Shell& sh) { open_local_workspaces(sh, app); });
                    ecx.notify();
                });
                // Runs after the update, so the context and the pending mark are in the shell
                // before a watcher or restore can report.
                if (ready) start_ready_account_tasks(strong, app, ready, *shared);
            })
        .detach();
}

void start_ready_account_tasks(const ui::Entity<Shell>& shell, ui::App& app,
                               const std::shared_ptr<CloudContext>& context,
                               const AccountTaskSettings& settings) {
    std::shared_ptr<LinkHandlerState> links;
    shell.read([&](const Shell& s) {
        if (s.startup) links = s.startup->links;
    });
    if (links) links->set_sign_in_context(context);
    auto ui_post = std::make_shared<UiPost>(app);
    // Registered before the watcher starts, so a release at any later moment closes its post and
    // ends the access.
    shell
        .on_release([ui_post, context] {
            // Closed before the access is ended, so the watcher has no way to the UI while the
            // release runs in the background.
            ui_post->close();
            on_shell_released(context);
        })
        .detach();
    const ui::WeakEntity<Shell> weak = shell.downgrade();
    watch_account_changes(weak, ui_post, context);
    register_sign_in_callback_link(weak, app, settings);
    // Registration has finished by now, so the restore's summary already finds the flag that says
    // whether callbacks are unavailable.
    start_restore_account_task(weak, app, context);
}

void watch_account_changes(const ui::WeakEntity<Shell>& shell,
                           const std::shared_ptr<UiPost>& ui_post,
                           const std::shared_ptr<CloudContext>& context) {
    auto body = [shell, ui_post, context] {
        // Posts before the first wait, so the shell gets the present state without needing a
        // change.
        do {
            // Reads the whole current summary rather than a difference, so each round also carries
            // whatever changed before it.
            AccountSummary summary = context->backend->current_account_summary();
            // The post can be refused even after the shell was seen alive, so both tests count.
            // The summary is captured by copy because the posted function runs later, when this
            // round may be over.
            const bool posted = !shell.released() && ui_post->post([shell, summary](ui::App& a) {
                (void)shell.update([&](Shell& s, ui::EntityContext& ecx) {
                    // A stale summary changes nothing and so causes no redraw.
                    if (apply_account_summary(s, summary, &a)) ecx.notify();
                });
            });
            if (!posted) {
                // The shell went away: nobody else will end this access.
                (void)release_account_access(*context);
                return;
            }
        } while (context->changes->wait());
    };
    // A thread that cannot start is only logged; the restore still delivers its own summary.
    if (!run_detached("zevadev-account-watch", body))
        tm::append_log_line("[zevadev] account watcher not started");
}

void register_sign_in_callback_link(const ui::WeakEntity<Shell>& shell, ui::App& app,
                                    const AccountTaskSettings& settings) {
    // The fallback serves callers that come here without `start_account_task`, which fills in the
    // default.
    auto registered =
        settings.register_scheme ? settings.register_scheme(app) : register_with_desktop(app);
    if (registered) return;
    (void)shell.update([](Shell& s, ui::EntityContext& ecx) {
        // The flag outlasts the notice: an account error may replace the text, and the next
        // summary without an error puts it back.
        s.sign_in_callback_unavailable = true;
        s.account_notice = kCallbackRegistrationNotice;
        ecx.notify();
    });
}

void start_restore_account_task(const ui::WeakEntity<Shell>& shell, ui::App& app,
                                const std::shared_ptr<CloudContext>& context) {
    // The pool thread is held until the restore ends. The captured share keeps the context alive
    // for that time, even if the shell is released.
    app.executors()
        .spawn([context] { return restore_account_at_start(*context); },
               [shell, &app](AccountSummary summary) {
                   (void)shell.update([&](Shell& s, ui::EntityContext& ecx) {
                       apply_restored_account(s, summary, &app);
                       // Notifies even when the summary was too old to apply, because the pending
                       // restore has ended either way.
                       ecx.notify();
                   });
               })
        .detach();
}

void on_shell_released(const std::shared_ptr<CloudContext>& context) {
    if (!context) return;
    // If no thread can be started, the release runs on the calling thread instead, which may then
    // block for the session wait, 5 seconds by default.
    if (!run_detached("zevadev-account-release",
                      [context] { (void)release_account_access(*context); }))
        (void)release_account_access(*context);
}

}  // namespace zevadev::app
