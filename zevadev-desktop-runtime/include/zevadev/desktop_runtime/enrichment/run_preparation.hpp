#pragma once

// Small rules of a run's preparation: the key its credential is looked up under, the spacing of
// its calls, the size of its worker pool, the input key names its workers get, and the check that
// the open workspace did not change under it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/enrichment_config.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::desktop_runtime::enrichment {

// What the provider catalog says about pacing a method.
struct ProviderPacing {
    std::optional<std::uint32_t> requests_per_minute;  // none or 0: no published limit
    bool long_running = false;                         // calls take about a minute
    friend bool operator==(const ProviderPacing&, const ProviderPacing&) = default;
};

// The catalog's pacing of a method. The built-in catalog publishes no per-method request limit
// and marks no provider long-running yet, so every method gets the defaults.
ProviderPacing catalog_pacing(std::string_view provider_id, std::string_view method_id);

// "custom_http_" + the method id for a custom HTTP column (InvalidValue "method" for a method id
// breaking the id rule, "provider" when the key would), empty for no provider, else the provider.
std::expected<std::string, model::StorageError> credential_provider_key(
    const model::EnrichmentConfig& config);

// ceil(60,000 / limit) ms with a published limit, else 200 ms; at least `floor`.
std::chrono::nanoseconds call_spacing(const ProviderPacing& pacing, std::chrono::nanoseconds floor);

// Calls of one run in flight at once: the expected call time (60 s long-running, else 4 s) over
// the spacing, at least 1, at most 16 (long-running) or 64.
std::uint32_t worker_count(const ProviderPacing& pacing, std::chrono::nanoseconds spacing);

// The keys present in any row's input object, sorted, each once.
std::vector<std::string> input_key_names(std::span<const platform::json::Value> inputs);

// AuthorizationRevoked when the open store now belongs to another workspace than at run start.
std::expected<void, model::StorageError> check_same_workspace(std::string_view store_workspace_id,
                                                              std::string_view run_workspace_id);

}  // namespace zevadev::desktop_runtime::enrichment
