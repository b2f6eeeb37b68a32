#pragma once

// Saving a previewed export: refused when anything it depends on changed since the preview
// (request, summary, the workspace's head commit, the table's active view), read in one read
// transaction, written to a private sibling of the target, moved into place and recorded as
// ExportCompleted. A failure leaves the target as it was and no sibling behind.

#include <expected>
#include <filesystem>
#include <functional>
#include <variant>

#include "zevadev/desktop_runtime/command/command_frame.hpp"
#include "zevadev/desktop_runtime/command/export_preview.hpp"
#include "zevadev/desktop_runtime/services/export_services.hpp"

namespace zevadev::desktop_runtime {

using ExportOutcome = std::variant<ExportReceipt, storage::ExportCancelled>;

// The access check a write repeats inside its read transaction, on the handle it reads.
using ExportAccessRecheck =
    std::function<std::expected<void, UserError>(const storage::StoreHandle&)>;

// The write itself, its access already decided by the caller: reads on `reader` (the writer's
// store when none), holding that handle's lock for the whole read and write; the writer's lock
// only for the audit event.
std::expected<ExportOutcome, UserError> write_table_export(storage::GuardedStore& writer,
                                                           GuardedReader* reader,
                                                           const ExportRequest& request,
                                                           const ExportPreview& preview,
                                                           const std::filesystem::path& target,
                                                           ExportProgress& progress,
                                                           const ExportAccessRecheck& recheck);

// Reads on the workspace's reader (the writer when it has none), holding that handle's lock for
// the whole read and write; the writer's lock only for the access check and the audit event.
std::expected<ExportOutcome, UserError> export_table(OpenWorkspace& workspace,
                                                     const AccessState& access,
                                                     const ExportRequest& request,
                                                     const ExportPreview& preview,
                                                     const std::filesystem::path& target,
                                                     ExportProgress& progress);

}  // namespace zevadev::desktop_runtime
