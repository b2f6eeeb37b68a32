/*
 * Turns the registry's workspaces into menu entries, installs them in the shell and moves the
 * window from one workspace to another. A switch sets `switching_to`, then opens the workspace and
 * rereads the list on a background task, and applies both results in one shell update.
 * `switching_to` is the guard that admits one switch at a time, so it has to be cleared on success
 * and on failure alike.
 */
#include "shell/account/workspace_switch.hpp"

#include <utility>

#include "shell/shell.hpp"
#include "shell/update_shell.hpp"
#include "store/local_workspace.hpp"
#include "zevadev/desktop_runtime/command/access_state.hpp"
#include "zevadev/storage/registry_operations.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/executor.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

std::expected<std::vector<WorkspaceMenuEntry>, model::StorageError> read_workspace_menu_entries(
    const std::filesystem::path& data_folder, const std::optional<std::string>& subject) {
    auto listed = storage::list_account_workspaces(data_folder, subject);
    if (!listed) return std::unexpected(listed.error());
    std::vector<WorkspaceMenuEntry> out;
    for (const auto& entry : *listed)
        out.push_back(
            WorkspaceMenuEntry{entry.id, entry.name, entry.is_active, entry.cloud.has_value()});
    return out;
}

void install_workspace_list(Shell& shell, std::vector<WorkspaceMenuEntry> entries,
                            const std::filesystem::path& data_folder) {
    // The open workspace overrides the registry's mark: if the registry has A active while the
    // window shows B, only B ends up current. With nothing open, the registry's mark stands.
    if (shell.open_workspace)
        for (auto& entry : entries) entry.current = entry.workspace_id == shell.open_workspace->id;
    auto& list = shell.workspace_list;
    list.entries = std::move(entries);
    list.data_folder = data_folder.string();
    // Cleared first, so a list without a current entry leaves no id from the previous list behind.
    list.active_workspace_id.reset();
    for (const auto& entry : list.entries)
        if (entry.current) list.active_workspace_id = entry.workspace_id;
    list.loaded = true;
}

void switch_to_local_workspace(Shell& shell, const std::string& workspace_id, ui::App& app) {
    auto& list = shell.workspace_list;
    if (list.switching_to || !list.data_folder) return;
    if (shell.open_workspace && shell.open_workspace->id == workspace_id) return;
    list.switching_to = workspace_id;
    const std::filesystem::path folder = *list.data_folder;
    auto access = shell.access;
    const auto subject = desktop_runtime::snapshot_workspace_access(*access).subject;
    struct Switched {
        std::expected<OpenedWorkspace, WorkspaceOpenError> opened;
        std::expected<std::vector<WorkspaceMenuEntry>, model::StorageError> entries;
    };
    app.executors()
        .spawn(
            [folder, access, workspace_id, subject] {
                // Opened before the list is read, so the entries reflect the registry as the
                // opening left it. The list is read even when the opening failed.
                auto opened = open_local_workspace(folder, *access, workspace_id);
                return Switched{std::move(opened), read_workspace_menu_entries(folder, subject)};
            },
            [weak = shell.self, folder, &app](Switched done) {
                (void)weak.update([&](Shell& s, ui::EntityContext& cx) {
                    s.workspace_list.switching_to.reset();
                    if (done.opened) {
                        // Applied before the list is installed, because the current mark follows
                        // `open_workspace`; the other way round, the previous workspace would keep
                        // the mark.
                        s.apply_opened_workspace(std::move(*done.opened), app);
                    } else {
                        s.sidebar_error =
                            done.opened.error().title + ": " + done.opened.error().detail;
                    }
                    if (done.entries) install_workspace_list(s, std::move(*done.entries), folder);
                    cx.notify();
                });
            })
        .detach();
}

void switch_workspace_row_click(const ui::WeakEntity<Shell>& shell, const std::string& workspace_id,
                                ui::Window& window) {
    update_shell_weak(shell, window, [&](Shell& s, ui::Window& w, ui::EntityContext& cx) {
        switch_to_local_workspace(s, workspace_id, w.app());
        cx.notify();
    });
}

}  // namespace zevadev::app
