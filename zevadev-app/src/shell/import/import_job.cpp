/*
 * Prepares and applies CSV import jobs for whichever kind of store the access holds.
 * run_import_job and apply_import_job refuse the read-only preview and hand the work to a local or
 * a fenced path. Preparing reads the file, registers a job and collects the column targets and the
 * table's fields for the dialog. Applying names that job by id, so both calls need the same
 * service. Failures come back as text ready to be shown.
 */
#include "shell/import/import_job.hpp"

#include <optional>

#include "zevadev/desktop_cloud/cloud_errors.hpp"
#include "zevadev/desktop_cloud/fenced_tables.hpp"
#include "zevadev/desktop_cloud/role_fenced_edit.hpp"
#include "zevadev/desktop_runtime/command/import_commands.hpp"
#include "zevadev/desktop_runtime/table/grid_edit_commands.hpp"
#include "zevadev/desktop_runtime/telemetry/client.hpp"
#include "zevadev/desktop_runtime/telemetry/log.hpp"
#include "zevadev/desktop_runtime/telemetry/star_prompt.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/validation.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/auto_run_grants.hpp"

namespace zevadev::app {

namespace {

namespace rt = desktop_runtime;
namespace cloud = desktop_cloud;
using model::FieldType;
using model::StorageError;

// This and the next constant read the same to the user and differ in their code; the functions
// below pass on just the message.
constexpr rt::UserError kInvalidInput{"ZEVADEV_INVALID_INPUT",
                                      "Zevadev could not complete that action."};
constexpr rt::UserError kUnauthorized{"ZEVADEV_AUTH_UNAUTHORIZED",
                                      "Zevadev could not complete that action."};

std::string preview_refusal() {
    return std::string(rt::user_errors::kCloudPreviewReadOnly.message);
}
std::string no_workspace() { return std::string(rt::user_errors::kStoreUnavailable.message); }

// Turns a suggested type name into a field type. "datetime" is a date with the time included, and
// the two select types start without options. An unlisted name gives nullopt, which
// plan_column_target reports as an invalid field type.
std::optional<FieldType> field_type_named(std::string_view name) {
    model::DateOptions timed;
    timed.include_time = true;
    if (name == "text") return FieldType::text();
    if (name == "url") return FieldType::url();
    if (name == "email") return FieldType::email();
    if (name == "phone") return FieldType::phone();
    if (name == "number") return FieldType::number();
    if (name == "boolean") return FieldType::boolean();
    if (name == "date") return FieldType::date(model::DateOptions{});
    if (name == "datetime") return FieldType::date(timed);
    if (name == "json") return FieldType::json();
    if (name == "single_select") return FieldType::single_select({});
    if (name == "multi_select") return FieldType::multi_select({});
    return std::nullopt;
}

// The pieces of the outcome that follow a registered preparation.
std::expected<ImportJobOutcome, std::string> complete_outcome(const WorkspaceStoreAccess& access,
                                                              rt::ImportScan summary,
                                                              AutoRunValue auto_run) {
    // One column whose target cannot be planned fails the whole outcome, so the dialog does not
    // open with a column missing. The targets keep the order of the summary's columns, which the
    // dialog relies on when it pairs them by index.
    ImportJobOutcome out;
    for (const auto& column : summary.columns) {
        auto target = plan_column_target(column.target);
        if (!target) return std::unexpected(target.error().display());
        out.column_targets.push_back(std::move(*target));
    }
    auto table = load_table_through_access(access, summary.table_id);
    if (!table) return std::unexpected(std::move(table.error()));
    for (const auto& field : table->fields) {
        out.fields.emplace_back(field.id, field.label);
        out.field_types.emplace(field.id, field.field_type);
    }
    // The summary is moved last because the column loop and the table load above still read from
    // it.
    out.summary = std::move(summary);
    out.auto_run = auto_run;
    return out;
}

std::expected<ImportJobOutcome, std::string> prepare_local(const LocalStoreAccess& local,
                                                           const ImportJobInput& input) {
    auto workspace = local.workspace;
    auto& service = *input.job_access;
    // The command runs without the store lock, and the scan gets the writer together with its
    // mutex so that the locking is left to it.
    auto prepared = rt::run_command_unlocked(
        workspace, *local.access, rt::WorkspaceCapability::Edit,
        [&](rt::OpenWorkspace& open) -> std::expected<rt::ImportScan, rt::UserError> {
            // The subject is kept in a local because the scan receives a view of its text, which
            // must stay valid for the whole call.
            const auto subject = rt::snapshot_workspace_access(*local.access).subject;
            return rt::scan_import_file(
                subject ? std::optional<std::string_view>(*subject) : std::nullopt,
                open.writer->writer, open.writer->mutex, service.scope(), service.registry(),
                input.file_path, input.table_id);
        });
    if (!prepared) return std::unexpected(prepared.error().display());
    // No job was registered, so there are no targets or fields to collect. The summary is still
    // returned as a success, since its messages tell the user why.
    if (!prepared->import_job_id) {
        ImportJobOutcome out;
        out.summary = std::move(*prepared);
        return out;
    }
    // The table's auto-run grant is read in a second command, once the job exists. It decides
    // whether the dialog's tick box starts ticked.
    auto in_force = rt::run_command(workspace, *local.access, rt::WorkspaceCapability::Read,
                                    [&](const storage::StoreHandle& store) {
                                        return storage::auto_run_grant_in_force(store.connection(),
                                                                                input.table_id);
                                    });
    if (!in_force) return std::unexpected(in_force.error().display());
    return complete_outcome(input.access, std::move(*prepared),
                            *in_force ? AutoRunValue::On : AutoRunValue::Off);
}

// The role and the claim are checked before the file is touched, so a refused user does not wait
// for a large file to be read.
std::expected<ImportJobOutcome, std::string> prepare_fenced(const cloud::FencedWorkspace& fenced,
                                                            const ImportJobInput& input) {
    if (auto role = cloud::fenced_workspace_role(fenced); !role)
        return std::unexpected(std::string(role.error().message));
    auto& service = *input.job_access;
    if (!service.scope().bind_cloud(fenced.claim, true))
        return std::unexpected(std::string(kUnauthorized.message));
    // The file is opened and read before any store lock is taken.
    auto read = rt::read_import_file(input.file_path, input.table_id);
    // The read has three results: a refusal, which becomes an error; a finished summary without a
    // job, which goes to the dialog code as it is; and the file's contents, which go on to the
    // edit below.
    if (auto* refused = std::get_if<rt::UserError>(&read))
        return std::unexpected(std::string(refused->message));
    if (auto* failed = std::get_if<rt::ImportScan>(&read)) {
        ImportJobOutcome out;
        out.summary = std::move(*failed);
        return out;
    }
    auto prepared = cloud::run_role_fenced_edit(
        fenced, rt::WorkspaceCapability::Edit, [&](const storage::StoreHandle& store) {
            return rt::prepare_import_job_fenced(std::move(std::get<rt::ReadImportFile>(read)),
                                                 store, service.scope(), fenced.claim,
                                                 service.registry(), input.table_id);
        });
    if (!prepared) return std::unexpected(prepared.error().display());
    // The signal is optional. It is set only after the edit has succeeded, so a failed preparation
    // wakes nobody.
    if (fenced.push_wake_signal) fenced.push_wake_signal->set();
    // NotRead keeps the tick box hidden, so the dialog later sends NotAsked, the one value that
    // apply_fenced accepts.
    return complete_outcome(input.access, std::move(*prepared), AutoRunValue::NotRead);
}

// Run and DoNotRun override the table's setting for this import. NotAsked leaves the switch and
// falls back to following the table.
rt::ImportRunSetting run_setting(RunAfterImport run_after) {
    switch (run_after) {
        case RunAfterImport::Run:
            return rt::ImportRunSetting::Run;
        case RunAfterImport::DoNotRun:
            return rt::ImportRunSetting::Hold;
        case RunAfterImport::NotAsked:
            break;
    }
    return rt::ImportRunSetting::FollowTable;
}

std::expected<void, std::string> apply_local(const LocalStoreAccess& local,
                                             const ImportApplyInput& input) {
    // A steady clock is used so that a change of the system time during the import cannot distort
    // the reported duration.
    const auto started = std::chrono::steady_clock::now();
    auto workspace = local.workspace;
    auto applied =
        rt::apply_import_job(workspace, *local.access, *input.job_access, input.table_id,
                             input.job_id, input.column_targets, run_setting(input.run_after));
    if (applied) rt::telemetry::mark_star_prompt_used();
    namespace events = rt::telemetry::events;
    // The event is captured for failures too, which is why the error is returned only afterwards.
    // Added and updated rows are summed, so 120 added and 30 updated count as 150; a failure
    // counts 0.
    rt::telemetry::capture_event_if_enabled(events::ImportFinished{
        events::ImportFinished::Source::Csv,
        applied ? rt::telemetry::Outcome::Succeeded : rt::telemetry::Outcome::Failed,
        applied ? applied->rows_added + applied->rows_updated : 0,
        rt::telemetry::Duration::of(std::chrono::steady_clock::now() - started)});
    if (!applied) return std::unexpected(applied.error().display());
    // Reached only after a successful apply, so a failed import announces no change.
    rt::notify_change(workspace);
    return {};
}

std::expected<void, std::string> apply_fenced(const cloud::FencedWorkspace& fenced,
                                              const ImportApplyInput& input) {
    // Whether enrichments run after an import is the cloud's to decide.
    if (input.run_after != RunAfterImport::NotAsked)
        return std::unexpected(
            std::string(cloud::cloud_errors::kDeviceCredentialUnavailable.message));
    if (auto role = cloud::fenced_workspace_role(fenced); !role)
        return std::unexpected(std::string(role.error().message));
    auto& service = *input.job_access;
    if (!service.scope().bind_cloud(fenced.claim, true))
        return std::unexpected(std::string(kUnauthorized.message));
    // Both ids are checked before the job is claimed, so a malformed one is refused with nothing
    // to give back.
    if (!model::is_valid_identifier(input.table_id) || !model::is_valid_identifier(input.job_id))
        return std::unexpected(std::string(kInvalidInput.message));
    // From here on the prepared import is claimed. A failed apply must release it and a successful
    // one must remove it, or the job would be left claimed in the service.
    auto taken = service.take_prepared_import(rt::kLocalImportIdentity, input.table_id,
                                              input.job_id, input.column_targets.size());
    if (!taken) return std::unexpected(std::string(taken.error().message));
    auto applied = cloud::run_fenced_import_apply(fenced, service, **taken, input.table_id,
                                                  input.column_targets);
    if (!applied) {
        // The claim goes back, so the user may change the columns and apply again.
        service.release_prepared_import(std::move(*taken));
        return std::unexpected(applied.error().display());
    }
    // The rows are committed: the import is done even when the pin no longer matches.
    if (!service.scope().bind_cloud(fenced.claim, false))
        rt::telemetry::append_log_line("import: access changed after the rows were committed");
    // The job is dropped even if the access changed above: its rows are already in the table, and
    // a second apply would import them again.
    service.remove_prepared_import(input.job_id);
    return {};
}

}  // namespace

// Checks a suggested target before it becomes a mapping. An existing field needs a valid id; a new
// one needs a valid key, a label that passes both the byte limit and the name rules, and a known
// type. Any other suggestion becomes a skipped column.
std::expected<ImportColumnTarget, StorageError> plan_column_target(
    const rt::ColumnTarget& suggested) {
    if (const auto* existing = std::get_if<rt::ExistingFieldColumn>(&suggested)) {
        if (!model::is_valid_identifier(existing->field_id))
            return std::unexpected(StorageError::invalid_value("field"));
        return rt::ExistingFieldMapping{existing->field_id};
    }
    if (const auto* fresh = std::get_if<rt::NewFieldColumn>(&suggested)) {
        if (!model::is_valid_identifier(fresh->key))
            return std::unexpected(StorageError::invalid_value("field key"));
        // The limit counts bytes and not characters, so a label with accented letters reaches it
        // sooner than a plain one.
        if (fresh->label.size() > storage::kMaxTableNameBytes ||
            !model::validate_display_name("field label", fresh->label))
            return std::unexpected(StorageError::invalid_value("field label"));
        auto type = field_type_named(fresh->type_name);
        if (!type) return std::unexpected(StorageError::invalid_value("field type"));
        return rt::NewFieldMapping{fresh->key, fresh->label, std::move(*type)};
    }
    return rt::SkipMapping{};
}

std::expected<storage::TableDefinition, std::string> load_table_through_access(
    const WorkspaceStoreAccess& access, const std::string& table_id) {
    // Separates the two ways of having no table: a load that failed passes on its own error, while
    // a load that worked but found nothing is reported as an invalid table.
    auto found = [](std::expected<std::optional<storage::TableDefinition>, StorageError> table)
        -> std::expected<storage::TableDefinition, std::string> {
        if (!table) return std::unexpected(table.error().display());
        if (!*table) return std::unexpected(StorageError::invalid_value("table").display());
        return std::move(**table);
    };
    // Shared by the local and the preview store. The mutex is held until the definition has been
    // loaded, so a caller must not already hold it; complete_outcome runs after the store commands
    // have returned.
    const auto locked = [&](const std::shared_ptr<storage::GuardedStore>& store)
        -> std::expected<storage::TableDefinition, std::string> {
        if (!store) return std::unexpected(no_workspace());
        std::lock_guard lock(store->mutex);
        return found(storage::load_table(store->writer, table_id));
    };
    if (const auto* local = std::get_if<LocalStoreAccess>(&access))
        return locked(local->workspace.writer);
    if (const auto* preview = std::get_if<PreviewStoreAccess>(&access))
        return locked(preview->store);
    // A fenced workspace goes through its own loader and takes no lock here. Its error type has
    // its own text form, so it is converted before the shared check for a missing table.
    if (const auto* fenced = std::get_if<cloud::FencedWorkspace>(&access)) {
        auto table = cloud::fenced_load_table(*fenced, table_id);
        if (!table) return std::unexpected(table.error().view_text());
        return found(std::move(*table));
    }
    return std::unexpected(no_workspace());
}

// The preview is refused first, before any file is opened. An access that holds none of the known
// stores ends in the message for an unavailable store.
std::expected<ImportJobOutcome, std::string> run_import_job(ImportJobInput input) {
    if (std::holds_alternative<PreviewStoreAccess>(input.access))
        return std::unexpected(preview_refusal());
    if (const auto* local = std::get_if<LocalStoreAccess>(&input.access))
        return prepare_local(*local, input);
    if (const auto* fenced = std::get_if<cloud::FencedWorkspace>(&input.access))
        return prepare_fenced(*fenced, input);
    return std::unexpected(no_workspace());
}

// Follows the same order as run_import_job, and checks the kind of access again because the input
// carries its own copy.
std::expected<void, std::string> apply_import_job(const ImportApplyInput& input) {
    if (std::holds_alternative<PreviewStoreAccess>(input.access))
        return std::unexpected(preview_refusal());
    if (const auto* local = std::get_if<LocalStoreAccess>(&input.access))
        return apply_local(*local, input);
    if (const auto* fenced = std::get_if<cloud::FencedWorkspace>(&input.access))
        return apply_fenced(*fenced, input);
    return std::unexpected(no_workspace());
}

}  // namespace zevadev::app
