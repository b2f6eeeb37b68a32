/*
 * Takes a scanned CSV job from claim to table write: the job is claimed from the registry, applied
 * through the caller's store handle, then removed after success or released for another try.
 */
#pragma once

// The import service of an open workspace: its scope binding and its registry of scanned jobs,
// shared by the scan, the dialog's full read and the apply command.

#include <memory>

#include "zevadev/desktop_runtime/import/csv_import.hpp"
#include "zevadev/desktop_runtime/import/import_job_registry.hpp"
#include "zevadev/desktop_runtime/import/import_scan.hpp"
#include "zevadev/desktop_runtime/services/import_services.hpp"

namespace zevadev::desktop_runtime {

class CsvImportService final : public ImportService {
public:
    // The default argument is evaluated per call, so two services built without a registry do not
    // share jobs.
    explicit CsvImportService(std::shared_ptr<ImportJobRegistry> registry =
                                  std::make_shared<ImportJobRegistry>(),
                              ImportRunPlanner planner = {});

    ImportJobRegistry& registry() { return *registry_; }
    // Copy this pointer to keep the registry alive beyond the service; claim_import_job needs it
    // in this form.
    const std::shared_ptr<ImportJobRegistry>& shared_registry() const { return registry_; }
    ImportScopeBinding& scope() { return scope_; }

    std::expected<void, UserError> claim_import_apply() override;
    // A job scanned with 5 columns cannot be claimed with a mapping_count of 4.
    std::expected<std::unique_ptr<PreparedImport>, UserError> take_prepared_import(
        const ImportIdentity& identity, std::string_view table_id, std::string_view job_id,
        std::size_t mapping_count) override;
    // Borrows the job, so the caller still owns it after a failure.
    std::expected<ImportResult, model::StorageError> apply_prepared_import(
        const storage::StoreHandle& store, PreparedImport& job, std::string_view table_id,
        const std::vector<ImportMapping>& mappings, ImportRunSetting run_setting) override;
    void remove_prepared_import(std::string_view job_id) override;
    void release_prepared_import(std::unique_ptr<PreparedImport> job) override;

private:
    std::shared_ptr<ImportJobRegistry> registry_;
    ImportScopeBinding scope_;
    ImportRunPlanner planner_;
};

}  // namespace zevadev::desktop_runtime
