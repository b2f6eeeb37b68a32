/*
 * Takes one import from a waiting job to a finished run. take_prepared_import claims the job in
 * the shared registry, apply_prepared_import runs it under that claim, and release_prepared_import
 * lets the claim go, which makes an unfinished job claimable again.
 */
#include "zevadev/desktop_runtime/import/csv_import_service.hpp"

namespace zevadev::desktop_runtime {

namespace {

constexpr UserError kInvalidInput{"ZEVADEV_INVALID_INPUT",
                                  "Zevadev could not complete that action."};

}  // namespace

// A job built this way holds no claim, and apply_prepared_import refuses it.
PreparedImport::PreparedImport() = default;
PreparedImport::PreparedImport(std::string id, std::unique_ptr<ImportClaim> taken)
    : job_id(std::move(id)), claim(std::move(taken)) {}
PreparedImport::~PreparedImport() = default;

CsvImportService::CsvImportService(std::shared_ptr<ImportJobRegistry> registry,
                                   ImportRunPlanner planner)
    : registry_(std::move(registry)), planner_(std::move(planner)) {}

std::expected<void, UserError> CsvImportService::claim_import_apply() {
    if (auto ok = scope_.bind_local(); !ok) return std::unexpected(store_error_to_user_error(ok.error()));
    return {};
}

// The reason for a refusal is dropped here: a wrong owner, an unfinished scan and a changed file
// all reach the caller as the same invalid input error.
std::expected<std::unique_ptr<PreparedImport>, UserError> CsvImportService::take_prepared_import(
    const ImportIdentity& identity, std::string_view table_id, std::string_view job_id,
    std::size_t mapping_count) {
    auto claim = claim_import_job(registry_, identity, job_id, table_id, mapping_count);
    if (!claim) return std::unexpected(kInvalidInput);
    return std::make_unique<PreparedImport>(std::string(job_id), std::move(*claim));
}

std::expected<ImportResult, model::StorageError> CsvImportService::apply_prepared_import(
    const storage::StoreHandle& store, PreparedImport& job, std::string_view table_id,
    const std::vector<ImportMapping>& mappings, ImportRunSetting run_setting) {
    if (!job.claim) return std::unexpected(model::StorageError::invalid_value("import job"));
    auto commit = run_csv_import(store, *job.claim, table_id, mappings, run_setting, planner_);
    if (!commit) return std::unexpected(commit.error());
    // Copied from the claim only after a successful run; when the run fails, `consumed` keeps its
    // earlier value.
    job.consumed = job.claim->done.load();
    return ImportResult{commit->id, commit->summary.rows_added, 0};
}

// Removes the job whether or not it is claimed. A claim still held then finds nothing to release.
void CsvImportService::remove_prepared_import(std::string_view job_id) {
    forget_import_job(*registry_, job_id);
}

void CsvImportService::release_prepared_import(std::unique_ptr<PreparedImport> job) {
    // Dropping the claim hands the job back unless the import stored it.
    job.reset();
}

}  // namespace zevadev::desktop_runtime
