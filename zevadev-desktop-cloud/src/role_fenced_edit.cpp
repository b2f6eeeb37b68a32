/*
 * Checks that the account still matches the workspace's claim, then verifies the store against a
 * context built from the account's current fields. It takes no lock and tests neither pointer, so
 * the caller must supply both and keep them steady.
 */
#include "zevadev/desktop_cloud/role_fenced_edit.hpp"

namespace zevadev::desktop_cloud {

std::expected<void, desktop_runtime::UserError> check_fenced_store(
    const FencedWorkspace& workspace) {
    const auto& fields = workspace.account->fields;
    if (auto ok = check_account_matches_claim(fields, workspace.claim, workspace.store); !ok) {
        return ok;
    }
    // Comes after the claim check because the scope is dereferenced without a test of its own.
    const auto& scope = *fields.scope;
    desktop_runtime::WorkspaceAccessContext context{
        scope.workspace_id,   scope.instance_id,        scope.sync_origin, scope.route_epoch,
        scope.data_mode,      scope.open_workspace_ref, fields.subject,    fields.account_handle,
        fields.account_epoch, fields.scope_generation};
    return desktop_runtime::verify_store_access(context, workspace.store->writer, true);
}

}  // namespace zevadev::desktop_cloud
