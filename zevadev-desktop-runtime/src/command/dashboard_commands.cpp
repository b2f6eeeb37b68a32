#include "zevadev/desktop_runtime/command/dashboard_commands.hpp"

#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/transaction.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::StorageError;

constexpr std::size_t kCopyNameChars = 59;

bool is_workspace_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool is_table_id(std::string_view id) { return id.size() <= 128 && model::is_valid_identifier(id); }

void reassign_page_ids(InterfacePage& page) {
    page.id = model::new_prefixed_id("page");
    for (auto& block : page.blocks) block.id = model::new_prefixed_id("block");
}

}  // namespace

std::string interface_copy_name(std::string_view name) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < kCopyNameChars && pos < name.size(); ++i) {
        model::next_code_point(name, pos);
    }
    return std::string(model::trim_white_space_end(name.substr(0, pos))) + " copy";
}

std::expected<Interface, StorageError> new_interface(std::string_view workspace_id,
                                                     std::optional<std::string> table_id) {
    if (!is_workspace_id(workspace_id))
        return std::unexpected(StorageError::invalid_value("workspace"));
    if (table_id && !is_table_id(*table_id)) {
        return std::unexpected(StorageError::invalid_value("table"));
    }
    Interface out;
    out.id = model::new_prefixed_id("iface");
    out.workspace_id = std::string(workspace_id);
    out.table_id = std::move(table_id);
    out.name = "Untitled interface";
    out.pages.push_back(InterfacePage{model::new_prefixed_id("page"), "Overview", {}});
    return out;
}

std::expected<storage::CommitRow, StorageError> dashboard_commit(
    const storage::StoreHandle& store, std::string message,
    const std::optional<std::string>& table_id) {
    storage::CommitScope scope;
    if (table_id) scope.table_ids = {*table_id};
    return storage::prepare_desktop_commit(store, false, std::move(message),
                                           storage::CommitKind::view_changed, std::move(scope), {},
                                           false);
}

std::expected<std::string, StorageError> create_dashboard(const storage::StoreHandle& store,
                                                          InterfaceStore& interfaces,
                                                          std::optional<std::string> table_id) {
    const std::string workspace_id = store.workspace_id();
    auto commit = dashboard_commit(store, "Create dashboard", table_id);
    if (!commit) return std::unexpected(std::move(commit.error()));
    auto interface = new_interface(workspace_id, std::move(table_id));
    if (!interface) return std::unexpected(std::move(interface.error()));
    auto tx = storage::Transaction::begin(store.connection());
    if (!tx) return std::unexpected(std::move(tx.error()));
    if (auto ok = interfaces.upsert_interface(store, workspace_id, *interface, *commit); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    if (auto ok = tx->commit(); !ok) return std::unexpected(std::move(ok.error()));
    return interface->id;
}

std::expected<std::string, StorageError> duplicate_dashboard(const storage::StoreHandle& store,
                                                             InterfaceStore& interfaces,
                                                             std::string_view interface_id) {
    const std::string workspace_id = store.workspace_id();
    auto source = interfaces.load_interface_checked(store, workspace_id, interface_id);
    if (!source) return std::unexpected(std::move(source.error()));
    Interface copy = std::move(source->interface);
    copy.id = model::new_prefixed_id("iface");
    copy.name = interface_copy_name(copy.name);
    for (auto& page : copy.pages) reassign_page_ids(page);
    auto commit = dashboard_commit(store, "Duplicate dashboard", copy.table_id);
    if (!commit) return std::unexpected(std::move(commit.error()));
    auto saved = interfaces.save_interface(store, workspace_id, copy, std::nullopt, *commit);
    if (!saved) return std::unexpected(std::move(saved.error()));
    return saved->interface.id;
}

std::expected<std::string, StorageError> save_dashboard(
    const storage::StoreHandle& store, InterfaceStore& interfaces, const Interface& interface,
    const std::optional<std::string>& expected_revision) {
    const std::string workspace_id = store.workspace_id();
    auto commit = dashboard_commit(store, "Save dashboard", interface.table_id);
    if (!commit) return std::unexpected(std::move(commit.error()));
    auto saved =
        interfaces.save_interface(store, workspace_id, interface, expected_revision, *commit);
    if (!saved) return std::unexpected(std::move(saved.error()));
    return std::move(saved->revision);
}

std::expected<void, StorageError> delete_dashboard(const storage::StoreHandle& store,
                                                   InterfaceStore& interfaces,
                                                   std::string_view interface_id,
                                                   std::string_view expected_revision) {
    const std::string workspace_id = store.workspace_id();
    auto stored = interfaces.load_interface_checked(store, workspace_id, interface_id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    auto commit = dashboard_commit(store, "Delete dashboard", stored->interface.table_id);
    if (!commit) return std::unexpected(std::move(commit.error()));
    return interfaces.delete_interface(store, workspace_id, interface_id, expected_revision,
                                       *commit);
}

std::expected<std::string, CommandError> create_dashboard_command(
    OpenWorkspace& workspace, const AccessState& access, InterfaceStore& interfaces,
    std::optional<std::string> table_id) {
    return run_command(workspace, access, WorkspaceCapability::Edit,
                       [&](const storage::StoreHandle& store) {
                           return create_dashboard(store, interfaces, table_id);
                       });
}

std::expected<std::string, CommandError> duplicate_dashboard_command(OpenWorkspace& workspace,
                                                                     const AccessState& access,
                                                                     InterfaceStore& interfaces,
                                                                     std::string interface_id) {
    return run_command(workspace, access, WorkspaceCapability::Edit,
                       [&](const storage::StoreHandle& store) {
                           return duplicate_dashboard(store, interfaces, interface_id);
                       });
}

std::expected<std::string, CommandError> save_dashboard_command(
    OpenWorkspace& workspace, const AccessState& access, InterfaceStore& interfaces,
    Interface interface, std::optional<std::string> expected_revision) {
    auto saved = run_command(
        workspace, access, WorkspaceCapability::Edit, [&](const storage::StoreHandle& store) {
            return save_dashboard(store, interfaces, interface, expected_revision);
        });
    if (saved) notify_change(workspace);
    return saved;
}

std::expected<void, CommandError> delete_dashboard_command(OpenWorkspace& workspace,
                                                           const AccessState& access,
                                                           InterfaceStore& interfaces,
                                                           std::string interface_id,
                                                           std::string expected_revision) {
    return run_command(
        workspace, access, WorkspaceCapability::Edit, [&](const storage::StoreHandle& store) {
            return delete_dashboard(store, interfaces, interface_id, expected_revision);
        });
}

}  // namespace zevadev::desktop_runtime
