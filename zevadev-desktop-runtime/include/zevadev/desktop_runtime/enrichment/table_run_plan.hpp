#pragma once

// Planning enrichment runs over a table: the rows a run mode covers, the columns of a table run
// in dependency order with their providers and calls, and the columns an import queues for
// running on its new rows. Planning reads only.
//
// Provider checks: until the gateway tools' local call preflight exists, a provider method must
// be in the catalog (InvalidValue "provider"), allowed on this device ("provider cloud only"),
// and the workspace must call providers from here ("provider_http_cloud_mode_no_local_egress").
// Each distinct provider and method is checked once.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/connector_kit/integration/catalog.hpp"
#include "zevadev/desktop_runtime/services/run_engine.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/maintenance.hpp"

namespace zevadev::desktop_runtime::enrichment {

// The rows of a table of `record_count` rows that `mode` covers (see the case table in the
// tests: first n, an inclusive range from row 1, all, one record).
std::uint64_t rows_covered_by_run_mode(std::uint64_t record_count, const EnrichmentRunMode& mode);

// InvalidValue "enrichment run range" for a first count of 0 or a range that starts before 1 or
// ends before its start; "record" for a record id that is not an identifier.
std::expected<void, model::StorageError> validate_table_run_mode(const EnrichmentRunMode& mode);

// The focus column and the enrichment columns it reads (directly or through others), or every
// enrichment column; in dependency order, each entry covering the same rows. InvalidValue
// "table", "enrichment column" (none to run), "run dependency cycle", "record count" (calls
// beyond 64 bits), the provider checks.
std::expected<TableRunPlan, model::StorageError> plan_table_run(
    storage::GuardedStore& store, const connector_kit::ProviderCatalog& catalog,
    std::string_view table_id, const std::optional<std::string>& focus_column_id,
    const EnrichmentRunMode& mode, bool force);

// The provider checks above for one method. Inside the caller's hold of the store.
std::expected<void, model::StorageError> check_local_provider(
    const storage::StoreHandle& store, const connector_kit::ProviderCatalog& catalog,
    std::string_view provider_id, std::string_view method_id);

// Every enrichment column of the table in dependency order, each provider checked once. The
// row count is the preflight's call count (1 to 100), which the least check above does not use.
// Inside the caller's hold of the store.
std::expected<std::vector<std::string>, model::StorageError> plan_import_run_columns(
    const storage::StoreHandle& store, const connector_kit::ProviderCatalog& catalog,
    std::string_view table_id, std::uint64_t row_count);

}  // namespace zevadev::desktop_runtime::enrichment
