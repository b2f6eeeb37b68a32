#pragma once

// Whether a member's role may act in a cloud workspace: the fixed role table, narrowed or widened
// for some codes by the role's permission bundle in the workspace's stored agent policy.
//
// Codes 2, 4, 5, 6 and 9 follow the bundle's switch when the role has a bundle (an owner always
// passes); every other code follows the role table. A role without a bundle holds only the read
// code of the table; asking it for another code the table grants is "unknown" (the bundle that
// would decide it is missing), not a refusal. The owner of a local workspace holds everything.

#include <cstdint>
#include <expected>

#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/model/attribution.hpp"

namespace zevadev::storage {
class StoreHandle;
}

namespace zevadev::desktop_cloud {

// A role's privileges beyond its capabilities, each one switch of its bundle.
enum class RolePrivilege : std::uint8_t {
    InviteMembers = 0,
    ManageTeam = 1,
    CreateApiKeys = 2,
    ManageAgentAccess = 3,
    GrantApprovals = 4,
    ManageIntegrations = 5,
    Export = 6,
    DeleteWorkspace = 7,
};

// Nothing when `role` may use `capability` in the store's workspace. ZEVADEV_ACCESS_UNKNOWN when
// the data mode or the stored policy cannot be read (or a served policy is still being applied);
// ZEVADEV_AUTH_FORBIDDEN when the role does not hold the capability. Reads only; the caller holds
// the store's lock.
std::expected<void, desktop_runtime::UserError> check_role_capability(
    const storage::StoreHandle& store, model::WorkspaceRole role,
    desktop_runtime::WorkspaceCapability capability);

// The same question for a privilege: the owner of a local workspace and the owner of a role with
// a bundle hold every privilege; another role's bundle switch decides, and a role without a
// bundle holds none.
std::expected<void, desktop_runtime::UserError> check_role_capability(
    const storage::StoreHandle& store, model::WorkspaceRole role, RolePrivilege privilege);

}  // namespace zevadev::desktop_cloud
