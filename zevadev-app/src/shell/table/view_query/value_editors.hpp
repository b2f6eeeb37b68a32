#pragma once

// The value editors of the filter rows: for row i, the i-th text input, date editor and choice
// editor of three application-wide pools. Positions, not tables, own the editors: a table switch
// keeps them, and the filter controls give each editor its row's text after resizing the pools.
// This file also moves the keyboard focus among the filter and sort rows' controls and opens a
// row's picker or value editor.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/table/grid_columns.hpp"
#include "zevadev/ui/calendar.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/text_input.hpp"

namespace zevadev::ui {
class App;
class Window;
}  // namespace zevadev::ui

namespace zevadev::app {

class Shell;
struct FilterEditorTexts;

using CalendarDate = std::chrono::year_month_day;

// The date editor's calendar: the picked date, or the picked range, and the month it shows.
struct DateCalendar {
    std::optional<CalendarDate> date;
    std::optional<CalendarDate> start, end;
    std::optional<std::chrono::year_month> shown_month;
};

// A date value: its text as typed or written from the calendar, which picks a range in range
// mode; `open` while the calendar pop-up shows.
struct DateValueState {
    std::string text;
    bool range = false;
    bool open = false;
    DateCalendar calendar;
    // The dashboard picker's pop-up (shell/ui/values): its calendar view while open, the first
    // day of a range being picked, and the focus the pop-up tracks.
    std::optional<ui::Entity<ui::Calendar>> calendar_view;
    std::optional<ui::CalendarDate> range_start;
    ui::FocusHandle focus = ui::FocusHandle::make();
};

// A choice value: the selected choice names in order, the pop-up's search input and its
// highlighted entry.
struct ChoiceValueState {
    std::vector<std::string> selected;
    bool open = false;
    std::size_t highlighted = 0;
    ui::Entity<ui::TextInput> search;
    // The focus the dashboard picker's pop-up tracks (shell/ui/choice_value); its search input
    // keeps a handle of its own, so typing reaches the input.
    ui::FocusHandle popover_focus = ui::FocusHandle::make();
    ChoiceValueState();
};

struct FilterValueInputs {
    std::vector<ui::Entity<ui::TextInput>> editors;
};
struct FilterDateValues {
    std::vector<ui::Entity<DateValueState>> editors;
};
struct FilterChoiceValues {
    std::vector<ui::Entity<ChoiceValueState>> editors;
};

// ---- the pools

// Grows each pool to `count` editors (text inputs with the placeholder "Value"); existing
// editors stay as they are.
void ensure_filter_value_editors(ui::App& app, std::size_t count);
// Cuts each pool to at most `count` editors, releasing the rest from the end.
void truncate_filter_value_editors(ui::App& app, std::size_t count);
// Copies of the pools' handles; empty lists while a pool was never made.
std::vector<ui::Entity<ui::TextInput>> filter_value_inputs(ui::App& app);
std::vector<ui::Entity<DateValueState>> filter_date_values(ui::App& app);
std::vector<ui::Entity<ChoiceValueState>> filter_choice_values(ui::App& app);

// Resizes the pools to the rows and gives every editor its row's value text: the input the
// text, the date editor the text, the choice editor the names in it.
void load_filter_value_editors(ui::App& app, const TableToolsState& state);

// The editors' contents by row, as the apply copies them into the rows.
FilterEditorTexts filter_editor_texts(ui::App& app);

// The selection becomes the non-blank trimmed parts of `text` split at ",", in order.
void set_choice_values_from_text(const ui::Entity<ChoiceValueState>& editor,
                                 std::string_view text);

// A pick in the date editor's calendar: one date, or a start and an end.
struct CalendarPick {
    std::optional<CalendarDate> date;  // a single pick
    bool is_range = false;
    std::optional<CalendarDate> start, end;
};

// Writes the pick as the editor's text ("YYYY-MM-DD", a range as "earlier..later") and closes
// the pop-up; a pick that does not fit the editor's mode changes nothing.
void date_text_from_calendar(const ui::Entity<DateValueState>& editor, const CalendarPick& pick);

// ---- focus among the query controls

enum class QueryRows : std::uint8_t { Sort = 0, Filter = 1 };

// What a picker of the table tools opens; filled by the pickers.
enum class QueryPickerKind : std::uint8_t { SortField, FilterField, FilterOperator };
struct QueryPickerHooks {
    std::function<void(Shell&, QueryPickerKind, std::size_t row, ui::Window&)> open_field_picker;
    std::function<void(Shell&)> clear_open_picker;
};

// Per row: whether its operator takes a value; never for sort rows.
std::vector<bool> value_needed_flags(const TableToolsState& state, QueryRows rows);

// Moves the focus to (row, column) of the sort or filter rows: the row clamped to the last,
// column 2 turned into 1 for a row without a value; every value pop-up closed; with `open`,
// the control's picker or the row's value editor opened. Runs inside an update of the shell,
// which the caller redraws.
void focus_query_control(Shell& shell, QueryRows rows, std::size_t row, std::uint8_t column,
                         bool open, ui::Window& window);

// The focus after the filter rows were set up: the field of the last row while nothing is
// applied, else its operator when it takes no value, else its value (opened only for a text
// or number value).
void focus_last_filter_row(Shell& shell, ui::Window& window);

// "Filter on this column": the filter panel shown and the sort panel hidden; while nothing is
// applied, row 0 names the column's field; the editors loaded with the rows and the focus on the
// last row.
void open_filter_on_column(Shell& shell, std::size_t field_index, ui::Window& window);

// The calendar follows the editor's text: a range split at the first "..", each end a real
// "YYYY-MM-DD" date or empty. Opens the pop-up.
void sync_date_value_calendar(const ui::Entity<DateValueState>& editor, bool range);

// Opens the pop-up with an empty search (focused), the first entry highlighted.
void open_choice_value(const ui::Entity<ChoiceValueState>& editor, ui::Window& window);

}  // namespace zevadev::app
