/*
 * Turns relative date tokens such as this_month or past_7_days into ranges of calendar dates, and
 * filter conditions on such tokens into conditions on plain dates. The current instant is first
 * converted to a local date in the context's zone; the token is then matched as a fixed word, a
 * this or last period, or a head, count and unit split at underscores. Date arithmetic passes an
 * empty optional along when it leaves the supported years, and this becomes an error at the end.
 * Both ends of a range are inclusive. Nothing is kept between calls, so the result depends on the
 * token and the context.
 */
#include "zevadev/query/relative_date.hpp"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>

#include "zevadev/model/time_zone.hpp"

namespace zevadev::query {
namespace {

namespace chr = std::chrono;
using model::StorageError;

constexpr std::int64_t kMinNowMs = -377'705'023'201'000;
constexpr std::int64_t kMaxNowMs = 253'402'207'200'000;

// Bad shape, a count out of bounds and a date out of range all give this same error, so a caller
// cannot tell them apart.
StorageError bad_token() {
    return StorageError::invalid_value("filter relative date");
}

// The year limits match the four digits that day_text prints.
bool in_range(chr::year_month_day d) {
    return d.ok() && int(d.year()) >= -9999 && int(d.year()) <= 9999;
}

std::optional<chr::sys_days> add_days(chr::sys_days d, long long n) {
    const chr::sys_days out = d + chr::days(n);
    if (!in_range(chr::year_month_day(out))) return std::nullopt;
    return out;
}

// Moves by whole months, keeping the day of month clamped to the target month's last day.
std::optional<chr::sys_days> add_months(chr::sys_days d, long long n) {
    const chr::year_month_day ymd(d);
    // Counts months from January of year 0. For 2024-03-31 and n = -1 this is 24289, which gives
    // year 2024 and month 2, and the day is clamped to 29.
    long long months = (long long)int(ymd.year()) * 12 + (unsigned(ymd.month()) - 1) + n;
    // Rounds down for negative counts, where plain division would round toward zero. A count of -1
    // gives year -1 and month 12.
    const long long year = months >= 0 ? months / 12 : -((-months + 11) / 12);
    const unsigned month = static_cast<unsigned>(months - year * 12 + 1);
    if (year < -9999 || year > 9999) return std::nullopt;
    const chr::year_month_day_last last{chr::year{int(year)},
                                        chr::month_day_last{chr::month{month}}};
    const chr::day day = std::min(ymd.day(), last.day());
    const chr::year_month_day out(chr::year(int(year)), chr::month(month), day);
    if (!in_range(out)) return std::nullopt;
    return chr::sys_days(out);
}

enum class Unit { Day, Week, Month, Quarter, Year };

// Weeks are exact days, but quarters and years go through add_months and so clamp: one year back
// from February 29 is February 28.
std::optional<chr::sys_days> step(chr::sys_days d, Unit unit, long long n) {
    switch (unit) {
        case Unit::Day: return add_days(d, n);
        case Unit::Week: return add_days(d, 7 * n);
        case Unit::Month: return add_months(d, n);
        case Unit::Quarter: return add_months(d, 3 * n);
        case Unit::Year: return add_months(d, 12 * n);
    }
    return std::nullopt;
}

std::string day_text(chr::sys_days d) {
    const chr::year_month_day ymd(d);
    char buf[24];
    const int y = int(ymd.year());
    // The sign is printed apart because it would use up one place of the padded width: year -5
    // must read -0005, not -005.
    std::snprintf(buf, sizeof buf, "%s%04d-%02u-%02u", y < 0 ? "-" : "", y < 0 ? -y : y,
                  unsigned(ymd.month()), unsigned(ymd.day()));
    return buf;
}

// Accepts optionals so that callers can pass arithmetic results straight in; if either is empty
// the token is refused.
std::expected<RelativeDateRange, StorageError> between(std::optional<chr::sys_days> a,
                                                       std::optional<chr::sys_days> b) {
    if (!a || !b) return std::unexpected(bad_token());
    return RelativeDateRange{RelativeDateRange::Kind::Between, day_text(*a), day_text(*b)};
}

// Gives the whole calendar period k steps before the one holding today, with k = 0 for the current
// one. It finds the first day, steps back, and ends one day before the next period starts.
std::expected<RelativeDateRange, StorageError> period(chr::sys_days today, Unit unit, long long k,
                                                      unsigned week_start) {
    const chr::year_month_day ymd(today);
    chr::sys_days first = today;
    switch (unit) {
        case Unit::Week: {
            const unsigned iso = chr::weekday(today).iso_encoding();
            // Days since the week began; adding 7 keeps the unsigned value from wrapping. For a
            // Wednesday (3), a week starting on Sunday (7) gives 3 days back, and one starting on
            // Monday (1) gives 2.
            first = today - chr::days((iso + 7 - week_start) % 7);
            break;
        }
        case Unit::Month: first = chr::sys_days(ymd.year() / ymd.month() / 1); break;
        case Unit::Quarter: {
            // First month of the quarter: May gives 3 * (4 / 3) + 1 = 4, April.
            const unsigned m = 3 * ((unsigned(ymd.month()) - 1) / 3) + 1;
            first = chr::sys_days(ymd.year() / chr::month(m) / 1);
            break;
        }
        case Unit::Year: first = chr::sys_days(ymd.year() / chr::January / 1); break;
        case Unit::Day: break;
    }
    auto start = step(first, unit, -k);
    if (!start) return std::unexpected(bad_token());
    // The next start must be in range too, so a period that ends on 9999-12-31 is refused.
    auto next = step(*start, unit, 1);
    if (!next) return std::unexpected(bad_token());
    return between(start, add_days(*next, -1));
}

// Counted tokens take plural words only, and quarters is not among them.
std::optional<Unit> unit_of(std::string_view word) {
    if (word == "days") return Unit::Day;
    if (word == "weeks") return Unit::Week;
    if (word == "months") return Unit::Month;
    if (word == "years") return Unit::Year;
    return std::nullopt;
}

}  // namespace

RelativeDateContext relative_date_check_context() {
    return RelativeDateContext{};
}

std::expected<RelativeDateRange, StorageError> resolve_relative_date(
    std::string_view token, const RelativeDateContext& context) {
    if (context.now_utc_ms < kMinNowMs || context.now_utc_ms > kMaxNowMs)
        return std::unexpected(bad_token());
    const auto local = model::to_local_date_time(context.zone, context.now_utc_ms);
    const chr::sys_days today(chr::year(int(local.year)) / chr::month(local.month) /
                              chr::day(local.day));
    // Numbered as in ISO, 1 for Monday to 7 for Sunday; any other value falls back to Monday.
    const unsigned week_start =
        context.week_start >= 1 && context.week_start <= 7 ? context.week_start : 1;

    if (token == "today") return between(today, today);
    if (token == "yesterday") return between(add_days(today, -1), add_days(today, -1));
    if (token == "tomorrow") return between(add_days(today, 1), add_days(today, 1));

    const std::size_t first = token.find('_');
    // This branch always returns, so last_7_days is an error here; the counted form is
    // past_7_days.
    if (first == 4 && (token.starts_with("this") || token.starts_with("last"))) {
        const std::string_view rest = token.substr(5);
        const long long k = token.starts_with("last") ? 1 : 0;
        if (rest == "week") return period(today, Unit::Week, k, week_start);
        if (rest == "month") return period(today, Unit::Month, k, week_start);
        if (rest == "quarter") return period(today, Unit::Quarter, k, week_start);
        if (rest == "year") return period(today, Unit::Year, k, week_start);
        return std::unexpected(bad_token());
    }
    if (first == std::string_view::npos) return std::unexpected(bad_token());
    const std::size_t second = token.find('_', first + 1);
    if (second == std::string_view::npos) return std::unexpected(bad_token());
    const std::string_view head = token.substr(0, first);
    std::string_view count = token.substr(first + 1, second - first - 1);
    // Takes everything after the second underscore, so a further underscore makes the unit
    // unknown.
    const std::string_view unit_word = token.substr(second + 1);
    if (head.empty() || count.empty() || unit_word.empty()) return std::unexpected(bad_token());
    if (count.front() == '+') count.remove_prefix(1);
    if (count.empty()) return std::unexpected(bad_token());
    for (char c : count)
        if (c < '0' || c > '9') return std::unexpected(bad_token());
    // Leading zeros are allowed; skip them so a long run of them cannot overflow.
    while (count.size() > 1 && count.front() == '0') count.remove_prefix(1);
    // The largest count, 1000, has four digits; longer ones are refused before conversion.
    if (count.size() > 4) return std::unexpected(bad_token());
    long long n = 0;
    std::from_chars(count.data(), count.data() + count.size(), n);
    if (n < 1 || n > 1000) return std::unexpected(bad_token());
    const auto unit = unit_of(unit_word);
    if (!unit) return std::unexpected(bad_token());

    if (head == "past") {
        // Today counts as one of the days: on 2024-03-10, past_7_days steps back to 03-03 and
        // starts at 03-04.
        auto back = step(today, *unit, -n);
        if (!back) return std::unexpected(bad_token());
        return between(add_days(*back, 1), today);
    }
    if (head == "next") {
        auto ahead = step(today, *unit, n);
        if (!ahead) return std::unexpected(bad_token());
        return between(today, add_days(*ahead, -1));
    }
    // Days name a single date; larger units name a whole period. On 2024-03-10, ago_2_months is
    // all of January.
    if (head == "ago") {
        if (*unit == Unit::Day) return between(add_days(today, -n), add_days(today, -n));
        return period(today, *unit, n, week_start);
    }
    if (head == "older" && *unit == Unit::Day) {
        // Strictly more than n days ago: on 2024-03-10, older_7_days ends at 03-02. The start is
        // left empty because the range is open.
        auto end = add_days(today, -n - 1);
        if (!end) return std::unexpected(bad_token());
        return RelativeDateRange{RelativeDateRange::Kind::UpTo, "", day_text(*end)};
    }
    return std::unexpected(bad_token());
}

// Rewrites the operator together with the value, so the result no longer depends on the current
// time. An operator that does not suit the range gives a filter condition error, distinct from a
// bad token.
std::expected<std::pair<FilterOperator, FilterValue>, StorageError> resolve_relative_date_condition(
    FilterOperator op, std::string_view token, const RelativeDateContext& context) {
    auto range = resolve_relative_date(token, context);
    if (!range) return std::unexpected(range.error());
    using O = FilterOperator;
    using V = FilterValue;
    auto day = [](std::string s) { return FilterValue{V::Date{std::move(s)}}; };
    if (range->kind == RelativeDateRange::Kind::UpTo) {
        // An open range has only an end, so equality becomes a comparison with it and its negation
        // the opposite one.
        if (op == O::Is) return std::pair{O::OnOrBefore, day(range->end)};
        if (op == O::IsNot) return std::pair{O::After, day(range->end)};
        return std::unexpected(StorageError::invalid_value("filter condition"));
    }
    const bool single = range->start == range->end;
    switch (op) {
        case O::Is:
            if (single) return std::pair{O::Is, day(range->start)};
            return std::pair{O::Between, FilterValue{V::DateRange{range->start, range->end}}};
        case O::IsNot:
            if (single) return std::pair{O::IsNot, day(range->start)};
            return std::pair{O::IsNot, FilterValue{V::DateRange{range->start, range->end}}};
        // The comparison uses the edge that keeps the period whole. For March, before and
        // on-or-after take 03-01, while after and on-or-before take 03-31.
        case O::Before:
        case O::OnOrAfter: return std::pair{op, day(range->start)};
        case O::After:
        case O::OnOrBefore: return std::pair{op, day(range->end)};
        default: return std::unexpected(StorageError::invalid_value("filter condition"));
    }
}

}  // namespace zevadev::query
