/*
 * Turns cell values into display text and checks or flips the options that steer it.
 * display_cell_for_field picks the options that belong to the field type and passes number and
 * date cells on to format_number_cell and format_date_cell; an empty optional from it means no
 * formatted text exists for that pairing of field and cell. The toggles return changed copies of a
 * format, and nothing here keeps state between calls.
 */
#include "zevadev/model/cell_display.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "zevadev/model/ids.hpp"
#include "zevadev/model/regional_settings.hpp"
#include "zevadev/model/select_choices.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/model/time_zone.hpp"

namespace zevadev::model {
namespace {

constexpr std::array<std::string_view, 12> kMonthNames{
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kWeekdayNames{
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

// A finite double has at most 309 digits before the point, so the buffer holds any value at 8
// decimals. With counts near 255 the largest values no longer fit and shortest_plain_decimal
// supplies the text.
std::string fixed(double value, int decimals) {
    std::array<char, 512> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) return shortest_plain_decimal(value);
    return std::string(buffer.data(), result.ptr);
}

// a × 10^d to the nearest integer (halves away from zero), back over 10^d, with d decimals.
std::string rounded(double a, int decimals) {
    // Rounding first matters because std::to_chars settles exact ties to the even digit: 0.125 at
    // 2 decimals scales to 12.5, rounds to 13 and prints 0.13, not 0.12.
    double scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    const double scaled = std::round(a * scale);
    // Scaling a huge value can overflow to infinity; a is then kept as it is, having no fractional
    // digits to round.
    const double value = std::isfinite(scaled) ? scaled / scale : a;
    return fixed(value, decimals);
}

std::string pad2(unsigned v) {
    return (v < 10 ? "0" : "") + std::to_string(v);
}

}  // namespace

std::string format_number_cell(double value, const NumberFormat& format) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    double a = std::fabs(value);
    if (format.percent) a *= 100;
    const bool percent_sign = format.percent || format.percent_whole;
    std::string_view suffix;
    if (format.abbreviate) {
        // The unit is chosen after percent scaling. 1,250,000 becomes 1.25 with suffix M, and with
        // no decimals set it is rounded to one place, giving 1.3M.
        if (a >= 1e9) {
            suffix = "B";
            a /= 1e9;
        } else if (a >= 1e6) {
            suffix = "M";
            a /= 1e6;
        } else if (a >= 1e3) {
            suffix = "K";
            a /= 1e3;
        }
    }
    std::string digits;
    if (format.decimals) {
        digits = rounded(a, *format.decimals);
    } else if (!suffix.empty()) {
        digits = rounded(a, 1);
    } else if (percent_sign) {
        // Eight places hide the binary noise of multiplying by 100: 0.07 gives 7.000000000000001,
        // printed as 7.00000000 and trimmed to 7. The point stops the trimming, so 100 does not
        // shrink to 1.
        digits = fixed(a, 8);
        while (digits.ends_with('0')) digits.pop_back();
        if (digits.ends_with('.')) digits.pop_back();
    } else {
        digits = shortest_plain_decimal(a);
    }
    // Tests the rounded digits, so -0.001 at 2 decimals shows 0.00 without a minus sign.
    const bool negative = value < 0 && digits.find_first_of("123456789") != std::string::npos;

    std::string_view decimal_mark = ".";
    std::string_view thousands_mark = ",";
    if (format.separators == NumberSeparators::PeriodComma) {
        decimal_mark = ",";
        thousands_mark = ".";
    } else if (format.separators == NumberSeparators::SpaceComma) {
        decimal_mark = ",";
        thousands_mark = " ";
    }
    const auto point = digits.find('.');
    const std::string integer = digits.substr(0, point);
    std::string number;
    if (format.thousands) {
        for (std::size_t i = 0; i < integer.size(); ++i) {
            // A mark goes in where the digits left are a multiple of three: in 1234567 before
            // index 1 (six left) and index 4 (three left).
            if (i > 0 && (integer.size() - i) % 3 == 0) number += thousands_mark;
            number += integer[i];
        }
    } else {
        number = integer;
    }
    if (point != std::string::npos) {
        number += decimal_mark;
        number += digits.substr(point + 1);
    }

    std::string out;
    // A leading currency is used exactly as stored, spaces included; a trailing one is trimmed and
    // set off by one space. The sign or parentheses wrap the whole, as in -$5.00.
    const std::string currency = format.currency.value_or("");
    if (!format.currency_after) out += currency;
    out += number;
    out += suffix;
    if (percent_sign) out += "%";
    if (format.currency_after && !currency.empty()) {
        out += " ";
        out += trim_white_space(currency);
    }
    if (!negative) return out;
    return format.negative_parens ? "(" + out + ")" : "-" + out;
}

// Without a format the time zone option is ignored. With one, the zone matters only if
// include_time is set; a day shown alone is the day of the UTC instant.
std::string format_date_cell(std::int64_t utc_ms, const DateOptions& options) {
    if (!options.format) {
        if (options.include_time) return format_utc_ms_iso(utc_ms);
        return format_civil_date(civil_from_days(floor_day(utc_ms)));
    }
    TimeZone zone;
    std::int64_t ms = utc_ms;
    if (options.include_time) {
        // An unknown zone name is no error: it falls back to the same default TimeZone as an unset
        // one.
        if (options.time_zone) zone = find_time_zone(*options.time_zone).value_or(TimeZone{});
    } else {
        // The day alone; computed from the day count so the extreme instants cannot overflow.
        if (utc_ms < kMinLocalUtcMs || utc_ms > kMaxLocalUtcMs) {
            return format_civil_date(civil_from_days(floor_day(utc_ms)));
        }
        ms = floor_day(utc_ms) * kMillisPerDay;
    }
    if (ms < kMinLocalUtcMs || ms > kMaxLocalUtcMs) return format_utc_ms_iso(ms);
    const LocalDateTime local = to_local_date_time(zone, ms);
    const std::string year = std::to_string(local.year);
    const std::string month = std::to_string(local.month);
    const std::string day = std::to_string(local.day);
    // Months count from 1 and weekdays from 0 for Monday; other values would index outside the
    // tables.
    const std::string_view month_name = kMonthNames[local.month - 1];
    const std::string_view weekday_name = kWeekdayNames[local.weekday];
    std::string text;
    switch (*options.format) {
        case DateFormat::Local:
        case DateFormat::Us: text = month + "/" + day + "/" + year; break;
        case DateFormat::European: text = day + "/" + month + "/" + year; break;
        case DateFormat::Iso: text = format_civil_date({local.year, local.month, local.day}); break;
        case DateFormat::Friendly: text = std::string(month_name) + " " + day + ", " + year; break;
        case DateFormat::Weekday:
            text = std::string(weekday_name) + ", " + std::string(month_name) + " " + day + ", " +
                   year;
            break;
        case DateFormat::WeekdayShort:
            text = std::string(weekday_name.substr(0, 3)) + ", " +
                   std::string(month_name.substr(0, 3)) + " " + day + ", " + year;
            break;
    }
    if (!options.include_time) return text;
    if (options.clock_24h) return text + " " + pad2(local.hour) + ":" + pad2(local.minute);
    // Midnight and noon both leave remainder 0 and must read 12: hour 0 is 12 AM, 12 is 12 PM, 13
    // is 1 PM.
    const unsigned hour12 = local.hour % 12 == 0 ? 12 : local.hour % 12;
    return text + " " + std::to_string(hour12) + ":" + pad2(local.minute) +
           (local.hour < 12 ? " AM" : " PM");
}

// The zone applies under the same conditions as in format_date_cell, so the day agrees with the
// one displayed. 02:00 UTC on 1 March, in a zone five hours behind, yields the last day of
// February.
std::optional<std::string> date_cell_day_text(std::int64_t utc_ms, const DateOptions& options) {
    if (utc_ms < kMinLocalUtcMs || utc_ms > kMaxLocalUtcMs) return std::nullopt;
    TimeZone zone;
    if (options.include_time && options.format && options.time_zone) {
        zone = find_time_zone(*options.time_zone).value_or(TimeZone{});
    }
    const LocalDateTime local = to_local_date_time(zone, utc_ms);
    return format_civil_date({local.year, local.month, local.day});
}

std::optional<std::string> display_cell_for_field(const FieldType& type, const CellValue& cell) {
    switch (type.kind()) {
        case FieldType::Kind::Number:
            if (cell.is_number()) return format_number_cell(cell.as_number(), type.number_format());
            return std::nullopt;
        case FieldType::Kind::Date:
            if (cell.is_date()) return format_date_cell(cell.as_date(), type.date_options());
            return std::nullopt;
        case FieldType::Kind::Formula: {
            const auto& format = type.formula_definition().format;
            if (!format) return std::nullopt;
            // The format must suit the kind of the computed result; a date result under a number
            // format gives nullopt.
            if (const auto* number = format->if_number(); number && cell.is_number()) {
                return format_number_cell(cell.as_number(), *number);
            }
            if (const auto* date = format->if_date(); date && cell.is_date()) {
                return format_date_cell(cell.as_date(), *date);
            }
            return std::nullopt;
        }
        case FieldType::Kind::SingleSelect:
        case FieldType::Kind::MultiSelect:
            return choice_names_text(type.select_config().choices, cell);
        default: return std::nullopt;
    }
}

// Switches between no decimals and the currency's usual count. For a currency with 2, unset or 0
// becomes 2 and any other count becomes 0. An unset currency, a symbol not in the known list or a
// currency without decimals leaves the format unchanged.
NumberFormat toggle_currency_decimals(const NumberFormat& format) {
    NumberFormat out = format;
    if (!format.currency) return out;
    for (const auto& currency : known_currencies()) {
        if (currency.symbol != *format.currency) continue;
        if (currency.decimals == 0) return out;
        out.decimals = (!format.decimals || *format.decimals == 0)
                           ? std::optional<std::uint8_t>(currency.decimals)
                           : std::optional<std::uint8_t>(0);
        return out;
    }
    return out;
}

// Switching off clears the separators instead of restoring earlier ones, so a SpaceComma format
// toggled twice ends with none set. The currency moves behind the number only while the style is
// on.
NumberFormat toggle_period_comma_style(const NumberFormat& format) {
    NumberFormat out = format;
    if (format.separators == NumberSeparators::PeriodComma) {
        out.separators.reset();
        out.currency_after = false;
    } else {
        out.separators = NumberSeparators::PeriodComma;
        out.currency_after = format.currency.has_value();
    }
    return out;
}

std::expected<void, StorageError> validate_field_type_options(const FieldType& type) {
    switch (type.kind()) {
        case FieldType::Kind::Number: {
            const NumberFormat& format = type.number_format();
            bool ok = !format.decimals || *format.decimals <= 8;
            if (format.currency) {
                const std::string& currency = *format.currency;
                ok = ok && !currency.empty() && currency.size() <= 8;
                // The size limit above counts bytes, while this loop checks whole code points.
                // next_code_point advances i, and the first digit or control character ends the
                // loop through ok.
                for (std::size_t i = 0; ok && i < currency.size();) {
                    const char32_t c = next_code_point(currency, i);
                    ok = !(c >= '0' && c <= '9') && !(c <= 0x1F) && !(c >= 0x7F && c <= 0x9F);
                }
            }
            if (!ok) return std::unexpected(StorageError::invalid_value("number format"));
            return {};
        }
        case FieldType::Kind::Date: return check_time_zone_name(type.date_options().time_zone);
        case FieldType::Kind::SingleSelect:
        case FieldType::Kind::MultiSelect:
            return validate_select_choices(type.select_config().choices);
        default: return {};
    }
}

}  // namespace zevadev::model
