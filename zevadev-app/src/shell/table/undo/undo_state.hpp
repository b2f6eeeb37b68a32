#pragma once

// Undo and redo of the open table: which commit Undo and Redo would revert, read from the store
// after every change of the table, and the cached answers to "can this change be undone?".
//
// Design notes
// - Undo is not a stack in memory: every change is a commit and an undo is a commit that reverts
//   one. The store chooses the targets; the shell only keeps the answer of the newest read.
// - `Shell::history_generation` rises with every history refresh. A read or an undo check
//   carries the value it started under and is applied only while it is still current, so an
//   older answer that finishes last never replaces a newer one (an undo would otherwise revert
//   a change other than the last).
// - `undo_blockers` maps (table id, commit id) to the check's answer: absent = not answered,
//   no text = can be undone, a text = why not. Every applied undo-state read empties it.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/desktop_runtime/command/version_commands.hpp"

namespace zevadev::ui {
class Executors;
class Window;
}  // namespace zevadev::ui

namespace zevadev::app {

class Shell;

using UndoBlockerKey = std::pair<std::string, std::string>;  // table id, commit id

struct UndoBlockerKeyHash {
    std::size_t operator()(const UndoBlockerKey& key) const noexcept {
        const std::size_t a = std::hash<std::string>{}(key.first);
        return a ^ (std::hash<std::string>{}(key.second) + 0x9e3779b97f4a7c15ULL + (a << 6) +
                    (a >> 2));
    }
};

using UndoBlockers =
    std::unordered_map<UndoBlockerKey, std::optional<std::string>, UndoBlockerKeyHash>;

// Starts the background read of the active table's undo state under `generation`; nothing
// without an open workspace or an active table.
void start_undo_state_read(Shell& shell, ui::Executors& executors, std::uint64_t generation);

// Applies a finished read: dropped unless `generation` is the current history generation and
// `table_id` the active table. A failed read offers nothing to undo or redo.
void apply_undo_state(Shell& shell, std::uint64_t generation, const std::string& table_id,
                      const std::expected<desktop_runtime::UndoState, desktop_runtime::CommandError>&
                          result,
                      ui::Executors& executors);

// Starts the undo check of one commit unless it has answered already.
void check_undo_blocker(Shell& shell, const std::string& table_id, const std::string& commit_id,
                        ui::Executors& executors);

// Stores an undo check's answer (a failure in its own words); dropped when a newer history
// refresh has emptied the answers since the check started.
void store_undo_blocker(
    Shell& shell, std::uint64_t generation, const std::string& table_id,
    const std::string& commit_id,
    const std::expected<desktop_runtime::UndoCheck, desktop_runtime::CommandError>& result);

// The answer of (table, commit): none while unanswered.
const std::optional<std::string>* find_undo_blocker(const Shell& shell,
                                                    const std::string& table_id,
                                                    const std::string& commit_id);

// Whether Undo (or Redo) has something to revert in the active table: the held targets belong
// to it and `target` is present.
bool undo_target_available(const std::optional<std::string>& undo_table_id,
                           const std::optional<std::string>& target,
                           const std::string* active_table_id);

// Undo (redo false) or Redo of the active table: reverts the target when the held targets belong
// to the active table; nothing otherwise.
void run_table_undo_action(Shell& shell, bool redo, ui::Window& window);

}  // namespace zevadev::app
