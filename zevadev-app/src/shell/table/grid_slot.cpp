/*
 * Connects the shell to its single grid view. open_grid_table builds the view once, subscribes to
 * its events and then reuses it for later tables until release_grid lets it go. The events update
 * the shell's counts, errors, notices and menus. The element functions draw the grid, its
 * selection bar and the new-row button, whose actions run as background jobs. Those jobs answer
 * through a shell handle and check that the table or workspace they started from is still the
 * current one.
 */
#include "shell/table/grid_slot.hpp"

#include "shell/chrome/history_state.hpp"
#include "shell/edit/confirm_dialog.hpp"
#include "shell/edit/grid_view_editing.hpp"
#include "shell/edit/new_row.hpp"
#include "shell/edit/row_deletion.hpp"
#include "shell/history/history_panel.hpp"
#include "shell/shell.hpp"
#include "shell/table/auto_run/auto_run_status.hpp"
#include "shell/table/enrichment/add_column_menu.hpp"
#include "shell/table/grid_delegate.hpp"
#include "shell/table/grid_view.hpp"
#include "shell/topbar/auto_run.hpp"
#include "shell/ui/anchored_menu.hpp"
#include "shell/ui/shell_widgets.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/table.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

// Shows a table in the existing grid or builds the grid first. keep_view_state matters only for an
// existing grid, since a new one has no earlier state to keep.
void open_grid_table(Shell& shell, const std::string& table_id, bool keep_view_state,
                     ui::App& app) {
    if (!shell.open_workspace) return;
    // Set on both paths, because grid_shows and the answers of running jobs compare against it.
    shell.grid_table_id = table_id;
    if (shell.grid) {
        shell.grid->update([&](GridView& g, ui::EntityContext& cx) {
            g.open_table(table_id, keep_view_state, cx);
        });
        return;
    }
    auto grid =
        make_grid_view(app.executors(), shell.open_workspace->workspace, shell.access, table_id);
    // Later zoom changes arrive through set_grid_zoom, which does nothing while there is no grid,
    // so a new one takes the shell's current zoom here.
    grid.update([&](GridView& g, ui::EntityContext& cx) { g.set_zoom(shell.ui_zoom, cx); });
    // Counts and load failures reach the status bar and the sidebar; a result for a table that
    // is no longer the active one is left alone.
    shell.grid_subscriptions.clear();
    shell.grid_subscriptions.push_back(
        grid.subscribe<GridLoadFinished>([self = shell.self, app = &app](const GridLoadFinished& done) {
            (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                const auto* active = s.active_table_entry();
                if (!active || active->id != done.table_id) return;
                if (done.error) {
                    s.sidebar_error = *done.error;
                    // Remembers the text this handler put in the sidebar. A later good load clears
                    // the sidebar only while it still shows this text, so an error written there
                    // by something else stays.
                    s.load_error_shown = *done.error;
                    s.open_failure_kind = Shell::OpenFailureKind::Other;
                } else {
                    // The view's count and the table's count are kept apart, since a filter can
                    // make the first smaller.
                    s.view_row_count = done.row_count;
                    s.table_row_count = done.record_count;
                    // A later good load makes an earlier load failure stale; a failure of the
                    // workspace's own data stays until it is dismissed.
                    if (s.sidebar_error && s.sidebar_error == s.load_error_shown) {
                        s.sidebar_error.reset();
                        s.open_failure_kind = Shell::OpenFailureKind::None;
                    }
                    s.load_error_shown.reset();
                    apply_frozen_count(s);
                    refresh_history_state(s, *app);
                    load_auto_run_status_task(s, app->executors());
                }
                cx.notify();
            });
        }));
    // The grid's own write failures (in-place edits, toggles) show in the table's error banner;
    // notes of a finished edit, such as a paste's, show apart from it.
    shell.grid_subscriptions.push_back(
        grid.subscribe<GridWriteFailed>([self = shell.self](const GridWriteFailed& failed) {
            (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                s.table_error = failed.text;
                cx.notify();
            });
        }));
    shell.grid_subscriptions.push_back(
        grid.subscribe<GridTableChanged>([self = shell.self, app = &app](const GridTableChanged& e) {
            (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                const auto* active = s.active_table_entry();
                // A change in a table that is no longer active must not refresh the history shown
                // for the active one.
                if (!active || active->id != e.table_id) return;
                refresh_history_state(s, *app);
                cx.notify();
            });
        }));
    shell.grid_subscriptions.push_back(
        grid.subscribe<CellEditFinished>([self = shell.self, app = &app](const CellEditFinished& e) {
            (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                finish_cell_edit(s, e.answer, *app);
                cx.notify();
            });
        }));
    shell.grid_subscriptions.push_back(
        grid.subscribe<GridEditNotice>([self = shell.self, app = &app](const GridEditNotice& note) {
            (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                // A paste or a record view's write is a new change in the table's history.
                if (note.clear_error) {
                    // Only a note that clears the error stands for a new change, so other notes
                    // leave both the banner and the history alone.
                    s.table_error.reset();
                    refresh_history_state(s, *app);
                }
                // A note without text keeps the notice already shown.
                if (note.notice) s.commit_notice = *note.notice;
                cx.notify();
            });
        }));
    // A right-button press on a header opens the column menu; the grid's layout writes join
    // the shell's chain of layout writes.
    shell.grid_subscriptions.push_back(grid.subscribe<GridColumnMenuRequested>(
        [self = shell.self, app = &app](const GridColumnMenuRequested& e) {
            // The event brings no window, so the active one is used; without one, no menu opens.
            ui::Window* window = app->active_window();
            if (window == nullptr) return;
            (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                open_column_menu(s, *window, e.field, e.at);
                cx.notify();
            });
        }));
    shell.grid_subscriptions.push_back(grid.subscribe<GridAddColumnRequested>(
        [self = shell.self, app = &app](const GridAddColumnRequested& e) {
            ui::Window* window = app->active_window();
            if (window == nullptr) return;
            (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                open_add_column_menu(s, e.anchor, *window);
                cx.notify();
            });
        }));
    grid.update([&](GridView& g, ui::EntityContext&) {
        // The change is moved into the posted task, which owns it until the shell stores it.
        g.set_layout_writer([self = shell.self, app = &app](desktop_runtime::ColumnLayoutChange c) {
            // Called inside the grid's own update: the shell is reached once that has ended.
            app->executors().foreground().post([self, app, c = std::move(c)]() mutable {
                (void)self.update([&](Shell& s, ui::EntityContext&) {
                    persist_column_layout(s, std::move(c), *app);
                });
            });
        });
    });
    // Stored last, so code that finds shell.grid set also finds its subscriptions and layout
    // writer in place.
    shell.grid = std::move(grid);
}

void finish_cell_edit(Shell& shell, const CellEditAnswer& answer, ui::App& app) {
    if (!shell.grid) return;
    // The banner is replaced only when the answer gives one; an error already shown is not cleared
    // here.
    if (auto banner = cell_edit_banner(answer)) shell.table_error = std::move(banner->text);
    // A failed edit changed nothing in the history, so there is nothing to refresh.
    if (answer.failure) return;
    // A saved cell is a new change in the table's history.
    refresh_history_state(shell, app);
}

bool grid_shows(const Shell& shell, const std::string& table_id) {
    // The test for an empty id keeps an empty table_id from matching a shell that shows no table.
    return shell.grid && !shell.grid_table_id.empty() && shell.grid_table_id == table_id;
}

void set_grid_zoom(Shell& shell, std::uint8_t tenths) {
    if (shell.grid)
        shell.grid->update([&](GridView& g, ui::EntityContext& cx) { g.set_zoom(tenths, cx); });
}

// Ends the subscriptions before letting the grid go, so its events no longer reach the shell. With
// the id cleared, grid_shows turns false, and the next open_grid_table builds a new view.
void release_grid(Shell& shell) {
    shell.grid_subscriptions.clear();
    shell.grid.reset();
    shell.grid_table_id.clear();
}

void reload_grid(Shell& shell) {
    if (shell.grid) shell.grid->update([](GridView& g, ui::EntityContext& cx) { g.reload(cx); });
}

void focus_grid(Shell& shell, ui::Window& window) {
    if (!shell.grid) return;
    // The handle is taken out of the grid first and focused after the read has ended.
    window.focus(shell.grid->read([](const GridView& g) { return g.focus_handle(); }));
}

ui::Element grid_element(Shell& shell, ui::ViewContext<Shell>&) {
    // Without a grid the caller still gets an element, an empty one, and needs no special case.
    if (!shell.grid) return ui::Element::div();
    auto frame = ui::Element::div()
                     .id("grid-frame")
                     .flex_col()
                     .grow()
                     .w_full()
                     .min_h(ui::px(0))
                     .child(ui::Element::view(*shell.grid));
    // A short table ends where its rows end, so the strip below follows its last row.
    if (auto height =
            shell.grid->update([](GridView& g, ui::EntityContext&) { return g.content_height(); }))
        frame.max_h(ui::px(*height));
    // The open column menu, at the pointer where its header was pressed.
    if (shell.sidebar_menu && (shell.sidebar_menu->trigger_id.starts_with("th-menu:") ||
                               shell.sidebar_menu->trigger_id == "add-column"))
        attach_open_menu(frame, shell, shell.sidebar_menu->trigger_id);
    return frame;
}

namespace {

// The grid's table entity, when a table was installed.
std::optional<ui::Entity<ui::Table>> grid_table(const Shell& shell) {
    if (!shell.grid) return std::nullopt;
    auto table = shell.grid->read([](const GridView& g) { return g.table(); });
    // The view hands back a table handle even when none is installed; an empty core tells the two
    // apart.
    if (!table.core()) return std::nullopt;
    return table;
}

// Needs an open workspace, which it does not test: callers check open_workspace first.
desktop_runtime::WorkspaceConnection connection_of(const Shell& shell) {
    return desktop_runtime::LocalConnection{shell.open_workspace->workspace, shell.access};
}

void clear_selection(const ui::Entity<ui::Table>& table) {
    table.update([](ui::Table& t, ui::EntityContext& cx) {
        auto& d = t.delegate_as<GridDelegate>();
        d.row_selection = {};
        // The pending flag is lowered along with the ticks, so the selection bar is not left
        // disabled by a listing asked for earlier.
        d.select_all_pending = false;
        cx.notify();
    });
}

// Deletes the selected rows in the background. It copies the selection out of the table, derives
// the scope, starts the job and applies the result to the shell. It runs after the user has
// confirmed.
void start_row_deletion(const ui::WeakEntity<Shell>& self, ui::Window& window) {
    update_shell_weak(self, window, [&](Shell& s, ui::Window& w, ui::EntityContext& cx) {
        auto table = grid_table(s);
        // deleting_rows allows one deletion at a time; a second start is ignored until the first
        // has answered.
        if (!table || !s.open_workspace || s.deleting_rows) return;
        // The job gets a copy, so ticks changed while it runs do not alter what it deletes.
        SelectionSnapshot snapshot;
        query::FilterSpec view_filter;
        table->update([&](ui::Table& t, ui::EntityContext&) {
            auto& d = t.delegate_as<GridDelegate>();
            snapshot = {d.row_selection.all_records,   d.row_selection.record_ids,
                        d.row_selection.filter,        d.row_selection.sorts,
                        d.row_selection.matched_count, d.row_selection.ids_digest};
            // The filter of the loaded view travels beside the selection's own filter, which is
            // filled only for a whole-view selection.
            if (d.loaded_table) view_filter = d.loaded_table->filter;
        });
        auto scope = row_scope_of(snapshot);
        // Leaves before deleting_rows is raised; otherwise the flag would stay up with no job to
        // lower it.
        if (!scope) return;
        s.deleting_rows = true;
        // The load generation and table id at the start are compared with the current ones when
        // the result arrives, to decide whether it still applies.
        const std::uint64_t generation = s.load_generation;
        const std::string table_id = s.grid_table_id;
        // Counts that are not known yet go in as 0.
        const desktop_runtime::TableRowCounts previous{s.view_row_count.value_or(0),
                                                       s.table_row_count.value_or(0)};
        spawn_row_deletion(
            w.app().executors(), connection_of(s), table_id, std::move(*scope), view_filter,
            [self, generation, table_id, previous](DeleteJobResult result) {
                (void)self.update([&](Shell& sh, ui::EntityContext& c) {
                    // Lowered before the outcome is looked at, so that a dropped result also
                    // allows the next deletion.
                    sh.deleting_rows = false;
                    const auto apply =
                        decide_delete_apply(generation, sh.load_generation,
                                            sh.grid_table_id == table_id, result, previous);
                    auto table = grid_table(sh);
                    switch (apply.kind) {
                        case DeleteApply::Kind::Drop:
                            break;
                        // The ticks go, but the counts, the error banner and the loaded rows stay
                        // as they are.
                        case DeleteApply::Kind::ClearSelection:
                            if (table) clear_selection(*table);
                            break;
                        case DeleteApply::Kind::Failed:
                            sh.table_error = apply.table_error;
                            break;
                        // The new counts show at once and the rows follow with the reload. The
                        // ticks are cleared because the records they name are gone.
                        case DeleteApply::Kind::Deleted:
                            sh.view_row_count = apply.counts.matching;
                            sh.table_row_count = apply.counts.total;
                            if (table) clear_selection(*table);
                            reload_grid(sh);
                            break;
                    }
                    c.notify();
                });
            });
        cx.notify();
    });
}

}  // namespace

std::optional<ui::Element> selection_bar_element(Shell& shell, ui::ViewContext<Shell>& cx) {
    auto table = grid_table(shell);
    if (!table) return std::nullopt;
    std::uint64_t count = 0;
    bool all = false, pending = false;
    // The values are copied out of the delegate here, so the bar is built without holding the
    // table's update.
    table->update([&](ui::Table& t, ui::EntityContext&) {
        auto& d = t.delegate_as<GridDelegate>();
        count = d.row_selection.checked_count();
        all = d.row_selection.all_records;
        pending = d.select_all_pending;
    });
    // No bar is drawn while nothing is ticked, even if a select-all listing is still running.
    if (count == 0) return std::nullopt;
    auto self = cx.weak();
    SelectionBarProps props;
    props.count = count;
    props.all_matching = all;
    props.disabled = pending || shell.deleting_rows;
    // shown is the count the bar displayed and only words the question. The rows themselves are
    // taken from the selection when the user confirms, in start_row_deletion.
    props.on_delete = [self](ui::Window& w, std::uint64_t shown) {
        ConfirmDialog request;
        request.message = delete_rows_title(shown);
        request.confirm_label = "Delete";
        request.destructive = true;
        request.body = "They are removed from this table.";
        request.on_confirm = [self](ui::Window& win) { start_row_deletion(self, win); };
        open_confirm_dialog(w, std::move(request));
    };
    // The callback holds its own table handle and does not go through the shell.
    props.on_clear = [t = *table](ui::Window&) { clear_selection(t); };
    return render_selection_bar(cx.app().theme(), std::move(props));
}

std::optional<std::string> grid_selection_text(Shell& shell) {
    auto table = grid_table(shell);
    if (!table) return std::nullopt;
    std::optional<std::string> text;
    table->update([&](ui::Table& t, ui::EntityContext&) {
        auto& d = t.delegate_as<GridDelegate>();
        const auto rows = d.row_selection.checked_count();
        // Ticked rows take precedence over the cursor cell. With neither, the text stays unset and
        // the caller gets nothing to show.
        if (rows == 1) {
            text = "1 row selected";
        } else if (rows > 1) {
            text = format_count_grouped(rows) + " rows selected";
        } else if (d.cursor) {
            text = "1 cell selected";
        }
    });
    return text;
}

ui::Element new_row_element(Shell& shell, ui::ViewContext<Shell>& cx) {
    const bool loaded = shell.open_workspace && grid_table(shell).has_value();
    auto self = cx.weak();
    auto button = render_new_row_button(cx.app().theme(), [self](ui::Window& window) {
        update_shell_weak(self, window, [&](Shell& s, ui::Window& w, ui::EntityContext&) {
            auto table = grid_table(s);
            // Checked again at the click, since the table or workspace may have gone after the
            // button was drawn.
            if (!table || !s.open_workspace) return;
            query::FilterSpec filter;
            bool has_sort = false;
            table->update([&](ui::Table& t, ui::EntityContext&) {
                auto& d = t.delegate_as<GridDelegate>();
                // While no table is loaded, the row is added with an empty filter and no sort.
                if (d.loaded_table) {
                    filter = d.loaded_table->filter;
                    has_sort = !d.loaded_table->sorts.empty();
                }
            });
            // The writer identifies the workspace the row was added to and is compared again when
            // the answer arrives.
            const auto writer = s.open_workspace->workspace.writer;
            spawn_add_row(
                w.app().executors(), connection_of(s), s.grid_table_id, filter, has_sort,
                [self, writer](std::expected<NewRowResult, std::string> added) {
                    (void)self.update([&](Shell& sh, ui::EntityContext& c) {
                        // Another workspace may have been opened meanwhile; neither an error nor a
                        // reload from the old one belongs in it.
                        if (!sh.open_workspace || sh.open_workspace->workspace.writer != writer)
                            return;
                        if (!added) {
                            sh.action_error = "Couldn't add the row: " + added.error();
                        } else if (sh.grid_table_id == added->table_id) {
                            reload_grid(sh);
                        }
                        c.notify();
                    });
                });
        });
    });
    return std::move(button).disabled(!loaded);
}

}  // namespace zevadev::app
