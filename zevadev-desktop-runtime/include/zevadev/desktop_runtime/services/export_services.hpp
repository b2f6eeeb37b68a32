#pragma once

// What the export preview uses of the import and export subsystem: the request, the plan, the
// conversion of a refusal into its pair and the audit record. Owned elsewhere; tests use a
// stand-in.

#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/audit_log.hpp"

namespace zevadev::storage {
class StoreHandle;
}

namespace zevadev::desktop_runtime {

enum class ExportScope : std::uint8_t { all, view, selected, table_block, chart };
enum class ExportFormat : std::uint8_t { csv, json };

struct ExportRequest {
    ExportScope scope = ExportScope::all;
    std::string scope_data;  // the view id, the selected row ids, the block or chart id
    std::string table_id;
    ExportFormat format = ExportFormat::csv;
    std::string options_json = "{}";
};

struct ExportPlan {
    std::vector<std::string> columns;
    std::uint64_t row_count = 0;
    std::uint64_t column_count = 0;
};

// A refusal of the plan, for example the size limit.
struct ExportRefusal {
    std::string reason;
};

class ExportServices {
public:
    virtual ~ExportServices() = default;
    virtual std::expected<ExportPlan, ExportRefusal> plan_export(const storage::StoreHandle& store,
                                                                 const ExportRequest& request) = 0;
    virtual UserError export_error_to_user_error(const ExportRefusal& refusal) = 0;
    // Writes the audit record (capability Export, decision Approved, the current actor).
    virtual std::expected<void, model::StorageError> record_export_audit(
        const storage::StoreHandle& store, storage::AuditAction action, std::string_view table_id,
        const std::vector<std::string>& columns, const platform::json::Value& metadata) = 0;
};

}  // namespace zevadev::desktop_runtime
