// Dates in formulas: the time context, date arguments, units and the fourteen date functions.

#include <chrono>
#include <cmath>

#include "library.hpp"
#include "library_util.hpp"
#include "support.hpp"
#include "zevadev/formula/time_context.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::formula {
namespace {

// One pointer per thread, so a scope opened on one thread does not affect formulas evaluated on
// another. The context is borrowed, not owned.
thread_local const FormulaTimeContext* t_context = nullptr;

}  // namespace

// Reports no error: a name that find_time_zone does not know gives the same default context as
// "UTC".
FormulaTimeContext lookup_time_zone(std::string_view zone_name) {
    FormulaTimeContext context;
    if (model::ascii_iequals(zone_name, "UTC")) return context;
    if (auto zone = model::find_time_zone(zone_name)) context.time_zone = *zone;
    return context;
}

const FormulaTimeContext* current_formula_time_context() noexcept { return t_context; }

// Installs the context for this thread and remembers the one it replaces, so scopes can nest. Only
// the address is kept: the context must outlive the scope, and scopes must end in reverse order on
// the thread that opened them, or the destructor would put back the wrong pointer.
FormulaTimeContextScope::FormulaTimeContextScope(const FormulaTimeContext& context) noexcept
    : previous_(t_context) {
    t_context = &context;
}
FormulaTimeContextScope::~FormulaTimeContextScope() { t_context = previous_; }

// A time fixed in the context wins, so all uses within one scope agree. Without it the system
// clock is read on each call, and two calls can differ. A clock set before 1970 gives nothing.
std::optional<std::int64_t> formula_now_ms() {
    if (t_context != nullptr && t_context->now_ms) return t_context->now_ms;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    if (ms < 0) return std::nullopt;
    return static_cast<std::int64_t>(ms);
}

}  // namespace zevadev::formula

namespace zevadev::formula::library {
namespace {

constexpr std::int64_t kDay = model::kMillisPerDay;

enum class SpanUnit { Minute, Hour, Day, Week, Month, Year };

// An instant together with its local reading. Elapsed-time arithmetic uses utc_ms, calendar work
// uses local, and zone is kept so that a changed local date can be turned back into an instant
// under the same rules.
struct Zoned {
    std::int64_t utc_ms;
    bool in_utc;  // read in UTC (date-only, or no zone installed)
    model::TimeZone zone;
    model::LocalDateTime local;
};

// There is no separate flag: a value exactly on a UTC midnight counts as date-only. The added kDay
// brings the negative remainder of dates before 1970 back into range, so -1 gives kDay - 1.
bool is_date_only(std::int64_t ms) { return ((ms % kDay) + kDay) % kDay == 0; }

// Accepts a date or text that parses as one. Anything else gives nothing, which the evaluators
// report as null and not as an error.
std::optional<std::int64_t> date_value_ms(const FormulaValue& v) {
    if (v.is_date()) return v.as_date();
    if (v.is_text()) return detail::parse_date_text(v.as_text());
    return std::nullopt;
}

model::TimeZone context_zone() {
    const FormulaTimeContext* c = current_formula_time_context();
    return c != nullptr ? c->time_zone : model::TimeZone{};
}

// Date-only values stay in UTC whatever the context says; otherwise midnight on 10 March would
// read as 9 March in a zone west of UTC. The range is checked before the conversion, so instants
// beyond the limits give nothing.
std::optional<Zoned> date_in_zone(std::int64_t ms) {
    if (ms < model::kMinLocalUtcMs || ms > model::kMaxLocalUtcMs) return std::nullopt;
    const model::TimeZone zone = is_date_only(ms) ? model::TimeZone{} : context_zone();
    return Zoned{ms, zone.is_utc(), zone, model::to_local_date_time(zone, ms)};
}

std::optional<Zoned> zoned_arg(const FormulaValue& v) {
    const auto ms = date_value_ms(v);
    if (!ms) return std::nullopt;
    return date_in_zone(*ms);
}

std::int64_t local_day(const model::LocalDateTime& l) {
    return model::days_from_civil(l.year, l.month, l.day);
}
// Milliseconds since local midnight: 01:02:03.004 gives ((1 * 60 + 2) * 60 + 3) * 1000 + 4 =
// 3,723,004.
std::int64_t time_of_day(const model::LocalDateTime& l) {
    return ((static_cast<std::int64_t>(l.hour) * 60 + l.minute) * 60 + l.second) * 1000 +
           l.millisecond;
}

// A local date and time of the zone as an instant (compatible rule); nothing outside the range.
std::optional<std::int64_t> resolve_local(const model::TimeZone& zone, std::int64_t day,
                                          std::int64_t tod) {
    const std::int64_t local_ms = day * kDay + tod;
    // Allows a day of slack on each side, because a local time may lie beyond the UTC limits while
    // its instant lies within them. The exact check follows the conversion.
    if (local_ms < model::kMinLocalUtcMs - kDay || local_ms > model::kMaxLocalUtcMs + kDay)
        return std::nullopt;
    const std::int64_t utc = model::local_to_utc_ms(zone, local_ms);
    if (utc < model::kMinLocalUtcMs || utc > model::kMaxLocalUtcMs) return std::nullopt;
    return utc;
}

std::expected<SpanUnit, FormulaEvalError> parse_span_unit(std::string_view name,
                                                          const FormulaValue& v) {
    // Case and trailing "s" are ignored, so "Days" and "day" name the same unit.
    std::string t = model::unicode_lower(formula_value_text(v));
    while (!t.empty() && t.back() == 's') t.pop_back();
    if (t == "minute") return SpanUnit::Minute;
    if (t == "hour") return SpanUnit::Hour;
    if (t == "day") return SpanUnit::Day;
    if (t == "week") return SpanUnit::Week;
    if (t == "month") return SpanUnit::Month;
    if (t == "year") return SpanUnit::Year;
    return mismatch(name, "years, months, weeks, days, hours or minutes", v);
}

// Stricter than parse_span_unit: plurals are refused, and so is null. On success the string is one
// of five known words, which lets callers compare it directly and leave "day" as the case that
// remains.
std::expected<std::string, FormulaEvalError> parse_period_unit(std::string_view name,
                                                               const FormulaValue& v) {
    constexpr std::string_view kExpected = R"("year", "quarter", "month", "week" or "day")";
    if (v.is_null()) return mismatch(name, kExpected, v);
    const std::string t = model::ascii_lower(formula_value_text(v));
    if (t == "day" || t == "year" || t == "week" || t == "month" || t == "quarter") return t;
    return mismatch(name, kExpected, v);
}

// ISO weekday 1 (Monday) to 7, ISO week and ISO week-numbering year of a day number.
struct IsoWeek {
    std::int64_t year;
    unsigned week;
};
// Adding 7 before the second remainder keeps days before 1970 in range: day -4 gives (-1 + 7) % 7
// + 1 = 7, a Sunday.
unsigned iso_weekday(std::int64_t day) {
    // 1970-01-01 was a Thursday (4).
    return static_cast<unsigned>(((day + 3) % 7 + 7) % 7) + 1;
}
// A week belongs to the year that holds its Thursday, so the count starts from 1 January of that
// year. For 2021-01-01, a Friday, the Thursday is 2020-12-31, 365 days after 1 January 2020; 365 /
// 7 + 1 = 53, so it lies in week 53 of 2020.
IsoWeek iso_week(std::int64_t day) {
    const std::int64_t thursday = day + 4 - iso_weekday(day);
    const model::CivilDate t = model::civil_from_days(thursday);
    const std::int64_t jan1 = model::days_from_civil(t.year, 1, 1);
    return {t.year, static_cast<unsigned>((thursday - jan1) / 7 + 1)};
}

// Shared by YEAR, MONTH, DAY, QUARTER and WEEK, whose wrappers pass part as 0 to 4 and must stay
// in step with the switch. For the quarter, August gives (8 - 1) / 3 + 1 = 3.
EvalResult date_part(std::string_view name, std::span<const FormulaValue> args, int part) {
    if (args.size() != 1) return unknown(name);
    const auto z = zoned_arg(args[0]);
    if (!z) return FormulaValue::null();
    const auto& l = z->local;
    switch (part) {
        case 0: return FormulaValue::number(static_cast<double>(l.year));
        case 1: return FormulaValue::number(l.month);
        case 2: return FormulaValue::number(l.day);
        case 3: return FormulaValue::number((l.month - 1) / 3 + 1);
        default: return FormulaValue::number(iso_week(local_day(l)).week);
    }
}

std::string pad2(unsigned v) {
    std::string out = std::to_string(v);
    if (v < 10) out.insert(out.begin(), '0');
    return out;
}

// Whole units from `from` to `to` on the local calendar, for to >= from.
std::int64_t calendar_span(const Zoned& from, const Zoned& to, SpanUnit unit) {
    const auto& a = from.local;
    const auto& b = to.local;
    if (unit == SpanUnit::Day || unit == SpanUnit::Week) {
        std::int64_t days = local_day(b) - local_day(a);
        // The last day counts only once its time of day is reached: from the 1st at 10:00 to the
        // 3rd at 09:00 is 2 - 1 = 1 day.
        if (time_of_day(b) < time_of_day(a)) --days;
        return unit == SpanUnit::Day ? days : days / 7;
    }
    std::int64_t months = (b.year - a.year) * 12 + (static_cast<std::int64_t>(b.month) - a.month);
    // The last month counts only once the same day and time are reached: 31 January to 1 March is
    // 2 - 1 = 1 month. Years are taken from the corrected months, so 23 months make 1 year.
    if (b.day < a.day || (b.day == a.day && time_of_day(b) < time_of_day(a))) --months;
    return unit == SpanUnit::Month ? months : months / 12;
}

// Compares the instants themselves, so the context's zone plays no part in the comparison.
EvalResult date_order(std::string_view name, std::span<const FormulaValue> args, bool before) {
    if (args.size() != 2) return unknown(name);
    const auto a = date_value_ms(args[0]);
    const auto b = date_value_ms(args[1]);
    if (!a || !b) return FormulaValue::null();
    return FormulaValue::boolean(before ? *a < *b : *a > *b);
}

}  // namespace

EvalResult eval_today(std::span<const FormulaValue> args) {
    if (!args.empty()) return unknown("TODAY");
    const auto now = formula_now_ms();
    if (!now) return FormulaValue::null();
    const model::LocalDateTime l = model::to_local_date_time(context_zone(), *now);
    // Storing the local day as a UTC midnight makes it date-only, which keeps date_in_zone from
    // shifting it again. In a zone two hours ahead, 23:30 UTC on 10 March gives 11 March.
    return FormulaValue::date(local_day(l) * kDay);
}

EvalResult eval_now(std::span<const FormulaValue> args) {
    if (!args.empty()) return unknown("NOW");
    const auto now = formula_now_ms();
    if (!now) return FormulaValue::null();
    return FormulaValue::date(*now);
}

// The order of the checks decides the outcome. An unknown unit is an error even for a blank date,
// then a count that is no finite number or an unreadable date gives null, and only after that is a
// fractional or too large count an error.
EvalResult eval_dateadd(std::span<const FormulaValue> args) {
    if (args.size() != 3) return unknown("DATEADD");
    auto unit = parse_span_unit("DATEADD", args[2]);
    if (!unit) return std::unexpected(unit.error());
    const auto z = zoned_arg(args[0]);
    const FormulaValue& count_value = args[1];
    if (!count_value.is_number() || !std::isfinite(count_value.as_number()))
        return FormulaValue::null();
    if (!z) return FormulaValue::null();
    const double count = count_value.as_number();
    // Must precede the cast to an integer. The limit also keeps the products below small:
    // 1,000,000 hours is 3.6e12 milliseconds, well within 64 bits.
    if (std::fabs(count) > 1'000'000 || std::floor(count) != count)
        return mismatch("DATEADD", "a whole number", count_value);
    const auto n = static_cast<std::int64_t>(count);
    std::optional<std::int64_t> result;
    switch (*unit) {
        // Minutes and hours are elapsed time added to the instant. Days and longer units move the
        // local date and keep the time of day, so across a clock change one day and 24 hours can
        // give different results.
        case SpanUnit::Minute: result = z->utc_ms + n * 60'000; break;
        case SpanUnit::Hour: result = z->utc_ms + n * 3'600'000; break;
        case SpanUnit::Day:
        case SpanUnit::Week: {
            const std::int64_t days = *unit == SpanUnit::Day ? n : n * 7;
            result = resolve_local(z->zone, local_day(z->local) + days, time_of_day(z->local));
            break;
        }
        case SpanUnit::Month:
        case SpanUnit::Year: {
            const std::int64_t months = *unit == SpanUnit::Month ? n : n * 12;
            // 239,976 is 19,998 * 12, the distance in months between the years -9999 and 9999.
            if (std::llabs(months) > 239'976) return FormulaValue::null();
            // Counts months from year 0, so carrying into the year is a division. It must round
            // down for negative totals: -1 gives year -1 and month 12, where plain division would
            // give year 0.
            const std::int64_t total = z->local.year * 12 + (z->local.month - 1) + months;
            const std::int64_t year = total >= 0 ? total / 12 : -((-total + 11) / 12);
            const unsigned month = static_cast<unsigned>(total - year * 12) + 1;
            if (year < -9999 || year > 9999) return FormulaValue::null();
            const std::int64_t first = model::days_from_civil(year, month, 1);
            // The month's length is the distance to the first of the next month, and a later day
            // is cut to it. 31 January 2024 plus one month gives total 24,289, so February 2024,
            // last = 29 and day = 29.
            const std::int64_t next = month == 12 ? model::days_from_civil(year + 1, 1, 1)
                                                  : model::days_from_civil(year, month + 1, 1);
            const unsigned last = static_cast<unsigned>(next - first);
            const unsigned day = std::min(z->local.day, last);
            result = resolve_local(z->zone, model::days_from_civil(year, month, day),
                                   time_of_day(z->local));
            break;
        }
    }
    // Minute and hour results have not passed through resolve_local, so the limits are applied
    // here.
    if (!result || *result < model::kMinLocalUtcMs || *result > model::kMaxLocalUtcMs)
        return FormulaValue::null();
    return FormulaValue::date(*result);
}

EvalResult eval_datetime_diff(std::span<const FormulaValue> args) {
    if (args.size() != 3) return unknown("DATETIME_DIFF");
    auto unit = parse_span_unit("DATETIME_DIFF", args[2]);
    if (!unit) return std::unexpected(unit.error());
    const auto later = zoned_arg(args[0]);
    const auto earlier = zoned_arg(args[1]);
    if (!later || !earlier) return FormulaValue::null();
    if (later->utc_ms == earlier->utc_ms) return FormulaValue::number(0);
    if (*unit == SpanUnit::Minute || *unit == SpanUnit::Hour) {
        const std::int64_t per = *unit == SpanUnit::Minute ? 60'000 : 3'600'000;
        // Integer division drops the remainder toward zero: 90 minutes are 1 hour and -90 minutes
        // are -1.
        return FormulaValue::number(static_cast<double>((later->utc_ms - earlier->utc_ms) / per));
    }
    // Calendar spans need both dates on one calendar: a date-only value is read in UTC.
    if (later->in_utc != earlier->in_utc) return FormulaValue::null();
    const bool forward = later->utc_ms > earlier->utc_ms;
    // calendar_span needs its dates in time order, so they are swapped when the first argument is
    // the earlier one, and the sign is set afterwards.
    const std::int64_t span =
        forward ? calendar_span(*earlier, *later, *unit) : -calendar_span(*later, *earlier, *unit);
    return FormulaValue::number(static_cast<double>(span));
}

EvalResult eval_datetime_format(std::span<const FormulaValue> args) {
    if (args.size() != 2) return unknown("DATETIME_FORMAT");
    const std::string style = model::unicode_lower(formula_value_text(args[1]));
    detail::DateStyle s;
    if (style == "iso")
        s = detail::DateStyle::Iso;
    else if (style == "us")
        s = detail::DateStyle::Us;
    else if (style == "european")
        s = detail::DateStyle::European;
    else if (style == "friendly")
        s = detail::DateStyle::Friendly;
    else
        return mismatch("DATETIME_FORMAT", R"("iso", "us", "european" or "friendly")", args[1]);
    const auto ms = date_value_ms(args[0]);
    if (!ms) return FormulaValue::null();
    // The context's zone is not consulted here, unlike in the date parts. The last argument tells
    // date-only values from those with a time.
    return FormulaValue::text(detail::format_date_utc(*ms, s, !is_date_only(*ms)));
}

EvalResult eval_year(std::span<const FormulaValue> args) { return date_part("YEAR", args, 0); }
EvalResult eval_month(std::span<const FormulaValue> args) { return date_part("MONTH", args, 1); }
EvalResult eval_day(std::span<const FormulaValue> args) { return date_part("DAY", args, 2); }
EvalResult eval_quarter(std::span<const FormulaValue> args) {
    return date_part("QUARTER", args, 3);
}
EvalResult eval_week(std::span<const FormulaValue> args) { return date_part("WEEK", args, 4); }

EvalResult eval_datetrunc(std::span<const FormulaValue> args) {
    if (args.size() != 2) return unknown("DATETRUNC");
    auto unit = parse_period_unit("DATETRUNC", args[1]);
    if (!unit) return std::unexpected(unit.error());
    const auto z = zoned_arg(args[0]);
    if (!z) return FormulaValue::null();
    const auto& l = z->local;
    // Each branch moves day back to the first day of its period, and "day" needs none. August
    // gives 3 * (7 / 3) + 1 = 7, so July; a Wednesday, weekday 3, goes back 2 days to Monday.
    std::int64_t day = local_day(l);
    if (*unit == "year")
        day = model::days_from_civil(l.year, 1, 1);
    else if (*unit == "quarter")
        day = model::days_from_civil(l.year, 3 * ((l.month - 1) / 3) + 1, 1);
    else if (*unit == "month")
        day = model::days_from_civil(l.year, l.month, 1);
    else if (*unit == "week")
        day -= iso_weekday(day) - 1;
    // Midnight is taken in the zone the value was read in, so outside UTC the result is usually
    // not a UTC midnight and keeps being read in that zone.
    const auto ms = resolve_local(z->zone, day, 0);
    if (!ms) return FormulaValue::null();
    return FormulaValue::date(*ms);
}

EvalResult eval_period(std::span<const FormulaValue> args) {
    if (args.size() != 2) return unknown("PERIOD");
    auto unit = parse_period_unit("PERIOD", args[1]);
    if (!unit) return std::unexpected(unit.error());
    const auto z = zoned_arg(args[0]);
    if (!z) return FormulaValue::null();
    const auto& l = z->local;
    const std::string year = std::to_string(l.year);
    if (*unit == "year") return FormulaValue::text(year);
    if (*unit == "quarter")
        return FormulaValue::text(year + "-Q" + std::to_string((l.month - 1) / 3 + 1));
    // The zero in front of a single digit keeps text order equal to date order for four-digit
    // years: "2024-09" sorts before "2024-10".
    if (*unit == "month") return FormulaValue::text(year + "-" + pad2(l.month));
    if (*unit == "week") {
        // The year must come from the ISO week and not from the date, since they differ around New
        // Year: 1 January 2021 gives "2020-W53".
        const IsoWeek w = iso_week(local_day(l));
        return FormulaValue::text(std::to_string(w.year) + "-W" + pad2(w.week));
    }
    return FormulaValue::text(year + "-" + pad2(l.month) + "-" + pad2(l.day));
}

EvalResult eval_is_before(std::span<const FormulaValue> args) {
    return date_order("IS_BEFORE", args, true);
}
EvalResult eval_is_after(std::span<const FormulaValue> args) {
    return date_order("IS_AFTER", args, false);
}

}  // namespace zevadev::formula::library
