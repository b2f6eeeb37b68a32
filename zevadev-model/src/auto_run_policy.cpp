/*
 * Parses the stored state of an automatic run and checks the limits of its policy. Every broken
 * limit gives the same "auto-run policy" error, so callers learn that the policy is invalid but
 * not which part.
 */
#include "zevadev/model/auto_run_policy.hpp"

#include <set>

#include "zevadev/model/ids.hpp"

namespace zevadev::model {

namespace {

constexpr std::size_t kMaxPolicyColumns = 60;
constexpr std::size_t kMaxPolicyIdLength = 64;

bool is_policy_id(std::string_view id) {
    return id.size() <= kMaxPolicyIdLength && is_valid_identifier(id);
}

}  // namespace

// A reason belongs to "refused" and to no other state: "refused" without one, or "active" with
// one, gives nothing.
std::optional<AutoRunState> parse_auto_run_state(std::string_view state,
                                                 std::optional<std::string_view> reason) {
    using namespace auto_run_state;
    if (reason) {
        if (state == "refused") return Refused{std::string(*reason)};
        return std::nullopt;
    }
    if (state == "active") return Active{};
    if (state == "disabled") return Disabled{};
    if (state == "expired") return Expired{};
    if (state == "backlog_exceeded") return BacklogExceeded{};
    if (state == "configuration_changed") return ConfigurationChanged{};
    if (state == "paused_until_reset") return PausedUntilReset{};
    return std::nullopt;
}

// The caller sets the smallest number of columns; the largest is 60, so a higher minimum refuses
// every policy.
std::expected<void, StorageError> validate_auto_run_policy(const AutoRunPolicy& policy,
                                                           std::size_t min_field_ids) {
    const auto columns_ok = [&] {
        if (policy.field_ids.size() < min_field_ids ||
            policy.field_ids.size() > kMaxPolicyColumns) {
            return false;
        }
        std::set<std::string_view> seen;
        for (const auto& id : policy.field_ids) {
            // insert reports a repeated id, which refuses the whole policy.
            if (!is_policy_id(id) || !seen.insert(id).second) return false;
        }
        return true;
    };
    // The daily limit may not be below the batch limit: 50 rows a batch with 40 a day fails, 50
    // with 50 passes.
    const bool rows_ok = policy.max_rows_per_batch >= 1 && policy.max_rows_per_batch <= 100 &&
                         policy.max_rows_per_day >= policy.max_rows_per_batch &&
                         policy.max_rows_per_day <= 1'000'000;
    // Credits follow the same pattern, except that a batch limit of 0 is allowed.
    const bool credits_ok = policy.max_credits_per_batch <= 10'000'000 &&
                            policy.max_credits_per_day >= policy.max_credits_per_batch &&
                            policy.max_credits_per_day <= 100'000'000;
    if (!columns_ok() || !rows_ok || !credits_ok || !is_policy_id(policy.view_id)) {
        return std::unexpected(StorageError::invalid_value("auto-run policy"));
    }
    return {};
}

}  // namespace zevadev::model
