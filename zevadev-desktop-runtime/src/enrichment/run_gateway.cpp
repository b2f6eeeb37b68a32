/*
 * Assembles the audit event for a provider call from the caller's values, and holds the preflight
 * step that enqueue_run_batch goes through before it queues rows. The acting user comes from the
 * current attribution, not from an argument, so the event must be built while that attribution is
 * in effect. The caller passes the time, which lets an event and its store write share one
 * timestamp.
 */
#include "zevadev/desktop_runtime/enrichment/run_gateway.hpp"

#include <utility>

#include "zevadev/model/attribution.hpp"

namespace zevadev::desktop_runtime::enrichment {

storage::AuditEvent build_run_audit_event(
    storage::AuditAction action, storage::AuditDecision decision, std::string_view workspace_id,
    std::vector<std::string> object_ids, std::string request_id,
    const platform::json::Value& metadata, std::int64_t created_at_utc_ms,
    std::vector<std::string> egress_fields) {
    storage::AuditEvent event;
    event.actor_id = model::current_attribution().actor_id;
    event.workspace_id = std::string(workspace_id);
    event.capability = storage::AuditCapability::ProviderCall;
    event.action = action;
    event.object_ids = std::move(object_ids);
    event.egress_fields = std::move(egress_fields);
    event.decision = decision;
    event.request_id = std::move(request_id);
    event.created_at_utc_ms = created_at_utc_ms;
    // Metadata that is not a JSON object is replaced by an empty object, so this field holds
    // object text either way.
    event.redacted_metadata_json =
        metadata.is_object() ? platform::json::to_compact(metadata) : "{}";
    return event;
}

std::expected<void, model::StorageError> provider_call_preflight(const storage::StoreHandle&,
                                                                 std::string_view, std::string_view,
                                                                 std::uint32_t, bool) {
    return {};
}

}  // namespace zevadev::desktop_runtime::enrichment
