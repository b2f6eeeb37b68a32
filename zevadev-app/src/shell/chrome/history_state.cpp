/*
 * Brings what the window shows about a table's history up to date after a change. A refresh raises
 * the history generation, then refreshes the panel, starts the undo-state read and reads the
 * newest commit in the background. That last result comes back to the shell through a weak handle
 * and is stored only if both generations it started under still hold.
 */
#include "shell/chrome/history_state.hpp"

#include "shell/history/history_panel.hpp"
#include "shell/shell.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/undo/undo_state.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/vc/commit_list.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {
namespace {

// The worker gets copies of the store access and the table id, so it never touches the shell, and
// a table switch during the read cannot change what is read.
void refresh_latest_commit(Shell& shell, ui::App& app, const std::string& table_id) {
    app.executors()
        .spawn(
            [access = shell_store_access(shell), table_id] {
                auto read = read_through_access(access, [&](const storage::StoreHandle& store) {
                    return read_latest_commit(store, table_id);
                });
                // A refused read is a failed read: the status bar shows no id.
                return read;
            },
            [self = shell.self, load_generation = shell.load_generation,
             history_generation = shell.history_generation](
                std::expected<std::optional<std::string>, std::string> result) {
                (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                    apply_latest_commit(s, load_generation, history_generation, result);
                    cx.notify();
                });
            })
        .detach();
}

}  // namespace

void refresh_history_state(Shell& shell, ui::App& app) {
    // Raised before any read starts, so the reads below carry the new number. It is raised even
    // without an active table, which makes reads still under way for an earlier one stale.
    ++shell.history_generation;
    refresh_history_panel(shell, app);
    const auto* table_id = active_table_id(shell);
    if (!table_id) return;
    start_undo_state_read(shell, app.executors(), shell.history_generation);
    refresh_latest_commit(shell, app, *table_id);
}

std::expected<std::optional<std::string>, model::StorageError> read_latest_commit(
    const storage::StoreHandle& store, const std::string& table_id) {
    storage::CommitListFilter filter;
    filter.table_ids = {table_id};
    filter.include_minor = true;
    auto page = storage::list_commits(store, store.workspace_id(), 1, std::nullopt, filter);
    if (!page) return std::unexpected(page.error());
    // A table without commits is a success holding no id, not an error.
    if (page->entries.empty()) return std::optional<std::string>();
    return std::optional<std::string>(page->entries.front().short_id);
}

void apply_latest_commit(Shell& shell, std::uint64_t load_generation,
                         std::uint64_t history_generation,
                         const std::expected<std::optional<std::string>, std::string>& result) {
    // A read started under history generation 7 is dropped if an edit has raised it to 8 by the
    // time it lands, even when it finishes last.
    if (shell.load_generation != load_generation || shell.history_generation != history_generation)
        return;
    shell.latest_commit_short_id = result ? *result : std::nullopt;
}

}  // namespace zevadev::app
