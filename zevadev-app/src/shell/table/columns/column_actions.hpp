#pragma once

// What the column menus start: rename in the header, delete, hide, freeze, type and format
// changes, sorting, inserting, and the operations on several selected columns. Every store
// write goes through the field change path (`field_change.hpp`); the column layout changes the
// grid first and the store follows, one write after another in the workspace's queue.
//
// All functions run on the UI thread inside an update of the shell; a column index is a field
// index of the open table (the place of the field in its field list), and an index that no
// longer names a field does nothing.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/table/columns/column_menu.hpp"
#include "zevadev/desktop_runtime/table/view_commands.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/type_change.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/geometry.hpp"
#include "zevadev/ui/text_input.hpp"

namespace zevadev::ui {
class App;
class Window;
}  // namespace zevadev::ui

namespace zevadev::app {

class Shell;

// A column label being edited in its header; at most one.
struct ColumnRename {
    std::string table_id;
    std::string field_id;
    std::string label;  // the label when the rename started
    ui::Entity<ui::TextInput> input;
    std::vector<ui::Subscription> subscriptions;
};

// ---- the menus

// The right-button press on the header of `column` at `at`: the selection menu when `column`
// is one of two or more selected columns, else (clearing another such selection) the column's
// own menu, at the pointer.
void open_column_menu(Shell& shell, ui::Window& window, std::size_t column, ui::Point at);
// The menu's inputs as the shell holds them now; none when the grid has no table.
std::optional<ColumnMenuInput> column_menu_input(Shell& shell, std::size_t column);

// ---- one column

void start_column_rename(Shell& shell, std::size_t column, ui::Window& window);
// Stores the typed label when it changed (trimmed, not empty); with a window the grid gets the
// focus back. A rename of another input is left alone.
void commit_column_rename(Shell& shell, const ui::Entity<ui::TextInput>& input, ui::Window* window,
                          ui::App& app);
// Commits a rename in progress without moving the focus (a table is being opened).
void commit_pending_rename(Shell& shell, ui::App& app);

void confirm_delete_column(Shell& shell, std::size_t column, ui::Window& window);
void hide_column(Shell& shell, std::size_t column, ui::App& app);
void freeze_column_action(Shell& shell, std::size_t column, std::size_t frozen_count);
void edit_enrichment_action(Shell& shell, std::size_t column, bool waterfall, ui::Window& window);

// ---- column layout

// Writes the visibility of these columns; the caller has flipped their flags already.
void set_columns_visible(Shell& shell, const std::vector<std::size_t>& columns, bool visible,
                         ui::App& app);
// The layout write of the active table's view: the error banner clears at once; a refused
// write shows its text and the layout the store still holds.
void persist_column_layout(Shell& shell, desktop_runtime::ColumnLayoutChange change, ui::App& app);
// Freezes the visible columns up to `column` (or unfreezes all); nothing for a hidden column.
void set_frozen_columns(Shell& shell, std::size_t column, bool freeze);
// Puts the active table's frozen count into the grid.
void apply_frozen_count(Shell& shell);

// ---- type and format

// The dialog body for a conversion: "3 values convert, 1 becomes empty. a → b, …. Undo
// restores them.", or "No values to convert.".
std::string conversion_preview_text(const model::ConversionReport& preview);
// The sentence on the choices a change between the select types keeps, if any.
std::optional<std::string> select_choices_note(const model::FieldType& from,
                                               const model::FieldType& to);
// Reads what the change would do to the stored values, then asks in the confirm dialog.
void propose_type_change(Shell& shell, std::size_t column, model::FieldType target,
                         std::string target_label, ui::Window& window);
// Changes the type (a formula's output format) at once.
void apply_field_type(Shell& shell, std::size_t column, model::FieldType target, ui::App& app);

// ---- sort, insert, stored copies

// Makes the column the view's only sort key and stores the view's query; false (nothing done)
// for a column whose values cannot be sorted.
bool sort_by_column(Shell& shell, std::size_t column, bool ascending, ui::App& app);
// Adds an empty field of the type at the end of the active table (the store names it).
void add_column_of_type(Shell& shell, model::FieldType type, ui::App& app);
void insert_typed_column(Shell& shell, std::size_t column, InsertSide side, model::FieldType type,
                         ui::App& app);
void open_enrichment_insert(Shell& shell, std::size_t column, InsertSide side, ui::Window& window);
// The completion of an insert or add: reload the captured table, or show the error.
void finish_column_insert(Shell& shell, const std::optional<std::string>& captured_table_id,
                          const std::optional<std::string>& error_text, ui::App& app);
void duplicate_as_stored_field(Shell& shell, std::size_t column, ui::App& app);
void confirm_convert_to_stored_field(Shell& shell, std::size_t column, ui::Window& window);

// ---- several selected columns

struct ColumnSelection {
    std::vector<std::string> selected;
    std::optional<std::string> anchor;
    std::vector<std::string> visible;  // visible field ids in display order
};
std::optional<ColumnSelection> read_column_selection(Shell& shell);
void clear_column_selection(Shell& shell);
void hide_selected_columns(Shell& shell, ui::App& app);
void confirm_delete_selected_columns(Shell& shell, ui::Window& window);
void move_selected_columns(Shell& shell, bool left, ui::App& app);
void toggle_freeze_selected_columns(Shell& shell);
// The visible columns in `order` (field ids), hidden ones kept in place; then saved.
void apply_visible_column_order(Shell& shell, const std::vector<std::string>& order, ui::App& app);
void save_column_layout(Shell& shell, ui::App& app);

// The moved block as one visible order: the selected ids, in their display order, one place
// left or right of where they start; none when nothing moves.
std::optional<std::vector<std::string>> moved_visible_order(
    const std::vector<std::string>& visible, const std::vector<std::string>& selected, bool left);

// The widths an Arrange change stores: rounded (a half up), within 44..1,200.
std::uint32_t layout_width(float width);

}  // namespace zevadev::app
