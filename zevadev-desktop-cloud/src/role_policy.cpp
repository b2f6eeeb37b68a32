/*
 * Decides whether a role may use a capability or privilege, from the workspace's data mode and the
 * agent policy kept in its store. role_context reads these anew on each check and sorts the case
 * into local owner, role only, or role with a bundle; the two check_role_capability overloads then
 * apply their own rules to it. What cannot be read is refused as kAccessUnknown, kept apart from
 * kRoleForbidden, a plain no.
 */
#include "zevadev/desktop_cloud/role_policy.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "zevadev/desktop_cloud/cloud_errors.hpp"
#include "zevadev/desktop_runtime/command/role_capability.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/agent_policy_store.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/store_metadata.hpp"
#include "zevadev/storage/workspace_row.hpp"

namespace zevadev::desktop_cloud {
namespace {

using desktop_runtime::UserError;
using desktop_runtime::WorkspaceCapability;
using model::WorkspaceRole;
namespace json = platform::json;

// Who the question is asked for, as the stored policy answers it.
struct RoleContext {
    // LocalOwner is allowed everything, RoleOnly means no bundle exists for the role, and Bundle
    // carries the switches. RoleOnly, the default, grants least, so a context built without
    // arguments does not widen access.
    enum class Kind { LocalOwner, RoleOnly, Bundle } kind = Kind::RoleOnly;
    json::Value bundle;  // the role's bundle object, for Bundle
};

// The role's context, or nothing when the data mode or the policy cannot be read.
std::optional<RoleContext> role_context(const storage::StoreHandle& store, WorkspaceRole role) {
    sqlite3* db = store.connection();
    auto mode = storage::read_workspace_data_mode(db);
    if (!mode) return std::nullopt;
    // A store with no recorded mode counts as local, just like local_only. A failed read was
    // already turned away above.
    const bool cloud_linked = *mode && (*mode)->mode != storage::DataMode::local_only;
    if (!cloud_linked && role == WorkspaceRole::Owner) {
        return RoleContext{RoleContext::Kind::LocalOwner, {}};
    }
    // A served policy half applied must not be read as the one in force.
    if (cloud_linked) {
        // Both a failed lookup and a present marker stop here, so the policy is not even read
        // while the marker stands.
        auto pending = storage::metadata_exists(db, "served_policy_pending");
        if (!pending || *pending) return std::nullopt;
    }
    auto text = storage::read_agent_policy_json(db, store.workspace_id());
    if (!text) return std::nullopt;
    if (!*text) return RoleContext{};  // the default policy holds no bundles
    auto policy = json::parse(**text);
    if (!policy || !policy->is_object()) return std::nullopt;
    // The first two objects are not used for the answer, but a policy without them is taken as
    // malformed and refused as a whole. Bundles may be absent, yet must be an object when present.
    const auto* providers = policy->find("providersAllowed");
    const auto* classes = policy->find("toolClasses");
    const auto* bundles = policy->find("roleBundles");
    if (!providers || !providers->is_object() || !classes || !classes->is_object() ||
        (bundles && !bundles->is_object()))
        return std::nullopt;
    const auto* bundle = bundles ? bundles->find(model::workspace_role_text(role)) : nullptr;
    if (!bundle || !bundle->is_object()) return RoleContext{};
    return RoleContext{RoleContext::Kind::Bundle, *bundle};
}

// The bundle switch that decides a code, or none for the codes the role table decides.
std::optional<std::string_view> bundle_switch(WorkspaceCapability capability) {
    // For these five the bundle's switch replaces the role table. Others, such as Read and Edit,
    // get no name and are left to the table even when a bundle exists.
    switch (capability) {
        case WorkspaceCapability::ManageTeam:
            return "canManageTeam";
        case WorkspaceCapability::CreateApiKeys:
            return "canCreateApiKeys";
        case WorkspaceCapability::ManageIntegrations:
            return "canManageIntegrations";
        case WorkspaceCapability::ManageAgentAccess:
            return "canManageAgentAccess";
        case WorkspaceCapability::GrantApprovals:
            return "canGrantApprovals";
        default:
            return std::nullopt;
    }
}

std::string_view privilege_switch(RolePrivilege privilege) {
    switch (privilege) {
        case RolePrivilege::InviteMembers:
            return "canInviteMembers";
        case RolePrivilege::ManageTeam:
            return "canManageTeam";
        case RolePrivilege::CreateApiKeys:
            return "canCreateApiKeys";
        case RolePrivilege::ManageAgentAccess:
            return "canManageAgentAccess";
        case RolePrivilege::GrantApprovals:
            return "canGrantApprovals";
        case RolePrivilege::ManageIntegrations:
            return "canManageIntegrations";
        case RolePrivilege::Export:
            return "canExport";
        case RolePrivilege::DeleteWorkspace:
            return "canDeleteWorkspace";
    }
    return "";
}

bool bundle_switch_on(const json::Value& bundle, std::string_view name) {
    const auto* on = bundle.find(name);
    // A switch counts as on only if it is present and a real boolean true; the string "true" or
    // the number 1 leaves it off.
    return on && on->is_bool() && on->as_bool();
}

}  // namespace

std::expected<void, UserError> check_role_capability(const storage::StoreHandle& store,
                                                     WorkspaceRole role,
                                                     WorkspaceCapability capability) {
    const auto context = role_context(store, role);
    if (!context) return std::unexpected(cloud_errors::kAccessUnknown);
    const bool in_table = desktop_runtime::role_grants_capability(role, capability);
    switch (context->kind) {
        case RoleContext::Kind::LocalOwner:
            return {};
        case RoleContext::Kind::RoleOnly:
            // Without a bundle only Read can pass. For Edit, a role that the table grants it gets
            // kAccessUnknown, as no bundle confirms the grant, and a role that lacks it gets
            // kRoleForbidden. This holds for the owner of a cloud-linked workspace too.
            if (capability == WorkspaceCapability::Read && in_table) return {};
            return std::unexpected(in_table ? cloud_errors::kAccessUnknown
                                            : cloud_errors::kRoleForbidden);
        case RoleContext::Kind::Bundle:
            break;
    }
    if (const auto name = bundle_switch(capability)) {
        // Reached only when the owner's role has a bundle; its switches are then not consulted, so
        // they cannot take these rights from the owner.
        if (role == WorkspaceRole::Owner) return {};
        if (bundle_switch_on(context->bundle, *name)) return {};
        return std::unexpected(cloud_errors::kRoleForbidden);
    }
    if (in_table) return {};
    return std::unexpected(cloud_errors::kRoleForbidden);
}

std::expected<void, UserError> check_role_capability(const storage::StoreHandle& store,
                                                     WorkspaceRole role, RolePrivilege privilege) {
    const auto context = role_context(store, role);
    if (!context) return std::unexpected(cloud_errors::kAccessUnknown);
    switch (context->kind) {
        case RoleContext::Kind::LocalOwner:
            return {};
        case RoleContext::Kind::RoleOnly:
            // Stricter than the capability overload: with no bundle every privilege is refused,
            // even to the owner of a cloud-linked workspace. A local owner has already passed.
            return std::unexpected(cloud_errors::kRoleForbidden);
        case RoleContext::Kind::Bundle:
            break;
    }
    if (role == WorkspaceRole::Owner) return {};
    if (bundle_switch_on(context->bundle, privilege_switch(privilege))) return {};
    return std::unexpected(cloud_errors::kRoleForbidden);
}

}  // namespace zevadev::desktop_cloud
