#pragma once

// The background halves of a CSV import, by the kind of the workspace's store access: the
// preparation that reads the picked file, matches its columns and registers the job; the read of
// the target table; and the apply of the scanned job. A workspace still opening refuses both
// changes; a local one goes through the command frame; a cloud one through the role fence, with
// the import held to the access it was prepared under.
//
// Every failure is one sentence: a pair's sentence, or a store error's display text.

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/import/import_options.hpp"
#include "shell/table/store_access.hpp"
#include "zevadev/desktop_runtime/import/csv_import_service.hpp"
#include "zevadev/desktop_runtime/import/import_scan.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::app {

// The access one import is held to from its preparation to its apply.
using JobAccessPin = desktop_runtime::ImportScopeBinding;
// One import's job registry and pin, shared by its preparation, its dialog and their tasks.
using ImportJobAccess = std::shared_ptr<desktop_runtime::CsvImportService>;

enum class AutoRunValue { Off, On, NotRead };

struct ImportJobInput {
    WorkspaceStoreAccess access;
    std::string file_path;
    std::string table_id;
    ImportJobAccess job_access;
};

struct ImportJobOutcome {
    desktop_runtime::ImportScan summary;
    std::vector<ImportColumnTarget> column_targets;           // one per column of the summary
    std::vector<std::pair<std::string, std::string>> fields;  // (id, label) in position order
    std::map<std::string, model::FieldType> field_types;
    AutoRunValue auto_run = AutoRunValue::NotRead;
};

// A column's suggested target as the apply takes it; a new field's key, label and type name are
// checked (invalid "field", "field key", "field label" or "field type").
std::expected<ImportColumnTarget, model::StorageError> plan_column_target(
    const desktop_runtime::ColumnTarget& suggested);

// The table with its fields in position order; reading is allowed while a workspace opens.
std::expected<storage::TableDefinition, std::string> load_table_through_access(
    const WorkspaceStoreAccess& access, const std::string& table_id);

// Runs on the background executor, to completion. A summary with messages or without a job id
// is an outcome too: the caller shows the message, or nothing.
std::expected<ImportJobOutcome, std::string> run_import_job(ImportJobInput input);

// Whether enrichments run after the import; asked only where the table has enrichment fields.
enum class RunAfterImport { NotAsked, Run, DoNotRun };

struct ImportApplyInput {
    WorkspaceStoreAccess access;
    std::string table_id;
    std::string job_id;
    std::vector<ImportColumnTarget> column_targets;
    ImportJobAccess job_access;
    RunAfterImport run_after = RunAfterImport::NotAsked;
};

// The apply, on the background executor. Locally it also marks the star prompt's first use
// (after success) and records "import_finished"; a cloud apply wakes the push loop instead. Once
// the rows are committed the import counts as done, whatever finishing the job says.
std::expected<void, std::string> apply_import_job(const ImportApplyInput& input);

}  // namespace zevadev::app
