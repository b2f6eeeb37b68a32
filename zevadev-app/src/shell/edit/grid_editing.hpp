#pragma once

// The grid's editing: the in-place editor with its commit and write, type-to-edit, Escape, the
// Delete key's clear and the paste of clipboard text. The owner of the grid (its view) keeps
// one GridEditing, reaches the grid through `GridEditTarget`, registers the listeners on its
// root element and draws the editor where `render_editor` says.
//
// Design notes
// - Writes run on the background executor; each completion comes back through `Reach`, which
//   finds the owner again by its weak handle (dropped when it is gone) and hands over this
//   object and the grid.
// - The editor's states are those of `InlineEdit` (edit_commit.hpp): a failed write keeps the
//   editor open with the typed text and reports the failure; a second commit while one runs does
//   nothing.
// - Failures and notices leave through `GridEditReports`; the owner decides where they show.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/edit/cell_writes.hpp"
#include "shell/table/cell_nav.hpp"
#include "shell/table/edit_commit.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/query/filter_spec.hpp"
#include "zevadev/ui/calendar.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/text_input.hpp"

namespace zevadev::ui {
class Executors;
class Window;
struct Theme;
}  // namespace zevadev::ui

namespace zevadev::app {

// What the editing asks of the grid; implemented by the grid's owner over its delegate.
class GridEditTarget {
public:
    virtual ~GridEditTarget() = default;
    virtual std::string table_id() const = 0;
    // The data generation of the shown rows; a write's row patch needs it unchanged.
    virtual std::uint64_t data_generation() const = 0;
    // The shell's table generation; a failure or a paste result is shown only while unchanged.
    virtual std::uint64_t table_generation() const = 0;
    virtual const std::vector<model::Field>& fields() const = 0;
    virtual query::FilterSpec filter() const = 0;
    virtual std::vector<query::SortKey> sorts() const = 0;
    // Field index of each visible column in display order.
    virtual const std::vector<std::size_t>& column_order() const = 0;
    // The stored date of a held date cell (UTC ms); none when empty or not held.
    virtual std::optional<std::int64_t> cell_date_ms(std::size_t, std::size_t) const {
        return std::nullopt;
    }
    // The cursor cell in cell mode (visible column counted from 0), none without one.
    virtual std::optional<GridCell> cursor() const = 0;
    // The held row's record id and its shown text of a field; none when the row is not held.
    virtual std::optional<std::string> record_id_at(std::size_t row) const = 0;
    virtual std::string display_text(std::size_t row, std::size_t field) const = 0;
    virtual bool field_editable(std::size_t field) const = 0;
    // Puts a written text into the held row (only for `generation` and `record_id`).
    virtual void apply_cell_value(std::uint64_t generation, std::size_t row, std::size_t field,
                                  const std::string& record_id, std::string text) = 0;
    // After an editor closed: the cursor moves from the edited cell as asked.
    virtual void move_after_edit(CellMove move, std::int64_t delta, GridCell from) = 0;
    virtual void clear_cursor() = 0;
    // Drops ticked rows and selected columns; false when there were none.
    virtual bool clear_selections() = 0;
    virtual void focus_grid(ui::Window& window) = 0;
    // The active table again, after a paste.
    virtual void reload() = 0;
    virtual void refresh_history() = 0;
    // The held row's choice ids of a select cell, in the cell's order.
    virtual std::vector<std::string> cell_choice_ids(std::size_t, std::size_t) const { return {}; }
    // Reads a held row again after a write that changes more than its text (choice chips).
    virtual void refresh_row(const std::string&) {}
};

// The answer of a cell edit's save (the in-place and expanded editors, a picked option, a
// cleared cell), handed on once the grid has shown it.
struct CellEditAnswer {
    std::optional<std::string> failure;  // the sentence of a failed save
    std::uint64_t generation = 0;        // the table generation the edit was made under
    std::uint64_t shown_generation = 0;  // the table generation when the answer came
    friend bool operator==(const CellEditAnswer&, const CellEditAnswer&) = default;
};

// The table's error banner after a cell edit's answer, or none to leave it as it is: a failure
// always shows (once another table is shown, saying it was a change elsewhere, or it would pass
// for saved); a success clears the banner only while the edit's table is still shown.
struct CellEditBanner {
    std::optional<std::string> text;
};
std::optional<CellEditBanner> cell_edit_banner(const CellEditAnswer& answer);

// Called inside the owner's update, with its context.
struct GridEditReports {
    std::function<void(std::optional<std::string>, ui::EntityContext&)> set_table_error;
    // Success notes, for a banner of their own.
    std::function<void(std::optional<std::string>, ui::EntityContext&)> set_notice;
    // A cell edit's save has answered: the owner shows the banner and refreshes what follows a
    // change (the shell's `finish_cell_edit`). The grid has already read its table again when
    // the save changed the table itself (a new option).
    std::function<void(const CellEditAnswer&, ui::EntityContext&)> finish_cell_edit;
};

class GridEditing {
public:
    // Runs `f` on the owner's editing and grid if the owner still exists.
    using Reach =
        std::function<void(std::function<void(GridEditing&, GridEditTarget&, ui::EntityContext&)>)>;

    GridEditing(ui::Executors& executors, desktop_runtime::WorkspaceConnection connection,
                Reach reach, GridEditReports reports);

    const std::optional<InlineEdit>& inline_edit() const { return edit_; }
    const std::optional<ExpandedEdit>& expanded_edit() const { return expanded_; }
    // The in-place or the expanded editor is open.
    bool editor_open() const { return edit_.has_value() || expanded_.has_value(); }
    // The editor's current text (none when closed).
    std::optional<std::string> editor_text() const;

    // Enter: opens the in-place editor on the cursor cell; false when there is none.
    bool edit_selected_cell(GridEditTarget& grid, ui::Window& window, ui::EntityContext& cx);
    // Opens the editor on a cell with the cell's text, or with `initial` in its place.
    bool begin_inline_edit(GridEditTarget& grid, GridCell cell, std::optional<std::string> initial,
                           ui::Window& window, ui::EntityContext& cx);
    // Commits the editor's text; the cursor moves once the write succeeded.
    void commit(GridEditTarget& grid, CellMove move, std::int64_t delta, ui::EntityContext& cx);
    // A select cell's editor: writes the picked or created option; the editor closes once the
    // write succeeded and stays open (with its query) after a failure.
    void choose(GridEditTarget& grid, const ChoiceAction& action, ui::EntityContext& cx);
    // Enter in the option query: the highlighted match, else a new option; nothing when blank.
    void choose_from_query(GridEditTarget& grid, ui::EntityContext& cx);
    // Moves the highlighted option (Up / Down in the option query).
    void move_choice_highlight(GridEditTarget& grid, int delta, ui::EntityContext& cx);
    void highlight_choice(std::size_t row, ui::EntityContext& cx);
    // A day picked in a date cell's calendar: the editor takes its text and commits it, the
    // cursor staying on the cell.
    void apply_date_pick(GridEditTarget& grid, ui::CalendarDate day, ui::EntityContext& cx);
    // SaveExpandedCell: writes the expanded editor's text; an unchanged text only closes it. A
    // failure keeps the editor open with its text.
    void save_expanded_cell(GridEditTarget& grid, ui::EntityContext& cx);
    // CancelExpandedCell, and after a save: closes the expanded editor; with `focus_grid` the
    // grid takes the focus and the cursor goes to the edited cell.
    void close_expanded_cell(GridEditTarget& grid, bool focus_grid, ui::EntityContext& cx);
    // Closes without writing; the cursor stays.
    void close_editor(GridEditTarget& grid, ui::Window& window, ui::EntityContext& cx);

    // Delete / Backspace on the cursor cell.
    bool clear_selected_cell(GridEditTarget& grid, ui::EntityContext& cx);
    // The clipboard's text pasted from the cursor cell.
    bool paste_into_grid(GridEditTarget& grid, std::optional<std::string> text,
                         ui::EntityContext& cx);

    // A key-down over the grid; true when it opened the editor.
    bool type_to_edit(GridEditTarget& grid, const ui::Keystroke& key, bool grid_focused,
                      ui::Window& window, ui::EntityContext& cx);
    // Escape over the grid; false lets it go on to outer handlers.
    bool escape(GridEditTarget& grid, bool grid_focused, ui::Window& window, ui::EntityContext& cx);

    // The editor ("cell-editor" with its input "cell-editor-input", a select cell's picker or a
    // date cell's calendar), or the multi-line "expanded-editor"; none while closed.
    std::optional<ui::Element> render_editor(const ui::Theme& theme,
                                             const std::vector<model::Field>& fields);

private:
    bool begin_expanded_edit(GridEditTarget& grid, GridCell cell, std::size_t field,
                             std::string record_id, std::string opened,
                             std::optional<std::string> initial, ui::Window& window,
                             ui::EntityContext& cx);
    void finish_write(GridEditTarget& grid, std::uint64_t editor_id, std::uint64_t generation,
                      std::uint64_t table_generation, CellMove move, std::int64_t delta,
                      std::expected<CellWriteOutcome, std::string> result, ui::EntityContext& cx);

    ui::Executors& executors_;
    desktop_runtime::WorkspaceConnection connection_;
    Reach reach_;
    GridEditReports reports_;
    std::optional<InlineEdit> edit_;
    ui::Entity<ui::TextInput> input_;
    ui::Subscription input_events_;
    std::optional<ExpandedEdit> expanded_;
    ui::Entity<ui::TextInput> expanded_input_;
    std::optional<ui::Entity<ui::Calendar>> calendar_;  // a date cell's day picker
    std::vector<std::string> cell_choice_ids_;  // the select cell's ids when the editor opened
    std::uint64_t next_editor_id_ = 1;
    ui::Window* window_ = nullptr;  // the window the editor opened in
};

}  // namespace zevadev::app
