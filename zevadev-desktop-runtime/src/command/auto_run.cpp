/*
 * Turns automatic runs of enrichment columns on and off per table, reports their status and drains
 * the queued work. Enabling and disabling check everything they can first, then change the grant,
 * the queue and the audit trail in one transaction, and read the status back after the commit.
 * Telemetry is sent once run_command has returned success. Draining lists tables and grants under
 * the writer lock, then releases it and runs each table under its own attribution.
 */
#include "zevadev/desktop_runtime/command/auto_run.hpp"


#include "zevadev/model/attribution.hpp"
#include "zevadev/model/auto_run_policy.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/auto_run_grants.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/transaction.hpp"

namespace zevadev::desktop_runtime {

namespace {

namespace json = platform::json;
using model::StorageError;
using telemetry::ColumnKind;

// A grant that is paused until its reset still counts as on, so a pause does not look to the user
// like a switched-off table. Every other state counts as off.
bool is_on(const storage::AutoRunState& state) {
    return state.kind == storage::AutoRunStateKind::active ||
           state.kind == storage::AutoRunStateKind::paused_until_reset;
}

AutoRunStatus status_of(const std::optional<storage::AutoRunGrant>& grant, bool can_change) {
    AutoRunStatus status;
    status.can_change = can_change;
    status.can_edit = can_change;
    // Without a grant the remaining fields keep their defaults; only the two permission flags are
    // filled in.
    if (!grant) return status;
    status.settings = AutoRunSettings{grant->view_id,
                                      grant->field_ids,
                                      grant->expires_at_utc_ms,
                                      grant->max_rows_per_batch,
                                      grant->max_credits_per_batch,
                                      grant->max_rows_per_day,
                                      grant->max_credits_per_day};
    status.state = std::string(storage::auto_run_state_text(grant->state.kind));
    status.refusal_reason = grant->state.refusal_reason;
    status.pending_event_count = grant->pending_event_count;
    status.rows_today = grant->rows_today;
    status.on = is_on(grant->state);
    return status;
}

// Loads the grant afresh, so after an enable or disable the status shows what is stored, not what
// was requested. A failed load is an error, while a missing grant is a valid status.
std::expected<AutoRunStatus, StorageError> read_status(AutoRunServices& services,
                                                       const storage::StoreHandle& store,
                                                       std::string_view table_id, bool can_change) {
    auto grant = services.load_auto_run_grant(store, table_id);
    if (!grant) return std::unexpected(grant.error());
    return status_of(*grant, can_change);
}

// Checks the table id before the actor, and returns the actor as its own string so that it no
// longer depends on the current attribution. A missing or malformed actor stops the change,
// because the grant and the audit event both record who made it.
std::expected<std::string, StorageError> checked_actor(std::string_view table_id) {
    if (!model::is_valid_identifier(table_id)) {
        return std::unexpected(StorageError::invalid_value("table"));
    }
    std::string actor = model::current_attribution().actor_id;
    if (!model::is_valid_identifier(actor)) {
        return std::unexpected(StorageError::invalid_value("actor"));
    }
    return actor;
}

// Describes the columns for telemetry by the first field alone. An empty list or a failed lookup
// gives Single, so a problem here cannot fail the command.
ColumnKind kind_of(AutoRunServices& services, const storage::StoreHandle& store,
                   std::string_view table_id, const std::vector<std::string>& field_ids) {
    if (field_ids.empty()) return ColumnKind::Single;
    return services.describe_enrichment_column(store, table_id, field_ids.front())
        .value_or(ColumnKind::Single);
}

}  // namespace

// Copies the limits and targets into the model's policy type so that the rules live in one place.
// The caller chooses the minimum field count; enable_auto_run passes 0 because it accepts a
// request without fields.
std::expected<void, StorageError> validate_auto_run_policy(const AutoRunGrantRequest& request,
                                                           std::size_t min_field_ids) {
    return model::validate_auto_run_policy(
        model::AutoRunPolicy{request.view_id, request.field_ids, request.max_rows_per_batch,
                             request.max_credits_per_batch, request.max_rows_per_day,
                             request.max_credits_per_day},
        min_field_ids);
}

// Checks the fields, actor, clock and policy and computes the fingerprints before it opens the
// transaction, so a refused request leaves the grant and queue untouched.
std::expected<AutoRunStatus, CommandError> enable_auto_run(OpenWorkspace& workspace,
                                                           const AccessState& access,
                                                           AutoRunServices& services,
                                                           std::string table_id,
                                                           AutoRunGrantRequest request) {
    // Lives outside the lambda because the telemetry event is sent after run_command returns. It
    // is set only after the commit.
    ColumnKind kind = ColumnKind::Single;
    auto status = run_command(
        workspace, access, WorkspaceCapability::ManageIntegrations,
        [&](const storage::StoreHandle& store) -> std::expected<AutoRunStatus, StorageError> {
            sqlite3* db = store.connection();
            // With no fields named there is nothing to look up, so the table's fields are not
            // loaded.
            if (!request.field_ids.empty()) {
                auto fields = storage::load_table_fields(db, table_id);
                if (!fields) return std::unexpected(fields.error());
                for (const auto& id : request.field_ids) {
                    const model::Field* found = nullptr;
                    for (const auto& f : *fields) {
                        if (f.id == id) found = &f;
                    }
                    // An unknown id and a field that is not an enrichment both end up as a null
                    // config, and so give the same error.
                    const model::EnrichmentConfig* config =
                        found ? found->field_type.if_enrichment() : nullptr;
                    if (config == nullptr) {
                        return std::unexpected(StorageError::invalid_value("auto-run field"));
                    }
                    // Runs for each field, since columns may use different providers and methods.
                    // The batch row limit is passed along, so the answer may depend on the size of
                    // a run. The first refusal ends the command.
                    if (auto ok = services.check_column_provider_available(
                            store, config->provider_id, config->method_id,
                            request.max_rows_per_batch);
                        !ok) {
                        return std::unexpected(ok.error());
                    }
                }
            }
            auto actor = checked_actor(table_id);
            if (!actor) return std::unexpected(actor.error());
            // One timestamp serves the queue clearing, the grant and the audit event, so all three
            // agree on when the change happened.
            auto now = model::now_utc_ms();
            if (!now) return std::unexpected(now.error());
            if (auto ok = validate_auto_run_policy(request, 0); !ok) {
                return std::unexpected(ok.error());
            }
            // The fingerprints capture the view filter and field configurations as they are now
            // and are stored with the grant, so that later changes can be told apart from what was
            // approved.
            auto prints = services.auto_run_fingerprints(store, table_id, request);
            if (!prints) return std::unexpected(prints.error());
            json::Value field_ids = json::Value::array();
            for (const auto& id : request.field_ids) field_ids.push_back(json::Value::string(id));
            const std::string field_ids_json = json::to_compact(field_ids);
            // The store compares this very text when it checks the grant later.
            const std::string hashes_json =
                storage::auto_run_field_hashes_json(prints->field_config_hashes);
            const std::string grant_id = model::new_prefixed_id("autorun");

            // From here to the commit, the cleared queue, the new grant and the audit event belong
            // together. Each error returns before the commit, so a grant is not committed without
            // its audit event.
            auto tx = storage::Transaction::begin(db);
            if (!tx) return std::unexpected(tx.error());
            // Events queued before this point are cleared first, so the new grant does not start
            // by working through them.
            if (auto ok = services.clear_auto_run_queue(db, table_id, *now); !ok) {
                return std::unexpected(ok.error());
            }
            const std::string& ws = store.workspace_id();
            // The initializer is positional, so its order must follow the struct's fields. The
            // braces around std::int64_t allow only widening, so a limit type that might not fit
            // would fail to compile.
            storage::AutoRunGrantWrite write{table_id,
                                             ws,
                                             grant_id,
                                             request.view_id,
                                             field_ids_json,
                                             std::int64_t{request.max_rows_per_batch},
                                             std::int64_t{request.max_credits_per_batch},
                                             std::int64_t{request.max_rows_per_day},
                                             std::int64_t{request.max_credits_per_day},
                                             request.expires_at_utc_ms,
                                             prints->view_filter_hash,
                                             hashes_json,
                                             *actor,
                                             *now};
            auto written = storage::upsert_auto_run_grant(db, write);
            if (!written) return std::unexpected(written.error());
            // A row of another workspace is left alone by the upsert; reporting success then
            // would claim a grant that does not exist.
            if (!*written) return std::unexpected(StorageError::invalid_value("auto-run grant"));
            json::Value metadata = json::Value::object();
            metadata.append("enabled", json::Value::boolean(true));
            metadata.append("fields", json::Value::from_u64(request.field_ids.size()));
            metadata.append("maxRowsPerBatch", json::Value::from_u64(request.max_rows_per_batch));
            metadata.append("maxCreditsPerBatch",
                            json::Value::from_u64(request.max_credits_per_batch));
            metadata.append("maxRowsPerDay", json::Value::from_u64(request.max_rows_per_day));
            metadata.append("maxCreditsPerDay", json::Value::from_u64(request.max_credits_per_day));
            metadata.append("expiresAtUtcMs", json::Value::from_i64(request.expires_at_utc_ms));
            if (auto ok = services.record_auto_run_audit_event(db, ws, *actor, {table_id}, metadata,
                                                               *now);
                !ok) {
                return std::unexpected(ok.error());
            }
            if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
            // Done after the commit, since the column kind matters only to telemetry and need not
            // lengthen the transaction.
            kind = kind_of(services, store, table_id, request.field_ids);
            return read_status(services, store, table_id, true);
        });
    // A failed command sends no event, and that includes a failure to read the status back.
    if (status) services.capture(telemetry::events::AutoRunEnabled{kind});
    return status;
}

// Switches the grant off and reports the resulting status. Calling it for a table with nothing to
// disable is not an error: the transaction commits without queue or audit changes.
std::expected<AutoRunStatus, CommandError> disable_auto_run(OpenWorkspace& workspace,
                                                            const AccessState& access,
                                                            AutoRunServices& services,
                                                            std::string table_id) {
    // Stays empty when the table has no grant, which later suppresses the telemetry event.
    std::optional<ColumnKind> kind;
    auto status = run_command(
        workspace, access, WorkspaceCapability::ManageIntegrations,
        [&](const storage::StoreHandle& store) -> std::expected<AutoRunStatus, StorageError> {
            sqlite3* db = store.connection();
            auto grant = services.load_auto_run_grant(store, table_id);
            if (!grant) return std::unexpected(grant.error());
            // Read before the grant is disabled, because the field ids that decide the kind come
            // from the grant itself.
            if (*grant) kind = kind_of(services, store, table_id, (*grant)->field_ids);
            auto actor = checked_actor(table_id);
            if (!actor) return std::unexpected(actor.error());
            auto now = model::now_utc_ms();
            if (!now) return std::unexpected(now.error());
            auto tx = storage::Transaction::begin(db);
            if (!tx) return std::unexpected(tx.error());
            auto disabled = storage::disable_auto_run_grant(db, table_id, store.workspace_id());
            if (!disabled) return std::unexpected(disabled.error());
            // False means the update changed nothing, so there is no queue to clear and no change
            // to audit.
            if (*disabled) {
                if (auto ok = services.clear_auto_run_queue(db, table_id, *now); !ok) {
                    return std::unexpected(ok.error());
                }
                json::Value metadata = json::Value::object();
                metadata.append("enabled", json::Value::boolean(false));
                if (auto ok = services.record_auto_run_audit_event(db, store.workspace_id(), *actor,
                                                                   {table_id}, metadata, *now);
                    !ok) {
                    return std::unexpected(ok.error());
                }
            }
            if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
            return read_status(services, store, table_id, true);
        });
    if (status && kind) services.capture(telemetry::events::AutoRunDisabled{*kind});
    return status;
}

// The caller decides can_change; it is only copied into the status and grants nothing, as this
// command itself runs under Read.
std::expected<AutoRunStatus, CommandError> read_auto_run_status(OpenWorkspace& workspace,
                                                                const AccessState& access,
                                                                AutoRunServices& services,
                                                                std::string table_id,
                                                                bool can_change) {
    return run_command(workspace, access, WorkspaceCapability::Read,
                       [&](const storage::StoreHandle& store) {
                           return read_status(services, store, table_id, can_change);
                       });
}

std::expected<bool, CommandError> is_auto_run_on(OpenWorkspace& workspace,
                                                 const AccessState& access,
                                                 AutoRunServices& services, std::string table_id) {
    return run_command(workspace, access, WorkspaceCapability::Read,
                       [&](const storage::StoreHandle& store) -> std::expected<bool, StorageError> {
                           auto grant = services.load_auto_run_grant(store, table_id);
                           if (!grant) return std::unexpected(grant.error());
                           // The left side guards the dereference: a table without a grant is
                           // simply off.
                           return *grant && is_on((*grant)->state);
                       });
}

// Drains every listed table in turn and returns the sum of their counts. The first table that
// fails ends the loop, so later tables wait for another call.
std::expected<std::uint32_t, CommandError> drain_auto_runs(OpenWorkspace& workspace,
                                                           const AccessState& access,
                                                           AutoRunServices& services) {
    auto total = run_command_unlocked(
        workspace, access, WorkspaceCapability::Edit,
        [&](OpenWorkspace& ws) -> std::expected<std::uint32_t, StorageError> {
            // Every listed table is drained: a table may be listed only for its import events,
            // which run whether or not the table has a grant.
            std::vector<std::pair<std::string, std::optional<std::string>>> drains;
            {
                // Held only while the list is built. The ids are copied into drains, so the loop
                // below needs neither the lock nor the store handle, and the lock is free again
                // before drain_table_auto_runs gets the workspace.
                std::lock_guard lock(ws.writer->mutex);
                const storage::StoreHandle& store = ws.writer->writer;
                auto tables =
                    storage::auto_run_drain_tables(store.connection(), store.workspace_id());
                if (!tables) return std::unexpected(tables.error());
                for (const auto& table : *tables) {
                    auto grant = services.load_auto_run_grant(store, table);
                    if (!grant) return std::unexpected(grant.error());
                    // A table without a grant stays in the list with an empty grant id, which its
                    // attribution then carries.
                    drains.emplace_back(table, *grant ? std::optional<std::string>((*grant)->grant_id)
                                                      : std::nullopt);
                }
            }
            // Read once before any scope is opened, so each drain is attributed to the actor who
            // called this command.
            const std::string actor = model::current_attribution().actor_id;
            std::uint32_t sum = 0;
            for (const auto& [table, grant_id] : drains) {
                // The lambda is called at once and exists to bound the attribution scope: it ends
                // with this table's drain, so the next table does not inherit its grant id. An
                // empty actor becomes nullopt instead of an empty name.
                auto drained = [&] {
                    model::AttributionScope scope(model::Attribution::make(
                        actor.empty() ? std::nullopt : std::optional<std::string_view>(actor),
                        model::AttributionSource::auto_run(grant_id)));
                    return services.drain_table_auto_runs(ws, table);
                }();
                if (!drained) return std::unexpected(drained.error());
                sum += *drained;
            }
            return sum;
        });
    // Counts of 3, 0 and 2 give 5 and one notification; if all are 0, nobody is notified.
    if (total && *total != 0) notify_change(workspace);
    return total;
}

}  // namespace zevadev::desktop_runtime
