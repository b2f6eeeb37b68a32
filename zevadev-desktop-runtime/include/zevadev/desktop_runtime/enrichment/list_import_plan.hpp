#pragma once

// Planning a local list import: the request checked against the catalog, the provider's
// integration and the table, fingerprinted, matched against the table's open jobs, and stored as
// a new job with the table's source field and the planned and approved audit events. Planning is
// the only way a local job comes into being; it does not start the job.
//
// Nothing is written before the open jobs are matched. From the table's fields on, the plan runs
// under the store mutex, so two plans of one request cannot both create a job.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/connector_kit/integration/integration.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/list_import/list_import_pages.hpp"
#include "zevadev/storage/maintenance.hpp"

namespace zevadev::desktop_runtime::enrichment {

struct ListImportPlanRequest {
    std::string table_id;
    std::string provider_id;
    std::string operation;
    platform::json::Value input;
    std::vector<storage::ListFieldMapping> mappings;
    std::uint32_t max_rows = 0;
    std::uint32_t max_pages = 0;
    std::optional<std::string> credential_id;  // none: the provider's default key
};

struct ListImportPlan {
    std::string job_id;
    std::string request_fingerprint;
    std::uint32_t rows_added = 0;
    std::uint32_t max_rows = 0;
    bool reused = false;  // an open job of the same request was returned
    friend bool operator==(const ListImportPlan&, const ListImportPlan&) = default;
};

using IntegrationMap = std::map<std::string, const connector_kit::Integration*, std::less<>>;

// The label a table's new source field gets: the provider's name and the method's label, or
// "Source" when the catalog has no label.
std::string list_import_origin_label(const connector_kit::ProviderCatalog& catalog,
                                     std::string_view provider_id, std::string_view operation);

// The plan, or the first refusal as InvalidValue: "table", "list import method", "provider
// cloud only", "provider", the integration's input check, the mapping checks, "list import
// limits" (1 to 100,000 each), "list import mapping field", the cloud data mode's refusal,
// "approval required" unless `approved` (a person approved the plan: until the local call
// preflight of the gateway tools exists, every list import spends provider calls and needs it),
// "credential", "provider credential"; then the store's errors.
std::expected<ListImportPlan, model::StorageError> plan_local_list_import(
    const IntegrationMap& integrations, const connector_kit::ProviderCatalog& catalog,
    storage::GuardedStore& store, const ListImportPlanRequest& request, bool approved);

}  // namespace zevadev::desktop_runtime::enrichment
