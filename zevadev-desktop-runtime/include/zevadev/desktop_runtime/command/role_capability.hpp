#pragma once

// The fixed table of which capabilities each workspace role holds. A workspace's permission
// bundles may narrow or widen some codes on top of it; that decision belongs to the caller.

#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/model/attribution.hpp"

namespace zevadev::desktop_runtime {

// Owner holds every code; admin all but 3; editor read and edit; viewer and analyst read only;
// agent and client nothing. Never fails.
bool role_grants_capability(model::WorkspaceRole role, WorkspaceCapability capability) noexcept;

}  // namespace zevadev::desktop_runtime
