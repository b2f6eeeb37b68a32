/*
 * Builds an export preview from a summary of the request, the head commit and the table's active
 * view, and records an audit entry for it. preview_export asks for the Read capability, takes the
 * store lock and runs preview_export_on_store, which stops at the first failing step.
 */
#include "zevadev/desktop_runtime/command/export_preview.hpp"

#include <mutex>

#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/table_commit.hpp"

namespace zevadev::desktop_runtime {

namespace json = platform::json;

// Holds only option names and counts, not cell values. A CSV request with 120 rows and 4 columns
// gives format "csv", row_count 120 and column_count 4; a format other than csv is written as
// "json".
json::Value export_preview_metadata(const ExportRequest& request, const ExportSummary& summary) {
    json::Value metadata = json::Value::object();
    metadata.append("format",
                    json::Value::string(request.format == ExportFormat::csv ? "csv" : "json"));
    metadata.append("scope", json::Value::string(std::string(storage::export_scope_name(request.scope))));
    metadata.append("row_count", json::Value::from_u64(summary.row_count));
    metadata.append("column_count", json::Value::from_u64(summary.column_count));
    return metadata;
}

// Takes no lock itself, so a caller passing the shared writer must hold its mutex, as
// preview_export does.
std::expected<ExportPreview, UserError> preview_export_on_store(const storage::StoreHandle& store,
                                                               ExportServices& exports,
                                                               ExportRequest request) {
    auto summary = exports.summarize_export(store, request);
    if (!summary) return std::unexpected(exports.export_error_to_user_error(summary.error()));
    auto head = storage::read_head_commit(store.connection(), store.workspace_id());
    if (!head) return std::unexpected(store_error_to_user_error(head.error()));
    auto view = storage::load_active_view(store.connection(), request.table_id);
    if (!view) return std::unexpected(store_error_to_user_error(view.error()));
    // Recorded after the other reads, so a preview that failed earlier leaves no entry, and a
    // preview whose entry cannot be recorded is not returned.
    if (auto ok = exports.record_export_audit(store, storage::AuditAction::ExportPreviewed,
                                              request.table_id, summary->columns,
                                              export_preview_metadata(request, *summary));
        !ok) {
        return std::unexpected(ok.error());
    }
    // The moves must stay last, because the audit call above still reads both request and summary.
    return ExportPreview{std::move(request), std::move(*summary), store.workspace_id(),
                         std::move(*head), std::move(*view)};
}

std::expected<ExportPreview, CommandError> preview_export(OpenWorkspace& workspace,
                                                          const AccessState& access,
                                                          ExportServices& exports,
                                                          ExportRequest request) {
    // The store lock is released after the authorisation check and taken again for the count,
    // as every long export step does.
    return run_command_unlocked(
        workspace, access, WorkspaceCapability::Read,
        [&](OpenWorkspace& open) -> std::expected<ExportPreview, UserError> {
            std::lock_guard store_lock(open.writer->mutex);
            // The request is moved out of the capture, so this callable is good for one run only.
            return preview_export_on_store(open.writer->writer, exports, std::move(request));
        });
}

}  // namespace zevadev::desktop_runtime
