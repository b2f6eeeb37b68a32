/*
 * Bookkeeping around enrichment runs: it registers a queued run, delivers run events to listeners,
 * sums the counters of several steps and turns storage errors into short text codes. Adding a
 * listener and broadcasting an event share one listener list, guarded by listeners_mutex. A run
 * gets its id at registration, and later lookups by that id return what the registry holds.
 */
#include "zevadev/desktop_runtime/enrichment/run_request.hpp"

#include <utility>

#include "zevadev/model/ids.hpp"

namespace zevadev::desktop_runtime::enrichment {

namespace {

template <class T>
T saturating_add(T a, T b) noexcept {
    // Unsigned addition wraps, so a sum smaller than a means overflow: with 32 bits, 4294967295 +
    // 2 gives 1, and the maximum is returned instead. The test works for unsigned counters only.
    const T sum = static_cast<T>(a + b);
    return sum < a ? std::numeric_limits<T>::max() : sum;
}

}  // namespace

void add_step_counts(EnrichmentRunResult& total, const EnrichmentRunResult& step) noexcept {
    total.calls = saturating_add(total.calls, step.calls);
    total.rows_with_result = saturating_add(total.rows_with_result, step.rows_with_result);
    total.cells_updated = saturating_add(total.cells_updated, step.cells_updated);
    total.needs_review = saturating_add(total.needs_review, step.needs_review);
}

void add_run_listener(EnrichmentEngine& engine, RunListener listener) {
    std::lock_guard lock(engine.listeners_mutex);
    engine.listeners.push_back(std::move(listener));
}

std::expected<std::string, model::StorageError> register_run_intent(EnrichmentEngine& engine,
                                                                    std::string_view table_id,
                                                                    std::string_view field_id) {
    // The id is handed back only once the registry has accepted the run; on refusal the caller
    // gets the registry's error and no id.
    std::string id = model::new_prefixed_id("intent");
    auto registered = engine.registry->register_active_run(
        new_active_run(id, std::string(table_id), std::string(field_id), false, "Queued",
                       engine.registry->now_ms()));
    if (!registered) return std::unexpected(std::move(registered.error()));
    return id;
}

std::optional<ActiveRun> find_active_run(const ActiveRunRegistry& registry,
                                         std::string_view run_id) {
    return registry.find(run_id);
}

void broadcast_run_event(EnrichmentEngine& engine, const RunEvent& event) {
    std::lock_guard lock(engine.listeners_mutex);
    // The predicate both delivers the event and decides removal: a listener that is empty or
    // returns false is dropped. Listeners run with the mutex held, so a slow one delays
    // add_run_listener and other broadcasts.
    std::erase_if(engine.listeners,
                  [&](const RunListener& listener) { return !listener || !listener(event); });
}

std::string storage_error_code(const model::StorageError& error) {
    using K = model::StorageErrorKind;
    switch (error.kind()) {
        case K::EmptyId:
        case K::EmptyValue:
        case K::InvalidValue:
            return std::string(error.label());
        case K::InvalidFormulaExpression:
            return "invalid_formula_expression";
        case K::InvalidSchemaVersion:
            return "invalid_schema_version";
        case K::SchemaTooNew:
            return "schema_too_new";
        case K::StorageFailed:
            return "storage_failed";
        case K::ProviderTransport:
            return std::string(model::provider_transport_code(error.transport_kind()));
        case K::StorageRecoveryRequired:
            return "storage_recovery_required";
        case K::IntegrationParameterMismatch:
            return "integration_parameter_mismatch";
        case K::IntegrationSpendCapExceeded:
            return "spend_cap_exceeded";
        case K::AuthorizationRevoked:
            return "auth_revoked";
        case K::CloudOnlyCredential:
            return "cloud_only_credential";
        case K::InvalidArgument:
            return "invalid_argument";
        // Kinds without a case share this code, so a new kind stays indistinguishable to callers
        // until it is listed above.
        default:
            return "other";
    }
}

}  // namespace zevadev::desktop_runtime::enrichment
