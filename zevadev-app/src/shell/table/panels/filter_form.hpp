#pragma once

// What the sort and filter panels share between their drawing, their keys and their value
// pickers: changing the grid's table tools, the form's current cell and focus moves, and the
// value pickers' keyboard entry points. UI thread only.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "shell/shell.hpp"
#include "shell/table/grid_view.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/view.hpp"

namespace zevadev::app {

// Runs f(state, grid) on the open grid's table tools, then pushes the columns and redraws it.
template <class F>
auto change_tools(Shell& shell, F f) -> decltype(f(std::declval<TableToolsState&>(),
                                                   std::declval<GridView&>())) {
    using R = decltype(f(std::declval<TableToolsState&>(), std::declval<GridView&>()));
    if (!shell.grid) return R{};
    return shell.grid->update([&](GridView& g, ui::EntityContext& cx) {
        R r = f(g.column_state(), g);
        g.refresh_grid_columns();
        cx.notify();
        return r;
    });
}

// Copies the value editors into the pending rows (a no-value operator empties its row).
void sync_filter_inputs(ui::App& app, TableToolsState& state);
// Copies the editors and applies the complete rows; the panel stays open.
void apply_complete_filter(Shell& shell, ui::App& app);

enum class FormMode : std::uint8_t { Sort, Filter };

struct FormCell {
    std::size_t row = 0;
    std::uint8_t cell = 0;  // 0 field, 1 operator or direction, 2 value
    bool operator==(const FormCell&) const = default;
};

// The cell the form's keys act on: the one whose picker is open, else (filter) whose value
// editor has the focus or is open, else the remembered one clamped to the rows.
FormCell form_current_cell(const Shell& shell, ui::Window& window, FormMode mode);

// Moves the focus to a cell of the form, opening its picker or value editor with `open`; every
// other picker of the form closes.
void focus_form_cell(Shell& shell, FormMode mode, std::size_t row, std::uint8_t cell, bool open,
                     ui::Window& window);

// Lets the query controls open the shell's field and operator pickers and follow a pick with
// the next control's focus.
void install_query_picker_hooks(ui::App& app);
// After a pick of a field or operator, the focus moves to the control the pick names.
void follow_field_pick(Shell& shell, ui::Window& window, const FieldPickFocus& next);

// Binds the twelve form actions and the typing listener to the form's root.
void attach_form_actions(ui::Element& root, Shell& shell, ui::WeakEntity<Shell> self,
                         FormMode mode);

// ---- the cells of a row

// A cell's trigger "<id>": its text (muted as a placeholder) and a chevron; selected while its
// popup is open.
ui::Element cell_trigger(const ui::Theme& theme, std::string id, std::string text,
                         bool placeholder, bool open);
// The box a cell's popup is drawn in.
ui::Element popup_box(const ui::Theme& theme, double width);


ui::Element render_value_cell(Shell& shell, ui::ViewContext<Shell>& cx,
                              const TableToolsState& state, std::size_t row);

// Whether row `row`'s choice or date picker is open.
bool value_picker_open(const Shell& shell, ui::App& app, std::size_t row);
// Up or down in the row's open picker; false (not handled) while it is closed.
bool move_value_highlight(Shell& shell, ui::Window& window, std::size_t row, bool down);
// Confirms the highlighted entry of the row's open picker; true whenever it is open, also when
// nothing could be confirmed. A picker that closes gives the focus back to the form and
// applies the filter.
bool confirm_value_pick(Shell& shell, ui::Window& window, std::size_t row);
// Whether the row's choice picker has its highlight inside the choice list.
bool choice_highlight_in_list(const Shell& shell, std::size_t row);
// Whether the row's value control holds nothing: no text, no picked choice and no search, or
// no date.
bool value_cell_empty(const Shell& shell, ui::App& app, std::size_t row);

}  // namespace zevadev::app
