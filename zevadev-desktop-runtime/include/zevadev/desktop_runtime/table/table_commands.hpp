#pragma once

// Commands that change a table's structure from the tables list, run in the command frame with
// the member's desktop attribution; each returns what the store answered.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::desktop_runtime {

struct CreatedTable {
    std::string table_id;
    std::vector<storage::TableListEntry> tables;  // the workspace's list after the change
};

// Creates a table (the store names it "Table n+1" when no name is given) with its "Create table"
// commit, then reads the table list. On success, after the workspace lock is released, calls the
// change notification and records the "table_created" telemetry event (consent permitting). A
// failing list read after the commit still leaves the table created.
std::expected<CreatedTable, CommandError> create_table_command(OpenWorkspace& workspace,
                                                               const AccessState& access,
                                                               std::optional<std::string> name);

struct DeletedTable {
    std::optional<std::string> next_table_id;  // the table to show next; none when none is left
    std::vector<storage::TableListEntry> tables;
};

// Renames the table ("Rename table" commit) and answers the refreshed table list.
std::expected<std::vector<storage::TableListEntry>, CommandError> rename_table_command(
    OpenWorkspace& workspace, const AccessState& access, std::string table_id, std::string name);

// Deletes the table with everything it holds ("Delete table" commit) and answers the table to
// show next with the refreshed table list.
std::expected<DeletedTable, CommandError> delete_table_command(OpenWorkspace& workspace,
                                                               const AccessState& access,
                                                               std::string table_id);

// Tables fed by a webhook need the cloud: always ZEVADEV_WEBHOOK_NEEDS_CLOUD.
std::expected<void, CommandError> webhook_table_command(OpenWorkspace& workspace,
                                                        const AccessState& access);

}  // namespace zevadev::desktop_runtime
