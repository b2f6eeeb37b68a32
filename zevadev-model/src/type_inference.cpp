/*
 * Guesses a field type from sample texts. Each sample is trimmed, blank ones are skipped, and the
 * rest are tested against several types, so one sample can add to more than one counter. The
 * counters are then compared with a share of the non-blank samples in a fixed order, and the first
 * type that qualifies wins; text is the fallback.
 */
#include "zevadev/model/type_inference.hpp"

#include "zevadev/model/cell_coercion.hpp"
#include "zevadev/model/cell_json.hpp"
#include "zevadev/model/date_input.hpp"
#include "zevadev/model/number_input.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/model/url_normalize.hpp"

namespace zevadev::model {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The format proposed for slashed dates, or nothing when slashed dates are not tried.
std::optional<DateFormat> slashed_format(std::optional<DateOrder> order) {
    // An unset order still tries slashed dates; only Ymd turns them off.
    if (!order) return DateFormat::Local;
    switch (*order) {
        case DateOrder::Ymd: return std::nullopt;
        case DateOrder::Dmy: return DateFormat::European;
        case DateOrder::Mdy: return DateFormat::Us;
    }
    return std::nullopt;
}

}  // namespace

bool looks_like_number_sample(std::string_view text) {
    std::string_view rest = text;
    if (rest.starts_with('-')) rest.remove_prefix(1);
    const std::string_view integer = rest.substr(0, rest.find_first_of(".eE"));
    // Refuses leading zeros: 007 and -012 fail, while 0 and 0.5 go on to is_plain_number.
    if (integer.size() >= 2 && integer.front() == '0') return false;
    if (rest.starts_with('+')) return false;
    return is_plain_number(text);
}

bool is_iso_date_text(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (!is_digit(text[i])) return false;
    }
    return parse_ymd_date(text).has_value();
}

bool is_json_container_text(std::string_view text) {
    // A bare 42 or true is valid JSON but says little for a JSON field, so only arrays and objects
    // count.
    if (text.empty() || (text.front() != '[' && text.front() != '{')) return false;
    return read_json_text(text).has_value();
}

FieldType infer_field_type(std::span<const std::string> samples,
                           std::optional<DateOrder> date_order,
                           std::optional<NumberSeparators> separators) {
    std::size_t n = 0, booleans = 0, numbers = 0, dates = 0, emails = 0, urls = 0, jsons = 0;
    bool number_not_boolean = false, formatted = false, date_time = false, slashed = false;
    const auto slash_format = slashed_format(date_order);
    NumberFormat grouping;
    grouping.thousands = true;
    grouping.separators = separators;
    // Also true when separators is unset, since an empty optional differs from any value.
    const bool comma_reading = separators != NumberSeparators::CommaPeriod;

    for (const auto& raw : samples) {
        const std::string_view s = trim_white_space(raw);
        if (s.empty()) continue;
        ++n;
        const bool boolean = parse_boolean_text(s).has_value();
        bool number = false;
        if (comma_reading && s.find(',') != std::string_view::npos) {
            number = looks_like_number_sample(s);
            if (!number && parse_formatted_number(s, grouping)) {
                number = true;
                // One sample that needs the grouped reading gives the whole number field the
                // grouping format.
                formatted = true;
            }
        } else {
            number = looks_like_number_sample(s);
        }
        booleans += boolean;
        numbers += number;
        // A single number that is no boolean rules out the boolean type, whatever the share of
        // booleans.
        number_not_boolean = number_not_boolean || (number && !boolean);

        if (is_iso_date_text(s)) {
            ++dates;
        } else if (s.size() >= 11 && is_iso_date_text(s.substr(0, 10)) &&
                   (s[10] == 'T' || s[10] == ' ') && parse_date_text(s).has_value()) {
            ++dates;
            // One sample with a time makes the whole date field include times.
            date_time = true;
        } else if (slash_format && s.find('/') != std::string_view::npos) {
            DateOptions options;
            options.format = slash_format;
            if (parse_date_input(s, options)) {
                ++dates;
                slashed = true;
            }
        }
        emails += normalize_email(s).has_value();
        if (!number) urls += normalize_url_cell(s, UrlOptions{}).has_value();
        jsons += is_json_container_text(s);
    }
    if (n == 0) return FieldType::text();
    // Four fifths of n, rounded up: 5 samples need 4, 6 need 5, and 1 to 4 need all.
    const std::size_t threshold = (4 * n + 4) / 5;
    if (booleans >= threshold && !number_not_boolean) return FieldType::boolean();
    if (numbers >= threshold) return FieldType::number(formatted ? grouping : NumberFormat{});
    if (dates >= threshold) {
        DateOptions options;
        options.include_time = date_time;
        if (slashed) options.format = slash_format;
        return FieldType::date(options);
    }
    if (emails >= threshold) return FieldType::email();
    if (urls >= threshold) return FieldType::url();
    // JSON needs nine tenths: 9 of 10 pass, but 4 of 5 give 400 against 450 and fall back to text.
    if (100 * jsons >= 90 * n) return FieldType::json();
    return FieldType::text();
}

}  // namespace zevadev::model
