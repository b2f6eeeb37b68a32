/*
 * Turns date text into milliseconds since the Unix epoch, trying year-first numeric forms before
 * display formats. parse_ymd_date takes year-month-day; read_date_text falls back from it to
 * read_iso for date-times and reports whether the text was a wall-clock time without an offset.
 * parse_date_input tries that first, then the layout named by the options, and is where a
 * wall-clock time is converted through a time zone. The helpers signal bad text with an empty
 * optional, which the std::expected functions turn into one shared date error.
 */
#include "zevadev/model/date_input.hpp"

#include <date/date.h>

#include <charconv>
#include <chrono>
#include <limits>
#include <sstream>
#include <string>

#include "zevadev/model/ids.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::model {
namespace {

StorageError date_error() {
    return StorageError::invalid_value("date");
}

// Strips at most one leading plus, then requires std::from_chars to consume all the rest, so "+7"
// gives 7 while "7a" and "" give nothing. A number too large for T also gives nothing. A signed T
// would still admit a minus here, but the year passed by parse_ymd_date ends before the first '-',
// so it cannot carry one.
template <typename T>
std::optional<T> read_unsigned_plus(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// An optional sign then digits, as a signed integer of type T.
template <typename T>
std::optional<T> read_signed(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // from_chars accepts a minus of its own for long long, so without this second sign test "--5"
    // would read as 5 and "+-5" as -5.
    if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
    long long value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    // Negating the wide magnitude lets the lowest value of a narrow type through: for int8_t
    // "-128" is read as 128, becomes -128 and passes the range test, while "128" is refused.
    if (negative) value = -value;
    if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) {
        return std::nullopt;
    }
    return static_cast<T>(value);
}

// A date of the proleptic calendar within the years the date-time facility supports.
std::optional<std::int64_t> civil_days(long long year, int month, int day) {
    if (year < -9999 || year > 9999 || month < 1 || month > 12 || day < 1) return std::nullopt;
    const date::year_month_day ymd{date::year(static_cast<int>(year)),
                                   date::month(static_cast<unsigned>(month)),
                                   date::day(static_cast<unsigned>(day))};
    // The month's real length is checked here, so 30 February, or 29 February in 2023, is refused
    // although the range test above lets it by.
    if (!ymd.ok()) return std::nullopt;
    return date::sys_days(ymd).time_since_epoch().count();
}

// With has_offset set, ms is the true instant; otherwise it is the written clock counted as if it
// were UTC, and a caller may still have to apply a zone. A trailing Z counts as an offset.
struct IsoReading {
    std::int64_t ms;
    bool has_offset;
};

using Micros = std::chrono::microseconds;

// Integer division truncates toward zero, so negative input rounds its magnitude up first: -1 µs
// gives -(1000 / 1000) = -1 ms rather than 0, and -1000 µs gives -(1999 / 1000) = -1 ms.
std::int64_t micros_to_ms(std::int64_t micros) {
    // Sub-millisecond digits are dropped toward the earlier instant.
    return micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
}

// ISO 8601 through the date library: a date-time with or without an offset, or a civil date.
std::optional<IsoReading> read_iso(std::string_view input) {
    std::string text(input);
    // A bracketed annotation (RFC 9557) names a zone or a calendar; the offset decides.
    if (text.ends_with(']')) {
        const auto open = text.rfind('[');
        if (open == std::string::npos) return std::nullopt;
        text.resize(open);
    }
    // Index 10 is the separator after a ten-character YYYY-MM-DD. Turning a space or 't' into 'T'
    // lets the search for 'T' below and one set of formats serve all three spellings.
    if (text.size() > 10 && (text[10] == ' ' || text[10] == 't')) text[10] = 'T';
    bool zulu = false;
    // Z means a zero offset, so it can be cut off: the remaining clock reading is already UTC, and
    // the flag carries that fact into has_offset.
    if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) {
        zulu = true;
        text.pop_back();
    }
    auto try_format = [&](const char* format, auto& out, std::string* offset) -> bool {
        std::istringstream in(text);
        in.imbue(std::locale::classic());
        if (offset != nullptr) {
            std::chrono::minutes off{};
            in >> date::parse(format, out, off);
        } else {
            in >> date::parse(format, out);
        }
        // fail() has to be asked first, because peek() on a stream already at its end sets the
        // fail bit. Demanding end of input refuses trailing text such as "2024-01-02x".
        return !in.fail() && in.peek() == std::char_traits<char>::eof();
    };
    const bool has_time = text.find('T') != std::string::npos;
    if (has_time) {
        // The search starts past the date's own hyphens and the 'T', so a sign found from there on
        // is taken as the start of an offset.
        const bool offset_written =
            !zulu && text.size() > 11 &&
            (text.find('+', 11) != std::string::npos || text.find('-', 11) != std::string::npos);
        for (const char* format : {"%Y-%m-%dT%H:%M:%S", "%Y-%m-%dT%H:%M"}) {
            if (offset_written) {
                // The date library subtracts the parsed offset when it fills a sys_time, so
                // 10:00+02:00 comes out as 08:00 UTC.
                date::sys_time<Micros> t;
                std::string with_offset = std::string(format) + "%Ez";
                // Nothing is written to this string; its non-null address only tells try_format to
                // parse an offset.
                std::string dummy;
                if (try_format(with_offset.c_str(), t, &dummy)) {
                    return IsoReading{micros_to_ms(t.time_since_epoch().count()), true};
                }
            } else {
                date::local_time<Micros> t;
                if (try_format(format, t, nullptr)) {
                    return IsoReading{micros_to_ms(t.time_since_epoch().count()), zulu};
                }
            }
        }
        return std::nullopt;
    }
    // A Z after a date without a time, as in "2024-01-02Z", is refused.
    if (zulu) return std::nullopt;
    date::local_days day;
    if (try_format("%Y-%m-%d", day, nullptr)) {
        return IsoReading{day.time_since_epoch().count() * kMillisPerDay, false};
    }
    return std::nullopt;
}

// Takes the full name or its first three letters in any case, so "Sep" gives 9 but "Sept" gives
// nothing.
std::optional<int> month_number(std::string_view word) {
    static constexpr std::string_view kMonths[] = {"january",   "february", "march",    "april",
                                                   "may",       "june",     "july",     "august",
                                                   "september", "october",  "november", "december"};
    const std::string lower = ascii_lower(word);
    for (int i = 0; i < 12; ++i) {
        if (lower == kMonths[i] || lower == kMonths[i].substr(0, 3)) return i + 1;
    }
    return std::nullopt;
}

bool is_weekday_name(std::string_view word) {
    static constexpr std::string_view kDays[] = {"monday", "tuesday",  "wednesday", "thursday",
                                                 "friday", "saturday", "sunday"};
    const std::string lower = ascii_lower(word);
    for (const auto day : kDays) {
        if (lower == day || lower == day.substr(0, 3)) return true;
    }
    return false;
}

struct WrittenDate {
    long long year = 0;
    int month = 0;
    int day = 0;
    // Points into the text given to the reader, so that text must outlive it. Empty when no time
    // was written.
    std::string_view time;
};

// The index arguments say which part holds what: 2, 0, 1 reads "12/31/2024" and 2, 1, 0 reads
// "31/12/2024". The first space ends the date, which keeps "5:30 PM" whole as the time. Calendar
// ranges are left to civil_days, and a year written "24" stays the year 24.
std::optional<WrittenDate> read_numeric_date(std::string_view text, char separator, int year_index,
                                             int month_index, int day_index, bool year_is_i16) {
    const auto space = text.find(' ');
    const std::string_view date_part = text.substr(0, space);
    const std::string_view time_part =
        space == std::string_view::npos ? std::string_view{} : text.substr(space + 1);
    std::string_view parts[3];
    std::size_t count = 0;
    std::size_t pos = 0;
    while (true) {
        const auto next = date_part.find(separator, pos);
        // Tested before the store, so a fourth part ends the read instead of writing past the
        // array. Fewer than three parts are caught after the loop.
        if (count == 3) return std::nullopt;
        parts[count++] = date_part.substr(pos, next - pos);
        if (next == std::string_view::npos) break;
        pos = next + 1;
    }
    if (count != 3) return std::nullopt;
    WrittenDate out;
    std::optional<long long> year;
    if (year_is_i16) {
        if (auto y = read_signed<std::int16_t>(parts[year_index])) year = *y;
    } else if (auto y = read_signed<std::int16_t>(parts[year_index])) {
        year = *y;
    }
    const auto month = read_signed<std::int8_t>(parts[month_index]);
    const auto day = read_signed<std::int8_t>(parts[day_index]);
    if (!year || !month || !day) return std::nullopt;
    out.year = *year;
    out.month = *month;
    out.day = *day;
    out.time = time_part;
    return out;
}

// For "Wed, Jan 3, 2024 5:30 PM" the weekday goes first, then the next comma splits "Jan 3" from
// "2024 5:30 PM". The weekday is recognised but not compared with the date. Without one, the first
// comma is already the one after the day.
std::optional<WrittenDate> read_friendly_date(std::string_view text) {
    if (const auto comma = text.find(','); comma != std::string_view::npos) {
        if (is_weekday_name(trim_white_space(text.substr(0, comma)))) {
            text = trim_white_space(text.substr(comma + 1));
        }
    }
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const std::string_view month_day = trim_white_space(text.substr(0, comma));
    const std::string_view year_time = trim_white_space(text.substr(comma + 1));
    const auto space = year_time.find(' ');
    const auto year = read_signed<std::int16_t>(year_time.substr(0, space));
    const std::string_view time =
        space == std::string_view::npos ? std::string_view{} : year_time.substr(space + 1);
    // Exactly one space is expected here: from_chars skips no white space, so a second space would
    // stay in front of the day and make it unreadable.
    const auto gap = month_day.find(' ');
    if (gap == std::string_view::npos) return std::nullopt;
    const auto month = month_number(month_day.substr(0, gap));
    const auto day = read_signed<std::int8_t>(month_day.substr(gap + 1));
    if (!year || !month || !day) return std::nullopt;
    return WrittenDate{*year, *month, *day, time};
}

}  // namespace

// Padding is optional, so "2024-1-2" is accepted. A leading minus leaves the year part empty and
// fails; a third hyphen lands in the day part and fails there.
std::expected<std::int64_t, StorageError> parse_ymd_date(std::string_view input) {
    const std::string_view text = trim_white_space(input);
    const auto first = text.find('-');
    if (first == std::string_view::npos) return std::unexpected(date_error());
    const auto second = text.find('-', first + 1);
    if (second == std::string_view::npos) return std::unexpected(date_error());
    const auto year = read_unsigned_plus<std::int64_t>(text.substr(0, first));
    const auto month =
        read_unsigned_plus<std::uint32_t>(text.substr(first + 1, second - first - 1));
    const auto day = read_unsigned_plus<std::uint32_t>(text.substr(second + 1));
    if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) {
        return std::unexpected(date_error());
    }
    // Years far beyond any calendar would overflow the day count.
    if (*year > 100'000'000'000LL) return std::unexpected(date_error());
    const std::int64_t days = days_from_civil(*year, *month, *day);
    // Days up to 31 were admitted for every month, so the round trip weeds out dates that do not
    // exist: 30 February does not come back as itself.
    if (civil_from_days(days) != CivilDate{*year, *month, *day})
        return std::unexpected(date_error());
    // The year cap only protects the day count. A year of 100,000,000,000 is about 3.65e13 days,
    // which fits 64 bits but overflows as milliseconds, so the limit is tested before multiplying.
    if (days > std::numeric_limits<std::int64_t>::max() / kMillisPerDay ||
        days < std::numeric_limits<std::int64_t>::min() / kMillisPerDay) {
        return std::unexpected(date_error());
    }
    return days * kMillisPerDay;
}

namespace {

// parse_date_text, telling whether the value came from a date-time without an offset.
std::optional<IsoReading> read_date_text(std::string_view input, bool& civil_time) {
    civil_time = false;
    const std::string_view text = trim_white_space(input);
    if (auto ymd = parse_ymd_date(text)) return IsoReading{*ymd, false};
    auto iso = read_iso(text);
    if (iso && !iso->has_offset && text.size() > 10) civil_time = true;
    return iso;
}

}  // namespace

// Has no zone to apply, so a date-time without an offset is returned as if its clock were UTC.
std::expected<std::int64_t, StorageError> parse_date_text(std::string_view text) {
    bool civil_time = false;
    if (auto read = read_date_text(text, civil_time)) return read->ms;
    return std::unexpected(date_error());
}

// "5:30 PM" gives 17:30 and "17:30" gives the same. The am/pm mark needs a space before it; in
// "5:30PM" the minute part is "30PM" and is refused, as are seconds.
std::optional<TimeOfDay> parse_time_of_day(std::string_view input) {
    std::string_view text = trim_white_space(input);
    int meridiem = 0;  // 1 am, 2 pm
    if (const auto space = text.rfind(' '); space != std::string_view::npos) {
        const std::string_view tail = text.substr(space + 1);
        if (tail.size() == 2) {
            if (ascii_iequals(tail, "am")) meridiem = 1;
            if (ascii_iequals(tail, "pm")) meridiem = 2;
            if (meridiem != 0) text = text.substr(0, space);
        }
    }
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto hour = read_signed<std::int8_t>(trim_white_space(text.substr(0, colon)));
    const auto minute = read_signed<std::int8_t>(trim_white_space(text.substr(colon + 1)));
    if (!hour || !minute) return std::nullopt;
    int h = *hour;
    if (meridiem != 0) {
        if (h < 1 || h > 12) return std::nullopt;
        // Twelve is the odd hour of the 12-hour clock: 12:05 am is 0:05, while 12:05 pm stays
        // 12:05 and other pm hours gain 12.
        if (meridiem == 1 && h == 12) h = 0;
        if (meridiem == 2 && h != 12) h += 12;
    }
    if (h < 0 || h > 23 || *minute < 0 || *minute > 59) return std::nullopt;
    return TimeOfDay{h, *minute};
}

// An absent zone and an unknown zone name both yield the default TimeZone, so a bad name does not
// make the parse fail.
TimeZone date_options_time_zone(const DateOptions& options) {
    if (!options.time_zone) return TimeZone{};
    return find_time_zone(*options.time_zone).value_or(TimeZone{});
}

std::optional<std::int64_t> parse_date_input(std::string_view input, const DateOptions& options) {
    const std::string_view text = trim_white_space(input);
    bool civil_time = false;
    if (auto read = read_date_text(text, civil_time)) {
        // A wall-clock time typed for a zoned date-time field means that zone's wall clock.
        if (civil_time && options.include_time && options.time_zone) {
            return local_to_utc_ms(date_options_time_zone(options), read->ms);
        }
        return read->ms;
    }
    if (!options.format) return std::nullopt;
    std::optional<WrittenDate> written;
    switch (*options.format) {
        // Still useful after the first pass, which refuses forms such as "2024-1-2 5:30 PM".
        case DateFormat::Iso: written = read_numeric_date(text, '-', 0, 1, 2, true); break;
        case DateFormat::Us:
        case DateFormat::Local: written = read_numeric_date(text, '/', 2, 0, 1, true); break;
        case DateFormat::European: written = read_numeric_date(text, '/', 2, 1, 0, true); break;
        case DateFormat::Friendly:
        case DateFormat::Weekday:
        case DateFormat::WeekdayShort: written = read_friendly_date(text); break;
    }
    if (!written) return std::nullopt;
    const auto days = civil_days(written->year, written->month, written->day);
    if (!days) return std::nullopt;
    TimeOfDay time{0, 0};
    // The time is parsed even when include_time is off, so a malformed time refuses the whole
    // input instead of being ignored.
    if (const std::string_view t = trim_white_space(written->time); !t.empty()) {
        const auto parsed = parse_time_of_day(t);
        if (!parsed) return std::nullopt;
        time = *parsed;
    }
    if (!options.include_time) return *days * kMillisPerDay;
    // For 5:30 PM the added part is (17 * 60 + 30) * 60,000 = 63,000,000 ms. The sum is still the
    // zone's wall clock until the call below converts it.
    const std::int64_t local_ms =
        *days * kMillisPerDay + (time.hour * 60LL + time.minute) * 60'000LL;
    return local_to_utc_ms(date_options_time_zone(options), local_ms);
}

}  // namespace zevadev::model
