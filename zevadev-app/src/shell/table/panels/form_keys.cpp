// The sort and filter forms driven from the keyboard: a current cell among the rows' controls,
// moves between cells and rows, adding and deleting rows, the value pickers' keys, and typing
// into a field cell to search its picker.

#include <algorithm>

#include "shell/table/controls/field_pickers.hpp"
#include "shell/table/panels/filter_form.hpp"
#include "shell/table/panels/panel_state.hpp"
#include "shell/table/view_query/value_editors.hpp"
#include "shell/table/view_query/view_query.hpp"
#include "shell/table/view_query/view_query_apply.hpp"
#include "shell/update_shell.hpp"
#include "zevadev/app/actions.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

namespace {

using ui::Element;

// Per row: its cell count (sort 2; filter 3, or 2 when its operator takes no value).
std::vector<std::uint8_t> cells_per_row(const Shell& s, FormMode mode) {
    // A row's cells are counted from its value flag: field is cell 0, operator or direction cell
    // 1, value cell 2. Flags {true, false} give {3, 2}.
    std::vector<std::uint8_t> out;
    // Without a grid there are no rows. Callers meet an empty vector here and must test for it
    // before they subtract one from its size.
    if (!s.grid) return out;
    s.grid->read([&](const GridView& g) {
        const auto& st = g.view_state();
        const auto flags = value_needed_flags(st, mode == FormMode::Sort ? QueryRows::Sort
                                                                         : QueryRows::Filter);
        for (bool value : flags) out.push_back(value ? 3 : 2);
    });
    return out;
}

// Finds the row that owns the open picker by comparing entity ids with the lists of one kind,
// which hold one list per row. One open_picker serves the sort, filter field and operator lists,
// so nullopt means either that nothing is open or that the open list is of another kind.
std::optional<std::size_t> open_picker_row(const Shell& s, PickerKind kind) {
    const auto& cache = s.field_pickers;
    if (!cache.open_picker) return std::nullopt;
    const auto& pickers = kind == PickerKind::FilterField      ? cache.filter_field_pickers
                          : kind == PickerKind::FilterOperator ? cache.operator_pickers
                                                               : cache.sort_field_pickers;
    for (std::size_t i = 0; i < pickers.size(); ++i)
        if (pickers[i].id() == cache.open_picker->id()) return i;
    return std::nullopt;
}

// The open list, if it belongs to the form of this mode. For the filter form both field and
// operator lists count; a list of the other form gives nullopt, so Enter does not pick from it.
std::optional<ui::Entity<FieldPickerList>> open_list_of(const Shell& s, FormMode mode) {
    const auto& open = s.field_pickers.open_picker;
    if (!open) return std::nullopt;
    if (mode == FormMode::Sort ? open_picker_row(s, PickerKind::SortField).has_value()
                               : open_picker_row(s, PickerKind::FilterField) ||
                                     open_picker_row(s, PickerKind::FilterOperator))
        return open;
    return std::nullopt;
}

// Looks at the choice and date editors, the ones that carry an open flag. The field and operator
// lists are tracked apart from these, in open_picker, so form_escape asks for both.
bool any_value_picker_open(ui::App& app) {
    for (const auto& c : filter_choice_values(app))
        if (c.read([](const ChoiceValueState& v) { return v.open; })) return true;
    for (const auto& d : filter_date_values(app))
        if (d.read([](const DateValueState& v) { return v.open; })) return true;
    return false;
}

// Runs the rows' change with the editors' values kept in the rows, then gives every row its
// editor again.
template <class F>
void change_filter_rows(Shell& s, ui::App& app, F f) {
    // The editors are matched to rows by index, so their texts must be in the rows before f erases
    // or appends one. When row 0 of three goes, the text typed in editor 1 travels with its row to
    // index 0, and the rebuild then loads it into editor 0.
    change_tools(s, [&](TableToolsState& st, GridView&) {
        sync_filter_inputs(app, st);
        f(st);
        return 0;
    });
    rebuild_filter_inputs(s, app);
}

// Applied := pending when they differ; then the view query runs.
void commit_sort_if_changed(Shell& s, ui::App& app) {
    // The comparison and the commit happen in one change of the state, and its result decides
    // about the query. Pressing Enter again on an unchanged sort therefore does not run the query
    // a second time.
    const bool changed = change_tools(s, [](TableToolsState& st, GridView&) {
        if (st.sort_rows == st.applied_sort_rows) return false;
        commit_sort_rows(st);
        return true;
    });
    if (changed) apply_view_query(s, app);
}

// A row past the end, or no grid at all, counts as incomplete.
bool row_complete(const Shell& s, std::size_t row) {
    bool complete = false;
    if (s.grid)
        s.grid->read([&](const GridView& g) {
            const auto& st = g.view_state();
            complete = row < st.filter_rows.size() && is_condition_complete(st, st.filter_rows[row]);
        });
    return complete;
}

std::size_t row_count(const Shell& s, FormMode mode) { return cells_per_row(s, mode).size(); }

// Enter is tried in a fixed order: an open field or operator list takes it as a pick, then an open
// value picker, and otherwise it applies the form or opens the current cell. It returns true on
// each path, so the action does not travel further.
bool form_enter(Shell& s, ui::Window& w, FormMode mode) {
    if (mode == FormMode::Sort) {
        // A field list open on a row takes the Enter as its pick.
        if (auto list = open_list_of(s, mode)) {
            // The pick leaves as an event of the list itself instead of a change to the row here.
            // When nothing is highlighted, as when the search matches no field, no event goes out,
            // but the Enter is still used up and nothing is applied.
            const auto selected = list->read([](const FieldPickerList& l) { return l.picks().selected; });
            if (selected) list->update([&](FieldPickerList&, ui::EntityContext& cx) {
                cx.emit_event(FieldPickConfirmed{*selected});
            });
            return true;
        }
        commit_sort_if_changed(s, w.app());
        return true;
    }
    // The cell is worked out before anything changes, because an open picker or a focused editor
    // is what tells where the user is.
    const FormCell at = form_current_cell(s, w, mode);
    const std::size_t rows = row_count(s, mode);
    if (auto list = open_list_of(s, mode)) {
        const auto selected = list->read([](const FieldPickerList& l) { return l.picks().selected; });
        if (selected) list->update([&](FieldPickerList&, ui::EntityContext& cx) {
            cx.emit_event(FieldPickConfirmed{*selected});
        });
        return true;
    }
    // In a value cell an open choice or date picker has the first claim on Enter. With none open,
    // Enter applies the filter whether or not this one row is complete; apply_complete_filter
    // decides what has changed.
    if (at.cell == 2) {
        if (value_picker_open(s, w.app(), at.row)) {
            confirm_value_pick(s, w, at.row);
            return true;
        }
        apply_complete_filter(s, w.app());
        return true;
    }
    // With no rows the current cell is still row 0, and 0 >= 0 ends here with a focus request
    // instead of a look at a row that does not exist.
    if (at.row >= rows) {
        focus_form_cell(s, mode, at.row, at.cell, true, w);
        return true;
    }
    // On a field or operator cell a finished row applies the filter, while an unfinished one opens
    // the cell's picker so the user can go on filling it in.
    if (row_complete(s, at.row))
        apply_complete_filter(s, w.app());
    else
        focus_form_cell(s, mode, at.row, at.cell, true, w);
    return true;
}

// Next, previous, row up, row down.
bool form_move(Shell& s, ui::Window& w, FormMode mode, int step, bool by_row) {
    // Typed values go into the rows before the focus leaves the editor. The number and order of
    // rows stay the same, so unlike change_filter_rows this needs no rebuild of the editors.
    if (mode == FormMode::Filter)
        change_tools(s, [&](TableToolsState& st, GridView&) {
            sync_filter_inputs(w.app(), st);
            return 0;
        });
    const auto cells = cells_per_row(s, mode);
    FormCell at = form_current_cell(s, w, mode);
    // This must come before the clamping below: with no rows, cells.size() - 1 would wrap round to
    // a huge number and cells[at.row] would read outside the vector.
    if (cells.empty()) {
        focus_form_cell(s, mode, 0, 0, true, w);
        return true;
    }
    at.row = std::min(at.row, cells.size() - 1);
    // Brings a value cell back to the operator when the row has no value. A row has two or three
    // cells, so the subtraction cannot go below 1.
    at.cell = std::min<std::uint8_t>(at.cell, cells[at.row] - 1);
    if (by_row) {
        // Row steps stop at the first and last row and do not wrap. The row is unsigned, so zero
        // is tested before one is taken away.
        const std::size_t target =
            step < 0 ? (at.row == 0 ? 0 : at.row - 1) : std::min(at.row + 1, cells.size() - 1);
        std::uint8_t cell = at.cell;
        // The column is kept where the target row has it. With cells {3, 2}, going down from row
        // 0, cell 2 lands on row 1, cell 1, because that row has no value cell.
        if (cell == 2 && cells[target] < 3) cell = 1;
        at = {target, cell};
    } else if (step > 0) {
        // Next runs through a row and then into the next one. With cells {3, 2}, row 0 cell 2
        // leads to row 1 cell 0; row 1 cell 1 is the last cell and stays where it is, though it is
        // focused and opened again.
        if (at.cell + 1 < cells[at.row])
            ++at.cell;
        else if (at.row + 1 < cells.size())
            at = {at.row + 1, 0};
    } else {
        // The mirror of Next: from the first cell it goes to the last cell of the row above, which
        // is cell 2 for a three-cell row and cell 1 for a two-cell row. The very first cell stays
        // put.
        if (at.cell > 0)
            --at.cell;
        else if (at.row > 0)
            at = {at.row - 1, static_cast<std::uint8_t>(cells[at.row - 1] - 1)};
    }
    focus_form_cell(s, mode, at.row, at.cell, true, w);
    return true;
}

// At the row limit nothing is appended, yet the focus still goes to the last row's field cell and
// asks for its picker to open.
bool form_add_row(Shell& s, ui::Window& w, FormMode mode) {
    if (mode == FormMode::Sort) {
        change_tools(s, [](TableToolsState& st, GridView& g) {
            return add_sort_row(st, g.fields().size());
        });
    } else {
        // The new condition goes to the top level (no group) even when the current row sits in a
        // group; the group's own button in the panel adds inside it.
        change_filter_rows(s, w.app(), [](TableToolsState& t) {
            if (t.filter_rows.size() < kMaxFilterRows) add_filter_condition(t, std::nullopt);
        });
    }
    // Counted again after the change, so the last index is the new row. The zero test keeps rows -
    // 1 from wrapping when there is no grid.
    const std::size_t rows = row_count(s, mode);
    focus_form_cell(s, mode, rows == 0 ? 0 : rows - 1, 0, true, w);
    return true;
}

// Unlike the panel's trash button, which is disabled on a lone row, this key also works on the
// last row left: it puts a default row in its place. The result is applied at once, without a
// press on Apply.
bool form_delete_row(Shell& s, ui::Window& w, FormMode mode) {
    const FormCell at = form_current_cell(s, w, mode);
    if (mode == FormMode::Sort) {
        change_tools(s, [&](TableToolsState& st, GridView&) {
            if (at.row < st.sort_rows.size()) {
                // The form keeps at least one row to work on, so a lone row is reset to ascending
                // on field 0 instead of being erased.
                if (st.sort_rows.size() == 1)
                    st.sort_rows = {SortRow{std::nullopt, 0, true}};
                else
                    st.sort_rows.erase(st.sort_rows.begin() + static_cast<std::ptrdiff_t>(at.row));
            }
            return 0;
        });
        commit_sort_if_changed(s, w.app());
    } else {
        change_filter_rows(s, w.app(), [&](TableToolsState& t) {
            if (at.row >= t.filter_rows.size()) return;
            // remove_filter_row refuses the last row, so it is replaced here. The default row
            // belongs to no group, which is why the group combinators are emptied with it;
            // otherwise a group without rows would stay behind.
            if (t.filter_rows.size() == 1) {
                t.filter_rows = {default_filter_row(t)};
                t.group_combinators.clear();
            } else {
                remove_filter_row(t, at.row);
            }
        });
        apply_complete_filter(s, w.app());
    }
    // The row index from before the deletion is used again, which points at the row that moved up
    // into the gap. The cell is focused with its picker closed, so a second delete can follow
    // directly.
    focus_form_cell(s, mode, at.row, 0, false, w);
    return true;
}

// In an empty value cell Backspace goes back to the operator and opens it. In the other cases the
// false result lets the action propagate, so a value with text in it can still be edited.
bool form_backspace(Shell& s, ui::Window& w, FormMode mode) {
    if (mode != FormMode::Filter) return false;
    const FormCell at = form_current_cell(s, w, mode);
    if (at.cell != 2 || !value_cell_empty(s, w.app(), at.row)) return false;
    focus_form_cell(s, mode, at.row, 1, true, w);
    return true;
}

// In the sort form both keys do the same on the direction cell: they flip it, and `down` is not
// looked at. This changes the pending row; Enter commits it. In the filter form they move the
// highlight of the value picker.
bool form_up_down(Shell& s, ui::Window& w, FormMode mode, bool down) {
    const FormCell at = form_current_cell(s, w, mode);
    if (mode == FormMode::Sort) {
        if (at.cell != 1) return false;
        return change_tools(s, [&](TableToolsState& st, GridView&) {
            if (at.row >= st.sort_rows.size()) return false;
            st.sort_rows[at.row].ascending = !st.sort_rows[at.row].ascending;
            return true;
        });
    }
    if (at.cell != 2) return false;
    return move_value_highlight(s, w, at.row, down);
}

// Space confirms a pick while a value picker is open. With no picker open it returns false, and
// the key goes on to whatever else wants it, such as a text value being typed.
bool form_space(Shell& s, ui::Window& w, FormMode mode) {
    if (mode != FormMode::Filter) return false;
    const FormCell at = form_current_cell(s, w, mode);
    if (at.cell != 2 || !value_picker_open(s, w.app(), at.row)) return false;
    bool choice = false;
    if (s.grid)
        s.grid->read([&](const GridView& g) {
            const auto& st = g.view_state();
            choice = at.row < st.filter_rows.size() &&
                     value_picker_kind(st, st.filter_rows[at.row]) == ValuePickerKind::Choice;
        });
    // In a choice picker a space outside the list is typed into its search.
    if (choice && !choice_highlight_in_list(s, at.row)) return false;
    // Reached for a choice picker whose highlight is in its list, and for the other picker kinds,
    // which have no such condition here.
    return confirm_value_pick(s, w, at.row);
}

// Escape works in two steps: while a list or value picker is open it closes that and stays on the
// cell, and with nothing open it closes the panel of this mode.
bool form_escape(Shell& s, ui::Window& w, FormMode mode) {
    const bool list_open = s.field_pickers.open_picker.has_value();
    const bool value_open = mode == FormMode::Filter && any_value_picker_open(w.app());
    if (!list_open && !value_open) {
        (mode == FormMode::Sort ? s.sort_panel_open : s.filter_panel_open) = false;
        s.field_pickers.open_picker.reset();
        return true;
    }
    // Read while the picker is still open, since the open picker is what names the row and cell.
    // Focusing the same cell with open set to false then leaves the user where they were.
    const FormCell at = form_current_cell(s, w, mode);
    focus_form_cell(s, mode, at.row, at.cell, false, w);
    return true;
}

// A printable keystroke typed while the form itself has the focus searches the current field
// or operator cell's picker.
void on_form_typing(Shell& s, ui::Window& w, FormMode mode, const ui::Keystroke& k,
                    ui::EventContext& ecx) {
    // An input or picker with its own focus gets its typing directly, so the form steps in just
    // for its own focus handle. Shortcuts with the secondary modifier and keys that produce no
    // character are left alone.
    if (!w.is_focused(s.table_panels.form_focus) || k.modifiers.secondary || !k.key_char) return;
    const std::string& text = *k.key_char;
    const bool printable = std::none_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, the bytes of a non-ASCII letter such as "é" are negative and would
        // compare as below 32. The cast keeps such letters from being taken for control
        // characters.
        const auto u = static_cast<unsigned char>(c);
        return u < 32 || u == 127;
    });
    // A space on its own does not start a search. Space also has its own action in this form.
    const bool blank = std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; });
    // C1 controls arrive as two bytes, 0xC2 then 0x80..0x9F.
    const bool c1 = text.size() == 2 && static_cast<unsigned char>(text[0]) == 0xC2 &&
                    static_cast<unsigned char>(text[1]) < 0xA0;
    if (text.empty() || !printable || blank || c1) return;
    const FormCell at = form_current_cell(s, w, mode);
    // The cells with a searchable list are cell 0 in the sort form and cells 0 and 1 in the filter
    // form. Typing on a direction or value cell is ignored here and goes on.
    if (at.cell > (mode == FormMode::Sort ? 0 : 1)) return;
    // The picker is opened first, because the lookup below finds the row's list through
    // open_picker.
    focus_form_cell(s, mode, at.row, at.cell, true, w);
    const PickerKind kind = mode == FormMode::Sort ? PickerKind::SortField
                            : at.cell == 0         ? PickerKind::FilterField
                                                   : PickerKind::FilterOperator;
    const auto row = open_picker_row(s, kind);
    // The text goes in just when the open list really is the one for this row, with the row held
    // to the last one, so a failed opening cannot send it to another row's search.
    if (row && *row == std::min(at.row, row_count(s, mode) - 1) && s.field_pickers.open_picker) {
        auto search = s.field_pickers.open_picker->read(
            [](const FieldPickerList& l) { return l.search_input(); });
        // The key came in before the search input had the focus, so its character is put there by
        // hand; otherwise the first letter of the search would be lost.
        search.update([&](ui::TextInput& t, ui::EntityContext& cx) { t.set_text(text, false, cx); });
    }
    // Besides ending the event, this is the sign by which the key handler in attach_form_actions
    // knows that a redraw is due.
    ecx.stop_propagation();
}

enum class Key : std::uint8_t {
    Enter, Next, Prev, RowUp, RowDown, AddRow, DeleteRow, Backspace, Up, Down, Space, Escape
};

// The result tells whether the key was used. On false attach_form_actions propagates the action,
// so a form function must return false when it did nothing that should keep the key.
bool run_key(Shell& s, ui::Window& w, FormMode mode, Key key) {
    switch (key) {
        case Key::Enter: return form_enter(s, w, mode);
        case Key::Next: return form_move(s, w, mode, 1, false);
        case Key::Prev: return form_move(s, w, mode, -1, false);
        case Key::RowUp: return form_move(s, w, mode, -1, true);
        case Key::RowDown: return form_move(s, w, mode, 1, true);
        case Key::AddRow: return form_add_row(s, w, mode);
        case Key::DeleteRow: return form_delete_row(s, w, mode);
        case Key::Backspace: return form_backspace(s, w, mode);
        case Key::Up: return form_up_down(s, w, mode, false);
        case Key::Down: return form_up_down(s, w, mode, true);
        case Key::Space: return form_space(s, w, mode);
        case Key::Escape: return form_escape(s, w, mode);
    }
    return false;
}

}  // namespace

// Typed values live in the editors until this copies them into the pending rows. It has to run
// before rows are judged, moved, removed or applied, or the latest typing is missed.
void sync_filter_inputs(ui::App& app, TableToolsState& state) {
    sync_filter_value_texts(state, filter_editor_texts(app));
}

// Takes in the typed values and promotes rows in one change of the state; the query runs
// afterwards, and just when that change reports a difference. The panel stays as it is, open or
// closed.
void apply_complete_filter(Shell& s, ui::App& app) {
    const bool changed = change_tools(s, [&](TableToolsState& st, GridView&) {
        sync_filter_inputs(app, st);
        return promote_complete_rows(st);
    });
    if (changed) apply_view_query(s, app);
}

// Looks for live signs first: an open field or operator list, then a focused value input, then an
// open choice or date picker. The focus stored in the view state is used when none of these is
// found, since it may lag behind what the user just clicked.
FormCell form_current_cell(const Shell& s, ui::Window& w, FormMode mode) {
    ui::App& app = w.app();
    if (mode == FormMode::Sort) {
        if (auto r = open_picker_row(s, PickerKind::SortField)) return {*r, 0};
    } else {
        if (auto r = open_picker_row(s, PickerKind::FilterField)) return {*r, 0};
        if (auto r = open_picker_row(s, PickerKind::FilterOperator)) return {*r, 1};
        const auto inputs = filter_value_inputs(app);
        // The editors stand in row order, so the index of the focused one is the row.
        for (std::size_t i = 0; i < inputs.size(); ++i)
            if (w.is_focused(inputs[i].read([](const ui::TextInput& t) { return t.focus_handle(); })))
                return {i, 2};
        const auto choices = filter_choice_values(app);
        for (std::size_t i = 0; i < choices.size(); ++i)
            if (choices[i].read([](const ChoiceValueState& c) { return c.open; })) return {i, 2};
        const auto dates = filter_date_values(app);
        for (std::size_t i = 0; i < dates.size(); ++i)
            if (dates[i].read([](const DateValueState& d) { return d.open; })) return {i, 2};
    }
    FormCell at;
    if (!s.grid) return at;
    s.grid->read([&](const GridView& g) {
        const auto& st = g.view_state();
        const auto [row, cell] = mode == FormMode::Sort ? st.sort_focus : st.filter_focus;
        const auto flags = value_needed_flags(st, mode == FormMode::Sort ? QueryRows::Sort
                                                                         : QueryRows::Filter);
        const std::size_t n = flags.size();
        // The stored focus can be older than the rows, so it is fitted to them. Stored row 4, cell
        // 2 with three rows left, the last without a value, becomes row 2, cell 1. With no rows it
        // is row 0, and a stored value cell becomes cell 1.
        at.row = n == 0 ? 0 : std::min<std::size_t>(row, n - 1);
        at.cell = cell;
        if (at.cell == 2 && !(at.row < n && flags[at.row])) at.cell = 1;
        if (mode == FormMode::Sort) at.cell = std::min<std::uint8_t>(at.cell, 1);
    });
    return at;
}

// The one way into a cell for keys, clicks and picks alike. It drops the half-finished state of
// the value pickers before the focus moves, so a calendar page or range start from one row does
// not show up in another.
void focus_form_cell(Shell& s, FormMode mode, std::size_t row, std::uint8_t cell, bool open,
                     ui::Window& w) {
    install_query_picker_hooks(w.app());
    // The entries are emptied in place and the vector keeps its length, because
    // rebuild_filter_inputs sized it to one entry per row.
    for (auto& k : s.table_panels.value_keys) k = {};
    s.table_panels.calendar.reset();
    s.table_panels.range_start.reset();
    focus_query_control(s, mode == FormMode::Sort ? QueryRows::Sort : QueryRows::Filter, row, cell,
                        open, w);
    // A date picker has no input: its keys come through the picker's own focus.
    if (mode == FormMode::Filter && open)
        for (const auto& d : filter_date_values(w.app()))
            if (d.read([](const DateValueState& v) { return v.open; }))
                w.focus(s.table_panels.picker_focus);
}

// Run at the start of each focus_form_cell, so it must be cheap to repeat: a hook already set
// means both were set, as they are filled in together.
void install_query_picker_hooks(ui::App& app) {
    auto& hooks = app.global<QueryPickerHooks>();
    if (hooks.open_field_picker) return;
    hooks.open_field_picker = [](Shell& s, QueryPickerKind kind, std::size_t row, ui::Window& w) {
        const PickerKind k = kind == QueryPickerKind::SortField     ? PickerKind::SortField
                             : kind == QueryPickerKind::FilterField ? PickerKind::FilterField
                                                                    : PickerKind::FilterOperator;
        auto list = open_shell_field_picker(s, w.app(), k, row);
        if (!list) return;
        // The operator list gets the picker's own focus, while a field list puts the focus in its
        // search input so that typing narrows it straight away.
        if (k == PickerKind::FilterOperator) {
            w.focus(s.table_panels.picker_focus);
        } else {
            auto search = list->read([](const FieldPickerList& l) { return l.search_input(); });
            w.focus(search.read([](const ui::TextInput& t) { return t.focus_handle(); }));
        }
    };
    hooks.clear_open_picker = [](Shell& s) { s.field_pickers.open_picker.reset(); };
}

// Turns the control named after a pick into a cell: the operator is cell 1 and the value cell 2 of
// the filter form, the direction is cell 1 of the sort form.
void follow_field_pick(Shell& s, ui::Window& w, const FieldPickFocus& next) {
    switch (next.control) {
        case FieldPickFocus::Control::Operator:
            focus_form_cell(s, FormMode::Filter, next.row, 1, next.open, w);
            break;
        case FieldPickFocus::Control::Value:
            focus_form_cell(s, FormMode::Filter, next.row, 2, next.open, w);
            break;
        case FieldPickFocus::Control::SortDirection:
            focus_form_cell(s, FormMode::Sort, next.row, 1, next.open, w);
            break;
    }
}

// Both forms share one key context and one focus handle; the captured mode decides which rows a
// key works on. The handlers hold the shell weakly, so they do nothing once it is gone.
void attach_form_actions(Element& root, Shell& shell, ui::WeakEntity<Shell> self, FormMode mode) {
    root.key_context("FilterForm").track_focus(shell.table_panels.form_focus);
    auto bind = [&]<class A>(Key key) {
        root.on_action<A>([self, mode, key](const A&, ui::ActionContext& acx) {
            // Two flags are needed: an action is passed on when the shell was there and did not
            // use it, but not when the shell no longer exists. A used key also asks for a redraw.
            bool ran = false, done = false;
            update_shell_weak(self, acx.window(),
                              [&](Shell& s, ui::Window& w, ui::EntityContext& c) {
                                  ran = true;
                                  done = run_key(s, w, mode, key);
                                  if (done) c.notify();
                              });
            if (ran && !done) acx.propagate();
        });
    };
    bind.template operator()<FormEnter>(Key::Enter);
    bind.template operator()<FormNext>(Key::Next);
    bind.template operator()<FormPrev>(Key::Prev);
    bind.template operator()<FormRowUp>(Key::RowUp);
    bind.template operator()<FormRowDown>(Key::RowDown);
    bind.template operator()<FormAddRow>(Key::AddRow);
    bind.template operator()<FormDeleteRow>(Key::DeleteRow);
    bind.template operator()<FormBackspace>(Key::Backspace);
    bind.template operator()<FormUp>(Key::Up);
    bind.template operator()<FormDown>(Key::Down);
    bind.template operator()<FormSpace>(Key::Space);
    bind.template operator()<FormEscape>(Key::Escape);
    root.on_key_down([self, mode](const ui::KeyDownEvent& e, ui::EventContext& ecx) {
        update_shell_weak(self, ecx.window(), [&](Shell& s, ui::Window& w, ui::EntityContext& c) {
            on_form_typing(s, w, mode, e.keystroke, ecx);
            if (ecx.propagation_stopped()) c.notify();
        });
    });
}

}  // namespace zevadev::app
