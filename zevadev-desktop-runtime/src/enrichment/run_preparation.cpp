/*
 * Works out what a run needs before it sends calls: the key its credential is filed under, the gap
 * between calls, the number of workers and the input field names. Spacing comes first, since the
 * worker count is derived from it.
 */
#include "zevadev/desktop_runtime/enrichment/run_preparation.hpp"

#include <algorithm>
#include <set>

#include "zevadev/model/ids.hpp"

namespace zevadev::desktop_runtime::enrichment {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr milliseconds kDefaultSpacing{200};
constexpr std::uint64_t kExpectedCallMs = 4'000;
constexpr std::uint64_t kExpectedLongCallMs = 60'000;
constexpr std::uint32_t kMaxWorkers = 64;
constexpr std::uint32_t kMaxLongWorkers = 16;

}  // namespace

ProviderPacing catalog_pacing(std::string_view, std::string_view) { return {}; }

// Custom HTTP methods get a key per method, so "crm" becomes "custom_http_crm"; other providers
// share one key across their methods.
std::expected<std::string, model::StorageError> credential_provider_key(
    const model::EnrichmentConfig& config) {
    if (config.provider_id == "custom_http") {
        if (!model::is_valid_identifier(config.method_id))
            return std::unexpected(model::StorageError::invalid_value("method"));
        std::string key = "custom_http_" + config.method_id;
        // The joined key is checked as well, because a valid method id does not by itself prove
        // the prefixed string valid.
        if (!model::is_valid_identifier(key))
            return std::unexpected(model::StorageError::invalid_value("provider"));
        return key;
    }
    return config.provider_id;
}

nanoseconds call_spacing(const ProviderPacing& pacing, nanoseconds floor) {
    nanoseconds spacing = kDefaultSpacing;
    if (pacing.requests_per_minute && *pacing.requests_per_minute > 0) {
        const std::uint64_t limit = *pacing.requests_per_minute;
        // Rounds up so the limit is not exceeded: 7 requests a minute give 8572 ms, where rounding
        // down to 8571 ms would fit slightly more than 7 into a minute.
        spacing = milliseconds((60'000 + limit - 1) / limit);
    }
    return std::max(spacing, floor);
}

// Enough workers to keep the pace while calls are in flight: at 200 ms spacing, 4000 / 200 gives
// 20. A long-running method gets 60000 / 200 = 300, cut to the cap of 16.
std::uint32_t worker_count(const ProviderPacing& pacing, nanoseconds spacing) {
    const std::uint64_t expected = pacing.long_running ? kExpectedLongCallMs : kExpectedCallMs;
    const std::uint32_t cap = pacing.long_running ? kMaxLongWorkers : kMaxWorkers;
    const auto count = std::chrono::duration_cast<milliseconds>(spacing).count();
    // Spacing below one millisecond truncates to 0, so it is raised to 1 to keep the division
    // valid.
    const std::uint64_t spacing_ms = count < 1 ? 1 : static_cast<std::uint64_t>(count);
    if (expected < spacing_ms) return 1;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(expected / spacing_ms, cap));
}

// The set removes duplicates and sorts the names, so the result does not depend on row order.
// Inputs that are not objects add nothing.
std::vector<std::string> input_key_names(std::span<const platform::json::Value> inputs) {
    std::set<std::string> names;
    for (const auto& input : inputs)
        if (input.is_object())
            for (const auto& member : input.members()) names.insert(member.key);
    return {names.begin(), names.end()};
}

std::expected<void, model::StorageError> check_same_workspace(std::string_view store_workspace_id,
                                                              std::string_view run_workspace_id) {
    if (store_workspace_id != run_workspace_id)
        return std::unexpected(model::StorageError::authorization_revoked());
    return {};
}

}  // namespace zevadev::desktop_runtime::enrichment
