/*
 * Decides whether an open workspace may be commanded from the desktop, and supplies two helpers
 * for commands: the change callback and the attribution of a change. Only a workspace without a
 * cloud instance can pass the check, and a failed read counts as a refusal.
 */
#include "zevadev/desktop_runtime/command/command_frame.hpp"

#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/workspace_row.hpp"

namespace zevadev::desktop_runtime {

void notify_change(const OpenWorkspace& workspace) {
    if (workspace.on_change) workspace.on_change();
}

std::expected<void, UserError> check_workspace_authorized(const storage::StoreHandle& store,
                                                          WorkspaceCapability /*capability*/) {
    // Cloud-linked workspaces carry an instance and go through the role fence instead.
    auto instance = storage::workspace_instance_id(store);
    if (!instance || *instance) return std::unexpected(user_errors::kUnauthorized);
    auto mode = storage::read_workspace_data_mode(store.connection());
    if (!mode) return std::unexpected(user_errors::kUnauthorized);
    // A store with no recorded mode passes; a recorded one must be local_only and name this very
    // workspace.
    if (*mode && ((*mode)->mode != storage::DataMode::local_only ||
                  (*mode)->workspace_id != store.workspace_id())) {
        return std::unexpected(user_errors::kUnauthorized);
    }
    // The resolved local member is the owner, whose rights cover every capability.
    return {};
}

bool probe_edit_access(const OpenWorkspace& workspace) {
    std::lock_guard lock(workspace.writer->mutex);
    return check_workspace_authorized(workspace.writer->writer, WorkspaceCapability::Edit)
        .has_value();
}

model::Attribution desktop_attribution(const std::optional<std::string>& subject) {
    std::optional<std::string_view> actor;
    // actor only views the characters of subject, so subject must outlive the call to make.
    // Without a subject it stays empty.
    if (subject) actor = *subject;
    return model::Attribution::make(actor, model::AttributionSource::desktop());
}

}  // namespace zevadev::desktop_runtime
