/*
 * Turns a request to import a provider's list into a saved local job, or hands back the open job
 * that already covers the same request. Checks that need no database come first; then, with the
 * store mutex held, the table's fields, the workspace data mode, the approval flag and the
 * credential are checked before anything is written. A fingerprint of the request with its
 * resolved credential decides whether an open job is reused. A new job is saved first and its two
 * audit events follow under the same lock.
 */
#include "zevadev/desktop_runtime/enrichment/list_import_plan.hpp"

#include <algorithm>
#include <mutex>

#include "zevadev/model/attribution.hpp"
#include "zevadev/model/fingerprint.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/storage/audit_log.hpp"
#include "zevadev/storage/credentials/provider_credentials.hpp"
#include "zevadev/storage/list_import/cloud_mirror.hpp"
#include "zevadev/storage/list_import/local_jobs.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/workspace_row.hpp"

namespace zevadev::desktop_runtime::enrichment {

namespace {

namespace json = platform::json;
namespace kit = connector_kit;
using model::StorageError;

// Accepts 1 to 128 ASCII letters, digits or underscores: "tbl_9" passes, while "tbl-9", "a b" and
// an empty id fail.
bool is_plain_id(std::string_view id) {
    return !id.empty() && id.size() <= 128 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

// Holds what makes one import differ from another. The credential is the resolved id, so naming
// the default key and leaving it out give the same intent, while raising max_rows from 100 to 200
// gives a new one. Adding or renaming a key here changes the fingerprint, so jobs already open
// would no longer be matched.
json::Value intent_of(const ListImportPlanRequest& request, const std::string& credential_id) {
    json::Value mappings = storage::list_field_mappings_value(request.mappings);
    json::Value intent = json::Value::object();
    intent.append("table", json::Value::string(request.table_id));
    intent.append("provider", json::Value::string(request.provider_id));
    intent.append("operation", json::Value::string(request.operation));
    intent.append("input", request.input);
    intent.append("mappings", std::move(mappings));
    intent.append("max_rows", json::Value::from_u64(request.max_rows));
    intent.append("max_pages", json::Value::from_u64(request.max_pages));
    intent.append("credential", json::Value::string(credential_id));
    return intent;
}

// An explicit credential id must match one of this provider's keys exactly; without one, the first
// key marked default is taken. No match is an error, with no fallback to another key.
std::expected<std::string, StorageError> resolve_credential(const storage::StoreHandle& store,
                                                           const ListImportPlanRequest& request) {
    auto keys = storage::credentials::list_provider_credentials(store, request.provider_id);
    if (!keys) return std::unexpected(keys.error());
    for (const auto& key : *keys) {
        if (request.credential_id ? key.id == *request.credential_id : key.is_default) {
            return key.id;
        }
    }
    return std::unexpected(StorageError::invalid_value("provider credential"));
}

// Writes the planned and then the approved event with one shared timestamp. Both can be written
// together because the caller gets here only once approval was given. A failed append ends the
// loop, so the approved event is not tried after a failed planned one.
std::expected<void, StorageError> record_plan_events(const storage::StoreHandle& store,
                                                     const storage::LocalListImportJob& job) {
    // Only the provider, the operation and the limits go in; the request input, the mappings and
    // the credential id are kept out of the events.
    json::Value metadata = json::Value::object();
    metadata.append("provider_id", json::Value::string(job.provider_id));
    metadata.append("operation", json::Value::string(job.operation));
    metadata.append("max_rows", json::Value::from_u64(job.job.max_rows));
    metadata.append("max_pages", json::Value::from_u64(job.job.max_pages));
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    for (const auto& [action, step] :
         {std::pair{storage::AuditAction::ProviderRunPlanned, "planned"},
          std::pair{storage::AuditAction::ProviderRunApproved, "approved"}}) {
        storage::AuditEvent event;
        event.actor_id = model::current_attribution().actor_id;
        event.workspace_id = store.workspace_id();
        event.capability = storage::AuditCapability::ProviderCall;
        event.action = action;
        event.object_ids = {job.job.job_id};
        // The step keeps the two ids of one job apart: job lij_ab gives list_import_lij_ab_planned
        // and list_import_lij_ab_approved.
        event.request_id = "list_import_" + job.job.job_id + "_" + step;
        event.created_at_utc_ms = *now;
        event.redacted_metadata_json = json::to_compact(metadata);
        if (auto ok = storage::append_audit_event(store.connection(), event); !ok) return ok;
    }
    return {};
}

}  // namespace

// Joins the provider name and the method label, and falls back to "Source" when either lookup
// fails or the label is empty.
std::string list_import_origin_label(const kit::ProviderCatalog& catalog,
                                     std::string_view provider_id, std::string_view operation) {
    const kit::CatalogProvider* provider = catalog.find_provider(provider_id);
    const kit::CatalogMethod* method = catalog.find_method(provider_id, operation);
    if (provider == nullptr || method == nullptr || method->label.empty()) return "Source";
    return provider->name + " · " + method->label;
}

std::expected<ListImportPlan, StorageError> plan_local_list_import(
    const IntegrationMap& integrations, const kit::ProviderCatalog& catalog,
    storage::GuardedStore& store, const ListImportPlanRequest& request, bool approved) {
    if (!is_plain_id(request.table_id)) return std::unexpected(StorageError::invalid_value("table"));
    const kit::CatalogMethod* method = catalog.find_method(request.provider_id, request.operation);
    if (method == nullptr || method->kind != kit::MethodKind::list_import || !method->result_path ||
        method->result_path->empty()) {
        return std::unexpected(StorageError::invalid_value("list import method"));
    }
    if (!catalog.method_allowed(request.provider_id, request.operation)) {
        return std::unexpected(StorageError::invalid_value("provider cloud only"));
    }
    auto integration = integrations.find(request.provider_id);
    // An entry can exist with a null pointer, so both cases are refused before the next step
    // dereferences it.
    if (integration == integrations.end() || integration->second == nullptr) {
        return std::unexpected(StorageError::invalid_value("provider"));
    }
    if (auto ok = integration->second->validate_method_input(request.operation, request.input); !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok = storage::check_list_field_mappings(request.mappings); !ok) {
        return std::unexpected(ok.error());
    }
    // The upper bound is included, and 0 is refused rather than read as "no limit".
    const auto in_limits = [](std::uint32_t n) { return n >= 1 && n <= storage::kMaxListImportLimit; };
    if (!in_limits(request.max_rows) || !in_limits(request.max_pages)) {
        return std::unexpected(StorageError::invalid_value("list import limits"));
    }

    // Held until return, so looking for an open job and saving a new one act as one step among
    // users of this mutex. Without it, two equal requests could both find nothing and both create
    // a job.
    std::lock_guard lock(store.mutex);
    const storage::StoreHandle& handle = store.writer;
    auto fields = storage::load_table_fields(handle.connection(), request.table_id);
    if (!fields) return std::unexpected(fields.error());
    for (const auto& mapping : request.mappings) {
        if (std::none_of(fields->begin(), fields->end(),
                         [&](const model::Field& f) { return f.id == mapping.to_field_id; })) {
            return std::unexpected(StorageError::invalid_value("list import mapping field"));
        }
    }
    auto mode = storage::read_workspace_data_mode(handle.connection());
    if (!mode) return std::unexpected(mode.error());
    // A workspace with no stored mode passes just like a local_only one; any other stored mode is
    // refused.
    if (*mode && (*mode)->mode != storage::DataMode::local_only) {
        return std::unexpected(StorageError::invalid_value("provider_http_cloud_mode_no_local_egress"));
    }
    // Tested after the request and workspace checks, so a caller passing false still learns of
    // those problems while nothing is written. It comes before the search for an open job, so
    // reuse needs approval too.
    if (!approved) return std::unexpected(StorageError::invalid_value("approval required"));
    if (request.credential_id && !is_plain_id(*request.credential_id)) {
        return std::unexpected(StorageError::invalid_value("credential"));
    }
    auto credential = resolve_credential(handle, request);
    if (!credential) return std::unexpected(credential.error());

    const model::Fingerprint fingerprint =
        model::fingerprint_json(intent_of(request, *credential), model::kLocalListImportTag);
    auto open = storage::find_open_local_list_import_job(handle, request.table_id, fingerprint);
    if (!open) return std::unexpected(open.error());
    // A reused job reports its own progress and row limit, and no origin field, job or audit event
    // is written for it.
    if (*open) {
        return ListImportPlan{(*open)->job.job_id, fingerprint, (*open)->job.rows_added,
                              (*open)->job.max_rows, true};
    }

    auto origin = storage::ensure_list_import_origin_field(
        handle, handle.workspace_id(), request.table_id,
        list_import_origin_label(catalog, request.provider_id, request.operation));
    if (!origin) return std::unexpected(origin.error());

    // The job id comes from a newly made id, not from the request fingerprint, so the same request
    // can be planned again once its earlier job is no longer open.
    const model::Fingerprint id_print =
        model::fingerprint_json(json::Value::string(model::new_prefixed_id("intent")), "");
    storage::LocalListImportJob job;
    job.job.job_id = "lij_" + id_print.substr(3, 16);
    job.job.request_fingerprint = fingerprint;
    job.job.table_id = request.table_id;
    job.job.max_rows = request.max_rows;
    job.job.max_pages = request.max_pages;
    job.provider_id = request.provider_id;
    job.operation = request.operation;
    job.input = request.input;
    job.mappings = request.mappings;
    job.origin_field_id = origin->id;
    job.credential_id = *credential;
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    job.created_at_utc_ms = *now;
    if (auto ok = storage::save_local_list_import_job(handle, job); !ok) return std::unexpected(ok.error());
    if (auto ok = record_plan_events(handle, job); !ok) return std::unexpected(ok.error());
    return ListImportPlan{job.job.job_id, fingerprint, 0, job.job.max_rows, false};
}

}  // namespace zevadev::desktop_runtime::enrichment
