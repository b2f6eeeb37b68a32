#pragma once

// Pacing of provider calls per limiter key ("<credential provider key>:<credential id>"), shared
// by every run and list import of the engine, so two runs with the same credential share a pace.
//
// Design notes
// - Two maps, each behind its own mutex, never held together and never across a call or a wait:
//   next-call slots (the earliest monotonic instant the key's next call may start; created on
//   first use, never removed) and adaptive limits (present only between a 429 and recovery).
// - A key without an adaptive limit is paced at the run's spacing and may use every worker. A 429
//   creates the limit: outside its penalty window the worker limit halves (at least 1), the
//   spacing step doubles (at most 16) and the strikes grow; the key's slot moves by the
//   provider's named delay, or by a back-off of 1 s doubled per strike up to 60 s plus up to half
//   of it as jitter, capped at five minutes. Successes clear the strikes; as many successes in a
//   row as the current limit raise it by one and halve the step; back at the worker count with
//   step 1 the entry is removed.
// - A 2xx answer whose rate-limit headers show an exhausted window moves the slot to its reset.
// - Wrappers: `ObservedTransport` (row workers of enrichment runs) reads every answer for these
//   signals; `PacedTransport` (list imports) waits for the key's slot before each call;
//   `ResponseRecorder` (list imports) keeps the last answer's Retry-After, status and headers.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/connector_kit/integration/http.hpp"
#include "zevadev/desktop_runtime/enrichment/provider_call.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::desktop_runtime::enrichment {

using MonotonicTime = std::chrono::steady_clock::time_point;

// The pacing constants in one place. Call pacing (the slots) and the spend limiter's caps are
// separate mechanisms: pacing only delays calls, it never lets more through than a cap allows.
struct RateLimitConstants {
    static constexpr std::uint64_t backoff_base_ms = 1'000;
    static constexpr std::uint32_t backoff_max_doublings = 6;
    static constexpr std::uint64_t backoff_cap_ms = 60'000;
    static constexpr std::uint64_t delay_cap_ms = 300'000;
    static constexpr std::uint32_t max_step = 16;
    static constexpr std::uint8_t max_strikes = 255;
};

struct AdaptiveLimit {
    MonotonicTime penalty_end{};
    std::uint64_t limit = 1;
    std::uint64_t successes = 0;
    std::uint32_t step = 1;
    std::uint8_t strikes = 0;
    friend bool operator==(const AdaptiveLimit&, const AdaptiveLimit&) = default;
};

struct ProviderRateLimits {
    std::mutex slots_mutex;
    std::map<std::string, MonotonicTime, std::less<>> next_call_slots;
    std::mutex limits_mutex;
    std::map<std::string, AdaptiveLimit, std::less<>> adaptive_limits;
};

// The limiter key of a run.
std::string limiter_key(std::string_view credential_provider_key, std::string_view credential_id);

// The first header of that name (ASCII case-insensitive, whole name), trimmed; none when absent.
std::optional<std::string_view> find_header(const connector_kit::HeaderPairs& headers,
                                            std::string_view name);

// The delay until the exhausted window of one (remaining, reset) pair resets, in ms.
std::optional<std::uint64_t> exhausted_window_delay(const connector_kit::HeaderPairs& headers,
                                                    std::int64_t now_utc_ms,
                                                    std::string_view remaining_name,
                                                    std::string_view reset_name);

// The delay an answer names: for a 429 the Retry-After headers, else the rate-limit windows;
// for a 2xx the exhausted windows only; none for other statuses or a clock before 1970.
std::optional<std::uint64_t> header_delay_ms(std::uint16_t status,
                                             const connector_kit::HeaderPairs& headers,
                                             std::optional<std::int64_t> now_utc_ms);

// Updates the key's state after an answer (429 penalty, exhausted 2xx window, 2xx recovery).
// `random` feeds the back-off jitter; `worker_count` is the run's.
void observe_answer(ProviderRateLimits& limits, std::string_view key, std::uint16_t status,
                    const connector_kit::HeaderPairs& headers,
                    std::optional<std::int64_t> now_utc_ms, MonotonicTime now,
                    std::uint64_t worker_count, std::uint64_t random);

// Reserves the key's next call: the wait before it may start (zero when it may start at once).
std::expected<std::chrono::nanoseconds, model::StorageError> reserve_call_slot(
    ProviderRateLimits& limits, std::string_view key, std::chrono::nanoseconds spacing,
    MonotonicTime now);
// Moves the key's slot to at least now + delay.
std::expected<void, model::StorageError> extend_next_call_slot(ProviderRateLimits& limits,
                                                               std::string_view key,
                                                               std::chrono::milliseconds delay,
                                                               MonotonicTime now);
// Rows of the key the workers may keep in flight: at least 1, at most the worker count.
std::uint64_t worker_limit(ProviderRateLimits& limits, std::string_view key,
                           std::uint64_t worker_count);

// The row workers' sender: the inner answer unchanged, every answer read for limit signals.
class ObservedTransport final : public ProviderSender {
public:
    ObservedTransport(ProviderSender& inner, std::shared_ptr<ProviderRateLimits> limits,
                      std::string key, std::uint64_t worker_count)
        : inner_(inner),
          limits_(std::move(limits)),
          key_(std::move(key)),
          worker_count_(worker_count) {}
    // NotSent without sending when the token is already cancelled.
    SendResult send(const connector_kit::ProviderHttpRequest& request,
                    const connector_kit::CancellationToken& token) override;

private:
    ProviderSender& inner_;
    std::shared_ptr<ProviderRateLimits> limits_;
    std::string key_;
    std::uint64_t worker_count_;
};

// Waits for the key's slot before every call; a failed reservation is returned without calling.
class PacedTransport final : public connector_kit::ProviderHttpTransport {
public:
    PacedTransport(connector_kit::ProviderHttpTransport& inner,
                   std::shared_ptr<ProviderRateLimits> limits, std::string key,
                   std::chrono::nanoseconds spacing)
        : inner_(inner), limits_(std::move(limits)), key_(std::move(key)), spacing_(spacing) {}
    std::expected<connector_kit::ProviderStatusBody, model::StorageError> send(
        const connector_kit::ProviderHttpRequest& request) override;
    std::expected<connector_kit::ProviderHttpResponse, model::StorageError> send_with_headers(
        const connector_kit::ProviderHttpRequest& request) override;
    std::expected<connector_kit::CancellableResult, model::StorageError> send_cancellable(
        const connector_kit::ProviderHttpRequest& request,
        const connector_kit::CancellationToken& token) override;

private:
    std::expected<void, model::StorageError> wait_for_slot();

    connector_kit::ProviderHttpTransport& inner_;
    std::shared_ptr<ProviderRateLimits> limits_;
    std::string key_;
    std::chrono::nanoseconds spacing_;
};

// What the last answer said about waiting.
struct RecordedAnswer {
    enum class Kind : std::uint8_t {
        NoRetryAfter = 0,
        RetryAfter = 1,  // milliseconds valid
        Failed = 2,
        NotSent = 3,  // failed at name resolution or connecting
    };
    Kind kind = Kind::NoRetryAfter;
    std::uint64_t milliseconds = 0;
    std::uint16_t status = 0;
    friend bool operator==(const RecordedAnswer&, const RecordedAnswer&) = default;
};

// Keeps the last answer's Retry-After, status and headers for the list-import runner.
class ResponseRecorder final : public connector_kit::ProviderHttpTransport {
public:
    explicit ResponseRecorder(connector_kit::ProviderHttpTransport& inner) : inner_(inner) {}
    ~ResponseRecorder() override;
    ResponseRecorder(const ResponseRecorder&) = delete;
    ResponseRecorder& operator=(const ResponseRecorder&) = delete;

    // The inner answer in compact form; its headers are kept here instead.
    std::expected<connector_kit::ProviderStatusBody, model::StorageError> send(
        const connector_kit::ProviderHttpRequest& request) override;
    std::expected<connector_kit::ProviderHttpResponse, model::StorageError> send_with_headers(
        const connector_kit::ProviderHttpRequest& request) override;
    std::expected<connector_kit::CancellableResult, model::StorageError> send_cancellable(
        const connector_kit::ProviderHttpRequest& request,
        const connector_kit::CancellationToken& token) override;

    RecordedAnswer last_answer() const;
    connector_kit::HeaderPairs last_headers() const;

private:
    connector_kit::ProviderHttpTransport& inner_;
    mutable std::mutex answer_mutex_;
    RecordedAnswer answer_;
    mutable std::mutex headers_mutex_;
    connector_kit::HeaderPairs headers_;
};

}  // namespace zevadev::desktop_runtime::enrichment
