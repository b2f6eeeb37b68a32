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
#include "zevadev/storage/integration/list_import_checks.hpp"

namespace zevadev::storage {
class StoreHandle;
}

namespace zevadev::desktop_runtime {

namespace enrichment {
struct ListImportContext;
}
struct OpenWorkspace;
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

// A stored local list import as the command layer lists it.
struct ListImportJob {
    std::string id;
    std::string provider_id;
    bool paused = false;
    std::uint64_t committed = 0;  // rows added so far
    std::uint64_t failed = 0;     // 1 when a page was not imported
};

struct ListImportRequest {
    std::string table_id;
    std::string provider_id;
    std::string operation;
    std::string input_json;  // the search filters, one JSON object
    std::optional<std::string> credential_id;
    std::uint32_t max_rows = 0;
    std::uint32_t max_pages = 100;
    // Answer paths to fields; without any, each row lands whole in the table's source field.
    std::vector<storage::ListFieldMapping> mappings;
};
struct ListImportStart {
    std::string job_id;
    bool reused = false;  // the table's open job of the same request
};
struct PreparedListImportRun {
    std::string job_id;
};
// How a run ended: "paused", "stopped", "succeeded" or "failed", with the rows it added and the
// commit of its last pause or finish.
struct ListImportRunResult {
    std::uint64_t rows_added = 0;
    std::optional<std::string> commit_id;
    std::string state;
};
struct ListImportProgress {
    std::uint64_t committed = 0;
};

// The run engine's list imports as the command layer reaches them. Every call takes the store
// lock itself for its short store steps and never holds it across a provider call, so the
// commands run it outside the store lock (run_command_unlocked).
class ListImportEngine {
public:
    virtual ~ListImportEngine() = default;
    // Plans the request (or finds the table's open job of the same request). `approved`: a
    // person confirmed the import, which every list import needs before it spends calls.
    virtual std::expected<ListImportStart, model::StorageError> start_list_import_job(
        RunEngineState& state, OpenWorkspace& workspace, const ListImportRequest& request,
        bool approved) = 0;
    // Runs until the job ends, pauses or is stopped. InvalidValue "list import paused" for a
    // paused job.
    virtual std::expected<ListImportRunResult, model::StorageError> run_list_import_job(
        RunEngineState& state, OpenWorkspace& workspace, std::string_view job_id,
        const std::function<void(const ListImportProgress&)>& progress) = 0;
    // Clears the pause so the job can run again. InvalidValue "list import not paused" for a job
    // that is not paused.
    virtual std::expected<PreparedListImportRun, model::StorageError> resume_paused_list_import(
        RunEngineState& state, OpenWorkspace& workspace, std::string_view job_id) = 0;
    // A job the last session left running, ready to run again. InvalidValue "list import
    // paused" for a paused one.
    virtual std::expected<PreparedListImportRun, model::StorageError> resume_list_import_job(
        RunEngineState& state, OpenWorkspace& workspace, std::string_view job_id) = 0;
    // Shows a stored paused job as paused in the registry.
    virtual std::expected<void, model::StorageError> restore_paused_list_import_run(
        RunEngineState& state, OpenWorkspace& workspace, const ListImportJob& job) = 0;
    virtual std::expected<std::vector<ListImportJob>, model::StorageError>
    list_local_list_import_jobs(OpenWorkspace& workspace) = 0;
};

// The engine over the local list-import runner and planning. `context` must use the registry
// of every RunEngineState it is called with (its `runs`); its integrations are the planner's.
std::unique_ptr<ListImportEngine> new_local_list_import_engine(
    std::shared_ptr<enrichment::ListImportContext> context);

}  // namespace zevadev::desktop_runtime
