#pragma once

// Names of what a run does, compared between a preview and the run it approved.

#include <optional>
#include <string>

#include "zevadev/model/enrichment_config.hpp"
#include "zevadev/model/fingerprint.hpp"

namespace zevadev::storage {

// Fingerprint of {"config": the column's configuration, "credential_id": the credential binding
// or null} under "enrichment_config_v2". Callers pass resolve_run_credential_binding's binding
// (credentials/run_credentials.hpp), or use column_config_hash, so that every reader of a
// column's paid calls names them alike.
model::Fingerprint config_fingerprint(const model::EnrichmentConfig& config,
                                      const std::optional<std::string>& binding);

}  // namespace zevadev::storage
