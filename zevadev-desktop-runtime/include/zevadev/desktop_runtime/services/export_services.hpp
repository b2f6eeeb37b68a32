#pragma once

// What the export preview and the export's save use of the import and export subsystem: the
// summary of a request, the conversion of a store error into the export's pair and the audit
// event. `StoreExportServices` is the real one; tests may use a stand-in.

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/audit_log.hpp"
#include "zevadev/storage/export/export_rows.hpp"

namespace zevadev::storage {
class StoreHandle;
}

namespace zevadev::desktop_runtime {

using storage::CsvDelimiter;
using storage::ExportAll;
using storage::ExportChart;
using storage::ExportColumn;
using storage::ExportFormat;
using storage::ExportReceipt;
using storage::ExportRequest;
using storage::ExportScope;
using storage::ExportSelected;
using storage::ExportSummary;
using storage::ExportTableBlock;
using storage::ExportView;

inline constexpr UserError kExportTooLarge{"ZEVADEV_EXPORT_TOO_LARGE",
                                           "This export is over 100,000 rows or 50 MB."};
inline constexpr UserError kExportStale{"ZEVADEV_EXPORT_STALE_PREVIEW",
                                        "The export changed. Preview it again before saving."};

// Shared by one export and the window showing it: the rows written so far (written by the
// export) and the cancel flag (set by the window).
struct ExportProgress {
    std::atomic<std::uint64_t> rows_written{0};
    std::atomic<bool> cancelled{false};
};

// The export's pair of a store error: the too-large pair for the two limits, else the general
// pair of the error's kind.
UserError export_error_pair(const model::StorageError& error) noexcept;

class ExportServices {
public:
    virtual ~ExportServices() = default;
    virtual std::expected<ExportSummary, model::StorageError> summarize_export(
        const storage::StoreHandle& store, const ExportRequest& request) = 0;
    virtual UserError export_error_to_user_error(const model::StorageError& error) = 0;
    // Writes the audit event (capability Export, decision Approved, the current actor).
    virtual std::expected<void, UserError> record_export_audit(
        const storage::StoreHandle& store, storage::AuditAction action, std::string_view table_id,
        const std::vector<ExportColumn>& columns, const platform::json::Value& metadata) = 0;
};

// Over the store's export reads and the audit log.
class StoreExportServices final : public ExportServices {
public:
    std::expected<ExportSummary, model::StorageError> summarize_export(
        const storage::StoreHandle& store, const ExportRequest& request) override;
    UserError export_error_to_user_error(const model::StorageError& error) override;
    std::expected<void, UserError> record_export_audit(
        const storage::StoreHandle& store, storage::AuditAction action, std::string_view table_id,
        const std::vector<ExportColumn>& columns, const platform::json::Value& metadata) override;
};

}  // namespace zevadev::desktop_runtime
