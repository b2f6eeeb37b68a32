#pragma once

// The CSV import job: a claimed scan written into an existing table. The mapping is checked
// against the table, the rows are built in memory, every record is tagged with its origin in the
// "Source" field, and the records, new fields, the "Import CSV" commit and its audit event go to
// the store's import write in one transaction. Nothing is written before that write, so a failed
// job leaves the table as it was and the claim can be released for another try.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/desktop_runtime/services/import_services.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/tables/table_commit.hpp"

namespace zevadev::storage {
class StoreHandle;
}

namespace zevadev::desktop_runtime {

class ImportClaim;

inline constexpr std::string_view kImportOriginKey = "list_import_origin";

// For the Run setting: the enrichment fields to run over `rows` new rows, or nothing to follow
// the table's grant. The auto-run engine installs it; without one Run follows the table.
using ImportRunPlanner = std::function<std::expected<std::optional<std::vector<std::string>>,
                                                     model::StorageError>(
    const storage::StoreHandle& store, std::string_view table_id, std::size_t rows)>;

// "1 value didn't fit its field and was left empty", the plural form, or nothing for 0.
std::optional<std::string> import_emptied_note(std::uint64_t emptied);

// Runs the job under the caller's writer lock; sets the claim's done flag after the write.
std::expected<storage::CommitRow, model::StorageError> run_csv_import(
    const storage::StoreHandle& store, ImportClaim& claim, std::string_view table_id,
    const std::vector<ImportMapping>& mappings, ImportRunSetting run_setting,
    const ImportRunPlanner& planner = {});

}  // namespace zevadev::desktop_runtime
