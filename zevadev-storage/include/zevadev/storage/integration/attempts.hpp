#pragma once

// The store's record of paid provider calls, and the rules that keep one intent from being sent
// twice and one paid call from being paid for twice.
//
// Idempotency record of an intent (integration_idempotency_records):
//   (none) --claim--> pending
//   pending --settled--> succeeded | failed          (answer and status stored)
//   pending --send failed, or a later claim finds the lock older than 120 s--> needs_review
//   pending --never sent--> (deleted, with its attempt)
// A final record is not changed again here.
//
// Attempt (integration_attempts): created after a claim, dispatched just before sending, then
// settled | failed | needs_review; deleted with its record when the call was never sent. While
// an attempt with a paid-call key is dispatched or needs_review, every new call with that key
// needs review; once one is settled with a succeeded record, its answer is replayed.
//
// Every function runs on the writer connection the dispatch holds under the store lock; the claim
// and the release open an immediate transaction of their own, or join the caller's.

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/integration/dispatch_types.hpp"

struct sqlite3;

namespace zevadev::storage {

template <class T>
using AttemptResult = std::expected<T, model::StorageError>;

inline constexpr std::int64_t kIdempotencyLifetimeMs = 259'200'000;
inline constexpr std::int64_t kPendingLockMs = 120'000;
inline constexpr std::int64_t kSpendDayMs = 86'400'000;

// Caps on calls sent: per workspace in any 24 hours (when set) and per (workspace, limiter key)
// in a sliding window. Shared by the threads dispatching with it; its two locks are always taken
// workspace calls first.
class SpendLimiter {
public:
    SpendLimiter(std::optional<std::uint32_t> daily_limit, std::int64_t window_ms,
                 std::uint32_t window_limit)
        : daily_limit_(daily_limit), window_ms_(window_ms), window_limit_(window_limit) {}

    // IntegrationSpendCapExceeded when either list is full after dropping expired times.
    AttemptResult<void> reserve(std::string_view workspace_id, std::string_view limiter_key,
                                std::int64_t time_ms);
    // Gives the slot of `time_ms` back. A time already dropped as expired counts as released (a
    // call that outlived its window); any other missing time is StorageFailed.
    AttemptResult<void> release(std::string_view workspace_id, std::string_view limiter_key,
                                std::int64_t time_ms);

private:
    struct Times {
        std::vector<std::int64_t> times;
        std::optional<std::int64_t> dropped_through;  // every time at or before it was dropped
    };
    static void drop_through(Times& list, std::int64_t cutoff);
    static bool remove_last(Times& list, std::int64_t time_ms);

    std::optional<std::uint32_t> daily_limit_;
    std::int64_t window_ms_;
    std::uint32_t window_limit_;
    std::mutex workspace_mutex_;
    std::map<std::string, Times, std::less<>> workspace_calls_;
    std::mutex keyed_mutex_;
    std::map<std::pair<std::string, std::string>, Times, std::less<>> keyed_calls_;
};

AttemptResult<void> reserve_spend_slot(SpendLimiter& limiter, std::string_view workspace_id,
                                       std::string_view limiter_key, std::int64_t time_ms);
AttemptResult<void> release_spend_slot(SpendLimiter& limiter, std::string_view workspace_id,
                                       std::string_view limiter_key, std::int64_t time_ms);

struct Claimed {};
struct InProgress {};
struct NeedsReview {};
struct Replay {
    platform::json::Value response;
    std::uint16_t http_status = 0;
};
using ClaimResult = std::variant<Claimed, InProgress, NeedsReview, Replay>;

enum class IdempotencyStatus : std::uint8_t { pending, succeeded, failed, needs_review };
std::string_view idempotency_status_name(IdempotencyStatus status) noexcept;

enum class AttemptStatus : std::uint8_t { created, dispatched, settled, failed, needs_review };
std::string_view attempt_status_name(AttemptStatus status) noexcept;

struct IdempotencyRecord {
    std::string fingerprint;
    IdempotencyStatus status = IdempotencyStatus::pending;
    std::optional<std::uint16_t> http_status;
    std::optional<std::string> response_json;
    std::int64_t locked_at = 0;
    std::int64_t expires_at = 0;
};

struct StoredResponse {
    std::string response_json;
    std::uint16_t http_status = 0;
};

// Replay by paid-call key, the paid-call guard, the spend slot, then the intent's claim. The slot
// stays taken whatever the claim answers.
AttemptResult<ClaimResult> claim_integration_call(sqlite3* db, std::string_view workspace_id,
                                                  std::string_view provider_id,
                                                  std::string_view intent_id,
                                                  std::string_view limiter_key,
                                                  std::string_view fingerprint,
                                                  const std::optional<std::string>& paid_call_key,
                                                  SpendLimiter& limiter, std::int64_t time_ms);
// The intent's claim at `claim_time_ms`. IntegrationParameterMismatch for the same intent with
// another fingerprint.
AttemptResult<ClaimResult> claim_idempotency_record(sqlite3* db, std::string_view workspace_id,
                                                    std::string_view provider_id,
                                                    std::string_view intent_id,
                                                    std::string_view fingerprint,
                                                    std::int64_t claim_time_ms);
// The newest settled answer of the paid-call key whose record succeeded.
AttemptResult<std::optional<StoredResponse>> find_settled_paid_response(
    sqlite3* db, std::string_view workspace_id, std::string_view provider_id,
    std::string_view paid_call_key);
// Whether an attempt with the key is dispatched or needs review.
AttemptResult<bool> paid_call_in_flight(sqlite3* db, std::string_view workspace_id,
                                        std::string_view provider_id,
                                        std::string_view paid_call_key);
// A 429 answer gives its spend slot back; the release's error replaces the outcome.
DispatchOutcome refund_rate_limited_call(DispatchOutcome outcome, SpendLimiter& limiter,
                                         const DispatchRequest& request, std::int64_t time_ms);
AttemptResult<std::string> insert_integration_attempt(sqlite3* db, std::string_view workspace_id,
                                                      std::string_view provider_id,
                                                      std::string_view intent_id,
                                                      std::string_view operation,
                                                      const std::optional<std::string>& paid_call_key);
AttemptResult<void> mark_attempt_dispatched(sqlite3* db, std::string_view attempt_id);
// For a call the sender did not send: attempt and pending record deleted, slot released.
DispatchOutcome release_unsent_claim(sqlite3* db, SpendLimiter& limiter,
                                     const DispatchRequest& request, std::string_view attempt_id,
                                     std::string_view fingerprint, std::int64_t time_ms);
AttemptResult<void> finalize_idempotency_record(sqlite3* db, std::string_view workspace_id,
                                                std::string_view provider_id,
                                                std::string_view intent_id,
                                                IdempotencyStatus status,
                                                const std::optional<std::string>& response_json,
                                                std::optional<std::uint16_t> http_status);
AttemptResult<void> finalize_attempt(sqlite3* db, std::string_view attempt_id, AttemptStatus status,
                                     const std::optional<std::string>& failure_code);
AttemptResult<std::optional<IdempotencyRecord>> load_idempotency_record(
    sqlite3* db, std::string_view workspace_id, std::string_view provider_id,
    std::string_view intent_id);
AttemptResult<void> mark_idempotency_needs_review(sqlite3* db, std::string_view workspace_id,
                                                  std::string_view provider_id,
                                                  std::string_view intent_id, std::int64_t time_ms);
// The stored JSON (null without text) and status of a record.
AttemptResult<std::pair<platform::json::Value, std::uint16_t>> idempotency_response_from_row(
    const std::optional<std::string>& response_json, std::optional<std::uint16_t> http_status);
// The failure code a needs-review record stored: the two pre-dispatch transport codes as they
// are, every other transport code and "provider_response_lost" as "provider_response_lost".
AttemptResult<std::optional<std::string>> stored_review_class(sqlite3* db,
                                                              std::string_view workspace_id,
                                                              std::string_view provider_id,
                                                              std::string_view intent_id);

}  // namespace zevadev::storage
