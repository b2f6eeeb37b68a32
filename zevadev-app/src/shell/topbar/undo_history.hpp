#pragma once

// Undo, redo and the history switch of the table's top bar: the open table's undo and redo
// targets read in the background, and restoring the table to one of them.

#include <string>

namespace zevadev::ui {
class App;
class Executors;
class Window;
}  // namespace zevadev::ui

namespace zevadev::app {

class Shell;

// Reads the active table's undo and redo targets in the background.
void refresh_undo_state(Shell& shell, ui::Executors& executors);

// What a table load brings to the bar: its undo state and its auto-run state.
void refresh_table_bar_state(Shell& shell, ui::Executors& executors);
// The same two on the grid's executors, for the grid's own reports; nothing without a grid.
void refresh_table_bar_state(Shell& shell);
void refresh_undo_state(Shell& shell);

// Undoes (redo false) or redoes the open table's last change; nothing without a target for the
// active table.
void undo_or_redo_table(Shell& shell, bool redo, ui::Window& window);

// Reverts the change `commit_id` of the table in the background; nothing while another runs.
// When the change touches cells changed later the user confirms first. The table reloads after.
void restore_table_to_commit(Shell& shell, const std::string& table_id,
                             const std::string& commit_id, bool confirmed, ui::Window& window);

// Flips the history panel; an opened panel reads the open table's history.
void toggle_history_panel(Shell& shell, ui::App& app);

}  // namespace zevadev::app
