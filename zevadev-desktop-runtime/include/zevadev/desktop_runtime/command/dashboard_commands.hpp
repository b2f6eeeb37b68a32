#pragma once

// Creating, duplicating, saving and deleting dashboards. Each command prepares its view_changed
// commit before anything is written and leaves the stored dashboards unchanged when it fails.
// A save or delete carries the revision the editor last read; the interface store refuses it
// when the stored definition moved on ("interface revision").
//
// The interface store (definitions, revisions, block checks, sync operations) is reached through
// InterfaceStore; this layer only shapes the definitions it hands over.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/tables/table_commit.hpp"

namespace zevadev::desktop_runtime {

// The parts of a dashboard definition these commands touch; the rest of each block travels as
// it is.
struct InterfaceBlock {
    std::string id;
    platform::json::Value content;
};
struct InterfacePage {
    std::string id;
    std::string name;
    std::vector<InterfaceBlock> blocks;
};
struct Interface {
    std::string id;  // "iface_" + 32 hex digits
    std::string workspace_id;
    std::optional<std::string> table_id;
    std::optional<std::string> container_id;
    std::string name;
    std::vector<InterfacePage> pages;
};

struct CheckedInterface {
    Interface interface;
    std::string revision;
    std::vector<std::string> block_problems;
};

// The interface store, on the writer the frame has locked.
class InterfaceStore {
public:
    virtual ~InterfaceStore() = default;
    // EmptyValue "project" / "interface"; InvalidValue "interface" for no such dashboard.
    virtual std::expected<CheckedInterface, model::StorageError> load_interface_checked(
        const storage::StoreHandle& store, std::string_view workspace_id,
        std::string_view interface_id) = 0;
    // Inside the caller's open transaction: the definition with its commit and sync operation;
    // InvalidValue "interface count" beyond 200 dashboards.
    virtual std::expected<void, model::StorageError> upsert_interface(
        const storage::StoreHandle& store, std::string_view workspace_id,
        const Interface& interface, const storage::CommitRow& commit) = 0;
    // Its own transaction; InvalidValue "interface revision" unless the expected revision is the
    // stored one (none expected for a new dashboard).
    virtual std::expected<CheckedInterface, model::StorageError> save_interface(
        const storage::StoreHandle& store, std::string_view workspace_id,
        const Interface& interface, const std::optional<std::string>& expected_revision,
        const storage::CommitRow& commit) = 0;
    virtual std::expected<void, model::StorageError> delete_interface(
        const storage::StoreHandle& store, std::string_view workspace_id,
        std::string_view interface_id, std::string_view expected_revision,
        const storage::CommitRow& commit) = 0;
};

// The first 59 characters of the name, trailing white space removed, then " copy".
std::string interface_copy_name(std::string_view name);

// A new dashboard of the workspace: "Untitled interface" with one empty page "Overview".
// InvalidValue "workspace" or "table" for a malformed id.
std::expected<Interface, model::StorageError> new_interface(std::string_view workspace_id,
                                                            std::optional<std::string> table_id);

std::expected<storage::CommitRow, model::StorageError> dashboard_commit(
    const storage::StoreHandle& store, std::string message,
    const std::optional<std::string>& table_id);

// Store bodies.
std::expected<std::string, model::StorageError> create_dashboard(
    const storage::StoreHandle& store, InterfaceStore& interfaces,
    std::optional<std::string> table_id);
// The copy gets new page and block ids and shares nothing else's ids with its source.
std::expected<std::string, model::StorageError> duplicate_dashboard(
    const storage::StoreHandle& store, InterfaceStore& interfaces, std::string_view interface_id);
// The new revision.
std::expected<std::string, model::StorageError> save_dashboard(
    const storage::StoreHandle& store, InterfaceStore& interfaces, const Interface& interface,
    const std::optional<std::string>& expected_revision);
std::expected<void, model::StorageError> delete_dashboard(const storage::StoreHandle& store,
                                                          InterfaceStore& interfaces,
                                                          std::string_view interface_id,
                                                          std::string_view expected_revision);

// Frame commands, capability 1.
std::expected<std::string, CommandError> create_dashboard_command(
    OpenWorkspace& workspace, const AccessState& access, InterfaceStore& interfaces,
    std::optional<std::string> table_id);
std::expected<std::string, CommandError> duplicate_dashboard_command(OpenWorkspace& workspace,
                                                                     const AccessState& access,
                                                                     InterfaceStore& interfaces,
                                                                     std::string interface_id);
// Calls the change notification after success, with the store released.
std::expected<std::string, CommandError> save_dashboard_command(
    OpenWorkspace& workspace, const AccessState& access, InterfaceStore& interfaces,
    Interface interface, std::optional<std::string> expected_revision);
std::expected<void, CommandError> delete_dashboard_command(OpenWorkspace& workspace,
                                                           const AccessState& access,
                                                           InterfaceStore& interfaces,
                                                           std::string interface_id,
                                                           std::string expected_revision);

}  // namespace zevadev::desktop_runtime
