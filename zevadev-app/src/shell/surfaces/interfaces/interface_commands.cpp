/*
 * Runs duplicating and deleting an interface as background tasks, then brings the shell up to
 * date. Each task hands `run_local_edit` two forms of the same edit, one for an open workspace
 * with its access state and one for a store handle. The outcome goes to a completion callback,
 * which passes an error text to the notice sink or updates the shell through its weak handle. The
 * confirm dialog only carries the delete action it is given; it starts nothing itself.
 */
#include "shell/surfaces/interfaces/interface_commands.hpp"

#include <expected>
#include <utility>

#include "shell/background/link_tasks.hpp"
#include "shell/shell.hpp"
#include "shell/surfaces/interfaces/local_edit.hpp"
#include "zevadev/desktop_runtime/command/dashboard_commands.hpp"
#include "zevadev/ui/executor.hpp"

namespace zevadev::app {

namespace dr = desktop_runtime;

void start_duplicate_interface(ui::Executors& executors, const WorkspaceHandle& workspace,
                               std::string interface_id, ui::WeakEntity<Shell> shell,
                               NoticeSink failed) {
    executors
        .spawn(
            [handle = workspace, id = std::move(interface_id)] {
                return run_local_edit<std::string>(
                    handle,
                    [&](dr::OpenWorkspace& open, const dr::AccessState& access) {
                        return dr::duplicate_dashboard_command(open, access, id);
                    },
                    [&](const storage::StoreHandle& store) {
                        return dr::duplicate_dashboard(store, id);
                    });
            },
            [shell = std::move(shell), failed = std::move(failed)](
                std::expected<std::string, std::string> made) {
                // The sink may be empty, in which case the error is dropped. Either way the shell
                // stays as it was.
                if (!made) {
                    if (failed) failed(std::move(made.error()));
                    return;
                }
                (void)shell.update([&](Shell& s, ui::EntityContext& cx) {
                    // The result is the id of the new copy, so the user lands on the duplicate and
                    // not the source.
                    open_interface(s, *made);
                    cx.notify();
                });
            })
        .detach();
}

ConfirmDialog delete_interface_dialog(const std::string& name, DialogAction start_delete) {
    ConfirmDialog dialog;
    dialog.message = "Delete " + name + "?";
    dialog.confirm_label = "Delete";
    dialog.body = "Its pages and blocks are deleted. Tables are not.";
    dialog.destructive = true;
    // Runs only once the user confirms, so the caller must bind the interface and its revision
    // into the action beforehand.
    dialog.on_confirm = std::move(start_delete);
    return dialog;
}

void start_delete_interface(ui::Executors& executors, const WorkspaceHandle& workspace,
                            std::string interface_id, std::string expected_revision,
                            ui::WeakEntity<Shell> shell, NoticeSink failed) {
    // Each task holds its own copy: the two are built in an unspecified order.
    const std::string deleted = interface_id;
    executors
        .spawn(
            [handle = workspace, id = std::move(interface_id),
             revision = std::move(expected_revision)] {
                // The expected revision goes into both forms of the delete, so either one can
                // compare it with what is stored.
                return run_local_edit<void>(
                    handle,
                    [&](dr::OpenWorkspace& open, const dr::AccessState& access) {
                        return dr::delete_dashboard_command(open, access, id, revision);
                    },
                    [&](const storage::StoreHandle& store) {
                        return dr::delete_dashboard(store, id, revision);
                    });
            },
            [id = deleted, shell = std::move(shell),
             failed = std::move(failed)](std::expected<void, std::string> gone) {
                if (!gone) {
                    if (failed) failed(std::move(gone.error()));
                    return;
                }
                (void)shell.update([&](Shell& s, ui::EntityContext& cx) {
                    // Reached only after a successful delete, so a failed one keeps the recent
                    // entry and the open page.
                    forget_deleted_interface(s, id);
                    cx.notify();
                });
            })
        .detach();
}

void forget_deleted_interface(Shell& shell, const std::string& interface_id) {
    // The recent list changes before the id is compared, so the id must not refer to an entry of
    // that list; the delete task passes its own copy.
    forget_recent_interface(shell.recent_interfaces, interface_id);
    // The user may have opened another interface while the delete ran, and is sent to the hub only
    // if the deleted one is still open.
    if (shell.open_dashboard == interface_id) open_interfaces_hub(shell);
}

}  // namespace zevadev::app
