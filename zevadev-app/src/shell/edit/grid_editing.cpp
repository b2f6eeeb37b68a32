/*
 * Runs cell editing in the grid: it opens an inline or an expanded editor, saves what was typed or
 * picked, and clears or pastes cells. At most one of the two editors is open, and each opening
 * gets a new editor id. A write runs in the background on copies and its answer comes back through
 * `reach_`, carrying the editor id and the generations it started under. The answer updates the
 * grid first, then closes the editor if the id still fits, and then reports to the owner. Drawing
 * wires input, picker, calendar and keys to the same routines.
 */
#include "shell/edit/grid_editing.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "shell/edit/choice_picker.hpp"
#include "shell/edit/grid_keys.hpp"
#include "shell/edit/paste_cells.hpp"
#include "zevadev/app/actions.hpp"
#include "zevadev/model/time_zone.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/executor.hpp"
#include "zevadev/ui/style.hpp"
#include "zevadev/ui/window.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;

namespace {

// Hands a cell save's answer to the owner, with the table generation it came under.
void answer_cell_edit(const GridEditReports& reports, const GridEditTarget& grid,
                      std::uint64_t table_generation, const std::string* error,
                      ui::EntityContext& cx) {
    CellEditAnswer answer;
    if (error) answer.failure = *error;
    // `generation` is the table generation the write began under, `shown_generation` the one at
    // the time of the answer. cell_edit_banner tells from the two whether the user still looks at
    // the same table.
    answer.generation = table_generation;
    answer.shown_generation = grid.table_generation();
    if (reports.finish_cell_edit) reports.finish_cell_edit(answer, cx);
}

}  // namespace

// A failure always gives a text, a success only an empty banner or none. With failure "X",
// generations 3 and 3 give "X", while 3 and 4 give "Couldn't save a change: X". A success gives an
// empty banner for 3 and 3, and nothing for 3 and 4, so it leaves alone what another table shows.
std::optional<CellEditBanner> cell_edit_banner(const CellEditAnswer& answer) {
    const bool same_table = answer.shown_generation == answer.generation;
    if (answer.failure)
        return CellEditBanner{same_table ? *answer.failure
                                         : "Couldn't save a change: " + *answer.failure};
    if (same_table) return CellEditBanner{};
    return std::nullopt;
}

GridEditing::GridEditing(ui::Executors& executors, desktop_runtime::WorkspaceConnection connection,
                         Reach reach, GridEditReports reports)
    : executors_(executors),
      connection_(std::move(connection)),
      reach_(std::move(reach)),
      reports_(std::move(reports)) {}

std::optional<std::string> GridEditing::editor_text() const {
    // Closing an inline edit leaves `input_` set, so `edit_` is what tells whether its text
    // belongs to an open editor.
    if (!edit_ || !input_) return std::nullopt;
    return input_.update([](ui::TextInput& in, ui::EntityContext&) { return in.text(); });
}

bool GridEditing::edit_selected_cell(GridEditTarget& grid, ui::Window& window,
                                     ui::EntityContext& cx) {
    const auto cursor = grid.cursor();
    if (!cursor) return false;
    // No initial text is passed, so a text editor opens on what the cell shows.
    return begin_inline_edit(grid, *cursor, std::nullopt, window, cx);
}

// Opens the editor that suits the cell and returns whether one opened. `cell.column` is a position
// among the shown columns and is turned into a field index first: with the order {2, 0, 1}, column
// 0 is field 2. All refusals come before the first change, so a false return leaves an editor that
// was already open as it was.
bool GridEditing::begin_inline_edit(GridEditTarget& grid, GridCell cell,
                                    std::optional<std::string> initial, ui::Window& window,
                                    ui::EntityContext& cx) {
    const auto& order = grid.column_order();
    if (cell.column >= order.size()) return false;
    const std::size_t field = order[cell.column];
    if (field >= grid.fields().size() || !grid.field_editable(field)) return false;
    auto record_id = grid.record_id_at(cell.row);
    if (!record_id) return false;
    std::string opened = grid.display_text(cell.row, field);
    // The shown text counts as well as the type, so the same field can open inline in one row and
    // expanded in another.
    if (opens_expanded_editor(grid.fields()[field].field_type, opened))
        return begin_expanded_edit(grid, cell, field, std::move(*record_id), std::move(opened),
                                   std::move(initial), window, cx);
    // Opening one kind of editor drops the other without saving it; begin_expanded_edit does the
    // same to the inline edit.
    expanded_.reset();
    InlineEdit edit;
    // Handlers and write answers carry this id and compare it later, so those of an earlier editor
    // cannot act on this one.
    edit.editor_id = next_editor_id_++;
    edit.record_id = std::move(*record_id);
    edit.row = cell.row;
    edit.field_index = field;
    edit.opened_text = opened;
    // Select cells get the option picker; its query starts empty (or with the typed key).
    edit.choice_editor = grid.fields()[field].field_type.if_select() != nullptr;
    // Taken before `edit` is moved from; the rest of the method still needs it.
    const bool choices = edit.choice_editor;
    edit_ = std::move(edit);
    window_ = &window;
    // The ids are copied once at opening. Both the check marks and the next list to write are
    // worked out from this copy, not from the grid.
    cell_choice_ids_ = choices ? grid.cell_choice_ids(cell.row, field) : std::vector<std::string>{};

    ui::TextInput::Options options;
    options.id = choices ? "cell-choice-query" : "cell-editor-input";
    input_ = ui::make_entity<ui::TextInput>(options);
    // In a text editor a typed key replaces the content: a cell showing "abc" opens as "x" after
    // typing x, and as "abc" without a key. A select cell's shown text is never used as the query,
    // since it would filter the options.
    const std::string text = choices ? initial.value_or(std::string()) : initial.value_or(opened);
    input_.update([&](ui::TextInput& in, ui::EntityContext& icx) { in.set_text(text, true, icx); });
    const std::uint64_t editor_id = edit_->editor_id;
    // The handler holds `reach` and the id instead of `this`, so it does not depend on this object
    // still being there. A text editor reacts to Enter only; a choice editor also to each change
    // of its query.
    input_events_ = input_.subscribe<ui::TextInputEvent>(
        [reach = reach_, editor_id, choices](const ui::TextInputEvent& e) {
            using Kind = ui::TextInputEvent::Kind;
            if (e.kind != Kind::Enter && !(choices && e.kind == Kind::Changed)) return;
            reach([editor_id, choices, kind = e.kind](GridEditing& editing, GridEditTarget& g,
                                                      ui::EntityContext& ecx) {
                // An event of an input whose editor was closed or replaced stops here.
                if (!editing.edit_ || editing.edit_->editor_id != editor_id) return;
                if (!choices) {
                    // Enter saves and asks for a move one row down.
                    editing.commit(g, CellMove::down, 1, ecx);
                } else if (kind == Kind::Enter) {
                    editing.choose_from_query(g, ecx);
                } else {
                    // A changed query starts again from its first match.
                    editing.edit_->highlighted_choice = 0;
                    ecx.notify();
                }
            });
        });
    // render_editor draws whatever calendar is set, so one left from an earlier date cell has to
    // go before an editor for another type is shown.
    calendar_.reset();
    if (const auto* date = grid.fields()[field].field_type.if_date()) {
        // The calendar shows the cell's day in the field's zone; today only marks a day.
        const auto current = grid.cell_date_ms(cell.row, field);
        const auto day_of = [&](std::int64_t ms) {
            // A field without a zone, or with a zone name that is not found, uses the default
            // TimeZone.
            const model::TimeZone zone =
                date->time_zone
                    ? model::find_time_zone(*date->time_zone).value_or(model::TimeZone())
                    : model::TimeZone();
            const auto local = model::to_local_date_time(zone, ms);
            return ui::CalendarDate{static_cast<int>(local.year), local.month, local.day};
        };
        const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        // A cell without a date has no selected day, but the calendar still gets today.
        std::optional<ui::CalendarDate> selected;
        if (current) selected = day_of(*current);
        calendar_ = ui::make_entity<ui::Calendar>(
            selected,
            [reach = reach_, editor_id](ui::CalendarDate day) {
                reach([&](GridEditing& editing, GridEditTarget& g, ui::EntityContext& ecx) {
                    if (editing.edit_ && editing.edit_->editor_id == editor_id)
                        editing.apply_date_pick(g, day, ecx);
                });
            },
            day_of(now_ms));
    }
    // Focus moves last, when the input holds its text and its events are subscribed.
    window.focus(
        input_.update([](ui::TextInput& in, ui::EntityContext&) { return in.focus_handle(); }));
    cx.notify();
    return true;
}

// Opens the multi-line editor for a cell that begin_inline_edit has already checked; it makes no
// checks of its own. No input events are subscribed here: saving and cancelling arrive as the
// actions that render_editor registers.
bool GridEditing::begin_expanded_edit(GridEditTarget&, GridCell cell, std::size_t field,
                                      std::string record_id, std::string opened,
                                      std::optional<std::string> initial, ui::Window& window,
                                      ui::EntityContext& cx) {
    edit_.reset();
    // Ends the subscription to the inline input, whose editor was dropped one line above.
    input_events_ = {};
    calendar_.reset();
    ExpandedEdit edit;
    edit.editor_id = next_editor_id_++;
    edit.record_id = std::move(record_id);
    edit.row = cell.row;
    edit.field_index = field;
    edit.opened_text = opened;
    expanded_ = std::move(edit);
    window_ = &window;
    ui::TextInput::Options options;
    options.id = "expanded-editor-input";
    options.multiline = true;
    options.min_rows = 3;
    options.max_rows = 6;
    expanded_input_ = ui::make_entity<ui::TextInput>(options);
    // As in the inline editor, a typed key replaces the cell's text instead of being added to it.
    const std::string text = initial.value_or(opened);
    expanded_input_.update(
        [&](ui::TextInput& in, ui::EntityContext& icx) { in.set_text(text, true, icx); });
    window.focus(expanded_input_.update(
        [](ui::TextInput& in, ui::EntityContext&) { return in.focus_handle(); }));
    cx.notify();
    return true;
}

// Saves a day clicked in the calendar by the same path as typed text: the day becomes text in the
// field's format, goes into the input and is committed. A click while a save is running, or after
// the field has stopped being a date, does nothing.
void GridEditing::apply_date_pick(GridEditTarget& grid, ui::CalendarDate day,
                                  ui::EntityContext& cx) {
    if (!edit_ || edit_->commit_pending || edit_->field_index >= grid.fields().size()) return;
    const auto* options = grid.fields()[edit_->field_index].field_type.if_date();
    if (!options || !input_) return;
    const std::string text = date_pick_text(day.year, day.month, day.day, *options,
                                            grid.cell_date_ms(edit_->row, edit_->field_index));
    // Must come before the commit, which reads its text from the input.
    input_.update([&](ui::TextInput& in, ui::EntityContext& icx) { in.set_text(text, true, icx); });
    // The cursor stays on the cell, since a click, unlike Enter or Tab, asks for no move.
    commit(grid, CellMove::stay, 0, cx);
}

// Saves the expanded editor's text. take_expanded_edit decides between doing nothing, closing
// without a write, and writing; only the last goes on to the background. The editor then closes
// when the answer arrives, not here.
void GridEditing::save_expanded_cell(GridEditTarget& grid, ui::EntityContext& cx) {
    if (!expanded_ || !expanded_input_) return;
    const std::string text =
        expanded_input_.update([](ui::TextInput& in, ui::EntityContext&) { return in.text(); });
    // Copied out before take_expanded_edit is handed `expanded_` itself; the answer needs them
    // even when the editor is gone by then.
    const std::uint64_t editor_id = expanded_->editor_id;
    const std::size_t row = expanded_->row;
    const std::size_t field = expanded_->field_index;
    auto decision = take_expanded_edit(expanded_, editor_id, text, grid.fields());
    switch (decision.step) {
        case CommitStep::Ignore:
            return;
        case CommitStep::CloseAndMove:
            close_expanded_cell(grid, true, cx);
            return;
        case CommitStep::Write:
            break;
    }
    // Both are read before the write starts. The data generation goes to the grid with the new
    // value, the table generation into the report to the owner.
    const std::uint64_t generation = grid.data_generation();
    const std::uint64_t table_generation = grid.table_generation();
    executors_
        .spawn(
            [connection = connection_, record_id = decision.record_id, field_id = decision.field_id,
             text]() mutable {
                // Without a field type the shown text is the value's plain text.
                return write_cell_text(std::move(connection), std::move(record_id),
                                       std::move(field_id), std::move(text), std::nullopt);
            },
            [reach = reach_, editor_id, generation, table_generation, row, field,
             record_id = decision.record_id](std::expected<CellWriteOutcome, std::string> result) {
                // The function captures the answer's locals by reference, so `reach` must run it
                // before returning or not at all; it must not store it for later. The other
                // answers below rely on the same.
                reach([&](GridEditing& editing, GridEditTarget& g, ui::EntityContext& ecx) {
                    if (!result) {
                        // A failed save does not go through close_expanded_cell, and the input
                        // keeps the typed text.
                        finish_expanded_save(editing.expanded_, editor_id, false);
                        answer_cell_edit(editing.reports_, g, table_generation, &result.error(),
                                         ecx);
                        ecx.notify();
                        return;
                    }
                    // The grid gets the stored text even when the editor has been closed
                    // meanwhile; only the closing below depends on the editor id.
                    g.apply_cell_value(generation, row, field, record_id, result->display_text);
                    if (editing.expanded_ && editing.expanded_->editor_id == editor_id)
                        editing.close_expanded_cell(g, true, ecx);
                    answer_cell_edit(editing.reports_, g, table_generation, nullptr, ecx);
                    ecx.notify();
                });
            })
        .detach();
    cx.notify();
}

// Closes the expanded editor without saving; the cancel action and a finished save both end here.
// With `focus_grid` false, neither the focus nor the cursor moves.
void GridEditing::close_expanded_cell(GridEditTarget& grid, bool focus_grid,
                                      ui::EntityContext& cx) {
    if (!expanded_) return;
    // Both are needed after the reset, to put the cursor back.
    const std::size_t row = expanded_->row;
    const std::size_t field = expanded_->field_index;
    expanded_.reset();
    if (focus_grid && window_) {
        grid.focus_grid(*window_);
        // The cursor goes to where the edited field stands now, when it is still shown.
        const auto& order = grid.column_order();
        // Columns may have been moved or hidden during the edit, so the field's column is looked
        // up anew. If the field is no longer shown, the cursor is not moved.
        for (std::size_t c = 0; c < order.size(); ++c)
            if (order[c] == field) grid.move_after_edit(CellMove::stay, 0, GridCell{row, c});
    }
    cx.notify();
}

// Saves the inline editor's text and then moves the cursor: Enter passes `down` with 1, Tab
// `linear` with 1 or -1, a date pick `stay` with 0. When nothing needs writing, the editor closes
// and the cursor moves at once. Otherwise `move` and `delta` travel with the write, and
// finish_write carries them out when it has succeeded.
void GridEditing::commit(GridEditTarget& grid, CellMove move, std::int64_t delta,
                         ui::EntityContext& cx) {
    if (!edit_) return;
    const auto text = editor_text().value_or(std::string());
    const std::uint64_t editor_id = edit_->editor_id;
    // Only the row is known here; the column is filled in from the field's place when the editor
    // closes.
    const GridCell from{edit_->row, 0};
    const std::size_t row = edit_->row;
    const std::size_t field = edit_->field_index;
    // The decision gets `edit_` itself, so what the answer needs is copied above. From here on the
    // ids to write come from `decision`, not from the edit.
    auto decision = take_inline_edit(edit_, editor_id, text, grid.fields());
    switch (decision.step) {
        case CommitStep::Ignore:
            return;
        case CommitStep::CloseAndMove: {
            // The edit ends before the focus changes, so anything the focus change sets off finds
            // no open editor.
            edit_.reset();
            input_events_ = {};
            if (window_) grid.focus_grid(*window_);
            // With field 2 and the order {1, 2, 0} the column becomes 1. If the field is no longer
            // shown, column 0 stays.
            GridCell cell = from;
            const auto& order = grid.column_order();
            for (std::size_t c = 0; c < order.size(); ++c)
                if (order[c] == field) cell.column = c;
            grid.move_after_edit(move, delta, cell);
            cx.notify();
            return;
        }
        case CommitStep::Write:
            break;
    }
    // Read now and not in the answer, where they would already be those of whatever the grid shows
    // by then.
    const std::uint64_t generation = grid.data_generation();
    const std::uint64_t table_generation = grid.table_generation();
    auto reach = reach_;
    // The first function works on copies only, as it may outlast the editor and the view. The
    // second gets its result and comes back through `reach`.
    executors_
        .spawn(
            [connection = connection_, record_id = decision.record_id, field_id = decision.field_id,
             text, type = decision.field_type]() mutable {
                return write_cell_text(std::move(connection), std::move(record_id),
                                       std::move(field_id), std::move(text), std::move(type));
            },
            [reach, editor_id, generation, table_generation, move, delta, row, field,
             record_id =
                 decision.record_id](std::expected<CellWriteOutcome, std::string> result) mutable {
                reach([&](GridEditing& editing, GridEditTarget& g, ui::EntityContext& ecx) {
                    // The row and field of the edit travel with the result: the editor may
                    // have been closed or reopened elsewhere meanwhile.
                    if (result) {
                        g.apply_cell_value(generation, row, field, record_id, result->display_text);
                        // A date is kept with the row too (its calendar opens on it).
                        if (result->date_utc_ms) g.refresh_row(record_id);
                    }
                    // Comes last because it moves `result` away, which the lines above still read.
                    editing.finish_write(g, editor_id, generation, table_generation, move, delta,
                                         std::move(result), ecx);
                });
            })
        .detach();
    cx.notify();
}

// Ends an inline write. On success it closes the editor and moves the cursor, but only if the
// editor with this id is still the open one. The report to the owner goes out in every case, so a
// failure is told even after the editor has gone. The unnamed parameter, the data generation, is
// not used here.
void GridEditing::finish_write(GridEditTarget& grid, std::uint64_t editor_id, std::uint64_t,
                               std::uint64_t table_generation, CellMove move, std::int64_t delta,
                               std::expected<CellWriteOutcome, std::string> result,
                               ui::EntityContext& cx) {
    // Row and field are read before finish_inline_commit gets `edit_`, because that call may end
    // the edit.
    const std::optional<std::size_t> field =
        edit_ && edit_->editor_id == editor_id ? std::optional(edit_->field_index) : std::nullopt;
    const std::size_t row = edit_ ? edit_->row : 0;
    if (result) {
        if (finish_inline_commit(edit_, editor_id, true)) {
            input_events_ = {};
            // Without a move the edit was left by a press elsewhere, which took the focus
            // where it landed; the write finishing later must not take it back.
            if (window_ && move != CellMove::none) grid.focus_grid(*window_);
            // The column is looked up from the field as in `commit`, since the order may have
            // changed while the write ran.
            GridCell cell{row, 0};
            const auto& order = grid.column_order();
            for (std::size_t c = 0; c < order.size(); ++c)
                if (field && order[c] == *field) cell.column = c;
            grid.move_after_edit(move, delta, cell);
        }
        answer_cell_edit(reports_, grid, table_generation, nullptr, cx);
    } else {
        // The result is not needed on a failure: focus, cursor and input events stay as they are.
        finish_inline_commit(edit_, editor_id, false);
        answer_cell_edit(reports_, grid, table_generation, &result.error(), cx);
    }
    cx.notify();
}

// Handles Enter in the query. The choices are read from the field as it is now, not as it was at
// opening, so every step from the index to the type is checked again. When choice_for_enter finds
// nothing to do, the editor stays open.
void GridEditing::choose_from_query(GridEditTarget& grid, ui::EntityContext& cx) {
    if (!edit_ || !edit_->choice_editor || edit_->field_index >= grid.fields().size()) return;
    const auto* select = grid.fields()[edit_->field_index].field_type.if_select();
    if (!select) return;
    const auto action =
        choice_for_enter(select->choices, editor_text().value_or(""), edit_->highlighted_choice);
    if (action) choose(grid, *action, cx);
}

void GridEditing::move_choice_highlight(GridEditTarget& grid, int delta, ui::EntityContext& cx) {
    if (!edit_ || !edit_->choice_editor || edit_->field_index >= grid.fields().size()) return;
    const auto* select = grid.fields()[edit_->field_index].field_type.if_select();
    if (!select) return;
    // The create row counts as the last row, so the keys reach it too.
    const std::size_t rows = choice_option_count(select->choices, editor_text().value_or(""));
    // Signed numbers are used because a step up from row 0 would wrap around in an unsigned one.
    // With three matches and a create row the last row is 3: a step down from 3 stays at 3, a step
    // up from 0 stays at 0. Without rows the highlight is 0.
    const auto last = rows == 0 ? 0LL : static_cast<long long>(rows) - 1;
    const auto next =
        std::clamp(static_cast<long long>(edit_->highlighted_choice) + delta, 0LL, last);
    edit_->highlighted_choice = static_cast<std::size_t>(next);
    cx.notify();
}

// Called when the pointer enters a row. The same row again returns early and saves a redraw. The
// row is not checked against the count here; choice_for_enter copes with one beyond the end.
void GridEditing::highlight_choice(std::size_t row, ui::EntityContext& cx) {
    if (!edit_ || !edit_->choice_editor || edit_->highlighted_choice == row) return;
    edit_->highlighted_choice = row;
    cx.notify();
}

// Writes the cell's choices after one pick, removal or creation, whether it came from a click or
// from Enter. The whole new id list is worked out here and sent to the background. On success the
// editor closes, also in a multi-select cell, so each opening makes one change.
void GridEditing::choose(GridEditTarget& grid, const ChoiceAction& action, ui::EntityContext& cx) {
    // A second choice has to wait for the first answer: both would start from the same
    // `cell_choice_ids_`, and the later write would undo the earlier one.
    if (!edit_ || !edit_->choice_editor || edit_->commit_pending) return;
    const std::size_t field = edit_->field_index;
    if (field >= grid.fields().size()) return;
    // A copy, because the background function outlives this call, and because the text after the
    // write is formatted with the type from before it.
    const model::FieldType type = grid.fields()[field].field_type;
    const auto* select = type.if_select();
    if (!select) return;
    const bool multi = type.kind() == model::FieldType::Kind::MultiSelect;
    // Ids without a choice are dropped before the action applies. If the cell holds {a, x}, x is
    // no choice, and b is picked in a multi-select field, {a, b} is written.
    auto next = next_choice_ids(valid_choice_ids(select->choices, cell_choice_ids_), action, multi);
    // Set directly here, because a choice does not pass through take_inline_edit. It also makes
    // render_editor show "Saving…".
    edit_->commit_pending = true;
    const std::uint64_t editor_id = edit_->editor_id;
    const std::uint64_t generation = grid.data_generation();
    const std::uint64_t table_generation = grid.table_generation();
    const std::size_t row = edit_->row;
    // Noted now, since `next` is moved into the background function below.
    const bool created = next.create_name.has_value();
    executors_
        .spawn(
            [connection = connection_, record_id = edit_->record_id,
             field_id = grid.fields()[field].id, next = std::move(next), type]() mutable {
                return write_cell_choices(std::move(connection), std::move(record_id),
                                          std::move(field_id), std::move(next.choice_ids),
                                          std::move(next.create_name), std::move(type));
            },
            [reach = reach_, editor_id, generation, table_generation, row, field, created,
             record_id = edit_->record_id](std::expected<std::string, std::string> result) {
                reach([&](GridEditing& editing, GridEditTarget& g, ui::EntityContext& ecx) {
                    if (!result) {
                        // The ids in `cell_choice_ids_` were not changed by the attempt, so a new
                        // try starts from the same list.
                        finish_inline_commit(editing.edit_, editor_id, false);
                        answer_cell_edit(editing.reports_, g, table_generation, &result.error(),
                                         ecx);
                        ecx.notify();
                        return;
                    }
                    // Puts the new text in place at once; the reload or row refresh below then
                    // fetches the rest.
                    g.apply_cell_value(generation, row, field, record_id, *result);
                    // A new option changes the field itself: the grid reads the table again.
                    if (created) {
                        g.reload();
                    } else {
                        // The answer holds only text, so the row is read again to bring in the
                        // stored ids.
                        g.refresh_row(record_id);
                    }
                    if (finish_inline_commit(editing.edit_, editor_id, true)) {
                        // Only the focus returns to the grid. No cursor move follows, unlike after
                        // Enter or Tab in a text cell.
                        editing.input_events_ = {};
                        if (editing.window_) g.focus_grid(*editing.window_);
                    }
                    answer_cell_edit(editing.reports_, g, table_generation, nullptr, ecx);
                    ecx.notify();
                });
            })
        .detach();
    cx.notify();
}

// Closes the inline editor and drops its text. A write that has already started is not stopped:
// its answer still updates the cell and is reported.
void GridEditing::close_editor(GridEditTarget& grid, ui::Window& window, ui::EntityContext& cx) {
    if (!edit_) return;
    edit_.reset();
    input_events_ = {};
    grid.focus_grid(window);
    cx.notify();
}

// Empties the cell under the cursor without opening an editor. It returns true once the write has
// started, not when it is done; the outcome arrives later through the owner's report. False means
// that nothing was started.
bool GridEditing::clear_selected_cell(GridEditTarget& grid, ui::EntityContext& cx) {
    const auto cursor = grid.cursor();
    if (!cursor) return false;
    const auto& order = grid.column_order();
    if (cursor->column >= order.size()) return false;
    const std::size_t field = order[cursor->column];
    const auto record_id = grid.record_id_at(cursor->row);
    ClearCheck check;
    check.field_editable = grid.field_editable(field);
    check.row_held = record_id.has_value();
    // `record_id` is tested first, so the grid is not asked for the text of a row it does not
    // hold.
    check.cell_has_text = record_id && !grid.display_text(cursor->row, field).empty();
    check.editor_open = edit_.has_value();
    check.field_known = field < grid.fields().size();
    // The code below reads `*record_id` and `fields()[field]` without further tests. It relies on
    // should_clear_cell refusing when `row_held` or `field_known` is false, so a change to that
    // function must keep both conditions.
    if (!should_clear_cell(check)) return false;
    const std::uint64_t generation = grid.data_generation();
    const std::uint64_t table_generation = grid.table_generation();
    const std::size_t row = cursor->row;
    executors_
        .spawn(
            [connection = connection_, table_id = grid.table_id(), record = *record_id,
             field_id = grid.fields()[field].id]() mutable {
                return clear_cell(std::move(connection), std::move(table_id), std::move(record),
                                  std::move(field_id));
            },
            [reach = reach_, generation, table_generation, row, field,
             record = *record_id](std::expected<void, std::string> result) {
                reach([&](GridEditing& editing, GridEditTarget& g, ui::EntityContext& ecx) {
                    // Reported like every other write: a stored clear is the table's newest
                    // change, so the undo state is read again.
                    if (result) g.apply_cell_value(generation, row, field, record, std::string());
                    answer_cell_edit(editing.reports_, g, table_generation,
                                     result ? nullptr : &result.error(), ecx);
                    ecx.notify();
                });
            })
        .detach();
    cx.notify();
    return true;
}

// Pastes clipboard text starting at the cursor. The cells are written in the background, and true
// means only that this has started. Missing or empty text, or no cursor, returns false and leaves
// the table untouched.
bool GridEditing::paste_into_grid(GridEditTarget& grid, std::optional<std::string> text,
                                  ui::EntityContext& cx) {
    if (!text || text->empty()) return false;
    const auto cursor = grid.cursor();
    if (!cursor) return false;
    // Worked out now from the columns as shown, so a later change of their order does not redirect
    // a paste that is already running.
    auto targets = paste_target_field_ids(grid.column_order(), cursor->column, grid.fields());
    const std::uint64_t table_generation = grid.table_generation();
    executors_
        .spawn(
            [connection = connection_, table_id = grid.table_id(), filter = grid.filter(),
             sorts = grid.sorts(), row = cursor->row, targets = std::move(targets),
             text = std::move(*text)]() mutable {
                return paste_cells(std::move(connection), std::move(table_id), std::move(filter),
                                   std::move(sorts), row, std::move(targets), std::move(text));
            },
            [reach = reach_, table_generation](std::expected<PasteOutcome, std::string> result) {
                reach([&](GridEditing& editing, GridEditTarget& g, ui::EntityContext& ecx) {
                    // The error, the notice and the reload all concern the table the paste began
                    // in. When the grid has moved on to another generation, none of them applies
                    // to what it shows.
                    if (g.table_generation() != table_generation) return;
                    if (!result) {
                        // Called without testing whether it is set, unlike `finish_cell_edit`, so
                        // the owner has to supply this report and `set_notice`.
                        editing.reports_.set_table_error(result.error(), ecx);
                    } else {
                        editing.reports_.set_table_error(std::nullopt, ecx);
                        // Built before the reload, from the fields the grid holds at this moment.
                        editing.reports_.set_notice(paste_notice(*result, g.fields()), ecx);
                        // A paste can touch many rows, so the table is read again instead of
                        // patching single cells.
                        g.reload();
                        g.refresh_history();
                    }
                    ecx.notify();
                });
            })
        .detach();
    cx.notify();
    return true;
}

// Opens the editor when a plain key is typed on a cell, with that key's text as the first content.
// False means that the key was not used.
bool GridEditing::type_to_edit(GridEditTarget& grid, const ui::Keystroke& key, bool grid_focused,
                               ui::Window& window, ui::EntityContext& cx) {
    const GridKeyState state{grid_focused, edit_.has_value(), grid.cursor().has_value()};
    auto text = type_to_edit_text(key, state);
    if (!text) return false;
    // The cursor is read without a test: type_to_edit_text must give no text when the state says
    // there is no cursor.
    return begin_inline_edit(grid, *grid.cursor(), std::move(*text), window, cx);
}

// Carries out one step for each press of Escape, as grid_escape_step decides: close the editor,
// clear the cursor, or clear the selections. The return value tells the caller whether the press
// was used up.
bool GridEditing::escape(GridEditTarget& grid, bool grid_focused, ui::Window& window,
                         ui::EntityContext& cx) {
    const GridKeyState state{grid_focused, edit_.has_value(), grid.cursor().has_value()};
    switch (grid_escape_step(state, true, true, true)) {
        case EscapeStep::Propagate:
            return false;
        case EscapeStep::CloseEditor:
            close_editor(grid, window, cx);
            return true;
        case EscapeStep::ClearCursor:
            grid.clear_cursor();
            cx.notify();
            return true;
        case EscapeStep::ClearSelections: {
            // With nothing selected the press counts as unused, and no redraw is asked for.
            const bool had = grid.clear_selections();
            if (had) cx.notify();
            return had;
        }
    }
    return false;
}

// Draws the open editor, or returns nothing when none is open. The handlers take `reach` and plain
// values instead of `this`, so an element kept past this object does no harm. Field indexes are
// checked against `fields` each time, because the list may have changed since the editor opened.
std::optional<Element> GridEditing::render_editor(const ui::Theme& theme,
                                                  const std::vector<model::Field>& fields) {
    if (expanded_ && expanded_input_) {
        const std::string label = expanded_->field_index < fields.size()
                                      ? fields[expanded_->field_index].label
                                      : std::string();
        auto editor = Element::div()
                          .id("expanded-editor")
                          .key_context("ExpandedEditor")
                          .flex_col()
                          .gap(px(4))
                          .p(ui::rems(0.5))
                          .rounded(ui::rems(0.375))
                          .border(1, theme.color("border"))
                          .bg(theme.color("surface"))
                          .child(Element::text(label).id("expanded-editor-field").font_weight(600))
                          .child(Element::view(ui::AnyView(expanded_input_)));
        if (expanded_->save_pending)
            editor.child(Element::text("Saving…")
                             .id("expanded-editor-saving")
                             .text_color(theme.color("muted_text")));
        // Save and cancel are actions rather than input events, so the keys for them are bound
        // through the "ExpandedEditor" context set above.
        editor.on_action<zevadev::SaveExpandedCell>(
            [reach = reach_](const zevadev::SaveExpandedCell&, ui::ActionContext&) {
                reach([](GridEditing& editing, GridEditTarget& g, ui::EntityContext& ecx) {
                    editing.save_expanded_cell(g, ecx);
                });
            });
        editor.on_action<zevadev::CancelExpandedCell>(
            [reach = reach_](const zevadev::CancelExpandedCell&, ui::ActionContext&) {
                reach([](GridEditing& editing, GridEditTarget& g, ui::EntityContext& ecx) {
                    editing.close_expanded_cell(g, true, ecx);
                });
            });
        return editor;
    }
    if (!edit_ || !input_) return std::nullopt;
    const std::string label =
        edit_->field_index < fields.size() ? fields[edit_->field_index].label : std::string();
    auto editor = Element::div()
                      .id("cell-editor")
                      .key_context("DataTable")
                      .flex_row()
                      .items_center()
                      .gap(px(8))
                      .px_(px(12))
                      .py(px(4))
                      .border_b(1, theme.color("border"))
                      .child(Element::text(label).id("cell-editor-field").font_weight(600))
                      .child(Element::div().grow().child(Element::view(ui::AnyView(input_))));
    // For a select field the row built above is thrown away and replaced by a column, since the
    // picker brings the query input with it. If the field is no longer a select, the plain row
    // stays.
    if (edit_->choice_editor && edit_->field_index < fields.size()) {
        if (const auto* select = fields[edit_->field_index].field_type.if_select()) {
            ChoicePickerProps picker;
            picker.id_prefix = "cell";
            picker.choices = &select->choices;
            // The same filtering as in `choose`, so the check marks show the ids that the next
            // write starts from.
            picker.current_ids = valid_choice_ids(select->choices, cell_choice_ids_);
            picker.query = editor_text().value_or("");
            picker.highlighted = edit_->highlighted_choice;
            picker.query_input = ui::AnyView(input_);
            // The id is fixed when the row is drawn, so a click on a row of an earlier editor does
            // nothing.
            picker.on_choose = [reach = reach_, editor_id = edit_->editor_id](ChoiceAction a) {
                reach([&](GridEditing& editing, GridEditTarget& g, ui::EntityContext& ecx) {
                    if (editing.edit_ && editing.edit_->editor_id == editor_id)
                        editing.choose(g, a, ecx);
                });
            };
            picker.on_highlight = [reach = reach_, editor_id = edit_->editor_id](std::size_t row) {
                reach([&](GridEditing& editing, GridEditTarget&, ui::EntityContext& ecx) {
                    if (editing.edit_ && editing.edit_->editor_id == editor_id)
                        editing.highlight_choice(row, ecx);
                });
            };
            editor = Element::div()
                         .id("cell-editor")
                         .key_context("DataTable")
                         .flex_col()
                         .gap(px(4))
                         .px_(px(12))
                         .py(px(4))
                         .border_b(1, theme.color("border"))
                         .child(Element::text(label).id("cell-editor-field").font_weight(600))
                         .child(render_choice_picker(theme, picker));
            // The returned handler takes its action as `auto`, so one factory serves both the up
            // and the down action. Only choice editors register them here.
            auto on_arrow = [reach = reach_](int delta) {
                return [reach, delta](const auto&, ui::ActionContext&) {
                    reach([delta](GridEditing& editing, GridEditTarget& g, ui::EntityContext& ecx) {
                        editing.move_choice_highlight(g, delta, ecx);
                    });
                };
            };
            editor.on_action<zevadev::CellUp>(on_arrow(-1));
            editor.on_action<zevadev::CellDown>(on_arrow(1));
        }
    }
    // Set by begin_inline_edit for date fields only; the calendar follows the input in the same
    // row.
    if (calendar_) editor.child(Element::view(ui::AnyView(*calendar_)));
    if (edit_->commit_pending)
        editor.child(Element::text("Saving…")
                         .id("cell-editor-saving")
                         .text_color(theme.color("muted_text")));
    // Tab and Shift+Tab commit and walk on in reading order.
    auto on_tab = [reach = reach_](std::int64_t delta) {
        // Each press goes through `commit`, so the cursor moves on only after the text has been
        // stored or found to need no write.
        return [reach, delta](const auto&, ui::ActionContext&) {
            reach([delta](GridEditing& editing, GridEditTarget& g, ui::EntityContext& ecx) {
                editing.commit(g, CellMove::linear, delta, ecx);
            });
        };
    };
    editor.on_action<zevadev::CellNext>(on_tab(1));
    editor.on_action<zevadev::CellPrev>(on_tab(-1));
    return editor;
}

}  // namespace zevadev::app
