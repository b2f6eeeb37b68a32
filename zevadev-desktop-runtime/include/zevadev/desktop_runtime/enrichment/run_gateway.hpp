#pragma once

// What the engine uses of the gateway's enrichment tools. Their full forms come with the gateway
// (subsystem 52); these are the least that runs need: the audit record of a run step, and the
// provider-call policy check before a run or a batch, whose refusals come with the policy
// subsystem (46) and which allows every call until then.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/audit_log.hpp"

namespace zevadev::storage {
class StoreHandle;
}

namespace zevadev::desktop_runtime::enrichment {

// A ProviderCall audit event by the thread's current actor, no approval and no commit, the
// metadata stored as its compact text (a value that is not an object is stored as "{}").
storage::AuditEvent build_run_audit_event(
    storage::AuditAction action, storage::AuditDecision decision, std::string_view workspace_id,
    std::vector<std::string> object_ids, std::string request_id,
    const platform::json::Value& metadata, std::int64_t created_at_utc_ms,
    std::vector<std::string> egress_fields = {});

// The policy check of `row_count` calls (capped at 4,294,967,295 by the caller) of the method;
// `kind_flag` marks a write-back method. No policy refuses a call yet.
std::expected<void, model::StorageError> provider_call_preflight(const storage::StoreHandle& store,
                                                                 std::string_view provider_id,
                                                                 std::string_view method_id,
                                                                 std::uint32_t row_count,
                                                                 bool kind_flag);

}  // namespace zevadev::desktop_runtime::enrichment
