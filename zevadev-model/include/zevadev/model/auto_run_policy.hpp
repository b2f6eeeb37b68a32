#pragma once

// The state of a table's auto-run grant as stored, and the limits a grant may hold. The store's
// grant reader and the cloud client share both, so that a local and a cloud grant obey the same
// bounds.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevadev/model/storage_error.hpp"

namespace zevadev::model {

namespace auto_run_state {
struct Active {};
struct Disabled {};
struct Expired {};
struct BacklogExceeded {};
struct ConfigurationChanged {};
struct PausedUntilReset {};
struct Refused {
    std::string reason;
};
}  // namespace auto_run_state

// Stored texts "active", "disabled", "expired", "backlog_exceeded", "configuration_changed",
// "paused_until_reset", "refused" (only refused carries a reason).
using AutoRunState =
    std::variant<auto_run_state::Active, auto_run_state::Disabled, auto_run_state::Expired,
                 auto_run_state::BacklogExceeded, auto_run_state::ConfigurationChanged,
                 auto_run_state::PausedUntilReset, auto_run_state::Refused>;

// None for any other pair: an unknown or differently cased text, a reason on a state other than
// refused, or refused without one.
std::optional<AutoRunState> parse_auto_run_state(std::string_view state,
                                                 std::optional<std::string_view> reason);

struct AutoRunPolicy {
    std::string view_id;
    std::vector<std::string> field_ids;
    std::uint32_t max_rows_per_batch = 0;
    std::uint32_t max_credits_per_batch = 0;
    std::uint32_t max_rows_per_day = 0;
    std::uint32_t max_credits_per_day = 0;
};

// Ids of 1..64 ASCII letters, digits and "_"; min_field_ids..60 distinct columns; rows per batch
// 1..100 and per day from that to 1,000,000; credits per batch up to 10,000,000 and per day from
// that to 100,000,000. InvalidValue "auto-run policy" without saying which rule failed.
std::expected<void, StorageError> validate_auto_run_policy(const AutoRunPolicy& policy,
                                                           std::size_t min_field_ids);

}  // namespace zevadev::model
