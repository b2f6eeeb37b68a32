/*
 * Carries one auto-run status read from the shell to a background job and back. The task copies
 * what the job needs out of the shell, the job picks the local or the cloud path by the kind of
 * store access, and the answer goes into the table bar's slot only if the shell still shows the
 * same table load. Both paths turn failures into sentences, but the apply step keeps no text and
 * just empties the slot.
 */
#include "shell/table/auto_run/auto_run_status.hpp"

#include <mutex>

#include "shell/shell.hpp"
#include "shell/table/columns/field_change.hpp"
#include "shell/table/grid_view.hpp"
#include "shell/table/run/run_service.hpp"
#include "shell/topbar/auto_run.hpp"
#include "zevadev/desktop_cloud/role_fenced_edit.hpp"
#include "zevadev/desktop_cloud/table_auto_run.hpp"
#include "zevadev/desktop_runtime/command/auto_run.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/ui/app.hpp"

namespace zevadev::app {

namespace {

namespace rt = desktop_runtime;
namespace cloud = desktop_cloud;
using model::StorageError;

using LoadResult = std::expected<TableAutoRunState, std::string>;

// A pause until reset still counts as on; any other state text, an unknown one included, reads as
// off.
bool is_on(std::string_view state) { return state == "active" || state == "paused_until_reset"; }

LoadResult load_local(const LocalStoreAccess& local,
                      const std::shared_ptr<rt::AutoRunServices>& services,
                      const std::string& table_id, bool has_enrichment) {
    if (!services || !local.access) return std::unexpected(std::string(kOpeningRefusal.message));
    // Whether the member may change auto-run: a refusal is an answer, not a failure.
    bool may_manage = false;
    {
        // The writer is shared, so the check runs under its mutex; the block releases it before
        // read_auto_run_status is handed the same workspace.
        std::lock_guard lock(local.workspace.writer->mutex);
        may_manage = rt::check_workspace_authorized(local.workspace.writer->writer,
                                                    rt::WorkspaceCapability::ManageIntegrations)
                         .has_value();
    }
    rt::OpenWorkspace workspace = local.workspace;
    auto status =
        rt::read_auto_run_status(workspace, *local.access, *services, table_id, may_manage);
    if (!status) return std::unexpected(run_error_sentence(status.error()));
    // The switch is offered to a member who may change it, and only with something to run: the
    // bar says why when a table has no enrichment column.
    TableAutoRunState state =
        auto_run_state_of(table_id, *status, may_manage && (status->on || has_enrichment));
    // Kept apart from the offer above: a member who may manage a table with auto-run off and no
    // enrichment column gets true here, yet no switch.
    state.may_manage = may_manage;
    return state;
}

LoadResult load_cloud(const cloud::FencedWorkspace& fenced,
                      const std::shared_ptr<cloud::CloudTableAutoRunReader>& reader,
                      const std::string& table_id) {
    // The columns are read from the store under the Read capability; the has_enrichment flag taken
    // from the grid is not passed to this path.
    auto has_enrichment = cloud::run_role_fenced_edit(
        fenced, rt::WorkspaceCapability::Read,
        [&](const storage::StoreHandle& store) -> std::expected<bool, StorageError> {
            auto fields = storage::load_table_fields(store.connection(), table_id);
            if (!fields) return std::unexpected(fields.error());
            for (const auto& field : *fields)
                if (field.field_type.if_enrichment()) return true;
            return false;
        });
    // Tests whether the read succeeded, not its value: a table without an enrichment column holds
    // false and carries on.
    if (!has_enrichment) return std::unexpected(run_error_sentence(has_enrichment.error()));
    // A member whose role may not change integrations never causes a cloud request.
    auto may_manage = cloud::run_role_fenced_edit(
        fenced, rt::WorkspaceCapability::ManageIntegrations,
        [](const storage::StoreHandle&) -> std::expected<void, StorageError> { return {}; });
    // The edit above has an empty body, so only the fence's own checks decide; any error from them
    // ends in the quiet status instead of a failure sentence.
    if (!may_manage) return quiet_cloud_auto_run_status(table_id);
    if (!reader) return std::unexpected(std::string(kFencedRefusal.message));
    auto answer = reader->get_table_auto_run(table_id);
    if (!answer) {
        // A user error brings its own sentence, a request error has to be turned into one.
        // std::get throws for any other alternative, so a new error kind needs its own branch
        // here.
        if (const auto* user = std::get_if<rt::UserError>(&answer.error()))
            return std::unexpected(std::string(user->message));
        return std::unexpected(std::string(
            cloud::cloud_error_message(std::get<cloud::CloudRequestError>(answer.error()))));
    }
    TableAutoRunState state;
    state.table_id = table_id;
    state.view_id = answer->view_id;
    state.field_ids = answer->field_ids;
    state.max_rows_per_batch = answer->max_rows_per_batch;
    state.max_credits_per_batch = answer->max_credits_per_batch;
    state.max_rows_per_day = answer->max_rows_per_day;
    state.max_credits_per_day = answer->max_credits_per_day;
    state.expires_at_utc_ms = answer->expires_at_utc_ms;
    state.state = answer->state;
    state.reason = answer->reason;
    state.ready = true;
    state.cloud = true;
    // Holds because the ManageIntegrations check above has already passed.
    state.may_manage = true;
    state.on = is_on(state.state);
    // Auto-run that is on stays runnable without an enrichment column: "paused_until_reset" with
    // no such column gives true, a state that is not on gives false.
    state.runnable = *has_enrichment || state.on;
    return state;
}

}  // namespace

TableAutoRunState quiet_cloud_auto_run_status(std::string table_id) {
    TableAutoRunState state;
    state.table_id = std::move(table_id);
    // Ready although nothing was fetched, so this counts as an answer and fills the slot, unlike a
    // failure.
    state.ready = true;
    state.cloud = true;
    return state;
}

LoadResult load_auto_run_status_job(const WorkspaceStoreAccess& access,
                                    const std::shared_ptr<rt::AutoRunServices>& services,
                                    const std::shared_ptr<cloud::CloudTableAutoRunReader>& reader,
                                    const std::string& table_id, bool has_enrichment) {
    // The case numbers follow the order of the alternatives in WorkspaceStoreAccess; reordering
    // them there without changing this switch would make std::get throw.
    switch (access.index()) {
        case 0:
            return load_local(std::get<LocalStoreAccess>(access), services, table_id,
                              has_enrichment);
        case 1:
            return load_cloud(std::get<cloud::FencedWorkspace>(access), reader, table_id);
        default:
            break;
    }
    return std::unexpected(std::string(kOpeningRefusal.message));
}

void load_auto_run_status_task(Shell& shell, ui::Executors& executors) {
    if (!shell.open_workspace || !shell.has_active_table()) return;
    auto services = shell.table_bar.auto_run_services;
    if (!services) return;
    const std::string table_id = shell.active_table_entry()->id;
    // Stays false while there is no grid, so a local table with auto-run off is then not offered
    // the switch.
    bool has_enrichment = false;
    if (shell.grid)
        has_enrichment = shell.grid->read([](const GridView& g) {
            for (const auto& f : g.fields())
                if (f.field_type.if_enrichment()) return true;
            return false;
        });
    // The job captures copies and never touches the shell, which may move on to another table
    // while it runs.
    executors
        .spawn(
            [access = shell_store_access(shell), services = std::move(services),
             reader = cloud::installed_cloud_table_auto_run_reader(), table_id, has_enrichment] {
                return load_auto_run_status_job(access, services, reader, table_id, has_enrichment);
            },
            [self = shell.self, table_id, generation = shell.load_generation](LoadResult result) {
                (void)self.update([&](Shell& s, ui::EntityContext& cx) {
                    // The generation was captured when the job was spawned, so comparing it with
                    // the shell's current one reveals a table load started since.
                    apply_auto_run_status(s, table_id, std::move(result), generation);
                    cx.notify();
                });
            })
        .detach();
}

void apply_auto_run_status(Shell& shell, const std::string& table_id, LoadResult result,
                           std::uint64_t generation) {
    // The order matters: the active table's entry is dereferenced only once an active table is
    // known to exist.
    if (shell.load_generation != generation || !shell.open_workspace || !shell.has_active_table() ||
        shell.active_table_entry()->id != table_id)
        return;
    if (result)
        shell.table_bar.auto_run = std::move(*result);
    else
        shell.table_bar.auto_run.reset();
}

}  // namespace zevadev::app
