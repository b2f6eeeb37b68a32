#pragma once

// The menu of one table of the sidebar's list, opened from the row's context menu and from its
// actions button: "Rename" (the inline rename input), "Deduplicate…" (the dedupe form, as the
// top bar's gear offers it) and "Delete" (asks first, then deletes through the command layer
// and installs the list the store answers).
//
// Every entry keeps its own copy of the table id and looks the table up when it is picked, so
// an entry picked after the list changed acts on the table it was built for, or does nothing.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "shell/table/store_access.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/ui/entity.hpp"
#include "zevadev/ui/menu.hpp"

namespace zevadev::app {

class Shell;

// A click on a table of the list: selects the first table of the list with that id; nothing
// without a workspace or when the list no longer holds it. True when a table was selected.
bool select_table_by_id(Shell& shell, const std::string& table_id, ui::App& app);

// The menu's Rename: starts the inline rename of the table while the shell lives.
void start_table_rename(const ui::WeakEntity<Shell>& shell, const std::string& table_id,
                        ui::Window& window);

// Escape in the rename input: drops the pending rename, keeping the table's name. True when
// there was one (the shell then redraws).
bool clear_table_item_state(Shell& shell);

// Rename, Deduplicate and Delete for the table `table_id`; Deduplicate is disabled with its
// notice as tooltip while the shell has no deduplicate dialog.
std::vector<ui::MenuEntry> build_table_menu(const Shell& shell, const std::string& table_id);

// Asks "Delete “name”?"; nothing without a workspace or when the table is not in the list.
void open_table_delete_confirm(Shell& shell, const std::string& table_id, ui::Window& window);

struct TableDeleteResult {
    std::vector<storage::TableListEntry> tables;  // the workspace's list after the change
    std::optional<std::string> next_table_id;     // the first table left, if any
};

// Deletes the table through the access's delete. Failure: one sentence. Runs on any thread.
std::expected<TableDeleteResult, std::string> run_table_delete_job(
    const WorkspaceStoreAccess& access, const std::string& table_id);

// Renames the table through the access's rename and answers the refreshed list. Failure: one
// sentence. Runs on any thread.
std::expected<std::vector<storage::TableListEntry>, std::string> run_table_rename_job(
    const WorkspaceStoreAccess& access, const std::string& table_id, const std::string& name);

// Writes an open cell edit, then deletes the table in the background; the result installs the
// answered list while the table list is still the one recorded at the start, else reloads it.
void start_table_delete(Shell& shell, const std::string& table_id, ui::App& app);

}  // namespace zevadev::app
