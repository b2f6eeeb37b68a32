/*
 * Puts table export behind the role check, in two stages. The preview runs as one role-fenced edit
 * that needs the Export privilege. The write hands export_role_recheck to write_table_export as a
 * callback, so the right to export can be tested again with the store that the writer passes in.
 */
#include "zevadev/desktop_cloud/fenced_export.hpp"

#include <utility>

#include "zevadev/desktop_cloud/role_fenced_edit.hpp"
#include "zevadev/desktop_cloud/role_policy.hpp"

namespace zevadev::desktop_cloud {

std::expected<desktop_runtime::ExportPreview, desktop_runtime::CommandError>
fenced_preview_table_export(const FencedWorkspace& workspace,
                            desktop_runtime::ExportServices& exports,
                            desktop_runtime::ExportRequest request) {
    return run_role_fenced_edit(workspace, RolePrivilege::Export,
                                [&](const storage::StoreHandle& store) {
                                    // Moves the captured request out, so this callback is good for
                                    // a single run.
                                    return desktop_runtime::preview_export_on_store(
                                        store, exports, std::move(request));
                                });
}

std::expected<void, desktop_runtime::UserError> export_role_recheck(
    const FencedWorkspace& workspace, const storage::StoreHandle& store) {
    // Fetches the role anew instead of reusing the one from the preview, so a role changed between
    // preview and write is noticed.
    auto role = fenced_workspace_role(workspace);
    if (!role) return std::unexpected(role.error());
    return check_role_capability(store, *role, RolePrivilege::Export);
}

std::expected<desktop_runtime::ExportOutcome, desktop_runtime::UserError> fenced_write_table_export(
    const FencedWorkspace& workspace, const desktop_runtime::ExportRequest& request,
    const desktop_runtime::ExportPreview& preview, const std::filesystem::path& target,
    desktop_runtime::ExportProgress& progress) {
    // The store is dereferenced for the call below, so a workspace without one is refused here.
    if (!workspace.store) return std::unexpected(cloud_errors::kDeviceCredentialUnavailable);
    return desktop_runtime::write_table_export(
        *workspace.store, nullptr, request, preview, target, progress,
        [&](const storage::StoreHandle& store) { return export_role_recheck(workspace, store); });
}

}  // namespace zevadev::desktop_cloud
