#pragma once

// How a dashboard's background work reaches the open workspace's store, by the handle it holds:
// a local workspace through the command frame, a cloud workspace through its member's role
// fence, a cloud workspace still opening not at all. Every refusal ends as the one sentence the
// dashboard shows.

#include <expected>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "shell/surfaces/interfaces/explorer.hpp"
#include "zevadev/desktop_cloud/role_fenced_edit.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"

namespace zevadev::app {

// `body(store)` with `capability`: the command frame's run for a local workspace, the role fence
// for a cloud one.
template <class T, class Body>
std::expected<T, std::string> run_workspace_call(const WorkspaceHandle& handle,
                                                 desktop_runtime::WorkspaceCapability capability,
                                                 Body body) {
    if (const auto* local = std::get_if<LocalStoreAccess>(&handle)) {
        auto open = local->workspace;
        auto result = desktop_runtime::run_command(open, *local->access, capability, body);
        if (!result) return std::unexpected(result.error().display());
        if constexpr (std::is_void_v<T>)
            return {};
        else
            return std::move(*result);
    }
    if (const auto* fenced = std::get_if<desktop_cloud::FencedWorkspace>(&handle)) {
        auto result = desktop_cloud::run_role_fenced_edit(*fenced, capability, body);
        if (!result) return std::unexpected(result.error().display());
        if constexpr (std::is_void_v<T>)
            return {};
        else
            return std::move(*result);
    }
    if (std::holds_alternative<PreviewStoreAccess>(handle))
        return std::unexpected(std::string(kStillOpening));
    return std::unexpected(
        std::string(desktop_runtime::user_errors::kStoreUnavailable.message));
}

// An edit given twice: `local(workspace, access)` is the command layer's frame command (its
// access checks and change notification included) for a local workspace; `body(store)` is the
// store body the role fence runs for a cloud workspace.
template <class T, class Local, class Body>
std::expected<T, std::string> run_local_edit(const WorkspaceHandle& handle, Local local,
                                             Body body) {
    if (const auto* open = std::get_if<LocalStoreAccess>(&handle)) {
        auto workspace = open->workspace;
        auto result = local(workspace, *open->access);
        if (!result) return std::unexpected(result.error().display());
        if constexpr (std::is_void_v<T>)
            return {};
        else
            return std::move(*result);
    }
    return run_workspace_call<T>(handle, desktop_runtime::WorkspaceCapability::Edit,
                                 std::move(body));
}

}  // namespace zevadev::app
