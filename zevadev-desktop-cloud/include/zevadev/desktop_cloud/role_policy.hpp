#pragma once

// Whether a member's role may act in a cloud workspace: the fixed role table, narrowed or widened
// for some codes by the role's permission bundle in the workspace's stored agent policy.
//
// Codes 2, 4, 5, 6 and 9 follow the bundle's switch when the role has a bundle (an owner always
// passes); every other code follows the role table. A role without a bundle holds only the read
// code of the table; asking it for another code the table grants is "unknown" (the bundle that
// would decide it is missing), not a refusal. The owner of a local workspace holds everything.

#include <expected>

#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/model/attribution.hpp"

namespace zevadev::storage {
class StoreHandle;
}

namespace zevadev::desktop_cloud {

// Nothing when `role` may use `capability` in the store's workspace. ZEVADEV_ACCESS_UNKNOWN when
// the data mode or the stored policy cannot be read (or a served policy is still being applied);
// ZEVADEV_AUTH_FORBIDDEN when the role does not hold the capability. Reads only; the caller holds
// the store's lock.
std::expected<void, desktop_runtime::UserError> check_role_capability(
    const storage::StoreHandle& store, model::WorkspaceRole role,
    desktop_runtime::WorkspaceCapability capability);

}  // namespace zevadev::desktop_cloud
