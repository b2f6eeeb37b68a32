/*
 * Sorts the result of a provider call into a retry class and turns header text into a wait in
 * milliseconds. Times are measured against the now_ms passed in, so nothing here reads the clock.
 * The two wait parsers rest on smaller ones for HTTP dates, RFC 3339 times and scaled decimals,
 * which return nullopt for text they cannot read. Waits are summed in 128 bits and capped at the
 * largest 64-bit value, so a huge number gives a very long wait instead of wrapping to a short
 * one. Separately, take_chars shortens UTF-8 text by characters.
 */
#include "zevadev/connector_kit/integration/send_policy.hpp"

#include <array>
#include <chrono>
#include <limits>

namespace zevadev::connector_kit {

namespace {

using u128 = unsigned __int128;
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::uint64_t saturate(u128 v) { return v > kMaxU64 ? kMaxU64 : static_cast<std::uint64_t>(v); }

// Exactly `n` digits at `at`.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t n) {
    // Text that is too short gives nullopt, so callers may ask for a fixed offset before they have
    // checked the length.
    if (at + n > text.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (!is_digit(text[i])) return std::nullopt;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

std::optional<std::int64_t> civil_ms(int year, int month, int day, int hour, int minute,
                                     int second) {
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    // The date test refuses days such as 31 February. Second 60 is let through for leap seconds
    // and counts into the next minute, so 23:59:60 equals 00:00:00 of the following day.
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    const std::int64_t days = sys_days(date).time_since_epoch().count();
    return ((days * 24 + hour) * 60 + minute) * 60'000 + static_cast<std::int64_t>(second) * 1000;
}

// The spelling must match exactly, capitals included: "nov" gives nullopt.
std::optional<int> month_of(std::string_view name) {
    static constexpr std::array<std::string_view, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
        if (kMonths[i] == name) return static_cast<int>(i) + 1;
    }
    return std::nullopt;
}

// Only tests that the name is a weekday; whether it fits the date is not compared.
bool is_day_name(std::string_view name, bool long_form) {
    static constexpr std::array<std::string_view, 7> kShort = {"Mon", "Tue", "Wed", "Thu",
                                                               "Fri", "Sat", "Sun"};
    static constexpr std::array<std::string_view, 7> kLong = {
        "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
    for (std::size_t i = 0; i < 7; ++i) {
        if ((long_form ? kLong[i] : kShort[i]) == name) return true;
    }
    return false;
}

// "HH:MM:SS" at `at`.
std::optional<std::array<int, 3>> clock_at(std::string_view text, std::size_t at) {
    auto h = digits(text, at, 2), m = digits(text, at + 3, 2), s = digits(text, at + 6, 2);
    // The digit fields are tested first: once all three were read, the text reaches past both
    // colons and indexing them is valid.
    if (!h || !m || !s || text.size() < at + 8 || text[at + 2] != ':' || text[at + 5] != ':') {
        return std::nullopt;
    }
    return std::array<int, 3>{*h, *m, *s};
}

std::uint64_t wait_until(std::int64_t target_ms, std::int64_t now_ms) {
    if (target_ms <= now_ms) return 0;
    // Widened before subtracting, because a large target minus a negative now_ms can exceed the
    // signed 64-bit range.
    return static_cast<std::uint64_t>(static_cast<__int128>(target_ms) - now_ms);
}

}  // namespace

// The second member of the result depends on the class: a random backoff for Retry, nothing for
// Final, otherwise the status. Outcome codes 0 and 1 are judged by the status, higher ones without
// looking at it.
RetryDecision classify_http_status(std::uint64_t outcome_code, std::uint16_t status,
                                   std::uint8_t attempt, std::uint64_t random) {
    if (outcome_code >= 3) return {RetryClass::Transport, status};
    if (outcome_code == 2) return {RetryClass::Final, std::nullopt};
    if (status >= 200 && status <= 299) return {RetryClass::Success, status};
    if (status == 429) return {RetryClass::RateLimited, status};
    if (status == 401 || status == 402 || status == 403) return {RetryClass::Auth, status};
    if (status == 408 || (status >= 500 && status <= 599)) {
        if (attempt > 2) return {RetryClass::Final, std::nullopt};
        // Attempts 0, 1 and 2 give ceilings of 1000, 2000 and 4000, and the backoff lies between 0
        // and the ceiling inclusive: on attempt 1 a random of 5500 gives 5500 % 2001 = 1498. The
        // attempt limit above also keeps the shift small.
        const std::uint64_t ceiling = 1000ull << attempt;
        return {RetryClass::Retry, random % (ceiling + 1)};
    }
    return {RetryClass::Final, std::nullopt};
}

std::optional<std::uint64_t> parse_decimal_scaled(std::string_view text, std::uint64_t scale) {
    const std::size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    if (whole.empty()) return std::nullopt;
    for (char c : whole) {
        if (!is_digit(c)) return std::nullopt;
    }
    for (char c : fraction) {
        if (!is_digit(c)) return std::nullopt;
    }
    // Above 2^64 the product saturates whatever the scale (unless it is 0), so stop counting.
    u128 integer = 0;
    for (char c : whole) {
        integer = integer * 10 + static_cast<unsigned>(c - '0');
        if (integer > kMaxU64) {
            // Clamped again after each digit, so a digit string of any length stays within 128
            // bits.
            integer = u128(kMaxU64) + 1;
        }
    }
    // Nine digits keep frac * scale within 128 bits for every 64-bit scale. Later digits had to be
    // digits, but do not count.
    fraction = fraction.substr(0, 9);
    u128 frac = 0, denominator = 1;
    for (char c : fraction) {
        frac = frac * 10 + static_cast<unsigned>(c - '0');
        denominator *= 10;
    }
    const u128 scaled_fraction = (frac * scale + denominator - 1) / denominator;
    return saturate(integer * scale + scaled_fraction);
}

// Tries three layouts, each picked by total length and day name, which guarantees that the fixed
// offsets used afterwards lie inside the text. The time now_ms matters only for the layout with a
// two-digit year.
std::optional<std::int64_t> parse_http_date_ms(std::string_view text, std::int64_t now_ms) {
    // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
    if (text.size() == 29 && text[3] == ',' && is_day_name(text.substr(0, 3), false)) {
        auto day = digits(text, 5, 2);
        auto month = month_of(text.substr(8, 3));
        auto year = digits(text, 12, 4);
        auto clock = clock_at(text, 17);
        if (text[4] != ' ' || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
            text.substr(25) != " GMT" || !day || !month || !year || !clock) {
            return std::nullopt;
        }
        return civil_ms(*year, *month, *day, (*clock)[0], (*clock)[1], (*clock)[2]);
    }
    // asctime: "Sun Nov  6 08:49:37 1994"
    if (text.size() == 24 && text[3] == ' ' && is_day_name(text.substr(0, 3), false)) {
        auto month = month_of(text.substr(4, 3));
        // This layout pads a one-digit day with a space, so the field is read as one digit or as
        // two.
        std::optional<int> day = text[8] == ' ' ? digits(text, 9, 1) : digits(text, 8, 2);
        auto clock = clock_at(text, 11);
        auto year = digits(text, 20, 4);
        if (text[7] != ' ' || text[10] != ' ' || text[19] != ' ' || !month || !day || !clock ||
            !year) {
            return std::nullopt;
        }
        return civil_ms(*year, *month, *day, (*clock)[0], (*clock)[1], (*clock)[2]);
    }
    // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
    const std::size_t comma = text.find(',');
    // The comma and what follows must be exactly 24 characters, which leaves 23 in rest and keeps
    // its fixed offsets in range.
    if (comma != std::string_view::npos && is_day_name(text.substr(0, comma), true) &&
        text.size() == comma + 24) {
        std::string_view rest = text.substr(comma + 1);
        auto day = digits(rest, 1, 2);
        auto month = month_of(rest.substr(4, 3));
        auto yy = digits(rest, 8, 2);
        auto clock = clock_at(rest, 11);
        if (rest[0] != ' ' || rest[3] != '-' || rest[7] != '-' || rest[10] != ' ' ||
            rest.substr(19) != " GMT" || !day || !month || !yy || !clock) {
            return std::nullopt;
        }
        // A two-digit year more than 50 years ahead is in the past century.
        const int now_year = static_cast<int>(
            std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(
                                            std::chrono::sys_time<std::chrono::milliseconds>(
                                                std::chrono::milliseconds(now_ms))))
                .year());
        // Starts from the current century: in 2024 the year 94 becomes 2094, which is beyond 2074
        // and so turns into 1994, while 30 stays 2030.
        int year = (now_year / 100) * 100 + *yy;
        if (year > now_year + 50) year -= 100;
        return civil_ms(year, *month, *day, (*clock)[0], (*clock)[1], (*clock)[2]);
    }
    return std::nullopt;
}

std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
    auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    // The shortest valid text has 20 characters, 19 for date and time plus "Z"; the length is
    // tested before the separators are indexed.
    if (!year || !month || !day || text.size() < 20 || text[4] != '-' || text[7] != '-' ||
        (text[10] != 'T' && text[10] != 't')) {
        return std::nullopt;
    }
    auto clock = clock_at(text, 11);
    if (!clock) return std::nullopt;
    std::size_t at = 19;
    std::int64_t millis = 0;
    if (at < text.size() && text[at] == '.') {
        std::size_t start = ++at;
        while (at < text.size() && is_digit(text[at])) ++at;
        if (at == start) return std::nullopt;
        std::string_view fraction = text.substr(start, std::min<std::size_t>(3, at - start));
        // Pads or cuts the fraction to three digits: ".5" gives 500 and ".1239" gives 123.
        for (std::size_t i = 0; i < 3; ++i) {
            millis = millis * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
        }
    }
    std::int64_t offset_ms = 0;
    std::string_view zone = text.substr(at);
    if (zone == "Z" || zone == "z") {
        offset_ms = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        auto oh = digits(zone, 1, 2), om = digits(zone, 4, 2);
        if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
        offset_ms = (static_cast<std::int64_t>(*oh) * 60 + *om) * 60'000;
        if (zone[0] == '-') offset_ms = -offset_ms;
    } else {
        return std::nullopt;
    }
    auto local = civil_ms(*year, *month, *day, (*clock)[0], (*clock)[1], (*clock)[2]);
    if (!local) return std::nullopt;
    // The offset is subtracted to get UTC: 02:00:00 with "+02:00" is midnight UTC.
    return *local + millis - offset_ms;
}

// Accepts whole seconds or an HTTP date: "120" gives 120000, and a date gives the time left until
// then.
std::optional<std::uint64_t> parse_retry_after_ms(std::string_view value, std::int64_t now_ms) {
    value = trim(value);
    if (value.empty()) return std::nullopt;
    bool all_digits = true;
    for (char c : value) all_digits = all_digits && is_digit(c);
    if (all_digits) {
        u128 seconds = 0;
        for (char c : value) {
            seconds = seconds * 10 + static_cast<unsigned>(c - '0');
            // Leaves before the sum can outgrow 128 bits; a number this large means the longest
            // wait, not an error.
            if (seconds > kMaxU64) return kMaxU64;
        }
        return saturate(seconds * 1000);
    }
    auto at = parse_http_date_ms(value, now_ms);
    // A date before 1970 is refused, while a later one that has already passed gives a wait of 0.
    if (!at || *at < 0) return std::nullopt;
    return wait_until(*at, now_ms);
}

std::optional<std::uint64_t> parse_rate_limit_reset_ms(std::string_view value,
                                                       std::int64_t now_ms) {
    // A capital T occurs in timestamps but in none of the units below, so it settles the format.
    if (value.find('T') != std::string_view::npos) {
        auto at = parse_rfc3339_ms(value);
        if (!at) return std::nullopt;
        return wait_until(*at, now_ms);
    }
    if (auto ms = parse_decimal_scaled(value, 1000)) {
        // A plain number counts as seconds, but above 10^12 milliseconds it is taken as a moment
        // since 1970: "30" gives a wait of 30000, whereas "1700000000" becomes 1700000000000, from
        // which now_ms is subtracted.
        if (*ms > 1'000'000'000'000ull && now_ms >= 0) {
            const auto now = static_cast<std::uint64_t>(now_ms);
            return *ms > now ? *ms - now : 0;
        }
        return *ms;
    }
    // Units: a sequence of <decimal><unit>, unit one of ms, s, m, h.
    if (value.empty()) return std::nullopt;
    u128 total = 0;
    std::size_t at = 0;
    while (at < value.size()) {
        const std::size_t start = at;
        while (at < value.size() && (is_digit(value[at]) || value[at] == '.')) ++at;
        std::string_view number = value.substr(start, at - start);
        std::uint64_t unit = 0;
        // Must be tested before "m", or "5ms" would be read as five minutes and then fail on the
        // leftover "s".
        if (value.substr(at, 2) == "ms") {
            unit = 1;
            at += 2;
        } else if (at < value.size() && value[at] == 's') {
            unit = 1000;
            ++at;
        } else if (at < value.size() && value[at] == 'm') {
            unit = 60'000;
            ++at;
        } else if (at < value.size() && value[at] == 'h') {
            unit = 3'600'000;
            ++at;
        } else {
            return std::nullopt;
        }
        // A unit without a number fails here, since an empty text is refused. The parts add up:
        // "1m30s" gives 60000 + 30000 = 90000.
        auto part = parse_decimal_scaled(number, unit);
        if (!part) return std::nullopt;
        total += *part;
        if (total > kMaxU64) total = kMaxU64;
    }
    return saturate(total);
}

std::string take_chars(std::string_view text, std::size_t count) {
    std::size_t at = 0, taken = 0;
    while (at < text.size()) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so only the others are counted.
        // The loop stops at the start of the next character, which keeps a multi-byte one whole:
        // one character of "é1" gives two bytes.
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
            if (taken == count) break;
            ++taken;
        }
        ++at;
    }
    return std::string(text.substr(0, at));
}

}  // namespace zevadev::connector_kit
