#include "shell/table/version_actions.hpp"

#include "shell/edit/confirm_dialog.hpp"
#include "shell/table/columns/fork_form.hpp"
#include "shell/table/grid_slot.hpp"
#include "shell/history/history_panel.hpp"
#include "shell/shell.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/desktop_runtime/command/fork.hpp"
#include "zevadev/desktop_runtime/command/version_commands.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

namespace dr = desktop_runtime;

void start_restore(const ui::WeakEntity<Shell>& self, ui::Window& window,
                   const VersionTarget& target) {
    update_shell_weak(self, window, [&](Shell& s, ui::Window& w, ui::EntityContext& cx) {
        if (!s.open_workspace) return;
        auto workspace = s.open_workspace->workspace;
        const auto writer = workspace.writer;
        ui::App& app = w.app();
        app.executors()
            .spawn(
                [workspace, access = s.access, target]() mutable {
                    return dr::restore_version(workspace, *access, target.table_id,
                                               target.commit_id);
                },
                [self, writer, target,
                 &app](std::expected<dr::VersionOutcome, dr::CommandError> result) {
                    (void)self.update([&](Shell& sh, ui::EntityContext& c) {
                        if (!sh.open_workspace || sh.open_workspace->workspace.writer != writer)
                            return;
                        if (!result) {
                            sh.action_error =
                                "Couldn't restore the version: " + result.error().display();
                        } else if (const auto* refused =
                                       std::get_if<dr::version_outcome::Refused>(&*result)) {
                            sh.action_error = refused->sentence;
                        } else {
                            if (sh.version_preview &&
                                sh.version_preview->commit_id == target.commit_id)
                                sh.version_preview.reset();
                            if (const auto* t = sh.active_table_entry();
                                t && t->id == target.table_id) {
                                reload_grid(sh);
                                load_table_history(sh, app);
                            }
                        }
                        c.notify();
                    });
                })
            .detach();
        cx.notify();
    });
}

}  // namespace

void confirm_restore_version(const ui::WeakEntity<Shell>& shell, ui::Window& window,
                             VersionTarget target) {
    ConfirmDialog request;
    request.message = "Restore to " + target.label + "?";
    request.body =
        "Your later changes stay in history and can be restored.\nRestore changes this table. "
        "Fork keeps this table and starts a new one from that version.";
    request.confirm_label = "Restore";
    request.on_confirm = [shell, target](ui::Window& w) { start_restore(shell, w, target); };
    open_confirm_dialog(window, std::move(request));
}

void open_fork_form(const ui::WeakEntity<Shell>& shell, ui::Window& window, VersionTarget target) {
    open_fork_dialog(shell, window, std::move(target.table_id), std::move(target.commit_id),
                     std::move(target.label));
}

}  // namespace zevadev::app
