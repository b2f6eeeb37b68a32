/*
 * Keeps the active table's undo and redo targets up to date and restores a table to a commit.
 * Reads and restores are spawned on an executor with copied inputs, and their completions return
 * through a weak shell handle. Before showing a result, a completion checks that the load
 * generation and active table are still those it started with. A restore that needs consent opens
 * a dialog, whose confirm button runs the same restore again with `confirmed` set.
 */
#include "shell/topbar/undo_history.hpp"

#include <algorithm>

#include "shell/edit/confirm_dialog.hpp"
#include "shell/history/history_panel.hpp"
#include "shell/shell.hpp"
#include "shell/table/grid_view.hpp"
#include "shell/topbar/auto_run.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/desktop_runtime/command/version_commands.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {
namespace {

namespace rt = desktop_runtime;

// Also null without an open workspace, so refresh_undo_state can dereference open_workspace as
// soon as it has an id.
const std::string* active_id(const Shell& shell) {
    if (!shell.open_workspace || !shell.has_active_table()) return nullptr;
    return &shell.active_table_entry()->id;
}

// Compares addresses only and never dereferences `window`, so it can be asked about a window that
// has since closed.
bool window_alive(ui::App& app, ui::Window* window) {
    const auto all = app.windows();
    return std::find(all.begin(), all.end(), window) != all.end();
}

}  // namespace

void refresh_undo_state(Shell& shell, ui::Executors& executors) {
    const auto* table_id = active_id(shell);
    if (!table_id) return;
    // The first lambda does the read and the second receives its result. Both copy the table id,
    // because the shell may switch tables in between.
    executors
        .spawn(
            [workspace = shell.open_workspace->workspace, access = shell.access,
             table_id = *table_id]() mutable {
                return rt::read_undo_state(workspace, *access, table_id);
            },
            [self = shell.self, table_id = *table_id,
             generation = shell.load_generation](std::expected<rt::UndoState, rt::CommandError> r) {
                (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                    const auto* active = active_id(s);
                    // If the user moved from "t1" to "t2" while the read ran, or the tables were
                    // loaded anew, the answer for "t1" is dropped and the stored state is left
                    // alone.
                    if (s.load_generation != generation || !active || *active != table_id) return;
                    // A failed read offers nothing to undo rather than a stale target.
                    TableUndoState state{table_id, std::nullopt, std::nullopt};
                    if (r) {
                        state.undo_target = std::move(r->undo_commit_id);
                        state.redo_target = std::move(r->redo_commit_id);
                    }
                    s.table_bar.undo = std::move(state);
                    cx.notify();
                });
            })
        .detach();
}

void refresh_table_bar_state(Shell& shell, ui::Executors& executors) {
    refresh_undo_state(shell, executors);
    load_table_auto_run_state(shell, executors);
}

// For callers without executors at hand: they are borrowed from the grid, and without a grid
// nothing is refreshed.
void refresh_table_bar_state(Shell& shell) {
    if (!shell.grid) return;
    refresh_table_bar_state(
        shell, shell.grid->read([](const GridView& g) -> ui::Executors& { return g.executors(); }));
}

void refresh_undo_state(Shell& shell) {
    if (!shell.grid) return;
    refresh_undo_state(
        shell, shell.grid->read([](const GridView& g) -> ui::Executors& { return g.executors(); }));
}

void undo_or_redo_table(Shell& shell, bool redo, ui::Window& window) {
    const auto* table_id = active_id(shell);
    const auto& undo = shell.table_bar.undo;
    // The stored targets carry the id of their table, so targets read for the previous table are
    // not applied to the one now active.
    if (!table_id || !undo || undo->table_id != *table_id) return;
    const auto& target = redo ? undo->redo_target : undo->undo_target;
    if (!target) return;
    // Starts unconfirmed, so a restore that would also undo later changes comes back as
    // NeedsConfirmation first.
    restore_table_to_commit(shell, *table_id, *target, false, window);
}

void restore_table_to_commit(Shell& shell, const std::string& table_id,
                             const std::string& commit_id, bool confirmed, ui::Window& window) {
    if (!shell.open_workspace || shell.table_bar.restore_running) return;
    // Set before the spawn so that a second click is ignored, not queued, while one restore is
    // running.
    shell.table_bar.restore_running = true;
    ui::App& app = window.app();
    ui::Window* origin = &window;
    app.executors()
        .spawn(
            [workspace = shell.open_workspace->workspace, access = shell.access, table_id,
             commit_id, confirmed]() mutable {
                return rt::undo_change(workspace, *access, table_id, commit_id, confirmed);
            },
            [self = shell.self, table_id, commit_id, generation = shell.load_generation, &app,
             origin](std::expected<rt::VersionOutcome, rt::CommandError> outcome) {
                (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                    // Cleared before any early return, so every outcome allows the next restore.
                    // The confirmation path depends on it too: its second call would otherwise
                    // stop at the guard above.
                    s.table_bar.restore_running = false;
                    cx.notify();
                    const auto* active = active_id(s);
                    const bool current =
                        s.load_generation == generation && active && *active == table_id;
                    if (!outcome) {
                        // Failures and refusals are shown only if the same table is still active;
                        // otherwise the message would appear over an unrelated table.
                        if (current) s.table_error = outcome.error().view_text();
                        return;
                    }
                    if (auto* refused = std::get_if<rt::version_outcome::Refused>(&*outcome)) {
                        if (current) s.table_error = refused->sentence;
                        return;
                    }
                    if (std::holds_alternative<rt::version_outcome::NeedsConfirmation>(*outcome)) {
                        // `origin` is a raw pointer kept across the background work, so it must be
                        // found among the app's windows before the dialog is opened on it.
                        if (!current || !window_alive(app, origin)) return;
                        ConfirmDialog confirm;
                        confirm.message = "Undo this change?";
                        confirm.confirm_label = "Undo";
                        confirm.body =
                            "Some of its cells were changed again later; those changes are undone "
                            "too.";
                        // The ids are copied because the dialog outlives this completion.
                        // Confirming goes through the weak handle and does nothing if the shell is
                        // gone.
                        confirm.on_confirm = [self, table_id, commit_id](ui::Window& w) {
                            update_shell_weak(
                                self, w, [&](Shell& sh, ui::Window& win, ui::EntityContext& c) {
                                    restore_table_to_commit(sh, table_id, commit_id, true, win);
                                    c.notify();
                                });
                        };
                        open_confirm_dialog(*origin, std::move(confirm));
                        return;
                    }
                    // Applied: the table shows its restored rows and its new targets.
                    if (current && s.grid)
                        s.grid->update([](GridView& g, ui::EntityContext& c) { g.reload(c); });
                });
            })
        .detach();
}

void toggle_history_panel(Shell& shell, ui::App& app) {
    shell.history_panel_open = !shell.history_panel_open;
    // The history is loaded on each opening, so the panel does not rely on what an earlier opening
    // left; closing loads nothing.
    if (shell.history_panel_open) load_table_history(shell, app);
}

}  // namespace zevadev::app
