#pragma once

// Creating, duplicating, saving and deleting dashboards. Each command prepares its view_changed
// commit before anything is written and leaves the stored dashboards unchanged when it fails.
// A save or delete carries the revision the editor last read; the interface store refuses it
// when the stored definition moved on ("interface revision").
//
// The dashboard store (definitions, revisions, block problems, sync operations) is
// storage/interfaces/interface_store; this layer only shapes the definitions it hands over.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/query/interface.hpp"
#include "zevadev/storage/tables/table_commit.hpp"

namespace zevadev::desktop_runtime {

using query::Interface;
using query::InterfaceBlock;
using query::InterfacePage;

std::expected<storage::CommitRow, model::StorageError> dashboard_commit(
    const storage::StoreHandle& store, std::string message,
    const std::optional<std::string>& table_id);

// Store bodies.
// "Untitled interface" with one empty page "Overview"; InvalidValue "table" for a malformed id.
std::expected<std::string, model::StorageError> create_dashboard(
    const storage::StoreHandle& store, std::optional<std::string> table_id);
// The copy gets new page and block ids and shares nothing else's ids with its source.
std::expected<std::string, model::StorageError> duplicate_dashboard(
    const storage::StoreHandle& store, std::string_view interface_id);
// The new revision.
std::expected<std::string, model::StorageError> save_dashboard(
    const storage::StoreHandle& store, const Interface& interface,
    const std::optional<std::string>& expected_revision);
std::expected<void, model::StorageError> delete_dashboard(const storage::StoreHandle& store,
                                                          std::string_view interface_id,
                                                          std::string_view expected_revision);

// Frame commands, capability 1.
std::expected<std::string, CommandError> create_dashboard_command(
    OpenWorkspace& workspace, const AccessState& access, std::optional<std::string> table_id);
std::expected<std::string, CommandError> duplicate_dashboard_command(OpenWorkspace& workspace,
                                                                     const AccessState& access,
                                                                     std::string interface_id);
// Calls the change notification after success, with the store released.
std::expected<std::string, CommandError> save_dashboard_command(
    OpenWorkspace& workspace, const AccessState& access, Interface interface,
    std::optional<std::string> expected_revision);
std::expected<void, CommandError> delete_dashboard_command(OpenWorkspace& workspace,
                                                           const AccessState& access,
                                                           std::string interface_id,
                                                           std::string expected_revision);

}  // namespace zevadev::desktop_runtime
