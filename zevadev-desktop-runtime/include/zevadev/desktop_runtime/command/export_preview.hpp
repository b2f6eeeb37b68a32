#pragma once

// The export dialog's preview: how many rows and columns the export would have and under which
// version of the workspace they were counted, recorded in the audit log. Every failure is a pair.

#include <expected>
#include <optional>
#include <string>

#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/desktop_runtime/services/export_services.hpp"
#include "zevadev/storage/tables/views.hpp"

namespace zevadev::desktop_runtime {

// What the export later compares the workspace with.
struct ExportPreview {
    ExportRequest request;
    ExportSummary summary;
    std::string workspace_id;
    std::optional<std::string> head_commit_id;
    std::optional<storage::TableView> active_view;
};

// The audit metadata: {"format", "scope", "row_count", "column_count"} in that order.
platform::json::Value export_preview_metadata(const ExportRequest& request,
                                              const ExportSummary& summary);

// The count and its audit event on a store whose lock the caller holds, its access checked.
std::expected<ExportPreview, UserError> preview_export_on_store(const storage::StoreHandle& store,
                                                               ExportServices& exports,
                                                               ExportRequest request);

std::expected<ExportPreview, CommandError> preview_export(OpenWorkspace& workspace,
                                                          const AccessState& access,
                                                          ExportServices& exports,
                                                          ExportRequest request);

}  // namespace zevadev::desktop_runtime
