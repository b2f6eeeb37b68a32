/*
 * Connects the export service interface to the storage summary and the shared audit helper, and
 * maps storage errors to what the user sees.
 */
#include "zevadev/desktop_runtime/services/export_services.hpp"

#include "zevadev/desktop_runtime/export/export_file.hpp"
#include "zevadev/storage/reads/query_store.hpp"
#include "zevadev/storage/store_handle.hpp"

namespace zevadev::desktop_runtime {

// Size limits arrive as InvalidValue and are told apart only by their label. The texts "export
// rows" and "export size" must therefore match the ones storage uses, or an oversized export falls
// through to the general mapping.
UserError export_error_pair(const model::StorageError& error) noexcept {
    if (error.kind() == model::StorageErrorKind::InvalidValue &&
        (error.label() == "export rows" || error.label() == "export size"))
        return kExportTooLarge;
    return store_error_to_user_error(error);
}

std::expected<ExportSummary, model::StorageError> StoreExportServices::summarize_export(
    const storage::StoreHandle& store, const ExportRequest& request) {
    storage::QueryStore reads(store);
    return storage::summarize_export(reads, request);
}

UserError StoreExportServices::export_error_to_user_error(const model::StorageError& error) {
    return export_error_pair(error);
}

std::expected<void, UserError> StoreExportServices::record_export_audit(
    const storage::StoreHandle& store, storage::AuditAction action, std::string_view table_id,
    const std::vector<ExportColumn>& columns, const platform::json::Value& metadata) {
    // The audit event takes bare field ids, so only the column ids are passed on, in column order.
    std::vector<std::string> field_ids;
    field_ids.reserve(columns.size());
    for (const auto& column : columns) field_ids.push_back(column.id);
    return record_export_audit_event(store, action, table_id, field_ids, metadata);
}

}  // namespace zevadev::desktop_runtime
