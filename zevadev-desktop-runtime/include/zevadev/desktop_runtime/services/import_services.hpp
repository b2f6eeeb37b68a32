#pragma once

// What the command layer uses of the import service (prepared file imports) and of the run
// engine's list imports. Both are owned elsewhere; tests use stand-ins.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::storage {
class StoreHandle;
}

namespace zevadev::desktop_runtime {

struct RunEngineState;

// Who prepared an import job; a job is handed out only to the identity it was prepared with.
struct ImportIdentity {
    std::string subject;
    std::string instance;
    std::uint64_t epoch = 0;
    friend bool operator==(const ImportIdentity&, const ImportIdentity&) = default;
};
inline const ImportIdentity kLocalImportIdentity{"local", "local", 0};

// Where one CSV column goes, as the user confirmed it; one per column, in column order.
struct SkipMapping {
    friend bool operator==(const SkipMapping&, const SkipMapping&) = default;
};
struct ExistingFieldMapping {
    std::string field_id;
    friend bool operator==(const ExistingFieldMapping&, const ExistingFieldMapping&) = default;
};
struct NewFieldMapping {
    std::string key;
    std::string label;
    model::FieldType type;
    friend bool operator==(const NewFieldMapping&, const NewFieldMapping&) = default;
};
using ImportMapping = std::variant<SkipMapping, ExistingFieldMapping, NewFieldMapping>;

// What the table's enrichment auto-run does with the imported rows.
enum class ImportRunSetting : std::uint8_t { FollowTable = 0, Run = 1, Hold = 2 };
// "FollowTable", "Run", "Hold": also the value kept in the audit metadata.
std::string_view import_run_setting_name(ImportRunSetting setting) noexcept;

struct ImportResult {
    std::string commit_id;
    std::uint64_t rows_added = 0;
    std::uint64_t rows_updated = 0;
};

class ImportClaim;

// A claimed job while a caller holds it.
struct PreparedImport {
    std::string job_id;
    std::unique_ptr<ImportClaim> claim;
    bool consumed = false;
    PreparedImport();
    PreparedImport(std::string job_id, std::unique_ptr<ImportClaim> claim);
    ~PreparedImport();
};

class ImportService {
public:
    virtual ~ImportService() = default;
    // The local import scope guard: refuses a service that serves a cloud workspace.
    virtual std::expected<void, UserError> claim_import_apply() = 0;
    // Claims the scanned job for this table and mapping count.
    virtual std::expected<std::unique_ptr<PreparedImport>, UserError> take_prepared_import(
        const ImportIdentity& identity, std::string_view table_id, std::string_view job_id,
        std::size_t mapping_count) = 0;
    // Runs the import; the caller holds the workspace's writer lock.
    virtual std::expected<ImportResult, model::StorageError> apply_prepared_import(
        const storage::StoreHandle& store, PreparedImport& job, std::string_view table_id,
        const std::vector<ImportMapping>& mappings, ImportRunSetting run_setting) = 0;
    virtual void remove_prepared_import(std::string_view job_id) = 0;
    // Makes the job available again unless it was consumed.
    virtual void release_prepared_import(std::unique_ptr<PreparedImport> job) = 0;
};

struct ListImportJob {
    std::string id;
    std::string provider_id;
    bool paused = false;
    std::uint64_t committed = 0;
    std::uint64_t failed = 0;
};

struct ListImportRequest {
    std::string table_id;
    std::string provider_id;
    std::string operation;
    std::string input_json;  // the search filters, one JSON object
    std::optional<std::string> credential_id;
    std::uint32_t max_rows = 0;
    std::uint32_t max_pages = 100;
};
struct ListImportStart {
    std::string job_id;
};
struct PreparedListImportRun {
    std::string job_id;
};
struct ListImportRunResult {
    std::uint64_t committed = 0;
    std::uint64_t failed = 0;
};
struct ListImportProgress {
    std::uint64_t committed = 0;
};

class ListImportEngine {
public:
    virtual ~ListImportEngine() = default;
    virtual std::expected<ListImportStart, model::StorageError> start_list_import_job(
        RunEngineState& state, const storage::StoreHandle& store, const ListImportRequest& request,
        bool flag) = 0;
    // InvalidValue "list import paused" for a paused job.
    virtual std::expected<ListImportRunResult, model::StorageError> run_list_import_job(
        RunEngineState& state, const storage::StoreHandle& store, std::string_view job_id,
        const std::function<void(const ListImportProgress&)>& progress) = 0;
    // InvalidValue "list import not paused" for a job that is not paused.
    virtual std::expected<PreparedListImportRun, model::StorageError> resume_paused_list_import(
        RunEngineState& state, const storage::StoreHandle& store, std::string_view job_id) = 0;
    virtual std::expected<PreparedListImportRun, model::StorageError> resume_list_import_job(
        RunEngineState& state, const storage::StoreHandle& store, std::string_view job_id,
        bool flag) = 0;
    virtual void restore_paused_list_import_run(RunEngineState& state,
                                                const ListImportJob& job) = 0;
    virtual std::expected<std::vector<ListImportJob>, model::StorageError>
    list_local_list_import_jobs(const storage::StoreHandle& store) = 0;
};

}  // namespace zevadev::desktop_runtime
