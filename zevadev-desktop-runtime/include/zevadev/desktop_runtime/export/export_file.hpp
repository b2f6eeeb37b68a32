#pragma once

// What every export path shares: the file that appears at its target only when complete, the
// audit event of a preview or a saved export, and the random id of both.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/platform/file_ops.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/audit_log.hpp"

namespace zevadev::storage {
class StoreHandle;
}

namespace zevadev::desktop_runtime {

inline constexpr UserError kExportFileError{"ZEVADEV_EXPORT_FILE",
                                            "Zevadev could not write the export file."};

// 16 lower-case hex digits from the OS random source; the storage-error pair when it fails.
std::expected<std::string, UserError> random_hex_id();

// A private ".part" sibling of `target`; the export-file pair for a target that is no plain
// file name in a folder or when the sibling cannot be made.
std::expected<platform::ExportTempFile, UserError> create_export_temp_file(
    const std::filesystem::path& target);

// Moves the complete file onto `target`; a failure leaves the target as it was and removes the
// sibling.
std::expected<void, UserError> persist_export_file(platform::ExportTempFile& file,
                                                   const std::filesystem::path& target);

// The Export audit event (ExportPreviewed or ExportCompleted) of the table, with the exported
// columns' field ids as egress fields and `metadata` as its compact JSON. Clock errors give the
// invalid-input pair, store errors their own code.
std::expected<void, UserError> record_export_audit_event(
    const storage::StoreHandle& store, storage::AuditAction action, std::string_view table_id,
    const std::vector<std::string>& column_field_ids, const platform::json::Value& metadata);

}  // namespace zevadev::desktop_runtime
