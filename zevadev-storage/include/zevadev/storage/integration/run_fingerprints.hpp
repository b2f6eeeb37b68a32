#pragma once

// Names of what a run does, compared between a preview and the run it approved.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zevadev/model/enrichment_config.hpp"
#include "zevadev/model/fingerprint.hpp"
#include "zevadev/model/run_mode.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/integration/run_rows.hpp"

namespace zevadev::storage {

// Fingerprint of {"config": the column's configuration, "credential_id": the credential binding
// or null} under "enrichment_config_v2". Callers pass resolve_run_credential_binding's binding
// (credentials/run_credentials.hpp), or use column_config_hash, so that every reader of a
// column's paid calls names them alike.
model::Fingerprint config_fingerprint(const model::EnrichmentConfig& config,
                                      const std::optional<std::string>& binding);

class StoreHandle;

struct PlanFingerprint {
    std::uint64_t estimated_new_credits = 0;  // planned rows no settled paid call covers
    model::Fingerprint fingerprint;
    friend bool operator==(const PlanFingerprint&, const PlanFingerprint&) = default;
};

// Fingerprint of {"rows": [{"record_id", "input": the input's "enrichment_input_v1" name}],
// "estimated_new_credits", "options"} under "enrichment_plan_v1". A row counts as a new call
// unless the workspace holds a succeeded answer of its paid-call key (salted when forced). The
// key parts' EmptyValue errors and the store's failures as they are.
std::expected<PlanFingerprint, model::StorageError> plan_fingerprint(
    const StoreHandle& store, std::string_view workspace_id, std::string_view provider_id,
    std::string_view config_hash, std::span<const RowInput> inputs,
    const model::EnrichmentRunOptions& options, const std::optional<std::string>& force_salt);

// Fingerprint of the table, provider, method, input map, custom HTTP method (or null), credential
// (or null), options and row count under "enrichment_batch_v1".
model::Fingerprint batch_fingerprint(std::string_view table_id, const model::EnrichmentConfig& config,
                                     const model::EnrichmentRunOptions& options, std::uint64_t count,
                                     const std::optional<std::string>& credential_id);

}  // namespace zevadev::storage
