#pragma once

// The quick new table: the store names the table ("Table n+1", with its "Name" field), the
// shell opens it and the inline rename starts at once so that the user types a name.
//
// The job runs on the background executor through the command layer; its result comes back to
// the UI thread with the table-list generation recorded at the start. When the list changed
// meanwhile, the new table is remembered and the list reloaded instead of installing a stale
// list; the rename then finds no entry and does not start.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/table/store_access.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::ui {
class Executors;
}

namespace zevadev::app {

struct TableCreateResult {
    std::vector<storage::TableListEntry> tables;  // the workspace's list after the change
    std::string table_id;                         // the new table
};

// Creates a table through the access's create; an empty or blank name lets the store name it.
// Failure: one sentence (a refusal's sentence, else the store error's guidance, else its display
// text). Runs on any thread.
std::expected<TableCreateResult, std::string> run_table_create_job(
    const WorkspaceStoreAccess& access, std::string name);

// The shell's side of a quick create; every hook runs on the UI thread, none may be empty.
struct QuickCreateHost {
    std::function<void()> end_inline_edit;  // through the grid's own edit path
    std::function<std::uint64_t()> table_list_generation;
    std::function<void(std::optional<std::string>)> set_action_error;
    // The list is still the one recorded: install the returned list and open the table.
    std::function<void(std::vector<storage::TableListEntry>, const std::string&)>
        install_tables_and_open;
    // The list moved on: remember the table to open and reload the list.
    std::function<void(const std::string&)> reload_tables_then_open;
    // Starts the inline rename when the table is in the shell's list, else does nothing.
    std::function<void(const std::string&)> begin_table_rename;
    std::function<void()> redraw;
};

// The quick new-table command. Without an open workspace it does nothing.
void quick_create_table(ui::Executors& executors, WorkspaceStoreAccess access,
                        QuickCreateHost host);

// The result step of the quick create, on the UI thread.
void apply_table_create_result(const QuickCreateHost& host, std::uint64_t recorded_generation,
                               std::expected<TableCreateResult, std::string> result);

}  // namespace zevadev::app
