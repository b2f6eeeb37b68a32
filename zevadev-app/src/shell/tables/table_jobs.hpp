#pragma once

// The table list's changes (create, rename, delete) by the kind of the workspace's store access:
// a local workspace runs the command layer's command, a cloud workspace the role-fenced one
// (which wakes its push loop), and a workspace still opening refuses. Failure: one sentence, a
// refusal's own, else the store error's guidance, else its display text.

#include <expected>
#include <utility>
#include <variant>

#include "shell/table/store_access.hpp"
#include "zevadev/desktop_cloud/fenced_tables.hpp"
#include "zevadev/desktop_runtime/table/grid_edit_commands.hpp"
#include "zevadev/desktop_runtime/table/table_commands.hpp"

namespace zevadev::app {

template <class Local, class Fenced>
auto run_table_job(const WorkspaceStoreAccess& access, Local&& local, Fenced&& fenced)
    -> std::expected<typename std::invoke_result_t<Local&, desktop_runtime::OpenWorkspace&,
                                                   const desktop_runtime::AccessState&>::value_type,
                     std::string> {
    if (const auto* l = std::get_if<LocalStoreAccess>(&access)) {
        auto workspace = l->workspace;
        auto done = local(workspace, *l->access);
        if (!done) return std::unexpected(done.error().view_text());
        return std::move(*done);
    }
    if (const auto* f = std::get_if<desktop_cloud::FencedWorkspace>(&access)) {
        auto done = fenced(*f);
        if (!done) return std::unexpected(done.error().view_text());
        return std::move(*done);
    }
    if (std::holds_alternative<PreviewStoreAccess>(access))
        return std::unexpected(
            std::string(desktop_runtime::user_errors::kCloudPreviewReadOnly.message));
    return std::unexpected(std::string(desktop_runtime::user_errors::kStoreUnavailable.message));
}

}  // namespace zevadev::app
