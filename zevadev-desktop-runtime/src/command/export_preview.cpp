#include "zevadev/desktop_runtime/command/export_preview.hpp"

#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/table_commit.hpp"

namespace zevadev::desktop_runtime {

namespace {

namespace json = platform::json;

const char* scope_name(ExportScope scope) {
    switch (scope) {
        case ExportScope::all:
            return "all";
        case ExportScope::view:
            return "view";
        case ExportScope::selected:
            return "selected";
        case ExportScope::table_block:
            return "table_block";
        case ExportScope::chart:
            return "chart";
    }
    return "all";
}

}  // namespace

json::Value export_preview_metadata(const ExportRequest& request, const ExportPlan& plan) {
    json::Value metadata = json::Value::object();
    metadata.append("format",
                    json::Value::string(request.format == ExportFormat::csv ? "csv" : "json"));
    metadata.append("scope", json::Value::string(scope_name(request.scope)));
    metadata.append("row_count", json::Value::from_u64(plan.row_count));
    metadata.append("column_count", json::Value::from_u64(plan.column_count));
    return metadata;
}

std::expected<ExportPreview, CommandError> preview_export(OpenWorkspace& workspace,
                                                          const AccessState& access,
                                                          ExportServices& exports,
                                                          ExportRequest request) {
    return run_command(
        workspace, access, WorkspaceCapability::Read,
        [&](const storage::StoreHandle& store) -> std::expected<ExportPreview, UserError> {
            auto plan = exports.plan_export(store, request);
            if (!plan) return std::unexpected(exports.export_error_to_user_error(plan.error()));
            auto head = storage::read_head_commit(store.connection(), store.workspace_id());
            if (!head) return std::unexpected(store_error_to_user_error(head.error()));
            auto view = storage::load_active_view(store.connection(), request.table_id);
            if (!view) return std::unexpected(store_error_to_user_error(view.error()));
            if (auto ok = exports.record_export_audit(store, storage::AuditAction::ExportPreviewed,
                                                      request.table_id, plan->columns,
                                                      export_preview_metadata(request, *plan));
                !ok) {
                return std::unexpected(store_error_to_user_error(ok.error()));
            }
            return ExportPreview{std::move(request), std::move(*plan), store.workspace_id(),
                                 std::move(*head), std::move(*view)};
        });
}

}  // namespace zevadev::desktop_runtime
