/*
 * Plans, approves and carries out runs of an enrichment column. Planning computes fingerprints
 * from the store and signs them into a preview token; execution computes them again and starts
 * only if they match. It then alternates between sending a batch through run_with_workers and
 * planning the rows that upstream columns have released, until the queue is empty or the run
 * stops. Plans are read through read_run_store, while writes take the writer's mutex for a short
 * time and not across a batch. The scheduled and requested entry points wrap this core with
 * waiting, waterfall steps and the final broadcast.
 */
#include "zevadev/desktop_runtime/enrichment/run_executor.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>
#include <mutex>
#include <set>
#include <utility>

#include "zevadev/connector_kit/integration/catalog_access.hpp"
#include "zevadev/connector_kit/integration/custom_http.hpp"
#include "zevadev/connector_kit/integration/http.hpp"
#include "zevadev/desktop_runtime/enrichment/provider_dispatch.hpp"
#include "zevadev/desktop_runtime/enrichment/run_column.hpp"
#include "zevadev/desktop_runtime/enrichment/run_executor_steps.hpp"
#include "zevadev/desktop_runtime/enrichment/run_gateway.hpp"
#include "zevadev/desktop_runtime/enrichment/run_preparation.hpp"
#include "zevadev/desktop_runtime/enrichment/run_queue_items.hpp"
#include "zevadev/desktop_runtime/enrichment/run_row_steps.hpp"
#include "zevadev/desktop_runtime/enrichment/run_stores.hpp"
#include "zevadev/desktop_runtime/telemetry/log.hpp"
#include "zevadev/formula/compute.hpp"
#include "zevadev/model/fingerprint.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/platform/bytes.hpp"
#include "zevadev/storage/credentials/provider_credentials.hpp"
#include "zevadev/storage/credentials/run_credentials.hpp"
#include "zevadev/storage/integration/local_record.hpp"
#include "zevadev/storage/integration/run_fingerprints.hpp"
#include "zevadev/storage/integration/run_items.hpp"
#include "zevadev/storage/integration/run_queue.hpp"
#include "zevadev/storage/integration/run_settlement.hpp"
#include "zevadev/storage/maintenance.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/tables/waterfalls.hpp"

namespace zevadev::desktop_runtime::enrichment {

namespace json = platform::json;
namespace kit = connector_kit;
using model::StorageError;

namespace {

// A preview token lives long enough for the user to read the preview and agree.
constexpr std::int64_t kPreviewLifetimeMs = 15 * 60 * 1000;
// Counted once from the start of sending, so it covers all batches of a run together.
constexpr auto kRunDeadline = std::chrono::hours(2);

void log_line(const EnrichmentEngine& engine, std::string line) {
    if (engine.connectors.log) engine.connectors.log(line);
    else telemetry::append_log_line(std::move(line));
}

const kit::ProviderCatalog& catalog_of(const EnrichmentEngine& engine) {
    return engine.connectors.catalog != nullptr ? *engine.connectors.catalog : kit::provider_catalog();
}

// Planning signs and execution verifies through this one choice of key; if the two differed, the
// run's own token would be refused.
const kit::PreviewSigningKey& preview_key_of(const EnrichmentEngine& engine) {
    return engine.connectors.preview_key != nullptr ? *engine.connectors.preview_key
                                                    : kit::process_preview_signing_key();
}

// Counts above the 32-bit range stop at 4294967295 instead of wrapping to a small number.
std::uint32_t capped_u32(std::uint64_t n) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// Compares before adding, because the sum itself could already have wrapped.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                            : a + b;
}

// The same set serves the guard at the start of a run and the release of waiting rows later.
UpstreamSet upstream_of(const ColumnRunContext& column, std::string_view field_id) {
    const auto ids = formula::enrichment_run_dependencies(column.fields, field_id);
    return UpstreamSet(ids.begin(), ids.end());
}

// The run id is the salt of a forced run, so the plan and the execution must use the same run id
// for their plan fingerprints to agree.
std::optional<std::string> force_salt(const model::EnrichmentRunOptions& options, const std::string& run_id) {
    return options.force ? std::optional<std::string>(run_id) : std::nullopt;
}

// What the preview and the run compute alike from the store: the rows, the key binding and the
// three fingerprints. A token approves exactly this.
struct PreparedRun {
    ColumnRunContext column;
    model::EnrichmentRunOptions options;
    // Holds the inputs to send and, apart from them, the outcomes of rows settled without a call.
    storage::RowPlan plan;
    storage::credentials::RunCredential credential;
    std::string config_hash;
    std::string batch_fingerprint;
};

// The order matters: the default options come from the column, the rows from the options, and both
// hashes need the credential binding. It works from the store alone, which lets the execution
// repeat it and compare.
std::expected<PreparedRun, StorageError> prepare_run(const storage::StoreHandle& store,
                                                     std::string_view table_id,
                                                     std::string_view field_id,
                                                     const std::optional<model::EnrichmentRunOptions>& options,
                                                     const std::optional<std::string>& credential_id) {
    PreparedRun out;
    auto column = load_column_run_context(store, table_id, field_id);
    if (!column) return std::unexpected(column.error());
    out.column = std::move(*column);
    out.options = storage::run_options_or_default(options, out.column.default_count_a,
                                                  out.column.default_count_b);
    // An invalid mode is refused before it is used to select rows.
    if (auto ok = model::validate_enrichment_run_mode(out.options); !ok) return std::unexpected(ok.error());
    auto plan = select_and_plan_rows(store, table_id, field_id, out.column, out.options);
    if (!plan) return std::unexpected(plan.error());
    out.plan = std::move(*plan);
    // A custom HTTP key goes only to the origin it was saved for: its column resolves the key
    // with that check. Other columns find their key here and load it when the run starts.
    const auto wanted = model::effective_credential_id(out.column.config, credential_id);
    auto credential = out.column.config.custom_http
                          ? storage::credentials::resolve_run_credential(store, out.column.config, wanted)
                          : storage::credentials::resolve_run_credential_binding(store, out.column.config,
                                                                                  wanted);
    if (!credential) return std::unexpected(credential.error());
    out.credential = std::move(*credential);
    out.config_hash = storage::config_fingerprint(out.column.config, out.credential.binding);
    // This takes in the number of inputs but not the inputs themselves; the rows are covered by
    // storage::plan_fingerprint, which is given them.
    out.batch_fingerprint = storage::batch_fingerprint(table_id, out.column.config, out.options,
                                                       out.plan.inputs.size(), out.credential.binding);
    return out;
}

std::vector<RunRow> runner_rows(std::vector<storage::RowInput> inputs) {
    std::vector<RunRow> rows;
    rows.reserve(inputs.size());
    for (auto& input : inputs) rows.push_back({std::move(input.record_id), std::move(input.input)});
    return rows;
}

// For rows settled by planning alone; no HTTP status or cell is set, since no call was made.
RowRecord row_record(const storage::PlannedOutcome& outcome) {
    RowRecord record;
    record.record_id = outcome.record_id;
    record.status = outcome.status;
    record.error_code = outcome.error_code;
    return record;
}

// A sender over a provider runtime of the run's own, which it keeps alive.
class OwnedRuntimeSender final : public ProviderSender {
public:
    // sender_ is built from the member, because the parameter has been moved from by then.
    explicit OwnedRuntimeSender(std::unique_ptr<kit::ProviderHttpRuntime> runtime)
        : runtime_(std::move(runtime)), sender_(*runtime_) {}
    SendResult send(const kit::ProviderHttpRequest& request, const kit::CancellationToken& token) override {
        return sender_.send(request, token);
    }

private:
    // Must stay declared before sender_, which refers to it: it is then built first and destroyed
    // last.
    std::unique_ptr<kit::ProviderHttpRuntime> runtime_;
    RunnerSender sender_;
};

std::expected<std::shared_ptr<ProviderSender>, StorageError> open_sender(const EnrichmentEngine& engine,
                                                                         const model::EnrichmentConfig& config) {
    if (engine.connectors.sender) return engine.connectors.sender(config);
    kit::ProviderHttpConfig settings;
    // A timeout of 0 leaves the runtime's default in place.
    if (config.custom_http && config.custom_http->timeout_ms > 0)
        settings.default_timeout_ms = config.custom_http->timeout_ms;
    auto runtime = kit::new_provider_http_runtime(settings);
    if (!runtime) return std::unexpected(runtime.error());
    return std::make_shared<OwnedRuntimeSender>(std::move(*runtime));
}

// The engine's own hook wins, then the custom HTTP config, then the catalog. The result can be
// null, and the caller must check it.
std::shared_ptr<const kit::Integration> integration_for(const EnrichmentEngine& engine,
                                                        const model::EnrichmentConfig& config) {
    if (engine.connectors.integration) return engine.connectors.integration(config);
    if (config.custom_http) return std::make_shared<kit::CustomHttpIntegration>(*config.custom_http);
    return catalog_of(engine).registered_integration(config.provider_id);
}

// The key text a run sends with; none for a custom HTTP column that runs without a key, whose
// calls then carry no credential at all (an empty object text would count as a secret and be
// cut out of every answer and log).
std::expected<std::optional<std::string>, StorageError> load_run_secret(
    const EnrichmentEngine& engine, const storage::StoreHandle& store,
    const model::EnrichmentConfig& config, const storage::credentials::RunCredential& credential) {
    auto key = credential_provider_key(config);
    if (!key) return std::unexpected(key.error());
    if (!credential.credential_id && config.custom_http) return std::optional<std::string>{};
    std::expected<platform::SecretBytes, StorageError> secret =
        engine.connectors.load_secret
            ? engine.connectors.load_secret(store, *key, credential.credential_id)
            : storage::credentials::load_provider_secret(
                  store, *key,
                  credential.credential_id ? std::optional<std::string_view>(*credential.credential_id)
                                           : std::nullopt);
    if (!secret) return std::unexpected(secret.error());
    // The view points into secret, which ends with this function, so the text is copied out. The
    // copy is the caller's to wipe, which SecretGuard does.
    const auto view = secret->view();
    return std::optional<std::string>(std::string(reinterpret_cast<const char*>(view.data()), view.size()));
}

// Wipes the key text when the run ends, whatever the path.
struct SecretGuard {
    // A reference, so the guard must be declared after the text it wipes in order to be destroyed
    // before it.
    std::optional<std::string>& secret;
    ~SecretGuard() {
        if (secret) platform::wipe_string(*secret);
    }
};

// The least time between two calls, rounded up so that the limit is not exceeded: 3 requests per
// 1000 ms give (1000 + 2) / 3 = 334 ms. A maximum of 0 counts as 1, which avoids a division by
// zero.
std::chrono::nanoseconds custom_http_floor(const model::EnrichmentConfig& config) {
    if (!config.custom_http) return std::chrono::nanoseconds(0);
    const auto& limit = config.custom_http->rate_limit;
    const std::uint64_t per = std::max<std::uint64_t>(limit.max_requests, 1);
    return std::chrono::milliseconds((limit.per_ms + per - 1) / per);
}

// Plans rows that were released during a run, using the column and options loaded when it started,
// so a later edit of the column does not change how they are planned.
std::expected<storage::RowPlan, StorageError> load_and_plan_records(const storage::StoreHandle& store,
                                                                    const EnrichmentRunRequest& request,
                                                                    const ColumnRunContext& column,
                                                                    const model::EnrichmentRunOptions& options,
                                                                    const std::vector<std::string>& ids) {
    std::vector<storage::RunRow> rows;
    for (const auto& id : ids) {
        auto found = storage::find_local_record(store, id);
        if (!found) return std::unexpected(found.error());
        // A record that is gone or belongs to another table is left out without an error.
        if (!*found || (*found)->table_id != request.table_id) continue;
        storage::RunRow row{(*found)->id, (*found)->table_id, (*found)->position, {}};
        for (const auto& [field, value] : (*found)->cells) row.cells.emplace(field, value);
        rows.push_back(std::move(row));
    }
    return storage::plan_enrichment_rows(column.fields, std::move(rows), request.field_id, column.config,
                                         options.force);
}

}  // namespace

std::expected<ColumnRunContext, StorageError> load_column_run_context(const storage::StoreHandle& store,
                                                                      std::string_view table_id,
                                                                      std::string_view field_id) {
    auto table = storage::load_table(store, table_id);
    if (!table) return std::unexpected(table.error());
    if (!*table) return std::unexpected(StorageError::invalid_value("table"));
    ColumnRunContext out;
    // The fields are moved before the search, so that the iterator and the config pointer refer to
    // the list that is kept.
    out.fields = std::move((*table)->fields);
    const auto field = std::find_if(out.fields.begin(), out.fields.end(),
                                    [&](const model::Field& f) { return f.id == field_id; });
    const model::EnrichmentConfig* config = field != out.fields.end() ? field->field_type.if_enrichment() : nullptr;
    if (config == nullptr) return std::unexpected(StorageError::invalid_value("field"));
    // A copy, so the context does not depend on a pointer into its own field list when it is
    // moved.
    out.config = *config;
    out.waterfall_step = storage::find_waterfall_of_field(out.fields, field_id).has_value();
    // These two fill in the run options where the caller gave none.
    out.default_count_a = config->scope.first_n.n;
    out.default_count_b = config->scope.first_n.cap;
    return out;
}

std::expected<storage::RowPlan, StorageError> select_and_plan_rows(const storage::StoreHandle& store,
                                                                   std::string_view table_id,
                                                                   std::string_view field_id,
                                                                   const ColumnRunContext& column,
                                                                   const model::EnrichmentRunOptions& options) {
    auto rows = storage::select_run_rows(store, table_id, options);
    if (!rows) return std::unexpected(rows.error());
    return storage::plan_enrichment_rows(column.fields, std::move(*rows), field_id, column.config, options.force);
}

// run_scheduled_column sends these columns through one table method instead of provider calls row
// by row.
bool is_write_back_column(const model::Field& field) {
    const model::EnrichmentConfig* config = field.field_type.if_enrichment();
    return config != nullptr && config->provider_id == kit::kOwnProviderId &&
           (config->method_id == "send_list" || config->method_id == "send_row" ||
            config->method_id == "find_rows");
}

std::expected<storage::TableMethodOutcome, StorageError> run_write_back_column(
    storage::GuardedStore& store, const kit::ProviderCatalog& catalog, std::string_view table_id,
    std::string_view field_id, const std::optional<model::EnrichmentRunOptions>& options) {
    if (!model::is_valid_identifier(table_id)) return std::unexpected(StorageError::invalid_value("table"));
    if (!model::is_valid_identifier(field_id)) return std::unexpected(StorageError::invalid_value("field"));
    // Held from loading the fields to running the method, so other holders of this mutex cannot
    // change the rows between their selection and their use.
    std::lock_guard lock(store.mutex);
    const storage::StoreHandle& handle = store.writer;
    auto fields = storage::load_table_fields(handle.connection(), table_id);
    if (!fields) return std::unexpected(fields.error());
    const auto field = std::ranges::find(*fields, field_id, &model::Field::id);
    const model::EnrichmentConfig* config = field != fields->end() ? field->field_type.if_enrichment() : nullptr;
    // A missing field, a field that is not an enrichment, another provider and an empty method all
    // end in the same error.
    if (config == nullptr || config->provider_id != kit::kOwnProviderId || config->method_id.empty())
        return std::unexpected(StorageError::invalid_value("field"));
    // The method name comes from the stored config, so it is checked against the catalog before
    // rows are selected.
    if (!kit::own_provider_method_kind(catalog, config->method_id))
        return std::unexpected(StorageError::invalid_value("integration method"));
    const auto chosen = storage::run_options_or_default(options, config->scope.first_n.n, config->scope.first_n.cap);
    auto rows = storage::select_run_rows(handle, table_id, chosen);
    if (!rows) return std::unexpected(rows.error());
    if (auto ok = provider_call_preflight(handle, config->provider_id, config->method_id, capped_u32(rows->size()),
                                          true);
        !ok)
        return std::unexpected(ok.error());
    // Only the ids go on; the method is given no cell values from this selection.
    std::vector<std::string> ids;
    ids.reserve(rows->size());
    for (const auto& row : *rows) ids.push_back(row.record_id);
    return storage::run_table_method(handle, table_id, field_id, ids);
}

// Builds the job plan, the signed token and the request from one prepare_run result, so the three
// agree. It writes nothing to the store: record_run_intent does that later, under the writer's
// lock. The run id also serves as the intent id.
std::expected<PlannedRunIntent, StorageError> plan_run_intent(
    EnrichmentEngine& engine, const storage::StoreHandle& store, const IntentRecord& intent,
    const std::string& run_id, const std::set<std::string>& done_steps) {
    if (auto ok = check_intent_id(run_id); !ok) return std::unexpected(ok.error());
    // No credential override is passed, and the request built below carries none either, so the
    // execution resolves its credential in the same way.
    auto prepared = prepare_run(store, intent.table_id, intent.field_id, intent.options, std::nullopt);
    if (!prepared) return std::unexpected(prepared.error());
    const auto& config = prepared->column.config;
    const auto& inputs = prepared->plan.inputs;
    auto plan_fp = storage::plan_fingerprint(store, store.workspace_id(), config.provider_id,
                                             prepared->config_hash, inputs, prepared->options,
                                             force_salt(prepared->options, run_id));
    if (!plan_fp) return std::unexpected(plan_fp.error());
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());

    PlannedRunIntent out;
    out.workspace_id = store.workspace_id();
    storage::RunJobPlan& job = out.job;
    job.run_id = run_id;
    job.table_id = intent.table_id;
    job.field_id = intent.field_id;
    job.request_fingerprint = prepared->batch_fingerprint;
    job.snapshot_fingerprint = plan_fp->fingerprint;
    job.run_mode = prepared->options.mode;
    job.force = prepared->options.force;
    job.created_at = *now;
    // An item keeps the record id, a fingerprint of its input and its place in the plan; the input
    // itself is not stored in it.
    for (std::size_t i = 0; i < inputs.size(); ++i)
        job.items.push_back({inputs[i].record_id, model::fingerprint_json(inputs[i].input, model::kEnrichmentInputTag),
                             static_cast<std::int64_t>(i)});
    json::Value metadata = json::Value::object();
    metadata.append("provider_id", json::Value::string(config.provider_id));
    metadata.append("method_id", json::Value::string(config.method_id));
    metadata.append("budget", json::Value::from_u64(inputs.size()));
    job.audit_event = build_run_audit_event(
        storage::AuditAction::ProviderRunPlanned, storage::AuditDecision::Approved,
        store.workspace_id(), {intent.field_id}, "enrichment_plan_" + run_id, metadata, *now);
    // The execution compares the intent, workspace, call count and both fingerprints with values
    // it computes itself, so a new input to those fingerprints must be added on both sides.
    kit::PreviewClaims claims;
    claims.workspace_id = store.workspace_id();
    claims.intent_id = run_id;
    claims.fingerprint = prepared->batch_fingerprint;
    claims.paid_call_preview_hash = plan_fp->fingerprint;
    // An exact count and not an upper limit: execution refuses a plan with fewer rows as well as
    // one with more.
    claims.max_calls = inputs.size();
    claims.expires_at = *now + kPreviewLifetimeMs;
    claims.job_kind = kit::PreviewJobKind::enrichment;
    claims.table_id = intent.table_id;
    claims.field_id = intent.field_id;
    claims.config_hash = prepared->config_hash;
    claims.selection_mode = prepared->options.mode;
    claims.force = prepared->options.force;
    auto token = kit::mint_preview_token(preview_key_of(engine), claims);
    if (!token) return std::unexpected(token.error());

    EnrichmentRunRequest& request = out.request;
    request.table_id = intent.table_id;
    request.field_id = intent.field_id;
    // The options with defaults filled in, not those of the intent, so the execution does not
    // depend on the column's defaults again.
    request.options = prepared->options;
    request.intent_id = run_id;
    request.preview_token = std::move(*token);
    request.provider_id = config.provider_id;
    request.method_id = config.method_id;
    request.scope = ModeScope{prepared->options.mode, prepared->options.force};
    // The approved total and the row budget are equal here. run_scheduled_column later replaces
    // the budget when more rows are still waiting for upstream columns.
    request.approved_total = inputs.size();
    request.excluded_steps = done_steps;
    request.row_budget = inputs.size();
    return out;
}

// The caller must hold the writer's mutex. The plan may have been read from another handle, so the
// workspace is compared before the write.
std::expected<EnrichmentRunRequest, StorageError> record_run_intent(
    const storage::StoreHandle& store, const PlannedRunIntent& planned) {
    if (auto ok = check_same_workspace(store.workspace_id(), planned.workspace_id); !ok)
        return std::unexpected(ok.error());
    if (auto recorded = storage::plan_enrichment_run(store, planned.job); !recorded)
        return std::unexpected(recorded.error());
    return planned.request;
}

// Planning runs on the reading side, and the writer is locked only for the short record step, so
// planning does not hold up other writers.
std::expected<EnrichmentRunRequest, StorageError> resolve_run_intent(
    EnrichmentEngine& engine, const RunStores& stores, const IntentRecord& intent,
    const std::string& run_id, const std::set<std::string>& done_steps) {
    // Filled by the callback; it is dereferenced only after the read has reported success.
    std::optional<PlannedRunIntent> planned;
    auto read = read_run_store(
        stores, [&](const storage::StoreHandle& reads) -> std::expected<void, StorageError> {
            auto plan = plan_run_intent(engine, reads, intent, run_id, done_steps);
            if (!plan) return std::unexpected(plan.error());
            planned = std::move(*plan);
            return {};
        });
    if (!read) return std::unexpected(read.error());
    std::lock_guard lock(stores.writer->mutex);
    return record_run_intent(stores.writer->writer, *planned);
}

// Carries a run from its token check to its settled result. Once the run is registered, errors
// leave through fail, which settles the stored run and marks it Failed in the registry.
std::expected<EnrichmentRunResult, StorageError> execute_enrichment_run(
    EnrichmentEngine& engine, const RunStores& stores, const EnrichmentRunRequest& request,
    const RunProgressSink& sink) {
    if (auto ok = check_intent_id(request.intent_id); !ok) return std::unexpected(ok.error());
    const std::shared_ptr<storage::GuardedStore>& store = stores.writer;
    const std::string& run_id = request.intent_id;
    ActiveRunRegistry& registry = *engine.registry;
    // Registered before a store read, so other runs can see it during the checks. If this fails
    // the function returns directly, without touching the state of a run that may hold the same
    // id.
    if (auto ok = registry.register_active_run(new_active_run(
            run_id, request.table_id, request.field_id, false,
            run_title(request.provider_id, request.method_id, request.scope)));
        !ok)
        return std::unexpected(ok.error());

    // Ends the run in the registry and drops its pending records, so nothing goes on counting them
    // as waiting.
    auto end_state = [&](ActiveRunStatus status) {
        registry.set_active_run_status(run_id, status);
        registry.clear_pending_records(run_id);
    };
    // Must not be called with the store mutex held. The stored run is settled before the registry
    // shows the failure.
    auto fail = [&](const StorageError& error) -> std::unexpected<StorageError> {
        log_line(engine, run_failed_log_line(run_id, request.provider_id, request.method_id, error));
        settle_failed_run(*store, run_id);
        end_state(ActiveRunStatus::Failed);
        return std::unexpected(error);
    };

    // These are filled by check_plan and start and used by the rest of the run, so they must live
    // as long as this call.
    std::string workspace_id;
    PreparedRun prepared;
    UpstreamSet upstream;
    std::string plan_fingerprint;
    std::optional<std::string> secret;
    SecretGuard wipe_secret{secret};
    std::shared_ptr<ProviderSender> sender;
    std::shared_ptr<const kit::Integration> integration;
    std::chrono::nanoseconds floor{0};
    // Steps under a store lock answer their error; the failure path runs after the lock is
    // released, since its settlement takes the lock itself. The plan and its checks read on the
    // reader; the writer is taken only for the start's writes.
    auto check_plan = [&](const storage::StoreHandle& handle) -> std::expected<void, StorageError> {
        // Remembered from the first read; later steps that use the store compare their handle's
        // workspace with it, since no lock is held in between.
        workspace_id = handle.workspace_id();
        // The plan is computed again from the store and not taken from the request, so changes
        // made since the preview show up in the comparisons below.
        auto ready = prepare_run(handle, request.table_id, request.field_id, request.options,
                                 request.credential_id);
        if (!ready) return std::unexpected(ready.error());
        prepared = std::move(*ready);
        upstream = upstream_of(prepared.column, request.field_id);
        const auto& config = prepared.column.config;
        const auto& inputs = prepared.plan.inputs;

        // The guard looks at the rows settled by planning as well as those to be sent.
        std::vector<std::string> planned_ids;
        for (const auto& input : inputs) planned_ids.push_back(input.record_id);
        for (const auto& outcome : prepared.plan.outcomes) planned_ids.push_back(outcome.record_id);
        if (auto ok = check_upstream_guard(registry, run_id, request.table_id, upstream, planned_ids); !ok)
            return std::unexpected(ok.error());
        if (auto ok = provider_call_preflight(handle, config.provider_id, config.method_id,
                                              capped_u32(inputs.size()), false);
            !ok)
            return std::unexpected(ok.error());

        auto now = model::now_utc_ms();
        if (!now) return std::unexpected(now.error());
        auto claims = kit::verify_preview_token(preview_key_of(engine), request.preview_token, *now);
        if (!claims) return std::unexpected(claims.error());
        // With 20 rows approved and 19 planned now the token is refused; the user must agree to
        // the plan as it stands.
        if (claims->intent_id != run_id || claims->workspace_id != workspace_id ||
            claims->max_calls != inputs.size())
            return std::unexpected(StorageError::invalid_value("preview token"));
        if (claims->fingerprint != prepared.batch_fingerprint)
            return std::unexpected(StorageError::integration_parameter_mismatch());
        auto plan_fp = storage::plan_fingerprint(handle, workspace_id, config.provider_id, prepared.config_hash,
                                                 inputs, prepared.options, force_salt(prepared.options, run_id));
        if (!plan_fp) return std::unexpected(plan_fp.error());
        // The batch fingerprint above covers only the number of rows; this one is computed from
        // the inputs themselves, so it is the check that concerns their content.
        if (claims->paid_call_preview_hash != plan_fp->fingerprint)
            return std::unexpected(StorageError::integration_parameter_mismatch());
        plan_fingerprint = plan_fp->fingerprint;
        return {};
    };
    auto start = [&]() -> std::expected<void, StorageError> {
        std::lock_guard lock(store->mutex);
        const storage::StoreHandle& handle = store->writer;
        // check_plan ran without this lock, so the workspace may have changed since.
        if (auto ok = check_same_workspace(handle.workspace_id(), workspace_id); !ok) return ok;
        const auto& config = prepared.column.config;
        const auto& inputs = prepared.plan.inputs;
        auto now = model::now_utc_ms();
        if (!now) return std::unexpected(now.error());

        json::Value metadata = json::Value::object();
        metadata.append("provider_id", json::Value::string(config.provider_id));
        metadata.append("method_id", json::Value::string(config.method_id));
        metadata.append("budget", json::Value::from_u64(inputs.size()));
        const auto approved = build_run_audit_event(
            storage::AuditAction::ProviderRunApproved, storage::AuditDecision::Approved, workspace_id,
            {run_id}, "enrichment_approve_" + std::to_string(*now), metadata, *now);
        // The approval is recorded before the key is loaded or a sender is opened; if it cannot be
        // recorded, no call is made.
        if (auto ok = storage::record_run_audit_event(handle.connection(), approved); !ok)
            return std::unexpected(ok.error());

        // The key text is loaded only now, after the plan and token checks have passed, which
        // keeps it in memory for a shorter time.
        auto loaded = load_run_secret(engine, handle, config, prepared.credential);
        if (!loaded) return std::unexpected(loaded.error());
        secret = std::move(*loaded);
        integration = integration_for(engine, config);
        if (!integration)
            return std::unexpected(StorageError::invalid_value("integration provider"));
        auto opened = open_sender(engine, config);
        if (!opened) return std::unexpected(opened.error());
        sender = std::move(*opened);
        floor = custom_http_floor(config);

        // Comes last, so the run is marked as started only when its key, integration and sender
        // are ready.
        if (auto ok = storage::start_enrichment_run(handle, run_id, prepared.batch_fingerprint,
                                                    plan_fingerprint, *now);
            !ok)
            return std::unexpected(ok.error());
        return {};
    };
    if (auto ok = read_run_store(stores, check_plan); !ok) return fail(ok.error());
    if (auto ok = start(); !ok) return fail(ok.error());

    const auto& config = prepared.column.config;
    // Records still waiting for upstream columns; batch holds the rows that can be sent at once.
    RunQueue queue(request.queued_record_ids.begin(), request.queued_record_ids.end());
    // Moves the inputs out of the plan, so prepared.plan.inputs must not be read after this.
    std::vector<RunRow> batch = runner_rows(std::move(prepared.plan.inputs));
    std::vector<RowRecord> outcomes;
    for (const auto& outcome : prepared.plan.outcomes) outcomes.push_back(row_record(outcome));
    {
        std::vector<std::string> ids(queue.begin(), queue.end());
        for (const auto& row : batch) ids.push_back(row.record_id);
        // The waiting and the ready records are registered together, and the rows already settled
        // are given as a count.
        registry.start_active_run_progress(run_id, ids, outcomes.size());
        log_line(engine, run_started_log_line(run_id, config.provider_id, config.method_id, batch.size(),
                                              outcomes.size()));
        // Sorted only for the event, after the registry has taken the ids in queue order.
        std::sort(ids.begin(), ids.end());
        sink.send(run_event::Started{run_id, workspace_id, request.table_id, request.field_id, std::move(ids)});
    }

    std::vector<std::string> key_names;
    {
        std::vector<json::Value> inputs;
        for (const auto& row : batch) inputs.push_back(row.input);
        key_names = input_key_names(inputs);
    }
    const ProviderPacing pacing = engine.connectors.pacing ? engine.connectors.pacing(config.provider_id, config.method_id)
                                                           : catalog_pacing(config.provider_id, config.method_id);
    const auto spacing = call_spacing(pacing, floor);
    // The smaller of the pacing's worker count and the caller's cap, where a cap of 0 counts as 1:
    // 8 against a cap of 3 gives 3.
    const std::uint32_t workers = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(worker_count(pacing, spacing), std::max<std::uint64_t>(request.max_workers, 1)));
    const auto deadline = std::chrono::steady_clock::now() + kRunDeadline;
    auto provider_key = credential_provider_key(config);
    if (!provider_key) return fail(provider_key.error());
    // The provider key and the credential id together name the limiter. The same string goes to
    // the run hooks and to the observed transport, so both work on one entry of
    // engine.rate_limits.
    const std::string key = limiter_key(*provider_key, prepared.credential.credential_id.value_or(""));

    CheckpointContext checkpoint;
    checkpoint.store = store;
    checkpoint.workspace_id = workspace_id;
    checkpoint.table_id = request.table_id;
    checkpoint.field_id = request.field_id;
    checkpoint.run_id = run_id;
    checkpoint.config = config;
    checkpoint.input_key_names = key_names;
    // Shares the accepted flag with the checkpoint context: the checkpoint sets it, and the
    // publishing of the same row reads it.
    RowContext row_context{&engine, run_id, checkpoint.accepted, &sink, workspace_id, request.table_id,
                           request.field_id};

    RunColumnContext context;
    context.project_id = workspace_id;
    context.provider_id = config.provider_id;
    context.operation = config.method_id;
    context.limiter_key = key;
    context.config_hash = prepared.config_hash;
    context.force_salt = force_salt(prepared.options, run_id);
    context.concurrency = workers;
    install_run_hooks(context, RunPacing{engine.rate_limits, engine.registry, run_id, key, spacing, workers, deadline});
    // The hooks capture locals by reference, so the context must not outlive this call.
    context.claim_rows = [&](std::span<const RunRow> rows) {
        return claim_run_items(*store, workspace_id, run_id, rows);
    };
    // The generation is the one handed back when the row was claimed, so the write can be tied to
    // that claim.
    context.checkpoint_row = [&](const RowRecord& row, std::uint64_t generation) {
        return checkpoint_row_outcome(checkpoint, row, static_cast<std::int64_t>(generation));
    };
    // A group's row events wait until its commit and go out after the store lock is released:
    // a listener's channel may block while the interface waits for the store. Each keeps the
    // accepted flag its checkpoint left.
    std::vector<std::pair<RowRecord, bool>> held_events;
    context.checkpoint_together = [&](const std::function<void()>& body) -> RunResult<void> {
        auto committed = run_checkpoint_group(checkpoint, body);
        // The events are moved out first, so the list is empty for the next group even when this
        // commit failed.
        auto events = std::move(held_events);
        held_events.clear();
        for (auto& [row, accepted] : events) {
            // A row counts as accepted only if its own checkpoint took it and the whole group was
            // committed; a failed commit turns each held event to not accepted.
            checkpoint.accepted->store(accepted && committed && *committed);
            publish_row_outcome(row_context, row);
        }
        if (!committed) return std::unexpected(committed.error());
        return {};
    };
    context.report_row = [&](const RowRecord& row) -> RunResult<void> {
        if (checkpoint.group->open) {
            // Taking the flag also clears it, so the next row of the group does not inherit this
            // row's answer.
            held_events.emplace_back(row, checkpoint.accepted->exchange(false));
            return {};
        }
        publish_row_outcome(row_context, row);
        return {};
    };
    ObservedTransport observed(*sender, engine.rate_limits, key, workers);
    // Holds references to the sender wrapper, the key text and the integration, all of which
    // outlive the workers, since run_with_workers joins them before it returns.
    const RowDispatchContext dispatch{false, store,
                                      DispatchContext{*integration, observed, secret, *engine.spend_limiter,
                                                      catalog_of(engine)}};

    // Counts the rows planned for sending over all batches; it is held against request.row_budget
    // as more are released.
    std::uint64_t planned_rows = batch.size();
    std::uint64_t calls = 0;
    bool stopped = false;
    // Each turn sends the current batch and then takes the next released records. It ends on a
    // stop, on an empty queue, or when no more records can be taken.
    for (;;) {
        if (!batch.empty()) {
            // One counted outcome for each row of this batch; resends inside a worker do not add
            // to the count.
            context.dispatch_budget = batch.size();
            auto summary = run_with_workers(context, batch, dispatch);
            if (!summary) return fail(summary.error());
            calls = saturating_add(calls, summary->dispatched);
            for (auto& record : summary->records) outcomes.push_back(std::move(record));
            if (summary->stop_reason) {
                // Kept in the registry so that finish can store why the run stopped itself.
                registry.set_active_run_stop_reason(run_id, *summary->stop_reason);
                stopped = true;
                break;
            }
        }
        // Nothing is left to wait for, but a stop may have come during the last batch, and the
        // result must show it.
        if (queue.empty()) {
            stopped = registry.is_stop_requested(run_id);
            break;
        }
        // Checked before more records are taken, so that a stopped run does not plan and enqueue
        // another batch.
        if (registry.is_stop_requested(run_id)) {
            stopped = true;
            break;
        }
        auto ready = take_ready_records_quiet(registry, run_id, request.table_id, upstream, queue);
        if (!ready) return fail(ready.error());
        // No records means that the wait ended without a release; the registry tells whether a
        // stop was the cause.
        if (!*ready) {
            stopped = registry.is_stop_requested(run_id);
            break;
        }
        storage::RowPlan next;
        auto plan_released =
            [&](const storage::StoreHandle& handle) -> std::expected<void, StorageError> {
            // The reading side may have moved to another workspace while the run was waiting.
            if (auto ok = check_same_workspace(handle.workspace_id(), workspace_id); !ok) return ok;
            auto planned =
                load_and_plan_records(handle, request, prepared.column, prepared.options, **ready);
            if (!planned) return std::unexpected(planned.error());
            next = std::move(*planned);
            return {};
        };
        auto enqueue_released = [&]() -> std::expected<void, StorageError> {
            planned_rows = saturating_add(planned_rows, next.inputs.size());
            // With a budget of 100 and 90 rows planned so far, 15 released rows make 105 and fail
            // the run before they are enqueued. Rows dropped below as deleted have already been
            // counted.
            if (planned_rows > request.row_budget)
                return std::unexpected(StorageError::invalid_value("approved total"));
            batch = runner_rows(std::move(next.inputs));
            // All released rows were settled by planning, so there is nothing to enqueue and the
            // next turn takes more records.
            if (batch.empty()) return {};
            std::lock_guard lock(store->mutex);
            if (auto ok = check_same_workspace(store->writer.workspace_id(), workspace_id); !ok)
                return ok;
            // The rows were read before this lock: a record deleted since drops out of the
            // batch instead of failing the run.
            std::vector<std::string> ids;
            ids.reserve(batch.size());
            for (const RunRow& row : batch) ids.push_back(row.record_id);
            auto kept = storage::records_in_run_table(store->writer, run_id, ids);
            if (!kept) return std::unexpected(kept.error());
            const std::set<std::string, std::less<>> present(kept->begin(), kept->end());
            // Uses the set read under the same lock as the enqueue, so another holder of the lock
            // cannot remove a record between the check and the write.
            std::erase_if(batch, [&](const RunRow& row) { return !present.contains(row.record_id); });
            if (batch.empty()) return {};
            return enqueue_run_batch(store->writer, run_id, config.provider_id, config.method_id,
                                     batch, planned_rows);
        };
        if (auto ok = read_run_store(stores, plan_released); !ok) return fail(ok.error());
        if (auto ok = enqueue_released(); !ok) return fail(ok.error());
        std::vector<RowRecord> settled;
        for (const auto& outcome : next.outcomes) settled.push_back(row_record(outcome));
        // Called with the batch as it stands after deleted records were dropped, so the registry
        // does not go on waiting for those.
        note_released_rows(registry, run_id, count_skipped_outcomes(settled), **ready, batch_record_ids(batch));
        // Settled rows never reach a worker, so the events that report_row would send for them are
        // sent here.
        for (auto& record : settled) {
            publish_row_outcome(row_context, record);
            outcomes.push_back(std::move(record));
        }
    }

    EnrichmentRunResult result;
    auto finish = [&]() -> std::expected<void, StorageError> {
        std::lock_guard lock(store->mutex);
        const storage::StoreHandle& handle = store->writer;
        if (auto ok = check_same_workspace(handle.workspace_id(), workspace_id); !ok) return std::unexpected(ok.error());
        auto now = model::now_utc_ms();
        if (!now) return std::unexpected(now.error());
        // The stop and its reason are stored before the run is finished, both under the same lock.
        if (stopped) {
            // A run that stopped itself (a rejected key, the spend cap) records why, not "user".
            const auto entry = find_active_run(registry, run_id);
            const std::string reason = entry && entry->stop_reason ? *entry->stop_reason : std::string("user");
            if (auto ok = storage::stop_enrichment_run(handle, run_id, *now, reason); !ok)
                return std::unexpected(ok.error());
        }
        auto finished = storage::finish_enrichment_run(handle, run_id, *now);
        if (!finished) return std::unexpected(finished.error());
        // The count of rows that need review was gathered by the checkpoints; it shapes the
        // outcome and is also returned.
        const std::uint64_t review = checkpoint.needs_review->load();
        result.outcome = run_outcome(finished->status == storage::RunJobStatus::failed ||
                                         finished->status == storage::RunJobStatus::needs_review,
                                     stopped, review);
        log_line(engine, run_finished_log_line(run_id, config.provider_id, config.method_id, outcomes, result.outcome));
        result.run_id = run_id;
        // A run may finish without a commit; the commit id and the cell count then keep their
        // default values.
        if (finished->commit) {
            result.summary_commit_id = finished->commit->id;
            result.cells_updated = capped_u32(finished->commit->summary.cells_updated);
        }
        result.calls = calls;
        result.rows_with_result = count_found_outcomes(outcomes);
        result.needs_review = capped_u32(review);
        return {};
    };
    // finish has released the mutex by now, which fail needs for its own settlement.
    if (auto ok = finish(); !ok) return fail(ok.error());
    // The registry shows the end only after the store holds it, so a column that waits for this
    // run finds its results stored.
    end_state(result.outcome);
    return result;
}

// Runs one column when the scheduler reaches it. A write-back column waits for its upstream
// columns as a whole and runs once; another column starts with the rows that are ready and passes
// the rest along as a queue.
std::expected<EnrichmentRunResult, StorageError> run_scheduled_column(
    EnrichmentEngine& engine, const RunStores& stores, const IntentRecord& intent,
    const std::string& run_id, const std::set<std::string>& done_steps, std::uint64_t budget,
    std::uint64_t worker_cap, const RunProgressSink& sink) {
    const std::shared_ptr<storage::GuardedStore>& store = stores.writer;
    ActiveRunRegistry& registry = *engine.registry;
    UpstreamSet upstream;
    FieldLabels labels;
    RunQueue queue;
    ColumnRunContext column;
    bool write_back = false;
    auto read = read_run_store(
        stores, [&](const storage::StoreHandle& handle) -> std::expected<void, StorageError> {
            auto loaded = load_column_run_context(handle, intent.table_id, intent.field_id);
            if (!loaded) return std::unexpected(loaded.error());
            column = std::move(*loaded);
            const auto field = std::ranges::find(column.fields, intent.field_id, &model::Field::id);
            write_back = field != column.fields.end() && is_write_back_column(*field);
            // No rows are selected here, because run_write_back_column selects its own after the
            // wait, when the upstream values are in place.
            if (write_back) return {};
            const auto options = storage::run_options_or_default(
                intent.options, column.default_count_a, column.default_count_b);
            auto rows = storage::select_run_rows(handle, intent.table_id, options);
            if (!rows) return std::unexpected(rows.error());
            for (const auto& row : *rows) queue.push_back(row.record_id);
            return {};
        });
    if (!read) return std::unexpected(read.error());
    upstream = upstream_of(column, intent.field_id);
    for (const auto& field : column.fields) labels.emplace(field.id, field.label);
    if (write_back) {
        // Its rows go out in one store transaction, so it waits for the upstream columns as a
        // whole rather than row by row.
        auto free = wait_for_upstream_columns(registry, run_id, intent.table_id, upstream, labels);
        if (!free) return std::unexpected(free.error());
        // An empty wait result means that the run was stopped, which is a normal result and not an
        // error.
        if (!*free) return stopped_run_result(registry, run_id);
        auto written = run_write_back_column(*store, catalog_of(engine), intent.table_id, intent.field_id,
                                             intent.options);
        if (!written) {
            // This path does not go through execute_enrichment_run, so it sets the final status
            // itself, both here and on success.
            registry.set_active_run_status(run_id, ActiveRunStatus::Failed);
            return std::unexpected(written.error());
        }
        registry.set_active_run_status(run_id, ActiveRunStatus::Succeeded);
        EnrichmentRunResult result;
        result.run_id = run_id;
        result.summary_commit_id = written->commit_id;
        result.rows_with_result = written->records;
        result.cells_updated = capped_u32(written->records);
        return result;
    }
    // Announces the waiting records before the first wait, so columns that depend on this one can
    // see that they are still to come.
    publish_pending_records(registry, run_id, queue);
    auto ready = take_ready_records(registry, run_id, intent.table_id, upstream, queue, labels);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return stopped_run_result(registry, run_id);

    IntentRecord resolved = intent;
    // If some records are still waiting, the plan and its token cover only the first ready batch,
    // named by record id. With an empty queue the intent's own options stand.
    if (!queue.empty()) {
        auto first = take_first_batch(std::move(**ready), queue);
        model::EnrichmentRunOptions options;
        // The record ids set below carry the choice of rows, so the intent's own mode is replaced;
        // its force flag is kept.
        options.mode = {model::run_mode::All{}};
        options.force = intent.options ? intent.options->force : false;
        options.record_ids = std::move(first);
        resolved.options = std::move(options);
    }
    auto request = resolve_run_intent(engine, stores, resolved, run_id, done_steps);
    if (!request) return std::unexpected(request.error());
    // The first batch alone must fit the budget; batches released later are checked as they are
    // planned.
    if (request->approved_total > budget) return std::unexpected(StorageError::invalid_value("approved total"));
    request->queued_record_ids.assign(queue.begin(), queue.end());
    // Raises the limit from the first batch to the whole budget. With 10 rows ready and a budget
    // of 100, up to 90 more may be released later.
    request->row_budget = budget;
    request->max_workers = worker_cap;
    // Listeners that saw this run start (a window following runs it did not start) learn here
    // that it ended; the caller's own sink ends with the call.
    auto result = execute_enrichment_run(engine, stores, *request, sink);
    // Sent for success and failure alike; the event is built from the result as it is.
    broadcast_run_event(engine, run_finished_event(*request, result));
    return result;
}

// Runs the requested column and, if it succeeds, the waterfall steps that follow, all with one
// sink. The approved total is handed on as the budget of those steps.
std::expected<EnrichmentRunResult, StorageError> run_enrichment_request(
    EnrichmentEngine& engine, const RunStores& stores, const EnrichmentRunRequest& request) {
    const RunProgressSink sink(engine);
    const std::shared_ptr<storage::GuardedStore>& store = stores.writer;
    auto result = execute_enrichment_run(engine, stores, request, sink);
    if (result) {
        const ScheduleColumn run_step = [&](const IntentRecord& intent, const std::string& id,
                                            const std::set<std::string>& done,
                                            std::uint64_t budget) {
            // The largest value means no cap from the scheduler, so the provider's pacing alone
            // sets the number of workers.
            return run_scheduled_column(engine, stores, intent, id, done, budget,
                                        std::numeric_limits<std::uint64_t>::max(), sink);
        };
        result = continue_waterfall(engine, *store, request, std::move(*result), request.approved_total, run_step,
                                    [&](std::string line) { log_line(engine, std::move(line)); });
    }
    // Sent after the waterfall has ended, so the event carries the combined result and not that of
    // the first step.
    broadcast_run_event(engine, run_finished_event(request, result));
    return result;
}

}  // namespace zevadev::desktop_runtime::enrichment
