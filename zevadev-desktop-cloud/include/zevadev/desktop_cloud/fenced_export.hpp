#pragma once

// Exporting from a cloud workspace with members: the preview runs inside the role fence and asks
// for the export privilege; the write is not fenced (it may run for minutes) but repeats the
// member's role check inside its read transaction.

#include <expected>
#include <filesystem>

#include "zevadev/desktop_cloud/access_fence.hpp"
#include "zevadev/desktop_runtime/command/export_preview.hpp"
#include "zevadev/desktop_runtime/export/export_table.hpp"

namespace zevadev::desktop_cloud {

std::expected<desktop_runtime::ExportPreview, desktop_runtime::CommandError>
fenced_preview_table_export(const FencedWorkspace& workspace,
                            desktop_runtime::ExportServices& exports,
                            desktop_runtime::ExportRequest request);

// The member's role (its pair on failure), then whether the stored policy lets it export.
std::expected<void, desktop_runtime::UserError> export_role_recheck(
    const FencedWorkspace& workspace, const storage::StoreHandle& store);

std::expected<desktop_runtime::ExportOutcome, desktop_runtime::UserError> fenced_write_table_export(
    const FencedWorkspace& workspace, const desktop_runtime::ExportRequest& request,
    const desktop_runtime::ExportPreview& preview, const std::filesystem::path& target,
    desktop_runtime::ExportProgress& progress);

}  // namespace zevadev::desktop_cloud
