/*
 * Manages the value editors of the filter form and moves the focus among its filter and sort
 * controls. Three app-wide pools of text inputs, date states and choice states run parallel to
 * filter_rows: index i in each belongs to row i, whichever editor that row shows.
 * load_filter_value_editors sizes the pools and fills them from the rows, and filter_editor_texts
 * reads them back. focus_query_control limits the position to existing rows, closes what is open,
 * takes the focus and then opens one control if asked. Code that changes the rows has to load the
 * pools before it asks for an editor.
 */
#include "shell/table/view_query/value_editors.hpp"

#include <algorithm>
#include <cstdio>

#include "shell/shell.hpp"
#include "shell/table/grid_view.hpp"
#include "shell/table/view_query/view_query.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/query/filter_editor.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

namespace {

ui::Entity<ui::TextInput> new_value_input() {
    ui::TextInput::Options options;
    options.id = "filter-value-input";
    options.placeholder = "Value";
    return ui::make_entity<ui::TextInput>(options);
}

// Shrinks a pool and leaves a shorter one alone; growing belongs to ensure_filter_value_editors,
// which has to create an entity for each new place.
template <class Pool>
void cut(Pool& pool, std::size_t count) {
    if (pool.editors.size() > count) pool.editors.resize(count);
}

// Pads with zeros to the form calendar_date reads back: 5 March 2024 becomes "2024-03-05", ten
// characters plus the end mark, which fits the buffer.
std::string date_text(const CalendarDate& d) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(d.year()),
                  static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
    return text;
}

// A real calendar date in the exact form the filters read; none otherwise.
std::optional<CalendarDate> calendar_date(std::string_view text) {
    // Has to come first: the digits below are read at fixed places without further tests. In
    // "2024-03-05" the year starts at 0, the month at 5 and the day at 8.
    if (!query::parse_filter_date(text)) return std::nullopt;
    auto number = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
        return v;
    };
    const CalendarDate d{std::chrono::year{number(0, 4)},
                         std::chrono::month{static_cast<unsigned>(number(5, 2))},
                         std::chrono::day{static_cast<unsigned>(number(8, 2))}};
    // Turns away numbers that name no day, such as 30 February.
    if (!d.ok()) return std::nullopt;
    return d;
}

std::string trimmed(std::string_view s) { return std::string(model::trim_white_space(s)); }

// The table tools' state of the active table's grid, for a read or an update.
template <class F>
auto with_tools(Shell& shell, F&& f) {
    // `shell.grid` must be set; the public functions below return early without it. The result of
    // `f` is passed back, so a caller can copy out what it needs and act once the update has
    // ended.
    return shell.grid->update(
        [&](GridView& g, ui::EntityContext& cx) { return f(g.column_state(), cx); });
}

}  // namespace

ChoiceValueState::ChoiceValueState() {
    ui::TextInput::Options options;
    options.id = "filter-choice-search";
    options.placeholder = "Search";
    search = ui::make_entity<ui::TextInput>(options);
}

// ---- the pools

void ensure_filter_value_editors(ui::App& app, std::size_t count) {
    // Each pool grows on its own up to `count` and none is cut, so editors that exist already keep
    // their content.
    auto& inputs = app.global<FilterValueInputs>().editors;
    auto& dates = app.global<FilterDateValues>().editors;
    auto& choices = app.global<FilterChoiceValues>().editors;
    while (inputs.size() < count) inputs.push_back(new_value_input());
    while (dates.size() < count) dates.push_back(ui::make_entity<DateValueState>());
    while (choices.size() < count) choices.push_back(ui::make_entity<ChoiceValueState>());
}

// Cuts from the end. When a row in the middle goes, the texts have to be loaded again so that
// index and row match.
void truncate_filter_value_editors(ui::App& app, std::size_t count) {
    cut(app.global<FilterValueInputs>(), count);
    cut(app.global<FilterDateValues>(), count);
    cut(app.global<FilterChoiceValues>(), count);
}

// A pool that does not exist yet reads as an empty list. The vector is a copy of the handles, so a
// loop over it is not disturbed when the pool is resized.
std::vector<ui::Entity<ui::TextInput>> filter_value_inputs(ui::App& app) {
    const auto* pool = app.global_if<FilterValueInputs>();
    return pool ? pool->editors : std::vector<ui::Entity<ui::TextInput>>{};
}
std::vector<ui::Entity<DateValueState>> filter_date_values(ui::App& app) {
    const auto* pool = app.global_if<FilterDateValues>();
    return pool ? pool->editors : std::vector<ui::Entity<DateValueState>>{};
}
std::vector<ui::Entity<ChoiceValueState>> filter_choice_values(ui::App& app) {
    const auto* pool = app.global_if<FilterChoiceValues>();
    return pool ? pool->editors : std::vector<ui::Entity<ChoiceValueState>>{};
}

void load_filter_value_editors(ui::App& app, const TableToolsState& state) {
    const std::size_t n = state.filter_rows.size();
    // Growing and then cutting leaves exactly n editors in each pool, which is why the loop below
    // can index all three lists without a test.
    ensure_filter_value_editors(app, n);
    truncate_filter_value_editors(app, n);
    const auto inputs = filter_value_inputs(app);
    const auto dates = filter_date_values(app);
    const auto choices = filter_choice_values(app);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& text = state.filter_rows[i].value_text;
        // The text goes into both the input and the date state of a row, so the value is at hand
        // in either editor when the row's field or operator changes.
        inputs[i].update([&](ui::TextInput& t, ui::EntityContext& cx) {
            t.set_text(text, true, cx);
            cx.notify();
        });
        dates[i].update([&](DateValueState& d, ui::EntityContext& cx) {
            d.text = text;
            cx.notify();
        });
        // Picked names are preferred to the text because the text is split at commas: a choice
        // named "Oslo, Norway" stays whole here but would become two names on the other path.
        if (const auto* picked = picked_choices_of(state.filter_rows[i]))
            choices[i].update([&](ChoiceValueState& c, ui::EntityContext& cx) {
                c.selected = *picked;
                cx.notify();
            });
        else
            set_choice_values_from_text(choices[i], text);
    }
}

// Reads all three pools in index order, whether or not a row shows that editor; which entry counts
// for a row is left to the caller.
FilterEditorTexts filter_editor_texts(ui::App& app) {
    FilterEditorTexts out;
    for (const auto& input : filter_value_inputs(app))
        out.text_inputs.push_back(input.read([](const ui::TextInput& t) { return t.text(); }));
    for (const auto& choice : filter_choice_values(app))
        out.choice_names.emplace_back(
            choice.read([](const ChoiceValueState& c) { return c.selected; }));
    for (const auto& date : filter_date_values(app))
        out.date_texts.emplace_back(date.read([](const DateValueState& d) { return d.text; }));
    return out;
}

// Splits at commas, trims the parts and drops empty ones: " a, ,b," gives "a" and "b". Repeated
// names are kept, and an empty text clears the selection.
void set_choice_values_from_text(const ui::Entity<ChoiceValueState>& editor,
                                 std::string_view text) {
    std::vector<std::string> names;
    while (true) {
        const auto comma = text.find(',');
        // For the last part `comma` is npos, and substr then takes the whole rest.
        std::string part = trimmed(text.substr(0, comma));
        if (!part.empty()) names.push_back(std::move(part));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    editor.update([&](ChoiceValueState& c, ui::EntityContext& cx) {
        c.selected = std::move(names);
        cx.notify();
    });
}

// Writes text and closes the calendar only when the pick is complete for the editor's mode;
// otherwise the text and the open state stay as they were.
void date_text_from_calendar(const ui::Entity<DateValueState>& editor, const CalendarPick& pick) {
    editor.update([&](DateValueState& d, ui::EntityContext& cx) {
        std::optional<std::string> text;
        if (!pick.is_range) {
            // One date does not complete a range, so a range editor ignores it.
            if (pick.date && !d.range) text = date_text(*pick.date);
        } else if (d.range) {
            // Ends picked backwards are put in order: 9 March and then 5 March 2024 give
            // "2024-03-05..2024-03-09". With one end missing, no text is written.
            if (pick.start && pick.end)
                text = date_text(std::min(*pick.start, *pick.end)) + ".." +
                       date_text(std::max(*pick.start, *pick.end));
        } else if (pick.start) {
            // A range pick in a single-date editor counts by its start.
            text = date_text(*pick.start);
        }
        if (text) {
            d.text = std::move(*text);
            d.open = false;
        }
        cx.notify();
    });
}

// ---- focus among the query controls

std::vector<bool> value_needed_flags(const TableToolsState& state, QueryRows rows) {
    // Sort rows have no value, so their flags are all false. The length still matters, as
    // focus_query_control takes it for the number of rows.
    if (rows == QueryRows::Sort) return std::vector<bool>(state.sort_rows.size(), false);
    std::vector<bool> flags;
    flags.reserve(state.filter_rows.size());
    for (const auto& row : state.filter_rows) flags.push_back(!is_no_value_operator(row.op));
    return flags;
}

// Rebuilds the calendar from the text on each opening, so typed or loaded text shows up in it. The
// stored `range` later decides how date_text_from_calendar reads a pick.
void sync_date_value_calendar(const ui::Entity<DateValueState>& editor, bool range) {
    editor.update([&](DateValueState& d, ui::EntityContext& cx) {
        d.range = range;
        d.open = true;
        DateCalendar calendar;
        if (range) {
            // "2024-03-05..2024-03-09" is split around the two dots. A half that is no real date
            // stays empty while the other is kept, and a text without dots leaves both ends empty.
            const auto dots = d.text.find("..");
            if (dots != std::string::npos) {
                calendar.start = calendar_date(trimmed(std::string_view(d.text).substr(0, dots)));
                calendar.end = calendar_date(trimmed(std::string_view(d.text).substr(dots + 2)));
            }
            if (const auto& shown = calendar.start ? calendar.start : calendar.end)
                calendar.shown_month = shown->year() / shown->month();
        } else {
            calendar.date = calendar_date(trimmed(d.text));
            if (calendar.date) calendar.shown_month = calendar.date->year() / calendar.date->month();
        }
        // When no date gave a month, the month shown last is kept. It has to be read before the
        // old calendar is replaced on the next line.
        if (!calendar.shown_month) calendar.shown_month = d.calendar.shown_month;
        d.calendar = calendar;
        cx.notify();
    });
}

void open_choice_value(const ui::Entity<ChoiceValueState>& editor, ui::Window& window) {
    // The search input is handed out of this update and changed afterwards. Clearing it and
    // resetting the highlight keeps an earlier search from carrying over into the newly opened
    // list.
    auto search = editor.update([](ChoiceValueState& c, ui::EntityContext& cx) {
        c.open = true;
        c.highlighted = 0;
        cx.notify();
        return c.search;
    });
    search.update([](ui::TextInput& t, ui::EntityContext& cx) { t.set_text("", true, cx); });
    window.focus(search.read([](const ui::TextInput& t) { return t.focus_handle(); }));
}

namespace {

// Opens the value editor of filter row `r`: the choice list when its target has options, the
// calendar for a date, else the text input. A row past the pools gets none.
void activate_value_editor(Shell& shell, std::size_t r, ui::Window& window) {
    ui::App& app = window.app();
    struct Target {
        bool exists = false;
        bool choices = false;
        bool date = false;
        bool between = false;
    };
    // Copies the facts about the row out of the grid's state, so editors and focus are changed
    // after the grid's update has ended.
    const Target t = with_tools(shell, [&](TableToolsState& s, ui::EntityContext&) {
        Target out;
        if (r >= s.filter_rows.size()) return out;
        const auto& row = s.filter_rows[r];
        out.exists = true;
        // An empty option list counts as no choices, and the row then gets the calendar or the
        // text input.
        const auto* options = filter_row_choices(s, row);
        out.choices = options && !options->empty();
        out.date = condition_value_kind(s, row.field_index, row.path, row.op) == ValueKind::Date;
        out.between = row.op == query::FilterOperator::Between;
        return out;
    });
    if (!t.exists) return;
    // Dropped here and set again by the choice and text branches, which move the focus to an
    // input. The calendar branch moves none and leaves it empty.
    shell.query_controls_focus.reset();
    if (t.choices) {
        const auto choices = filter_choice_values(app);
        if (r >= choices.size()) return;
        open_choice_value(choices[r], window);
        shell.query_controls_focus = choices[r].read([](const ChoiceValueState& c) {
            return c.search.read([](const ui::TextInput& i) { return i.focus_handle(); });
        });
    } else if (t.date) {
        const auto dates = filter_date_values(app);
        if (r < dates.size()) sync_date_value_calendar(dates[r], t.between);
    } else {
        const auto inputs = filter_value_inputs(app);
        if (r >= inputs.size()) return;
        auto handle = inputs[r].read([](const ui::TextInput& i) { return i.focus_handle(); });
        window.focus(handle);
        shell.query_controls_focus = handle;
    }
}

}  // namespace

// Column 0 is the field, 1 the operator and 2 the value of a row. In a sort row, column 0 is the
// one that opens something.
void focus_query_control(Shell& shell, QueryRows rows, std::size_t row, std::uint8_t column,
                         bool open, ui::Window& window) {
    if (!shell.grid) return;
    ui::App& app = window.app();
    const auto [clamped, col] = with_tools(shell, [&](TableToolsState& s, ui::EntityContext&) {
        const auto needed = value_needed_flags(s, rows);
        const std::size_t n = needed.size();
        // With 3 rows, a request for row 9 lands on row 2. Without rows it becomes 0, and the `r <
        // n` test below keeps needed[0] from being read.
        const std::size_t r = n == 0 ? 0 : std::min(row, n - 1);
        std::uint8_t c = column;
        // The value column is kept for a row whose operator takes a value; otherwise the focus
        // falls back to the operator. A sort row asked for column 2 therefore ends on 1.
        if (c == 2) c = (r < n && needed[r]) ? 2 : 1;
        (rows == QueryRows::Filter ? s.filter_focus : s.sort_focus) = {r, c};
        return std::make_pair(r, c);
    });
    auto& hooks = app.global<QueryPickerHooks>();
    // Closing comes before opening: run later, the loops below would shut the editor this call is
    // about to open. The hooks may be unset, so they are tested before each call.
    if (hooks.clear_open_picker) hooks.clear_open_picker(shell);
    for (const auto& choice : filter_choice_values(app))
        choice.update([](ChoiceValueState& c, ui::EntityContext& cx) {
            c.open = false;
            cx.notify();
        });
    for (const auto& date : filter_date_values(app))
        date.update([](DateValueState& d, ui::EntityContext& cx) {
            d.open = false;
            cx.notify();
        });
    // The form's own handle: its keys work while the focus is inside it.
    window.focus(shell.table_panels.form_focus);
    // The starting value; activate_value_editor replaces it when it opens an editor.
    shell.query_controls_focus = shell.table_panels.form_focus;
    if (open) {
        auto pick = [&](QueryPickerKind kind) {
            if (hooks.open_field_picker) hooks.open_field_picker(shell, kind, clamped, window);
        };
        if (rows == QueryRows::Sort) {
            if (col == 0) pick(QueryPickerKind::SortField);
        } else if (col == 0) {
            pick(QueryPickerKind::FilterField);
        } else if (col == 1) {
            pick(QueryPickerKind::FilterOperator);
        } else {
            activate_value_editor(shell, clamped, window);
        }
    }
}

void focus_last_filter_row(Shell& shell, ui::Window& window) {
    if (!shell.grid) return;
    struct Last {
        std::size_t row = 0;
        bool nothing_applied = false;
        bool no_value = false;
        bool opens = false;
    };
    const Last last = with_tools(shell, [&](TableToolsState& s, ui::EntityContext&) {
        Last out;
        out.nothing_applied = s.applied_rows.empty();
        // Without rows the answer is row 0 with no value, which leads to the field or the operator
        // column but not to an editor.
        if (s.filter_rows.empty()) {
            out.no_value = true;
            return out;
        }
        out.row = s.filter_rows.size() - 1;
        const auto& row = s.filter_rows[out.row];
        out.no_value = is_no_value_operator(row.op);
        const auto* options = filter_row_choices(s, row);
        const bool choices = options && !options->empty();
        const bool date =
            condition_value_kind(s, row.field_index, row.path, row.op) == ValueKind::Date;
        // A plain text input is opened at once so that typing can start; a choice list or a
        // calendar stays closed, with its column marked as focused.
        out.opens = !choices && !date;
        return out;
    });
    // Tested first, so while no filter is applied the focus starts at the field, even when the
    // row's operator takes no value.
    if (last.nothing_applied)
        focus_query_control(shell, QueryRows::Filter, last.row, 0, false, window);
    else if (last.no_value)
        focus_query_control(shell, QueryRows::Filter, last.row, 1, false, window);
    else
        focus_query_control(shell, QueryRows::Filter, last.row, 2, last.opens, window);
}

void open_filter_on_column(Shell& shell, std::size_t field_index, ui::Window& window) {
    // The panels switch even without a grid; only the steps after the test below need one.
    shell.filter_panel_open = true;
    shell.sort_panel_open = false;
    if (!shell.grid) return;
    with_tools(shell, [&](TableToolsState& s, ui::EntityContext& cx) {
        // Applied filters are not rewritten, and an index past the columns changes no row. Either
        // case skips just this setup: the editors are still loaded and the last row still gets the
        // focus.
        if (!s.applied_rows.empty() || field_index >= s.column_value_kinds.size()) return;
        // The first row is reused, so asking for column 2 and then column 4 with nothing applied
        // leaves a single row, now on column 4.
        if (s.filter_rows.empty()) s.filter_rows.emplace_back();
        auto& row = s.filter_rows.front();
        row.field_index = field_index;
        // The path was chosen for the previous field and would not fit the new one.
        row.path.reset();
        const auto allowed = operators_for_condition(s, row);
        // The row keeps its operator when the new column allows it and otherwise takes the first
        // allowed one. With no allowed operators the old one stays, as front() needs a filled
        // list.
        if (std::find(allowed.begin(), allowed.end(), row.op) == allowed.end() && !allowed.empty())
            row.op = allowed.front();
        cx.notify();
    });
    // Stands between the row setup and the focus: a row added above has no editor until the pools
    // are loaded, and activate_value_editor opens nothing for a row past them.
    shell.grid->read(
        [&](const GridView& g) { load_filter_value_editors(window.app(), g.view_state()); });
    focus_last_filter_row(shell, window);
}

}  // namespace zevadev::app
