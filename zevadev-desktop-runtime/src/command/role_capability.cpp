/*
 * Decides what a workspace role may do by comparing the capability's numeric code, so renumbering
 * WorkspaceCapability changes the grants.
 */
#include "zevadev/desktop_runtime/command/role_capability.hpp"

namespace zevadev::desktop_runtime {

bool role_grants_capability(model::WorkspaceRole role, WorkspaceCapability capability) noexcept {
    const auto code = static_cast<unsigned>(capability);
    // Applies to Owner too: a new capability with code 10 is refused for everyone until this limit
    // is raised.
    if (code > 9) return false;
    switch (role) {
        case model::WorkspaceRole::Owner:
            return true;
        case model::WorkspaceRole::Admin:
            return code != 3;
        case model::WorkspaceRole::Editor:
            return code <= 1;
        case model::WorkspaceRole::Viewer:
        case model::WorkspaceRole::Analyst:
            return code == 0;
        case model::WorkspaceRole::Agent:
        case model::WorkspaceRole::Client:
            return false;
    }
    return false;
}

}  // namespace zevadev::desktop_runtime
