#pragma once

// Reverting a change of a table: undoing one commit, or restoring the table to its version at a
// commit. Undo, Redo, a history row's "Undo this change" and "Restore" all end in one revert
// task; at most one runs per shell (`Shell::revert_in_flight`), and a request that arrives while
// one runs is dropped. A history row's four action buttons are built here too.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "shell/table/store_access.hpp"
#include "zevadev/desktop_runtime/command/version_commands.hpp"
#include "zevadev/ui/element.hpp"
#include "zevadev/ui/entity.hpp"

namespace zevadev::ui {
class Theme;
class Window;
}  // namespace zevadev::ui

namespace zevadev::app {

class Shell;
struct VersionTarget;

enum class HistoryActionKind : std::uint8_t { Undo = 0, Restore = 1, Other = 2 };

// What a history row hands to each of its action buttons.
struct HistoryRowContext {
    std::string table_id;
    std::string commit_id;
    std::string version_label;  // the commit's short id
    ui::WeakEntity<Shell> shell;
    bool in_menu = false;  // the bar sits in the row's action menu, closed before acting
    bool revert_in_flight = false;
    const std::optional<std::string>* undo_blocker = nullptr;  // none until the check answered
};

// The disabled reason of a button: every button waits for a running revert; Undo also shows
// why the change cannot be undone.
std::optional<std::string> history_action_disabled_reason(HistoryActionKind kind,
                                                          const HistoryRowContext& row);

// One button of a row's action bar.
ui::Element history_action_button(const ui::Theme& theme, std::string element_id, std::string icon, std::string label,
                                  HistoryActionKind kind, const HistoryRowContext& row);

// A click on one of the buttons.
void dispatch_history_action(const HistoryRowContext& row, HistoryActionKind kind,
                             const std::string& element_id, ui::Window& window);

// Starts a revert: `restore` makes the table equal to its version at the commit, else the one
// commit is undone; `force` undoes even when later changes touched the same cells.
void start_table_revert(Shell& shell, const std::string& table_id, const std::string& commit_id,
                        bool restore, bool force, ui::Window& window);

// The background step of a revert, by the workspace's kind of store access. A failure is its
// sentence; a successful revert through a local workspace records "version_restored".
std::expected<desktop_runtime::VersionOutcome, std::string> run_table_revert(
    const WorkspaceStoreAccess& access, const std::string& table_id, const std::string& commit_id,
    bool restore, bool force);

// Applies a finished revert in one update of the shell.
void apply_table_revert_result(
    Shell& shell, const std::expected<desktop_runtime::VersionOutcome, std::string>& result,
    const std::string& table_id, const std::string& commit_id, ui::Window* window);

// The message of the "Restore this version anyway?" prompt: the store's lines, or one line per
// conflicting cell.
std::string revert_conflict_message(const desktop_runtime::version_outcome::NeedsConfirmation& c);

// Asks before restoring the table to the version; its alternative opens that version instead.
void confirm_restore_version(const ui::WeakEntity<Shell>& shell, ui::Window& window,
                             const VersionTarget& target);

}  // namespace zevadev::app
