/*
 * Carries out the commands of the grid's column headers: menus, renaming, deleting, hiding,
 * freezing, moving, converting and inserting columns. A column arrives as a position in the grid's
 * field list and is turned into a field id before work is queued or a dialog opens, because
 * positions can shift in the meantime. Layout changes show in the grid first and are then written;
 * if the write fails, the stored layout is read back and shown. Changes to the fields themselves
 * go through start_field_change. The frozen count is held per table in the shell, apart from the
 * stored layout.
 */
#include "shell/table/columns/column_actions.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "shell/edit/confirm_dialog.hpp"
#include "shell/shell.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/grid_delegate.hpp"
#include "shell/table/grid_view.hpp"
#include "shell/table/table_load.hpp"
#include "shell/table/view_query/view_query_apply.hpp"
#include "shell/ui/anchored_menu.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/query/filter_spec_json.hpp"
#include "zevadev/storage/tables/column_commands.hpp"
#include "zevadev/storage/tables/field_removal.hpp"
#include "zevadev/storage/tables/field_type_change.hpp"
#include "zevadev/storage/tables/formula_columns.hpp"
#include "zevadev/storage/tables/formula_freeze.hpp"
#include "zevadev/storage/tables/views.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/table.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

namespace {

using model::FieldType;

// Runs `f(grid view, its table delegate)` when the grid shows a loaded table.
template <class F>
bool with_grid(Shell& shell, F&& f) {
    if (!shell.grid) return false;
    // Stays false if the grid has no table core or no loaded table, in which case f didn't run.
    // Since f runs before this function returns, callers can let it fill their locals by
    // reference.
    bool ran = false;
    shell.grid->update([&](GridView& g, ui::EntityContext& gcx) {
        auto table = g.table();
        if (!table.core()) return;
        table.update([&](ui::Table& t, ui::EntityContext& tcx) {
            auto& d = t.delegate_as<GridDelegate>();
            if (!d.loaded_table) return;
            f(g, d, tcx);
            ran = true;
        });
        gcx.notify();
    });
    return ran;
}

// A copy of what a command needs from a field, so it can be captured by a dialog or queued work
// and doesn't depend on the grid's field list staying as it is.
struct FieldAt {
    std::string id;
    std::string label;
    FieldType type;
};

std::optional<FieldAt> field_at(Shell& shell, std::size_t column) {
    // The column is an index into the grid's fields, not a place on screen. The result is empty
    // without a grid or when the index is past the end, and callers then drop the command.
    std::optional<FieldAt> out;
    if (!shell.grid) return out;
    shell.grid->read([&](const GridView& g) {
        if (column < g.fields().size())
            out = FieldAt{g.fields()[column].id, g.fields()[column].label,
                          g.fields()[column].field_type};
    });
    return out;
}

std::size_t frozen_count_of(const Shell& shell) {
    // A table with no entry has nothing frozen, and neither has a shell without an active table.
    const std::string* table = active_table_id(shell);
    if (!table) return 0;
    auto it = shell.table_freeze.find(*table);
    return it == shell.table_freeze.end() ? 0 : static_cast<std::size_t>(it->second);
}

void open_menu(Shell& shell, ui::Window& window, std::size_t column,
               std::vector<ui::MenuEntry> entries, ui::Point at) {
    // The trigger id is built from the field position, such as "th-menu:3", so the single-column
    // menu and the selection menu of one header share it.
    const std::string trigger = "th-menu:" + std::to_string(column);
    open_anchored_menu(shell, window, trigger, std::move(entries), at);
}

}  // namespace

// ---- the menus

std::optional<ColumnMenuInput> column_menu_input(Shell& shell, std::size_t column) {
    if (!shell.grid) return std::nullopt;
    std::optional<ColumnMenuInput> in;
    shell.grid->read([&](const GridView& g) {
        if (column >= g.fields().size()) return;
        ColumnMenuInput m;
        m.column = column;
        m.field_id = g.fields()[column].id;
        m.field_type = g.fields()[column].field_type;
        const auto& info = g.column_info();
        // The per-column lists are checked for length separately from the fields. A column beyond
        // their end keeps the default formula kind and below counts as no waterfall.
        if (column < info.formula_kinds.size()) m.formula_kind = info.formula_kinds[column];
        m.row_count = g.row_count();
        const auto& kinds = g.view_state().column_value_kinds;
        m.is_enrichment = m.field_type.kind() == FieldType::Kind::Enrichment;
        m.is_waterfall = column < kinds.size() && kinds[column] == ValueKind::Waterfall;
        in = std::move(m);
    });
    if (!in) return in;
    in->currency = shell.regional_currency;
    // Frozen: its place among the visible columns is below the frozen count.
    const std::size_t frozen = frozen_count_of(shell);
    std::size_t place = 0;
    bool found = false;
    shell.grid->read([&](const GridView& g) {
        const auto visible = visible_columns(g.view_state());
        for (std::size_t i = 0; i < visible.size(); ++i)
            if (visible[i] == column) {
                place = i;
                found = true;
            }
    });
    // With 2 frozen columns, the one at place 1 gets 2 and the one at place 2 gets 0. Zero
    // therefore means that this column isn't frozen, even if others are, and freeze_column_action
    // relies on that to choose its direction.
    in->frozen_count = found && place < frozen ? frozen : 0;
    return in;
}

void open_column_menu(Shell& shell, ui::Window& window, std::size_t column, ui::Point at) {
    auto in = column_menu_input(shell, column);
    if (!in) return;
    std::optional<SelectionMenuInput> selection;
    // A selection of two or more that includes the clicked column gets the selection menu. If the
    // clicked column is outside such a selection, the selection is dropped and the ordinary menu
    // opens. A selection of a single column is left as it is.
    with_grid(shell, [&](GridView& g, GridDelegate& d, ui::EntityContext& tcx) {
        const auto& selected = d.column_selection;
        const bool among =
            std::find(selected.begin(), selected.end(), *in->field_id) != selected.end();
        if (selected.size() >= 2 && among) {
            SelectionMenuInput s;
            s.selected = selected;
            // Walks the view order rather than the field order, so the display list matches the
            // columns as seen from left to right, without the hidden ones.
            for (std::size_t f : g.view_state().view_column_order) {
                const bool visible =
                    f < g.view_state().column_visible.size() && g.view_state().column_visible[f];
                if (visible && f < g.fields().size()) s.display.push_back(g.fields()[f].id);
            }
            selection = std::move(s);
        } else if (selected.size() >= 2) {
            d.column_selection.clear();
            d.column_anchor.reset();
            tcx.notify();
        }
    });
    if (selection) {
        // This is the table's whole frozen count, unlike the one in ColumnMenuInput, which is zero
        // for a column outside the frozen part.
        selection->frozen_count = frozen_count_of(shell);
        open_menu(shell, window, column, build_selection_menu(*selection, shell.self), at);
        return;
    }
    open_menu(shell, window, column, build_column_menu(*in, shell.self), at);
}

// ---- rename

void start_column_rename(Shell& shell, std::size_t column, ui::Window& window) {
    // A rename is kept in two places: the shell holds the ids, the old label and the input, and
    // the grid's delegate holds the column and the view to draw in its header.
    // commit_column_rename clears both.
    const std::string* table_id = active_table_id(shell);
    if (!table_id || !shell.grid) return;
    auto field = field_at(shell, column);
    if (!field) return;
    ui::TextInput::Options options;
    options.id = "column-rename-text";
    auto input = ui::make_entity<ui::TextInput>(options);
    input.update([&](ui::TextInput& t, ui::EntityContext& cx) {
        t.set_text(field->label, true, cx);
        t.select_all();
    });
    ColumnRename rename{*table_id, field->id, field->label, input, {}};
    ui::App* app = &window.app();
    ui::Window* win = &window;
    // The handler holds the input weakly, because a strong handle stored in the input's own
    // subscription could keep it alive. The subscription is kept in the rename record.
    rename.subscriptions.push_back(input.subscribe<ui::TextInputEvent>(
        [self = shell.self, weak_input = input.downgrade(), app, win](const ui::TextInputEvent& e) {
            using K = ui::TextInputEvent::Kind;
            // Typing and gaining the focus leave the rename open; the other event kinds end it.
            if (e.kind == K::Changed || e.kind == K::FocusGained) return;
            auto strong = weak_input.upgrade();
            if (!strong) return;
            (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                // Losing the focus keeps it where the user put it; Enter gives it to the grid.
                commit_column_rename(s, strong, e.kind == K::FocusLost ? nullptr : win, *app);
                cx.notify();
            });
        }));
    // A rename already open is replaced without being stored.
    shell.column_rename = std::move(rename);
    with_grid(shell, [&](GridView&, GridDelegate& d, ui::EntityContext& tcx) {
        d.renaming_field = column;
        d.rename_input = ui::AnyView(input);
        tcx.notify();
    });
    // The focus moves last, once the shell and the delegate both know the input, so that an event
    // it raises finds the rename in place.
    window.focus(input.read([](const ui::TextInput& t) { return t.focus_handle(); }));
}

void commit_column_rename(Shell& shell, const ui::Entity<ui::TextInput>& input, ui::Window* window,
                          ui::App& app) {
    // An event from an input that a newer rename has replaced doesn't match and is ignored, so it
    // can't commit the newer one.
    if (!shell.column_rename || !(shell.column_rename->input == input)) return;
    ColumnRename rename = std::move(*shell.column_rename);
    // The record is cleared before the focus moves below. A FocusLost event caused by that move
    // then finds no rename and returns at the first check, instead of storing the name twice. The
    // moved copy keeps the ids and subscriptions alive until this function ends.
    shell.column_rename.reset();
    // Escape in the header ends the rename there and drops the typed name.
    bool shown = false;
    with_grid(shell, [&](GridView&, GridDelegate& d, ui::EntityContext& tcx) {
        shown = d.renaming_field.has_value();
        d.renaming_field.reset();
        d.rename_input = {};
        tcx.notify();
    });
    // The flag is also false when with_grid had no loaded table to work on, and the typed name is
    // dropped then too.
    if (!shown) return;
    // A null window means the focus should be left alone, as after a loss of focus or from
    // commit_pending_rename.
    if (window != nullptr && shell.grid)
        window->focus(shell.grid->read([](const GridView& g) { return g.focus_handle(); }));
    const std::string typed = input.read([](const ui::TextInput& t) { return t.text(); });
    const std::string label(model::trim_white_space(typed));
    // The comparison is made after trimming, so turning "Price" into " Price " writes nothing. An
    // empty name ends the rename and keeps the old label.
    if (label.empty() || label == rename.label || !shell.open_workspace) return;
    // Passes the table id recorded when the rename began, since another table may be active by the
    // time it is committed.
    start_field_change(
        shell, app, FieldChangeKind::Edit,
        [field_id = rename.field_id, label](const storage::StoreHandle& store,
                                            const std::string& table_id) {
            return storage::rename_column(store, table_id, field_id, label);
        },
        rename.table_id);
}

void commit_pending_rename(Shell& shell, ui::App& app) {
    if (!shell.column_rename) return;
    // The handle is copied on purpose. commit_column_rename takes it by reference and resets the
    // record before reading the text, so a reference into the record would dangle.
    auto input = shell.column_rename->input;
    commit_column_rename(shell, input, nullptr, app);
}

// ---- delete, hide, freeze

void confirm_delete_column(Shell& shell, std::size_t column, ui::Window& window) {
    auto field = field_at(shell, column);
    if (!field) return;
    ConfirmDialog dialog;
    dialog.message = "Delete \u201c" + field->label + "\u201d?";
    dialog.confirm_label = "Delete";
    dialog.body = "Its values are removed from every row.";
    // Captures the field's id, not its position, because columns can be moved or reloaded while
    // the dialog is open.
    dialog.on_confirm = [self = shell.self, field_id = field->id](ui::Window& w) {
        update_shell_weak(self, w, [&](Shell& s, ui::Window& win, ui::EntityContext& cx) {
            start_field_change(
                s, win.app(), FieldChangeKind::Edit,
                [field_id](const storage::StoreHandle& store, const std::string& table_id) {
                    return storage::delete_column(store, table_id, field_id);
                });
            cx.notify();
        });
    };
    open_confirm_dialog(window, std::move(dialog));
}

void hide_column(Shell& shell, std::size_t column, ui::App& app) {
    if (!shell.grid) return;
    // Updates the grid at once, ahead of the queued write. If the write is refused,
    // persist_column_layout puts the stored layout back.
    shell.grid->update([&](GridView& g, ui::EntityContext& cx) {
        auto& flags = g.column_state().column_visible;
        if (column < flags.size()) flags[column] = !flags[column];
        g.refresh_grid_columns();
        cx.notify();
    });
    set_columns_visible(shell, {column}, false, app);
}

void freeze_column_action(Shell& shell, std::size_t column, std::size_t frozen_count) {
    // The count comes from column_menu_input. If it is 0, everything up to and including this
    // column is frozen; otherwise the whole table is unfrozen, not just this column.
    set_frozen_columns(shell, column, frozen_count == 0);
}

void edit_enrichment_action(Shell& shell, std::size_t column, bool waterfall, ui::Window& window) {
    auto field = field_at(shell, column);
    if (!field) return;
    // The editor is an optional hook on the table bar. When it isn't set, the user gets a message
    // in place of a command that does nothing.
    if (shell.table_bar.actions.open_enrichment_editor)
        shell.table_bar.actions.open_enrichment_editor(shell, field->id, waterfall, window);
    else
        shell.action_error = "The enrichment editor isn't available in this version yet.";
}

// ---- layout

void set_columns_visible(Shell& shell, const std::vector<std::size_t>& columns, bool visible,
                         ui::App& app) {
    // Only writes the change; the grid's own flags are left to the caller. Positions without a
    // field are skipped, and if none remain nothing is queued.
    std::vector<std::string> ids;
    for (std::size_t c : columns)
        if (auto f = field_at(shell, c)) ids.push_back(f->id);
    if (ids.empty()) return;
    persist_column_layout(shell,
                          desktop_runtime::column_layout::Visibility{std::move(ids), visible}, app);
}

void persist_column_layout(Shell& shell, desktop_runtime::ColumnLayoutChange change, ui::App& app) {
    const std::string* active = active_table_id(shell);
    if (!active || !shell.grid) return;
    // Copied because the pointer leads into shell state that may change before the queued work
    // runs.
    const std::string table_id = *active;
    std::string view_id;
    bool has_fields = false;
    shell.grid->update([&](GridView& g, ui::EntityContext&) {
        view_id = g.shown_view_id();
        has_fields = !g.fields().empty();
    });
    // Without a shown view there is nothing to attach the layout to, and a grid without fields has
    // no layout to store.
    if (view_id.empty() || !has_fields) return;
    shell.table_error.reset();
    // What the queued work reports back: both members stay empty on success, an error alone means
    // the stored layout couldn't be read either, and both are set when it could.
    struct Outcome {
        std::optional<std::string> error;
        std::optional<std::vector<ColumnLayoutEntry>> reloaded;
    };
    // The first function does the store work and gets only copies, while the second receives its
    // outcome and is the one that touches the shell and the grid.
    enqueue_field_change<Outcome>(
        app, shell_store_access(shell),
        [table_id, view_id, change = std::move(change)](const WorkspaceStoreAccess& access) {
            Outcome out;
            auto written = run_field_change(
                access, FieldChangeKind::Layout, [&](const storage::StoreHandle& store) {
                    return desktop_runtime::change_column_layout(store, table_id, view_id, change);
                });
            if (written) return out;
            out.error = written.error();
            // The layout the store still holds, to show instead of the refused one.
            auto stored = run_field_change(access, FieldChangeKind::Layout,
                                           [&](const storage::StoreHandle& store) {
                                               return read_grid_table(store, table_id);
                                           });
            if (stored) out.reloaded = std::move(stored->columns);
            return out;
        },
        [self = shell.self, table_id, view_id](Outcome out) {
            (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                // The user may have switched to another table or view while the write was running.
                // The outcome is then dropped, so that one view's columns aren't applied to
                // another.
                const std::string* now = active_table_id(s);
                if (!now || *now != table_id || !s.grid) return;
                bool same_view = false;
                s.grid->update([&](GridView& g, ui::EntityContext&) {
                    same_view = g.shown_view_id() == view_id;
                });
                // Success needs no further step, because the grid already shows the new layout.
                if (!same_view || !out.error) return;
                s.table_error = *out.error;
                if (out.reloaded)
                    s.grid->update([&](GridView& g, ui::EntityContext& gcx) {
                        apply_column_layout(g.column_state(), *out.reloaded);
                        g.refresh_grid_columns();
                        gcx.notify();
                    });
                cx.notify();
            });
        });
}

void set_frozen_columns(Shell& shell, std::size_t column, bool freeze) {
    if (!shell.grid) return;
    // Counts the visible columns from the left up to and including this one. With view order 2, 0,
    // 1, 3 and field 0 hidden, freezing at field 1 gives 2: field 2 counts, 0 is skipped and 1
    // ends the walk.
    std::size_t n = 0;
    bool found = false;
    shell.grid->read([&](const GridView& g) {
        const auto& st = g.view_state();
        for (std::size_t f : st.view_column_order) {
            if (f >= st.column_visible.size() || !st.column_visible[f]) continue;
            ++n;
            if (f == column) {
                found = true;
                break;
            }
        }
    });
    // A hidden or unknown column has no place to freeze at, so the stored count stays untouched.
    // This holds for unfreezing as well.
    if (!found) return;
    const std::string* table = active_table_id(shell);
    if (!table) return;
    shell.table_freeze[*table] = freeze ? n : 0;
    apply_frozen_count(shell);
}

void apply_frozen_count(Shell& shell) {
    if (!shell.grid) return;
    // Reads the count of the table that is active now, so the grid is set to 0 when that table has
    // no entry.
    const std::size_t frozen = frozen_count_of(shell);
    shell.grid->update(
        [&](GridView& g, ui::EntityContext& cx) { g.set_frozen_columns(frozen, cx); });
}

// ---- type and format

std::string conversion_preview_text(const model::ConversionReport& preview) {
    // The report's `dropped` are values with content that becomes empty; `emptied` were blank.
    const std::uint64_t converted = preview.converted;
    const std::uint64_t emptied = preview.dropped;
    // The noun is given once. Three converted and one dropped read "3 values convert, 1 becomes
    // empty", while none converted and two dropped read "2 values become empty".
    std::vector<std::string> lines;
    if (converted > 0)
        lines.push_back(std::to_string(converted) + (converted == 1 ? " value" : " values") +
                        " convert");
    if (emptied > 0)
        lines.push_back(std::to_string(emptied) +
                        (converted == 0 ? (emptied == 1 ? " value" : " values") : "") + " " +
                        (emptied == 1 ? "becomes" : "become") + " empty");
    // Reached when there were no values with content, for example in a column of blanks; the
    // samples and the undo hint are left out.
    if (lines.empty()) return "No values to convert.";
    auto join = [](const std::vector<std::string>& parts) {
        std::string out;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i) out += ", ";
            out += parts[i];
        }
        return out;
    };
    std::vector<std::string> samples;
    // At most three examples are shown, each as the old value, an arrow and the new one, with
    // "empty" for a value that can't be converted.
    for (std::size_t i = 0; i < preview.examples.size() && i < 3; ++i) {
        const auto& ex = preview.examples[i];
        const bool kept = ex.outcome.kind == model::ConversionOutcome::Kind::Converted;
        samples.push_back(model::cell_value_to_plain_text(ex.old_value) + " \u2192 " +
                          (kept ? model::cell_value_to_plain_text(ex.outcome.value) : "empty"));
    }
    return join(lines) + ". " + join(samples) + ". Undo restores them.";
}

std::optional<std::string> select_choices_note(const FieldType& from, const FieldType& to) {
    using K = FieldType::Kind;
    // The note is limited to the two directions between single and multiple select; other type
    // pairs return none. A multiple select with 3 choices going to single gives "Its 3 choices are
    // kept; a cell with several keeps its first."
    const bool to_multi = from.kind() == K::SingleSelect && to.kind() == K::MultiSelect;
    const bool to_single = from.kind() == K::MultiSelect && to.kind() == K::SingleSelect;
    if (!to_multi && !to_single) return std::nullopt;
    const std::size_t n = from.select_config().choices.size();
    return "Its " + std::to_string(n) + " " + (n == 1 ? "choice is" : "choices are") + " kept" +
           (to_single ? "; a cell with several keeps its first" : "") + ".";
}

void propose_type_change(Shell& shell, std::size_t column, FieldType target,
                         std::string target_label, ui::Window& window) {
    const std::string* active = active_table_id(shell);
    auto field = field_at(shell, column);
    if (!active || !field) return;
    // Worked out from the field as it is now and carried along to be placed before the preview
    // text in the dialog.
    auto note = select_choices_note(field->type, target);
    using Preview = std::expected<model::ConversionReport, std::string>;
    ui::Window* origin = &window;
    ui::App* app = &window.app();
    // The preview is queued, and the dialog opens only when its result arrives. Nothing is
    // converted until the user confirms.
    enqueue_field_change<Preview>(
        window.app(), shell_store_access(shell),
        [table_id = *active, field_id = field->id, target](const WorkspaceStoreAccess& access) {
            return run_field_change(
                access, FieldChangeKind::Preview, [&](const storage::StoreHandle& store) {
                    return storage::preview_field_type_change(store, table_id, field_id, target);
                });
        },
        [self = shell.self, table_id = *active, field = *field, target, target_label, note, origin,
         app](Preview preview) {
            auto open = app->windows();
            // The window may have closed while the preview ran. Its pointer is only compared with
            // the open windows here, and is used further down only if it was found.
            if (std::find(open.begin(), open.end(), origin) == open.end()) return;
            (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                if (!preview) {
                    s.table_error = preview.error();
                    cx.notify();
                    return;
                }
                ConfirmDialog dialog;
                dialog.message = "Change \u201c" + field.label + "\u201d to " + target_label + "?";
                const std::string text = conversion_preview_text(*preview);
                dialog.body = note ? *note + " " + text : text;
                dialog.confirm_label = "Change type";
                // Confirming uses the table and target that the preview was made for, not whatever
                // is active when the button is pressed.
                dialog.on_confirm = [self, table_id, field_id = field.id, target](ui::Window& w) {
                    update_shell_weak(
                        self, w, [&](Shell& sh, ui::Window& win, ui::EntityContext& c) {
                            start_field_change(
                                sh, win.app(), FieldChangeKind::Edit,
                                [field_id, target](const storage::StoreHandle& store,
                                                   const std::string& tid) {
                                    return storage::change_field_type(store, tid, field_id, target,
                                                                      false, "Change field type");
                                },
                                table_id);
                            c.notify();
                        });
                };
                open_confirm_dialog(*origin, std::move(dialog));
                cx.notify();
            });
        });
}

void apply_field_type(Shell& shell, std::size_t column, FieldType target, ui::App& app) {
    // The direct way to change a type, with no preview and no dialog. propose_type_change ends in
    // the same storage call after asking.
    auto field = field_at(shell, column);
    if (!field) return;
    if (field->type.kind() == FieldType::Kind::Formula &&
        target.kind() == FieldType::Kind::Formula) {
        // Only the output format travels: a menu built before an edit of the expression
        // cannot write the old expression back.
        start_field_change(shell, app, FieldChangeKind::Edit,
                           [field_id = field->id, format = target.formula_definition().format](
                               const storage::StoreHandle& store, const std::string& table_id) {
                               return storage::format_formula_column(store, table_id, field_id,
                                                                     format);
                           });
        return;
    }
    start_field_change(shell, app, FieldChangeKind::Edit,
                       [field_id = field->id, target](const storage::StoreHandle& store,
                                                      const std::string& table_id) {
                           return storage::change_field_type(store, table_id, field_id, target,
                                                             false, "Change field type");
                       });
}

// ---- sort, insert, stored copies

bool sort_by_column(Shell& shell, std::size_t column, bool ascending, ui::App& app) {
    return apply_column_sort(shell, app, column, ascending);
}

void finish_column_insert(Shell& shell, const std::optional<std::string>& captured_table_id,
                          const std::optional<std::string>& error_text, ui::App& app) {
    const std::string* active = active_table_id(shell);
    // With a captured table id, the result counts only while that table is still active. With
    // none, it counts only while no table is active. A late result for another table thus neither
    // shows its error nor causes a reload.
    const bool applies = captured_table_id ? (active && *active == *captured_table_id) : !active;
    if (!applies) return;
    if (error_text) {
        shell.table_error = *error_text;
        return;
    }
    reload_active_table(shell, app);
}

void insert_typed_column(Shell& shell, std::size_t column, InsertSide side, FieldType type,
                         ui::App& app) {
    auto anchor = field_at(shell, column);
    if (!anchor) return;
    // Determined before the work is queued, because the recording callback is given only the store
    // access and not the type.
    const auto counted = field_created_kind(type);
    // The new column is placed relative to the anchor's id, so the request doesn't depend on the
    // anchor still having the same position. InsertSide::Right becomes after = true.
    start_field_change(
        shell, app, FieldChangeKind::Edit,
        [anchor_id = anchor->id, after = side == InsertSide::Right, type](
            const storage::StoreHandle& store, const std::string& table_id) {
            return storage::insert_column(store, table_id, anchor_id, after, std::nullopt, type);
        },
        std::nullopt,
        [counted](const WorkspaceStoreAccess& a) { record_field_created(a, counted); });
}

void add_column_of_type(Shell& shell, FieldType type, ui::App& app) {
    // Follows the same path as insert_typed_column but has no anchor, so it needs neither a loaded
    // grid nor an existing column here.
    const auto counted = field_created_kind(type);
    start_field_change(
        shell, app, FieldChangeKind::Edit,
        [type](const storage::StoreHandle& store, const std::string& table_id) {
            return storage::add_column(store, table_id, std::nullopt, type);
        },
        std::nullopt,
        [counted](const WorkspaceStoreAccess& a) { record_field_created(a, counted); });
}

void open_enrichment_insert(Shell& shell, std::size_t column, InsertSide side, ui::Window& window) {
    auto anchor = field_at(shell, column);
    if (!anchor) return;
    // Passes the anchor's id and whether to insert on its right, then leaves the rest to the hook.
    // As with the editor, an unset hook results in a message.
    if (shell.table_bar.actions.open_enrichment_catalog)
        shell.table_bar.actions.open_enrichment_catalog(shell, anchor->id,
                                                        side == InsertSide::Right, window);
    else
        shell.action_error = "Enrichment columns aren't available in this version yet.";
}

void duplicate_as_stored_field(Shell& shell, std::size_t column, ui::App& app) {
    auto field = field_at(shell, column);
    if (!field) return;
    // Starts without a confirmation, whereas confirm_convert_to_stored_field asks first, because
    // there the formula stops recomputing.
    start_field_change(
        shell, app, FieldChangeKind::Edit,
        [field_id = field->id](const storage::StoreHandle& store, const std::string& table_id) {
            return storage::duplicate_formula_as_stored(store, table_id, field_id,
                                                        storage::kStoredAutomatic);
        });
}

void confirm_convert_to_stored_field(Shell& shell, std::size_t column, ui::Window& window) {
    auto field = field_at(shell, column);
    if (!field) return;
    ConfirmDialog dialog;
    dialog.message = "Convert \u201c" + field->label + "\u201d to a stored field?";
    dialog.body =
        "Its current values are kept as plain values and stop recomputing. Undo from Version "
        "Control.";
    dialog.confirm_label = "Convert";
    // The label in the question is the one from when the dialog opened, but the conversion goes by
    // field id, so a rename in between doesn't change which column is converted.
    dialog.on_confirm = [self = shell.self, field_id = field->id](ui::Window& w) {
        update_shell_weak(self, w, [&](Shell& s, ui::Window& win, ui::EntityContext& cx) {
            start_field_change(
                s, win.app(), FieldChangeKind::Edit,
                [field_id](const storage::StoreHandle& store, const std::string& table_id) {
                    return storage::convert_formula_to_stored(store, table_id, field_id);
                });
            cx.notify();
        });
    };
    open_confirm_dialog(window, std::move(dialog));
}

// ---- several selected columns

std::optional<ColumnSelection> read_column_selection(Shell& shell) {
    std::optional<ColumnSelection> out;
    with_grid(shell, [&](GridView& g, GridDelegate& d, ui::EntityContext&) {
        ColumnSelection sel;
        // The selected ids keep the order the delegate holds them in, while the visible ids follow
        // the view from left to right. Callers that need screen order filter the visible list by
        // the selected one.
        sel.selected = d.column_selection;
        sel.anchor = d.column_anchor;
        const auto& st = g.view_state();
        for (std::size_t f : st.view_column_order)
            if (f < st.column_visible.size() && f < g.fields().size() && st.column_visible[f])
                sel.visible.push_back(g.fields()[f].id);
        out = std::move(sel);
    });
    return out;
}

void clear_column_selection(Shell& shell) {
    with_grid(shell, [](GridView&, GridDelegate& d, ui::EntityContext& tcx) {
        // The anchor is reset with the selection, so no anchor is left pointing at a column that
        // is no longer selected.
        d.column_selection.clear();
        d.column_anchor.reset();
        tcx.notify();
    });
}

namespace {

std::optional<std::size_t> index_of_field(Shell& shell, const std::string& id) {
    // Turns an id back into a position at the moment of use; empty if the field is no longer in
    // the grid.
    std::optional<std::size_t> out;
    if (!shell.grid) return out;
    shell.grid->read([&](const GridView& g) {
        for (std::size_t i = 0; i < g.fields().size(); ++i)
            if (g.fields()[i].id == id) out = i;
    });
    return out;
}

bool selected(const ColumnSelection& sel, const std::string& id) {
    return std::find(sel.selected.begin(), sel.selected.end(), id) != sel.selected.end();
}

}  // namespace

void hide_selected_columns(Shell& shell, ui::App& app) {
    auto sel = read_column_selection(shell);
    if (!sel) return;
    std::vector<std::string> hide;
    // Goes through the visible columns, so selected ids that are hidden or gone are passed over
    // and the result is in screen order.
    for (const auto& id : sel->visible)
        if (selected(*sel, id)) hide.push_back(id);
    // Hiding every column is prevented by keeping the rightmost one: with A, B and C all selected,
    // A and B are hidden and C stays. If just one column is visible and it is selected, the list
    // becomes empty and the message below is shown.
    if (!hide.empty() && hide.size() == sel->visible.size()) hide.pop_back();
    if (hide.empty()) {
        shell.table_error = "Keep at least one column visible.";
        return;
    }
    std::vector<std::size_t> columns;
    for (const auto& id : hide)
        if (auto i = index_of_field(shell, id)) columns.push_back(*i);
    // These positions come from columns that were visible a moment ago, so flipping a flag turns
    // it off. The length check covers a flag list shorter than the fields.
    shell.grid->update([&](GridView& g, ui::EntityContext& cx) {
        auto& flags = g.column_state().column_visible;
        for (std::size_t c : columns)
            if (c < flags.size()) flags[c] = !flags[c];
        g.refresh_grid_columns();
        cx.notify();
    });
    // Runs after the grid has changed; the field list itself is unaffected by hiding, so the
    // positions still lead to the right ids.
    set_columns_visible(shell, columns, false, app);
    clear_column_selection(shell);
}

void confirm_delete_selected_columns(Shell& shell, ui::Window& window) {
    auto sel = read_column_selection(shell);
    const std::string* active = active_table_id(shell);
    if (!sel || !active || sel->selected.empty()) return;
    const std::size_t n = sel->selected.size();
    ConfirmDialog dialog;
    dialog.message =
        n == 1 ? std::string("Delete 1 column?") : "Delete " + std::to_string(n) + " columns?";
    dialog.body = "Their values are removed from every row.";
    dialog.confirm_label = "Delete";
    // The ids and the table are fixed when the dialog opens, so a later change of selection or
    // table doesn't alter what the confirmed question referred to.
    dialog.on_confirm = [self = shell.self, ids = sel->selected,
                         table_id = *active](ui::Window& w) {
        update_shell_weak(self, w, [&](Shell& s, ui::Window& win, ui::EntityContext& cx) {
            // The workspace can be closed while the dialog waits for an answer.
            if (!s.open_workspace) return;
            start_field_change(
                s, win.app(), FieldChangeKind::Edit,
                [ids](const storage::StoreHandle& store, const std::string& tid) {
                    // All the ids go to the store in a single call and a single field change,
                    // rather than one change per column.
                    return storage::delete_columns(store, tid, ids);
                },
                table_id);
            cx.notify();
        });
    };
    open_confirm_dialog(window, std::move(dialog));
}

std::optional<std::vector<std::string>> moved_visible_order(const std::vector<std::string>& visible,
                                                            const std::vector<std::string>& chosen,
                                                            bool left) {
    auto is_chosen = [&](const std::string& id) {
        return std::find(chosen.begin(), chosen.end(), id) != chosen.end();
    };
    std::optional<std::size_t> first, last;
    for (std::size_t i = 0; i < visible.size(); ++i)
        if (is_chosen(visible[i])) {
            if (!first) first = i;
            last = i;
        }
    if (!first) return std::nullopt;
    // A block already touching the edge in the direction of the move isn't moved, even if its
    // other columns have gaps between them.
    if (left && *first == 0) return std::nullopt;
    if (!left && *last + 1 >= visible.size()) return std::nullopt;
    // The neighbour just outside the chosen range. It can't be chosen itself, because first and
    // last are the outermost chosen positions, so it is sure to be found among the others below.
    const std::string& target = left ? visible[*first - 1] : visible[*last + 1];
    std::vector<std::string> block, others;
    for (const auto& id : visible) (is_chosen(id) ? block : others).push_back(id);
    auto at = std::find(others.begin(), others.end(), target) - others.begin();
    if (!left) ++at;
    // The chosen columns come together as one block in their screen order. From A B C D E with B
    // and D chosen, a move left gives B D A C E and a move right gives A C E B D.
    others.insert(others.begin() + at, block.begin(), block.end());
    return others;
}

void move_selected_columns(Shell& shell, bool left, ui::App& app) {
    auto sel = read_column_selection(shell);
    if (!sel) return;
    auto order = moved_visible_order(sel->visible, sel->selected, left);
    if (!order) return;
    // Updates the grid and queues the write. The selection is cleared only after a move that took
    // place; a refused one keeps it.
    apply_visible_column_order(shell, *order, app);
    clear_column_selection(shell);
}

void toggle_freeze_selected_columns(Shell& shell) {
    auto sel = read_column_selection(shell);
    if (!sel) return;
    const std::size_t n = sel->selected.size();
    if (n < 2 || n > sel->visible.size()) return;
    // The selection must be exactly the first n visible columns, because freezing works from the
    // left edge and can't skip one.
    for (std::size_t i = 0; i < n; ++i)
        if (!selected(*sel, sel->visible[i])) return;
    // With 3 columns selected and 2 frozen, the frozen part grows to 3. With 3 or more already
    // frozen, the whole table is unfrozen, and the first column serves only as a visible column to
    // pass along.
    if (frozen_count_of(shell) < n) {
        if (auto c = index_of_field(shell, sel->visible[n - 1]))
            set_frozen_columns(shell, *c, true);
    } else if (auto c = index_of_field(shell, sel->visible[0])) {
        set_frozen_columns(shell, *c, false);
    }
}

void apply_visible_column_order(Shell& shell, const std::vector<std::string>& order, ui::App& app) {
    if (!shell.grid) return;
    shell.grid->update([&](GridView& g, ui::EntityContext& cx) {
        auto& st = g.column_state();
        // Works on a copy in which hidden columns keep their slots and the visible slots are
        // filled from the new order. With view order 0, 1, 2, 3, field 1 hidden and a new order of
        // 3, 0, 2, it becomes 3, 1, 0, 2.
        std::vector<std::size_t> wanted = st.view_column_order;
        std::size_t next = 0;
        auto index_of = [&](const std::string& id) -> std::optional<std::size_t> {
            for (std::size_t i = 0; i < g.fields().size(); ++i)
                if (g.fields()[i].id == id) return i;
            return std::nullopt;
        };
        for (auto& f : wanted) {
            if (f >= st.column_visible.size() || !st.column_visible[f]) continue;
            // Ids that no longer match a field are skipped without using up a slot. When the list
            // runs out, the remaining slots keep their entries.
            while (next < order.size()) {
                if (auto i = index_of(order[next++])) {
                    f = *i;
                    break;
                }
            }
        }
        // Move entries into place so the order stays a rearrangement of the same indexes.
        auto& cur = st.view_column_order;
        // Everything before p is already in place, so the search starts at p. From 0, 1, 2, 3
        // towards 3, 1, 0, 2, moving 3 gives 3, 0, 1, 2 and moving 1 gives 3, 1, 0, 2. An index
        // not found from p on is left out, so none is lost or doubled.
        for (std::size_t p = 0; p < wanted.size() && p < cur.size(); ++p) {
            auto it = std::find(cur.begin() + static_cast<std::ptrdiff_t>(p), cur.end(), wanted[p]);
            if (it == cur.end() || it == cur.begin() + static_cast<std::ptrdiff_t>(p)) continue;
            // The value is copied first, because erasing invalidates the iterator.
            const std::size_t v = *it;
            cur.erase(it);
            cur.insert(cur.begin() + static_cast<std::ptrdiff_t>(p), v);
        }
        g.refresh_grid_columns();
        cx.notify();
    });
    save_column_layout(shell, app);
}

std::uint32_t layout_width(float width) {
    // Rounds halves up, so 120.5 becomes 121 before the limits apply. Clamping happens while the
    // value is still a double, since converting a negative or too large one to an unsigned integer
    // is undefined.
    const double rounded = std::floor(static_cast<double>(width) + 0.5);
    return static_cast<std::uint32_t>(std::clamp(rounded, static_cast<double>(kMinStoredWidth),
                                                 static_cast<double>(kMaxStoredWidth)));
}

void save_column_layout(Shell& shell, ui::App& app) {
    if (!shell.grid) return;
    desktop_runtime::column_layout::FieldOrder arrange;
    shell.grid->read([&](const GridView& g) {
        const auto& st = g.view_state();
        // Hidden columns are included, so they return to their old place when shown again.
        for (std::size_t f : st.view_column_order)
            if (f < g.fields().size()) arrange.field_ids.push_back(g.fields()[f].id);
        // Widths are indexed by field and not by place on screen, so each is paired with its
        // field's id. The loop ends at the shorter of the two lists.
        for (std::size_t f = 0; f < st.column_widths.size() && f < g.fields().size(); ++f)
            arrange.widths.push_back(
                {g.fields()[f].id, static_cast<std::int32_t>(layout_width(st.column_widths[f]))});
    });
    persist_column_layout(shell, std::move(arrange), app);
}

}  // namespace zevadev::app
