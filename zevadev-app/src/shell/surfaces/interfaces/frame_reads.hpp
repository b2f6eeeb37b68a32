#pragma once

// A surface's store read through the command frame, for its background jobs.

#include <expected>
#include <string>
#include <utility>

#include "zevadev/desktop_runtime/command/command_frame.hpp"

namespace zevadev::app {

// Runs `read(store)` through the command frame with read capability; the error as its text.
template <class Read>
auto read_through_frame(desktop_runtime::OpenWorkspace& workspace,
                        const desktop_runtime::AccessState& access, Read read)
    -> std::expected<typename desktop_runtime::CommandResult<Read>::value_type, std::string> {
    auto result = desktop_runtime::run_command(workspace, access,
                                               desktop_runtime::WorkspaceCapability::Read, read);
    if (!result) return std::unexpected(result.error().display());
    return std::move(*result);
}

}  // namespace zevadev::app
