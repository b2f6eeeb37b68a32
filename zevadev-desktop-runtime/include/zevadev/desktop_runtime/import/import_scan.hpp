#pragma once

// The scan of a picked CSV file against a table: the file read and previewed, each column given
// a proposed target (an existing field, a new field, or none), new fields given keys, labels and
// suggested types, the preview audited, and the whole parked in the import job registry under a
// fresh id for the dialog and the import.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zevadev/desktop_runtime/command/access_state.hpp"
#include "zevadev/desktop_runtime/command/command_error.hpp"
#include "zevadev/desktop_runtime/import/csv_preview.hpp"
#include "zevadev/desktop_runtime/services/import_services.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/audit_log.hpp"

namespace zevadev::storage {
class StoreHandle;
}

namespace zevadev::desktop_runtime {

class ImportJobRegistry;
class SelectedCsvFile;

struct SkipColumn {
    friend bool operator==(const SkipColumn&, const SkipColumn&) = default;
};
struct ExistingFieldColumn {
    std::string field_id;
    friend bool operator==(const ExistingFieldColumn&, const ExistingFieldColumn&) = default;
};
struct NewFieldColumn {
    std::string key;
    std::string label;
    std::string type_name = "text";  // the scan always proposes text; its guess is a suggestion
    friend bool operator==(const NewFieldColumn&, const NewFieldColumn&) = default;
};
using ColumnTarget = std::variant<SkipColumn, ExistingFieldColumn, NewFieldColumn>;

struct ScannedColumn {
    std::string header;
    std::optional<std::string> note;
    ColumnTarget target;
    std::optional<model::FieldType> suggested_type;
    bool select_like = false;
};

struct ImportScanPreview {
    std::string import_job_id;
    std::vector<std::string> header_names;
    bool sep_line = false;
    char delimiter = ',';
    SharedText text;
};

struct ImportScan {
    std::string file_name;
    std::string table_id;
    std::vector<ScannedColumn> columns;
    std::vector<std::string> messages;  // the read's one sentence after a failed read
    std::optional<std::string> import_job_id;
    std::uint64_t row_limit = 2'000'000;
    std::uint64_t column_limit = 256;
    std::uint64_t preview_row_count = 10;
    std::uint64_t fourth_limit = std::numeric_limits<std::uint64_t>::max();
    std::optional<ImportScanPreview> preview;
};

// The access one import is held to, from its preparation to its apply: unset until a step claims
// it, then local, or the cloud access context the preparation ran under. A step that meets
// another access is refused, so signing in as someone else or switching workspaces midway
// cannot carry a prepared file into another workspace.
class ImportScopeBinding {
public:
    enum class Scope { Unbound, Local, Cloud };
    // Unbound or Local: becomes Local. Cloud: AuthorizationRevoked.
    std::expected<void, model::StorageError> bind_local();
    // Unbound with `claim`: holds a copy of `current`. Cloud with an equal context: passes.
    // Anything else (unbound without `claim`, local, another context): AuthorizationRevoked.
    std::expected<void, model::StorageError> bind_cloud(const WorkspaceAccessContext& current,
                                                        bool claim);
    Scope scope() const;

private:
    mutable std::mutex mutex_;
    Scope scope_ = Scope::Unbound;
    std::optional<WorkspaceAccessContext> cloud_;
};

// The same workspace, instance, route, data mode, store, account and scope generation.
bool same_access_context(const WorkspaceAccessContext& a, const WorkspaceAccessContext& b);

// The Import audit event of a scan or an import into the table, by the current actor, approved.
storage::AuditEvent import_audit_event(const storage::StoreHandle& store,
                                       storage::AuditAction action, std::string_view table_id,
                                       std::string request_id, std::int64_t created_at_utc_ms,
                                       std::string metadata_json);

ImportScan failed_import_scan(std::string file_name, std::string table_id, std::string sentence);

// Matches the preview's columns against the table and writes the ImportPreviewed audit event.
std::expected<std::vector<ScannedColumn>, model::StorageError> scan_import_columns(
    const storage::StoreHandle& store, std::string_view table_id, const CsvPreview& preview);

std::expected<ImportScan, UserError> register_import_job(
    ImportJobRegistry& registry, const ImportIdentity& owner,
    std::shared_ptr<const SelectedCsvFile> file, std::string table_id, const CsvPreview& preview,
    std::vector<ScannedColumn> columns);

// A picked file opened and previewed, before any store lock is taken.
struct ReadImportFile {
    std::shared_ptr<const SelectedCsvFile> file;
    CsvPreview preview;
};
// The file, or a scan without columns carrying the read's sentence (unreadable, too large), or
// the invalid-input pair when the file cannot be opened at all.
std::variant<ReadImportFile, ImportScan, UserError> read_import_file(
    const std::filesystem::path& path, const std::string& table_id);

// The preparation of a cloud workspace, run by the caller inside its role-fenced edit (the store
// lock and the account's read lock held, the member's edit capability checked): the pin must
// hold `current`, the table id be valid; then the columns are matched and the job registered
// for the desktop owner. Store errors become pairs.
std::expected<ImportScan, UserError> prepare_import_job_fenced(
    ReadImportFile file, const storage::StoreHandle& store, ImportScopeBinding& pin,
    const WorkspaceAccessContext& current, ImportJobRegistry& registry, std::string table_id);

// The scan command of the import dialog. `store_mutex` guards `store` (the workspace's writer
// lock). An unreadable CSV is a successful scan without columns and with the read's sentence.
std::expected<ImportScan, UserError> scan_import_file(
    std::optional<std::string_view> actor_id, const storage::StoreHandle& store,
    std::mutex& store_mutex, ImportScopeBinding& scope, ImportJobRegistry& registry,
    const std::filesystem::path& path, std::string table_id);

}  // namespace zevadev::desktop_runtime
