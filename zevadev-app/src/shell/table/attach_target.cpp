/*
 * Rules out the open workspace first, from the link flag and the menu list, and only then searches
 * the account's hosted workspaces.
 */
#include "shell/table/attach_target.hpp"

#include <algorithm>

#include "zevadev/desktop_runtime/command/role_capability.hpp"
#include "zevadev/model/attribution.hpp"

namespace zevadev::app {
namespace {

// Attaching changes the workspace's controls; an unreadable role text holds nothing.
bool controls_workspace(const std::string& role_text) {
    const auto role = model::parse_workspace_role(role_text);
    return role && desktop_runtime::role_grants_capability(
                       *role, desktop_runtime::WorkspaceCapability::WorkspaceControls);
}

}  // namespace

std::optional<HostedWorkspace> find_attach_target(const AttachInputs& in) {
    if (in.cloud_linked || !in.workspace_open || !in.workspace_list) return std::nullopt;
    const auto& list = *in.workspace_list;
    const auto current =
        std::find_if(list.begin(), list.end(), [](const auto& e) { return e.current; });
    if (current == list.end()) return std::nullopt;
    // Matched by id over the whole list, so a separate cloud entry with the current workspace's id
    // rules it out as well as the current entry's own flag.
    if (std::any_of(list.begin(), list.end(), [&](const auto& e) {
            return e.cloud && e.workspace_id == current->workspace_id;
        }))
        return std::nullopt;
    // Both the pointer and the optional list behind it can be empty.
    if (!in.hosted || !*in.hosted) return std::nullopt;
    // Status is the outer loop: given suspended A before active B, both controlled, B is returned.
    for (const char* status : {"active", "suspended"})
        for (const auto& h : **in.hosted)
            if (h.instance_status == status && controls_workspace(h.role)) return h;
    return std::nullopt;
}

}  // namespace zevadev::app
