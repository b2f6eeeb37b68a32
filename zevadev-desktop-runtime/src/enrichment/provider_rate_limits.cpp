/*
 * Paces provider calls by what the providers answer. Before a call, reserve_call_slot hands out a
 * start time and PacedTransport sleeps until then; after it, ObservedTransport passes status and
 * headers to observe_answer, which moves the next start time and adjusts a worker limit and a
 * spacing factor per key. The start times are guarded by slots_mutex and the adaptive limits by
 * limits_mutex, and no function here holds both at once. ResponseRecorder is separate from this
 * state: it keeps the latest outcome and headers for its owner to read.
 */
#include "zevadev/desktop_runtime/enrichment/provider_rate_limits.hpp"

#include <algorithm>
#include <array>
#include <thread>
#include <utility>
#include <vector>

#include "zevadev/connector_kit/integration/send_policy.hpp"
#include "zevadev/desktop_runtime/enrichment/run_column.hpp"

namespace zevadev::desktop_runtime::enrichment {

namespace {

namespace kit = connector_kit;
using C = RateLimitConstants;

// Names the header with the remaining quota and the one telling when that same quota resets.
struct HeaderPair {
    std::string_view remaining;
    std::string_view reset;
};

// Every pair is examined and the longest delay wins, so the order of the rows does not matter.
constexpr std::array<HeaderPair, 8> kRateLimitHeaders{{
    {"x-ratelimit-remaining-requests", "x-ratelimit-reset-requests"},
    {"x-ratelimit-remaining-tokens", "x-ratelimit-reset-tokens"},
    {"x-ratelimit-remaining", "x-ratelimit-reset"},
    {"ratelimit-remaining", "ratelimit-reset"},
    {"anthropic-ratelimit-requests-remaining", "anthropic-ratelimit-requests-reset"},
    {"anthropic-ratelimit-tokens-remaining", "anthropic-ratelimit-tokens-reset"},
    {"anthropic-ratelimit-input-tokens-remaining", "anthropic-ratelimit-input-tokens-reset"},
    {"anthropic-ratelimit-output-tokens-remaining", "anthropic-ratelimit-output-tokens-reset"},
}};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The result points into the caller's text, which must outlive it. Text made of blanks only
// becomes empty.
std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// Folds ASCII letters only, so the result does not depend on the locale.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// Gives one piece more than there are commas, with empty pieces kept: "0, 12" gives "0" and "12",
// and empty text gives one empty piece. Keeping them lets two lists be matched by position.
std::vector<std::string_view> split_trimmed(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto comma = text.find(',');
        pieces.push_back(trim(text.substr(0, comma)));
        if (comma == std::string_view::npos) return pieces;
        text.remove_prefix(comma + 1);
    }
}

// An empty candidate changes nothing, so best stays empty until some value has been parsed.
void keep_larger(std::optional<std::uint64_t>& best, std::optional<std::uint64_t> candidate) {
    if (candidate && (!best || *candidate > *best)) best = candidate;
}

std::optional<std::int64_t> wall_clock_ms() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // A clock set before 1970 counts as no clock.
    if (ms < 0) return std::nullopt;
    return ms;
}

std::uint64_t backoff_ms(std::uint8_t strikes, std::uint64_t random) {
    // The first strike gives no doubling, the third gives two. Zero is handled apart because the
    // unsigned subtraction would wrap and select the longest backoff.
    const std::uint32_t n =
        strikes == 0 ? 0 : std::min<std::uint32_t>(strikes - 1u, C::backoff_max_doublings);
    const std::uint64_t base = std::min<std::uint64_t>(C::backoff_base_ms << n, C::backoff_cap_ms);
    // Adds up to half of the base so that waiting workers do not all return together: a base of
    // 1000 gives 1000 to 1500. The sum can pass backoff_cap_ms; observe_answer applies the final
    // cap.
    return base + random % (base / 2 + 1);
}

std::chrono::nanoseconds until(MonotonicTime from, MonotonicTime to) {
    // A time already past gives zero instead of a negative wait.
    return to > from ? std::chrono::duration_cast<std::chrono::nanoseconds>(to - from)
                     : std::chrono::nanoseconds{0};
}

}  // namespace

// Joins both parts, as in "acme:7", so two credentials of one provider are paced independently.
std::string limiter_key(std::string_view credential_provider_key, std::string_view credential_id) {
    std::string key(credential_provider_key);
    key += ':';
    key += credential_id;
    return key;
}

// The first matching header wins. The returned view points into the headers, so they must outlive
// it.
std::optional<std::string_view> find_header(const kit::HeaderPairs& headers,
                                            std::string_view name) {
    for (const auto& [n, v] : headers)
        if (equals_ascii_nocase(n, name)) return trim(v);
    return std::nullopt;
}

// A single reset value is parsed whatever the remaining header says. In a list, only windows with
// nothing left count, provided both lists have the same length: remaining "0, 50" with reset "10,
// 60" uses just the 10. If the lengths differ, the windows cannot be matched, so all resets count
// and the longest wins.
std::optional<std::uint64_t> exhausted_window_delay(const kit::HeaderPairs& headers,
                                                    std::int64_t now_utc_ms,
                                                    std::string_view remaining_name,
                                                    std::string_view reset_name) {
    const auto reset = find_header(headers, reset_name);
    if (!reset) return std::nullopt;
    if (reset->find(',') == std::string_view::npos)
        return kit::parse_rate_limit_reset_ms(*reset, now_utc_ms);
    const auto resets = split_trimmed(*reset);
    std::vector<std::string_view> remaining;
    if (auto r = find_header(headers, remaining_name)) remaining = split_trimmed(*r);
    const bool paired = remaining.size() == resets.size();
    std::optional<std::uint64_t> best;
    for (std::size_t i = 0; i < resets.size(); ++i) {
        if (paired && remaining[i] != "0") continue;
        keep_larger(best, kit::parse_rate_limit_reset_ms(resets[i], now_utc_ms));
    }
    return best;
}

// On a 429 the retry headers decide, and the reset headers are read only if neither retry header
// gives a value. On a 2xx only quotas that have just run out cause a delay. Other statuses give
// none.
std::optional<std::uint64_t> header_delay_ms(std::uint16_t status, const kit::HeaderPairs& headers,
                                             std::optional<std::int64_t> now_utc_ms) {
    // Resets and retry times can be given as points in time, which mean nothing without a clock.
    if (!now_utc_ms) return std::nullopt;
    std::optional<std::uint64_t> delay;
    if (status == 429) {
        if (auto ms = find_header(headers, "retry-after-ms"))
            keep_larger(delay, kit::parse_decimal_scaled(*ms, 1));
        if (auto ra = find_header(headers, "retry-after"))
            keep_larger(delay, kit::parse_retry_after_ms(*ra, *now_utc_ms));
        if (delay) return delay;
        for (const auto& pair : kRateLimitHeaders)
            keep_larger(delay,
                        exhausted_window_delay(headers, *now_utc_ms, pair.remaining, pair.reset));
        return delay;
    }
    if (status >= 200 && status <= 299) {
        for (const auto& pair : kRateLimitHeaders) {
            const auto remaining = find_header(headers, pair.remaining);
            if (!remaining) continue;
            const auto pieces = split_trimmed(*remaining);
            // Compares text, so a piece must be exactly "0" to count as used up.
            if (std::ranges::find(pieces, std::string_view("0")) == pieces.end()) continue;
            keep_larger(delay,
                        exhausted_window_delay(headers, *now_utc_ms, pair.remaining, pair.reset));
        }
    }
    return delay;
}

// Cuts the limit by half on a 429 and raises it by one after a full round of successes. With 8
// workers, a first 429 lowers the limit to 4; then 4, 5, 6 and 7 successes in turn bring it back
// to 8, and the entry is removed.
void observe_answer(ProviderRateLimits& limits, std::string_view key, std::uint16_t status,
                    const kit::HeaderPairs& headers, std::optional<std::int64_t> now_utc_ms,
                    MonotonicTime now, std::uint64_t worker_count, std::uint64_t random) {
    const auto named = header_delay_ms(status, headers, now_utc_ms);
    if (status == 429) {
        std::uint64_t delay = 0;
        {
            std::lock_guard lock(limits.limits_mutex);
            // A new entry has its penalty ending now, so the check below counts this first 429 in
            // full.
            auto it = limits.adaptive_limits.find(key);
            if (it == limits.adaptive_limits.end())
                it = limits.adaptive_limits
                         .emplace(std::string(key), AdaptiveLimit{now, worker_count, 0, 1, 0})
                         .first;
            auto& limit = it->second;
            // Calls already under way often fail together. Only the first 429 of a penalty period
            // lowers the limit; otherwise 8 workers failing at once would push it straight down to
            // 1.
            if (limit.penalty_end <= now) {
                limit.limit = std::max<std::uint64_t>(std::min(limit.limit, worker_count) / 2, 1);
                limit.step = std::min(limit.step * 2, C::max_step);
                if (limit.strikes < C::max_strikes) ++limit.strikes;
            }
            // Successes must follow one another without a 429 between them to raise the limit.
            limit.successes = 0;
            // A delay named by the provider is preferred to the computed backoff, and both are
            // capped.
            delay = std::min(named ? *named : backoff_ms(limit.strikes, random), C::delay_cap_ms);
            limit.penalty_end = std::max(limit.penalty_end, now + std::chrono::milliseconds(delay));
        }
        (void)extend_next_call_slot(limits, key, std::chrono::milliseconds(delay), now);
        return;
    }
    // Other statuses say nothing about the rate, so they count neither as success nor as strike.
    if (status < 200 || status > 299) return;
    // The quota is used up although this call succeeded, so the next start is postponed before a
    // 429 can occur.
    if (named)
        (void)extend_next_call_slot(
            limits, key, std::chrono::milliseconds(std::min(*named, C::delay_cap_ms)), now);
    std::lock_guard lock(limits.limits_mutex);
    auto it = limits.adaptive_limits.find(key);
    if (it == limits.adaptive_limits.end()) return;
    auto& limit = it->second;
    limit.strikes = 0;
    if (++limit.successes >= limit.limit) {
        limit.successes = 0;
        ++limit.limit;
        limit.step = std::max<std::uint32_t>(limit.step / 2, 1);
    }
    // Full limit and normal spacing are the same as having no entry. The reference above is
    // invalid after the erase, so this must stay last.
    if (limit.limit >= worker_count && limit.step == 1) limits.adaptive_limits.erase(it);
}

// Moves the slot forward before the caller sleeps, so concurrent callers get different starts.
// With 100 ms spacing and a step of 2, three calls at the same moment wait 0, 200 and 400 ms.
std::expected<std::chrono::nanoseconds, model::StorageError> reserve_call_slot(
    ProviderRateLimits& limits, std::string_view key, std::chrono::nanoseconds spacing,
    MonotonicTime now) {
    std::uint32_t step = 1;
    {
        std::lock_guard lock(limits.limits_mutex);
        if (auto it = limits.adaptive_limits.find(key); it != limits.adaptive_limits.end())
            step = it->second.step;
    }
    std::lock_guard lock(limits.slots_mutex);
    auto it = limits.next_call_slots.find(key);
    if (it == limits.next_call_slots.end())
        it = limits.next_call_slots.emplace(std::string(key), now).first;
    // A slot in the past is lifted to now, so idle time does not build up into a burst.
    const MonotonicTime start = std::max(it->second, now);
    it->second = start + spacing * step;
    return until(now, start);
}

// Only ever moves the next start later, so a short delay cannot cancel a longer one. Starts
// already handed out are not affected.
std::expected<void, model::StorageError> extend_next_call_slot(ProviderRateLimits& limits,
                                                               std::string_view key,
                                                               std::chrono::milliseconds delay,
                                                               MonotonicTime now) {
    std::lock_guard lock(limits.slots_mutex);
    const MonotonicTime target = now + delay;
    auto it = limits.next_call_slots.find(key);
    if (it == limits.next_call_slots.end())
        limits.next_call_slots.emplace(std::string(key), target);
    else
        it->second = std::max(it->second, target);
    return {};
}

std::uint64_t worker_limit(ProviderRateLimits& limits, std::string_view key,
                           std::uint64_t worker_count) {
    std::lock_guard lock(limits.limits_mutex);
    std::uint64_t n = worker_count;
    if (auto it = limits.adaptive_limits.find(key); it != limits.adaptive_limits.end())
        n = std::min(n, it->second.limit);
    // At least one worker is allowed even for a count of zero, so work cannot stall entirely.
    return std::max<std::uint64_t>(n, 1);
}

SendResult ObservedTransport::send(const kit::ProviderHttpRequest& request,
                                   const kit::CancellationToken& token) {
    if (token.is_cancelled()) return NotSent{};
    SendResult result = inner_.send(request, token);
    // Only real answers are observed; a request that was not sent or got no answer leaves the
    // limits alone.
    if (const auto* answer = std::get_if<SentAnswer>(&result))
        observe_answer(*limits_, key_, answer->status, answer->headers, wall_clock_ms(),
                       std::chrono::steady_clock::now(), worker_count_, jitter_random_u64());
    return result;
}

// Reserves first and sleeps afterwards with no mutex held, so other keys and workers are not
// blocked.
std::expected<void, model::StorageError> PacedTransport::wait_for_slot() {
    auto wait = reserve_call_slot(*limits_, key_, spacing_, std::chrono::steady_clock::now());
    if (!wait) return std::unexpected(std::move(wait.error()));
    // sleep_for resumes after a signal with the time left.
    if (wait->count() > 0) std::this_thread::sleep_for(*wait);
    return {};
}

std::expected<kit::ProviderStatusBody, model::StorageError> PacedTransport::send(
    const kit::ProviderHttpRequest& request) {
    // Goes through send_with_headers so that the call waits for exactly one slot.
    auto full = send_with_headers(request);
    if (!full) return std::unexpected(std::move(full.error()));
    kit::drop_header_pairs(full->headers);
    return kit::ProviderStatusBody{full->status, std::move(full->body)};
}

std::expected<kit::ProviderHttpResponse, model::StorageError> PacedTransport::send_with_headers(
    const kit::ProviderHttpRequest& request) {
    if (auto waited = wait_for_slot(); !waited) return std::unexpected(std::move(waited.error()));
    return inner_.send_with_headers(request);
}

std::expected<kit::CancellableResult, model::StorageError> PacedTransport::send_cancellable(
    const kit::ProviderHttpRequest& request, const kit::CancellationToken& token) {
    // Checked before waiting, so a call cancelled by then uses up no slot.
    if (token.is_cancelled()) return kit::Cancelled{};
    if (auto waited = wait_for_slot(); !waited) return std::unexpected(std::move(waited.error()));
    return inner_.send_cancellable(request, token);
}

ResponseRecorder::~ResponseRecorder() { kit::drop_header_pairs(headers_); }

// Passes the answer through unchanged and records it on the way. The other two send methods end up
// here, so each request that is sent is recorded once.
std::expected<kit::ProviderHttpResponse, model::StorageError> ResponseRecorder::send_with_headers(
    const kit::ProviderHttpRequest& request) {
    auto answer = inner_.send_with_headers(request);
    RecordedAnswer record;
    if (answer) {
        record.status = answer->status;
        const auto now = wall_clock_ms();
        const auto retry_after = find_header(answer->headers, "retry-after");
        // Recorded for any status, not just 429. If the header is absent or cannot be parsed, the
        // kind keeps its default.
        if (now && retry_after)
            if (auto ms = kit::parse_retry_after_ms(*retry_after, *now)) {
                record.kind = RecordedAnswer::Kind::RetryAfter;
                record.milliseconds = *ms;
            }
    } else {
        const auto& error = answer.error();
        // Only a failed name lookup or connection shows that the request never left. After any
        // other error the provider may have received it, so that is recorded as Failed.
        const bool before_sending =
            error.kind() == model::StorageErrorKind::ProviderTransport &&
            (error.transport_kind() == model::ProviderTransportKind::PreDispatchDns ||
             error.transport_kind() == model::ProviderTransportKind::PreDispatchConnect);
        record.kind = before_sending ? RecordedAnswer::Kind::NotSent : RecordedAnswer::Kind::Failed;
    }
    {
        std::lock_guard lock(answer_mutex_);
        answer_ = record;
    }
    // A failed call replaces the recorded answer but leaves the headers of the last answered call
    // in place.
    if (answer) {
        std::lock_guard lock(headers_mutex_);
        kit::drop_header_pairs(headers_);
        headers_ = answer->headers;
    }
    return answer;
}

std::expected<kit::ProviderStatusBody, model::StorageError> ResponseRecorder::send(
    const kit::ProviderHttpRequest& request) {
    auto full = send_with_headers(request);
    if (!full) return std::unexpected(std::move(full.error()));
    kit::drop_header_pairs(full->headers);
    return kit::ProviderStatusBody{full->status, std::move(full->body)};
}

std::expected<kit::CancellableResult, model::StorageError> ResponseRecorder::send_cancellable(
    const kit::ProviderHttpRequest& request, const kit::CancellationToken& token) {
    if (token.is_cancelled()) return kit::Cancelled{};
    // Uses this class's own send instead of the inner cancellable one, so the answer is recorded;
    // the token is therefore consulted only before sending.
    auto answer = send(request);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return kit::CancellableResult{std::move(*answer)};
}

RecordedAnswer ResponseRecorder::last_answer() const {
    std::lock_guard lock(answer_mutex_);
    return answer_;
}

// Returns a copy made under the lock, so later sends do not change what the caller holds.
kit::HeaderPairs ResponseRecorder::last_headers() const {
    std::lock_guard lock(headers_mutex_);
    return headers_;
}

}  // namespace zevadev::desktop_runtime::enrichment
