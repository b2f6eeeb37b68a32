#pragma once

// What happens after a provider request: the retry class of an answer, the full-jitter delay
// before a retry, and the waits that providers announce in their answer headers. Pure: the
// time and any random number are arguments, nothing fails (unreadable text gives none) and
// arithmetic saturates instead of wrapping.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zevadev::connector_kit {

enum class RetryClass : std::uint8_t {
    Success = 0,      // 2xx
    RateLimited = 1,  // 429
    Transport = 2,    // no usable answer; the caller decides by its outcome code
    Retry = 3,        // send again after the delay
    Final = 4,        // the failure stands
    Auth = 5,         // 401, 402 or 403
};

struct RetryDecision {
    RetryClass retry_class = RetryClass::Final;
    // The status for Success, RateLimited, Auth and Transport; the delay in ms for Retry;
    // none for Final.
    std::optional<std::uint64_t> value{};
    friend bool operator==(const RetryDecision&, const RetryDecision&) = default;
};

// `outcome_code`: 0 or 1 an answer arrived, 2 or more none did (the run store's codes).
// `attempt`: earlier counted attempts of the same request (0 for the first send). 408 and 5xx
// retry after attempts 0 to 2 with a delay drawn from 0 to 1000 * 2^attempt ms inclusive.
RetryDecision classify_http_status(std::uint64_t outcome_code, std::uint16_t status,
                                   std::uint8_t attempt, std::uint64_t random);

// The wait a "retry-after" value asks for: delay-seconds or an HTTP-date (IMF-fixdate, the
// obsolete RFC 850 and asctime forms).
std::optional<std::uint64_t> parse_retry_after_ms(std::string_view value, std::int64_t now_ms);

// The wait until a rate-limit window resets: an RFC 3339 date-time (any text holding "T"), a
// decimal count of seconds (above 10^9 seconds: an absolute Unix time), or units such as
// "6m0s", "1.5s", "250ms", "2h".
std::optional<std::uint64_t> parse_rate_limit_reset_ms(std::string_view value,
                                                       std::int64_t now_ms);

// digits["." digits] times `scale`, the fraction cut to nine digits and rounded up; saturates at
// the largest u64. Signs, blanks, exponents and a leading "." give none.
std::optional<std::uint64_t> parse_decimal_scaled(std::string_view text, std::uint64_t scale);

// At most the first `count` characters (whole UTF-8 sequences) of `text`.
std::string take_chars(std::string_view text, std::size_t count);

// Calendar helpers shared with other readers of header dates: UTC milliseconds of a date-time,
// or none for an invalid one.
std::optional<std::int64_t> parse_http_date_ms(std::string_view text, std::int64_t now_ms);
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);

}  // namespace zevadev::connector_kit
