/*
 * Keeps the shell's undo and redo targets, and the answers to whether a commit can be undone, in
 * step with the active table. start_undo_state_read and check_undo_blocker each run a store call
 * in the background and return through the weak shell handle to a function that drops the result
 * once history_generation has moved on. An applied read empties the answers and asks again for the
 * commit whose menu is open. run_table_undo_action uses the held targets while they belong to the
 * active table and passes the commit to start_table_revert.
 */
#include "shell/table/undo/undo_state.hpp"

#include "shell/shell.hpp"
#include "shell/table/undo/table_revert.hpp"
#include "zevadev/ui/executor.hpp"

namespace zevadev::app {
namespace {

namespace rt = desktop_runtime;

// The result points into the active table's entry, so work that outlasts the current update has to
// copy the string, as the background read does.
const std::string* active_id(const Shell& shell) {
    if (!shell.open_workspace || !shell.has_active_table()) return nullptr;
    return &shell.active_table_entry()->id;
}

}  // namespace

// The caller's generation and a copy of the table id travel with the task, so the completion can
// tell whether the answer still fits. `executors` is captured by reference and must outlive the
// task.
void start_undo_state_read(Shell& shell, ui::Executors& executors, std::uint64_t generation) {
    const auto* table_id = active_id(shell);
    if (!table_id) return;
    executors
        .spawn(
            [workspace = shell.open_workspace->workspace, access = shell.access,
             table_id = *table_id]() mutable {
                return rt::read_undo_state(workspace, *access, table_id);
            },
            [self = shell.self, table_id = *table_id, generation, &executors](
                std::expected<rt::UndoState, rt::CommandError> r) {
                (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                    apply_undo_state(s, generation, table_id, r, executors);
                    cx.notify();
                });
            })
        .detach();
}

void apply_undo_state(Shell& shell, std::uint64_t generation, const std::string& table_id,
                      const std::expected<rt::UndoState, rt::CommandError>& result,
                      ui::Executors& executors) {
    const auto* active = active_id(shell);
    // Both tests are needed: the generation catches an answer overtaken by a refresh, the table id
    // a switch to another table. A read started under 5 that finishes when the history is at 6
    // changes nothing.
    if (generation != shell.history_generation || !active || *active != table_id) return;
    shell.undo_table_id = table_id;
    // A failed read offers nothing rather than a stale target; it is not shown.
    shell.undo_target = result ? result->undo_commit_id : std::nullopt;
    shell.redo_target = result ? result->redo_commit_id : std::nullopt;
    // Emptied before the check below, because check_undo_blocker skips a commit that already has
    // an answer.
    shell.undo_blockers.clear();
    const auto& h = shell.history;
    if (shell.history_panel_open && h.table_id == table_id && h.open_menu)
        check_undo_blocker(shell, table_id, *h.open_menu, executors);
}

void check_undo_blocker(Shell& shell, const std::string& table_id, const std::string& commit_id,
                        ui::Executors& executors) {
    // A stored answer stops a new check, a running one does not. Two requests made before the
    // first answer both run, and the one that finishes last is kept.
    if (shell.undo_blockers.contains({table_id, commit_id}) || !shell.open_workspace) return;
    executors
        .spawn(
            [workspace = shell.open_workspace->workspace, access = shell.access, table_id,
             commit_id]() mutable {
                return rt::check_undo(workspace, *access, table_id, commit_id);
            },
            [self = shell.self, table_id, commit_id, generation = shell.history_generation](
                std::expected<rt::UndoCheck, rt::CommandError> r) {
                (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                    store_undo_blocker(s, generation, table_id, commit_id, r);
                    cx.notify();
                });
            })
        .detach();
}

void store_undo_blocker(Shell& shell, std::uint64_t generation, const std::string& table_id,
                        const std::string& commit_id,
                        const std::expected<rt::UndoCheck, rt::CommandError>& result) {
    // Asked before the last change emptied the answers: it may be stale, and a fresh check has
    // been or will be started by whoever still needs it.
    if (generation != shell.history_generation) return;
    // A failed check is stored as a text too, so it disables Undo with the error's wording and is
    // not repeated until the answers are emptied.
    shell.undo_blockers[{table_id, commit_id}] =
        result ? *result : std::optional<std::string>(result.error().view_text());
}

const std::optional<std::string>* find_undo_blocker(const Shell& shell,
                                                    const std::string& table_id,
                                                    const std::string& commit_id) {
    // The returned pointer leads into the map and is no longer valid once the answers are emptied.
    auto found = shell.undo_blockers.find({table_id, commit_id});
    return found == shell.undo_blockers.end() ? nullptr : &found->second;
}

bool undo_target_available(const std::optional<std::string>& undo_table_id,
                           const std::optional<std::string>& target,
                           const std::string* active_table_id) {
    // An empty `undo_table_id` does not equal any string, so targets that were not read yet also
    // give false.
    return active_table_id && undo_table_id == *active_table_id && target.has_value();
}

void run_table_undo_action(Shell& shell, bool redo, ui::Window& window) {
    // Targets held for a table just left must not revert it from another table's view.
    const auto& target = redo ? shell.redo_target : shell.undo_target;
    if (!undo_target_available(shell.undo_table_id, target, active_id(shell))) return;
    // Copied because start_table_revert takes references while it changes the shell that holds
    // these strings.
    const std::string table_id = *shell.undo_table_id;
    const std::string commit_id = *target;
    // Redo takes the same path as Undo, with restore and force both false; the commit is the one
    // difference.
    start_table_revert(shell, table_id, commit_id, false, false, window);
}

}  // namespace zevadev::app
