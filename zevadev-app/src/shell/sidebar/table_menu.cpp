/*
 * Builds the sidebar menu of one table and carries out what its entries start. Handlers keep a
 * weak shell handle and a table id, and the table is looked up again in the open workspace's list
 * when an action runs. Delete goes from the menu through a confirmation to start_table_delete,
 * which saves the open cell edit, runs the store job through the executor and applies the answer
 * in a later shell update. The two job functions touch no shell state and work only from the store
 * access and the values passed in.
 */
#include "shell/sidebar/table_menu.hpp"

#include <algorithm>

#include "shell/edit/confirm_dialog.hpp"
#include "shell/edit/grid_view_editing.hpp"
#include "shell/shell.hpp"
#include "shell/status/plain_notice.hpp"
#include "shell/table/grid_view.hpp"
#include "shell/update_shell.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/tables/table_jobs.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

// The pointer leads into the open workspace's list and holds only until that list changes, so
// callbacks carry the id instead. Null means either that no workspace is open or that the id is
// not listed.
const storage::TableListEntry* find_table(const Shell& shell, const std::string& table_id) {
    if (!shell.open_workspace) return nullptr;
    const auto& list = shell.open_workspace->tables;
    auto it =
        std::find_if(list.begin(), list.end(), [&](const auto& t) { return t.id == table_id; });
    return it == list.end() ? nullptr : &*it;
}

// Wraps `act` in a shell update. `act` is a plain function pointer and can capture nothing, so the
// handler stores the table id and passes it in.
ui::MenuEntry entry(std::string id, std::string caption, std::string icon,
                    ui::WeakEntity<Shell> shell, std::string table_id,
                    void (*act)(Shell&, const std::string&, ui::Window&)) {
    ui::MenuEntry e;
    e.id = std::move(id);
    e.caption = std::move(caption);
    e.icon = std::move(icon);
    e.on_select = [shell = std::move(shell), table_id = std::move(table_id), act](ui::Window& w) {
        update_shell_weak(shell, w, [&](Shell& s, ui::Window& win, ui::EntityContext& cx) {
            // The menu can outlast the list it was built from; if the table has gone by the time
            // of the click, nothing runs and no redraw is asked for.
            if (!find_table(s, table_id)) return;
            act(s, table_id, win);
            cx.notify();
        });
    };
    return e;
}

// The same entry point as the gear's "Deduplicate…", for the row's table.
void dedupe(Shell& s, const std::string& table_id, ui::Window& w) {
    // Tested again although build_table_menu disables the entry without the hook, because this
    // reads the hook at the click and not at the time the menu was built.
    if (s.table_bar.actions.open_dedupe_form) s.table_bar.actions.open_dedupe_form(s, table_id, w);
}

}  // namespace

bool select_table_by_id(Shell& shell, const std::string& table_id, ui::App& app) {
    if (!shell.open_workspace) return false;
    const auto& list = shell.open_workspace->tables;
    // select_table takes a position, not an id, so the loop keeps the index: with ids a, b, c, a
    // click on b selects 1.
    for (std::size_t k = 0; k < list.size(); ++k) {
        if (list[k].id != table_id) continue;
        // A direct pick replaces a selection still waiting, such as the next table that
        // start_table_delete records.
        shell.pending_table_id.reset();
        shell.select_table(k, app);
        return true;
    }
    return false;
}

// A click after the shell has gone ends at the failed upgrade. Whether the table still exists is
// left to begin_table_rename, which returns without opening an input when the id is not listed.
void start_table_rename(const ui::WeakEntity<Shell>& shell, const std::string& table_id,
                        ui::Window& window) {
    auto strong = shell.upgrade();
    if (!strong) return;
    strong.update([&](Shell& s, ui::EntityContext& cx) {
        s.begin_table_rename(table_id, window.app());
        cx.notify();
    });
}

bool clear_table_item_state(Shell& shell) {
    if (!shell.renaming_table) return false;
    shell.renaming_table.reset();
    // begin_table_rename sent the focus to the input that is now dropped, so it goes back to the
    // shell's own handle.
    shell.pending_focus = shell.focus_handle;
    return true;
}

std::vector<ui::MenuEntry> build_table_menu(const Shell& owner, const std::string& table_id) {
    // Only the weak handle goes into the handlers; a strong one would let an open menu keep the
    // shell alive.
    const ui::WeakEntity<Shell>& shell = owner.self;
    const bool can_dedupe = static_cast<bool>(owner.table_bar.actions.open_dedupe_form);
    std::vector<ui::MenuEntry> menu;
    ui::MenuEntry rename;
    rename.id = "table-rename";
    rename.caption = "Rename";
    rename.icon = "pencil";
    // Built without `entry`, because start_table_rename opens its own shell update and `entry`
    // would nest it inside another one.
    rename.on_select = [shell, table_id](ui::Window& w) { start_table_rename(shell, table_id, w); };
    menu.push_back(std::move(rename));
    menu.push_back(
        entry("table-dedupe", "Deduplicate\u2026", "copy-minus", shell, table_id, dedupe));
    // Must directly follow the push of the Deduplicate entry, since menu.back() names that entry
    // only until the next push_back.
    if (!can_dedupe) {
        menu.back().enabled = false;
        menu.back().tooltip = std::string(not_built::kDedupe);
    }
    menu.push_back(
        entry("table-delete", "Delete", "trash-2", shell, table_id, open_table_delete_confirm));
    return menu;
}

// Only asks; the deletion starts in on_confirm. The dialog keeps the id and the weak handle, not
// the `table` pointer, which may no longer hold once the user answers.
void open_table_delete_confirm(Shell& shell, const std::string& table_id, ui::Window& window) {
    const auto* table = find_table(shell, table_id);
    if (!table) return;
    ConfirmDialog request;
    request.message = "Delete \u201c" + table->name + "\u201d?";
    request.confirm_label = "Delete table";
    request.destructive = true;
    request.body = "All its rows and fields are removed. This can't be undone.";
    request.on_confirm = [self = shell.self, table_id](ui::Window& w) {
        update_shell_weak(self, w, [&](Shell& s, ui::Window& win, ui::EntityContext& cx) {
            start_table_delete(s, table_id, win.app());
            cx.notify();
        });
    };
    open_confirm_dialog(window, std::move(request));
}

// Gives run_table_job two forms of the same deletion, one for an open workspace with its access
// state and one for a fenced workspace. An error is passed on unchanged and becomes the end of the
// message that start_table_delete shows.
std::expected<TableDeleteResult, std::string> run_table_delete_job(
    const WorkspaceStoreAccess& access, const std::string& table_id) {
    auto deleted = run_table_job(
        access,
        [&](desktop_runtime::OpenWorkspace& workspace, const desktop_runtime::AccessState& state) {
            return desktop_runtime::delete_table_command(workspace, state, table_id);
        },
        [&](const desktop_cloud::FencedWorkspace& fenced) {
            return desktop_cloud::fenced_delete_table(fenced, table_id);
        });
    if (!deleted) return std::unexpected(std::move(deleted.error()));
    return TableDeleteResult{std::move(deleted->tables), std::move(deleted->next_table_id)};
}

// Pairs the two forms as the delete job does, but returns the answer of run_table_job directly, as
// a rename has no next table to report.
std::expected<std::vector<storage::TableListEntry>, std::string> run_table_rename_job(
    const WorkspaceStoreAccess& access, const std::string& table_id, const std::string& name) {
    return run_table_job(
        access,
        [&](desktop_runtime::OpenWorkspace& workspace, const desktop_runtime::AccessState& state) {
            return desktop_runtime::rename_table_command(workspace, state, table_id, name);
        },
        [&](const desktop_cloud::FencedWorkspace& fenced) {
            return desktop_cloud::fenced_rename_table(fenced, table_id, name);
        });
}

void start_table_delete(Shell& shell, const std::string& table_id, ui::App& app) {
    if (!shell.open_workspace || !find_table(shell, table_id)) return;
    // Done before the job is spawned, so that the edit is committed while its table still exists.
    if (shell.grid)
        shell.grid->update([&](GridView& g, ui::EntityContext& cx) {
            commit_edit_before_switch(g, app.active_window(), cx);
        });
    WorkspaceStoreAccess access = shell_store_access(shell);
    // `writer` marks the workspace the job belongs to and `generation` the table list it started
    // from; both are compared when the answer arrives, as either may have changed by then.
    const auto writer = shell.open_workspace->workspace.writer;
    const std::uint64_t generation = shell.table_list_generation;
    app.executors()
        .spawn([access = std::move(access),
                table_id] { return run_table_delete_job(access, table_id); },
               [self = shell.self, writer, generation, table_id,
                &app](std::expected<TableDeleteResult, std::string> result) {
                   (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                       // If the workspace was closed or replaced meanwhile, the answer is dropped,
                       // an error included, so that it can't alter another workspace's list.
                       if (!s.open_workspace || s.open_workspace->workspace.writer != writer)
                           return;
                       if (!result) {
                           s.action_error = "Couldn't delete the table: " + result.error();
                           cx.notify();
                           return;
                       }
                       s.action_error.reset();
                       // Another table that was shown stays shown; the deleted one gives way
                       // to the next table of the list.
                       const auto* active = s.active_table_entry();
                       // Having no active entry is treated like having the deleted table open. The
                       // pending id is set before the list is applied or reloaded below, so it is
                       // in place when either runs.
                       if (!active || active->id == table_id)
                           s.pending_table_id = result->next_table_id;
                       // If the job started at generation 7 and it is still 7, the answered list
                       // is installed directly. At 8 the list has moved on and the answer could
                       // overwrite newer entries, so a fresh list is loaded.
                       if (s.table_list_generation == generation) {
                           s.apply_table_list(std::move(result->tables), app);
                       } else {
                           s.refresh_table_list(app, s.self);
                       }
                       cx.notify();
                   });
               })
        .detach();
}

}  // namespace zevadev::app
