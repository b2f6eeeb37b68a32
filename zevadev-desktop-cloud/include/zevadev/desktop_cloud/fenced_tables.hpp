#pragma once

// The table changes and reads of an open cloud workspace, each one role-fenced local edit: the
// member's role through the fence, the store and account checks, the role's capability (read
// for a load, edit for the rest), then the store's own command. A successful change wakes the
// workspace's push loop.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "zevadev/desktop_cloud/access_fence.hpp"
#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/desktop_runtime/services/import_services.hpp"
#include "zevadev/desktop_runtime/table/table_commands.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::desktop_cloud {

// "Table n+1" when `name` is absent or blank; then the workspace's table list.
std::expected<desktop_runtime::CreatedTable, desktop_runtime::CommandError> fenced_create_table(
    const FencedWorkspace& workspace, std::optional<std::string> name);

std::expected<std::vector<storage::TableListEntry>, desktop_runtime::CommandError>
fenced_rename_table(const FencedWorkspace& workspace, const std::string& table_id,
                    const std::string& name);

std::expected<desktop_runtime::DeletedTable, desktop_runtime::CommandError> fenced_delete_table(
    const FencedWorkspace& workspace, const std::string& table_id);

// None when the workspace holds no such table.
std::expected<std::optional<storage::TableDefinition>, desktop_runtime::CommandError>
fenced_load_table(const FencedWorkspace& workspace, const std::string& table_id);

// Applies a claimed import with the edit capability; whether enrichments run after it is never
// asked here (the cloud decides), so the table's own setting holds.
std::expected<desktop_runtime::ImportResult, desktop_runtime::CommandError> run_fenced_import_apply(
    const FencedWorkspace& workspace, desktop_runtime::ImportService& imports,
    desktop_runtime::PreparedImport& job, const std::string& table_id,
    const std::vector<desktop_runtime::ImportMapping>& mappings);

}  // namespace zevadev::desktop_cloud
