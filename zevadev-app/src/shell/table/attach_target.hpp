#pragma once

// Which of the account's cloud workspaces the open local workspace may be attached to: the
// first active one the account controls, else the first suspended one; never for a workspace
// that is already linked or already a cloud workspace.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zevadev::app {

// A cloud workspace of the signed-in account, as the cloud service lists it.
struct HostedWorkspace {
    std::string workspace_id;
    std::string instance_id;
    std::string name;
    std::string instance_status;  // "active", "suspended", …
    std::string role;             // the account's role there, as text
    std::int64_t route_epoch = 0;
};

// One known workspace of the workspace menus.
struct WorkspaceMenuEntry {
    std::string workspace_id;
    std::string name;
    bool current = false;  // the open workspace
    bool cloud = false;
};

struct AttachInputs {
    bool workspace_open = false;
    bool cloud_linked = false;  // the open workspace already has a cloud link
    const std::vector<WorkspaceMenuEntry>* workspace_list = nullptr;
    const std::optional<std::vector<HostedWorkspace>>* hosted = nullptr;
};

std::optional<HostedWorkspace> find_attach_target(const AttachInputs& inputs);

}  // namespace zevadev::app
