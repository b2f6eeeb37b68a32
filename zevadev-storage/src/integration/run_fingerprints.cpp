/*
 * Builds fingerprints of an enrichment config, of a plan with its rows, and of a batch known only
 * by its row count. Each function gathers its parts into a JSON object and hands it to
 * fingerprint_json with a tag of its own, so the three kinds stay apart. The plan also estimates
 * new credits by looking up which of its calls already have a settled paid response.
 */
#include "zevadev/storage/integration/run_fingerprints.hpp"

namespace zevadev::storage {

namespace json = platform::json;

// A missing credential is written as null rather than left out, so the object keeps the same keys
// with or without one. Switching to another credential changes the fingerprint even when the
// config is equal.
model::Fingerprint config_fingerprint(const model::EnrichmentConfig& config,
                                      const std::optional<std::string>& binding) {
    json::Value value = json::Value::object();
    value.append("config", config.to_json_value());
    value.append("credential_id", binding ? json::Value::string(*binding) : json::Value::null());
    return model::fingerprint_json(value, model::kEnrichmentConfigTag);
}

}  // namespace zevadev::storage

#include "zevadev/model/input_binding_json.hpp"
#include "zevadev/storage/integration/attempts.hpp"
#include "zevadev/storage/integration/paid_call_key.hpp"
#include "zevadev/storage/integration/run_rows_select.hpp"
#include "zevadev/storage/store_handle.hpp"

namespace zevadev::storage {

// Rows enter in the order given, so the same rows in another order make a different plan. The
// first failed key or lookup ends the whole plan, and no partial estimate is returned.
std::expected<PlanFingerprint, model::StorageError> plan_fingerprint(
    const StoreHandle& store, std::string_view workspace_id, std::string_view provider_id,
    std::string_view config_hash, std::span<const RowInput> inputs,
    const model::EnrichmentRunOptions& options, const std::optional<std::string>& force_salt) {
    PlanFingerprint out;
    json::Value rows = json::Value::array();
    for (const auto& row : inputs) {
        auto parts = prepare_paid_call_key(provider_id, row.record_id, row.input, config_hash, force_salt);
        if (!parts) return std::unexpected(parts.error());
        auto settled = find_settled_paid_response(store.connection(), workspace_id, provider_id,
                                                  paid_call_key_text(*parts));
        if (!settled) return std::unexpected(settled.error());
        // Only calls without a settled response count as new. With three rows, one of them already
        // settled, the estimate is 2.
        if (!*settled) ++out.estimated_new_credits;
        json::Value entry = json::Value::object();
        entry.append("record_id", json::Value::string(row.record_id));
        entry.append("input", json::Value::string(model::fingerprint_json(row.input, model::kEnrichmentInputTag)));
        rows.push_back(std::move(entry));
    }
    json::Value value = json::Value::object();
    value.append("rows", std::move(rows));
    // The estimate is part of what is hashed. If one more of those calls settles before the plan
    // is computed again, 2 becomes 1 and the fingerprint changes although the rows are the same.
    value.append("estimated_new_credits", json::Value::from_u64(out.estimated_new_credits));
    value.append("options", run_options_json(options));
    out.fingerprint = model::fingerprint_json(value, model::kEnrichmentPlanTag);
    return out;
}

// Covers the settings and the number of rows but not their contents, so no record needs to be
// read. Editing a cell leaves this fingerprint as it was, while a different count changes it.
model::Fingerprint batch_fingerprint(std::string_view table_id, const model::EnrichmentConfig& config,
                                     const model::EnrichmentRunOptions& options, std::uint64_t count,
                                     const std::optional<std::string>& credential_id) {
    json::Value value = json::Value::object();
    value.append("table", json::Value::string(std::string(table_id)));
    value.append("provider", json::Value::string(config.provider_id));
    value.append("method", json::Value::string(config.method_id));
    value.append("input_map", model::input_map_to_json_value(config.input_map));
    value.append("custom_http", config.custom_http ? config.custom_http->to_json_value() : json::Value::null());
    value.append("credential_id", credential_id ? json::Value::string(*credential_id) : json::Value::null());
    value.append("options", run_options_json(options));
    value.append("count", json::Value::from_u64(count));
    return model::fingerprint_json(value, model::kEnrichmentBatchTag);
}

}  // namespace zevadev::storage
