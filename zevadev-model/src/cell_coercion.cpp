/*
 * Turns text and typed input into cell values that match a field's type, and checks finished
 * values against that type. Text is cleaned and trimmed, then a branch for the field type parses
 * it, and finish applies the length limit and check_cell_fits_field before a value is handed back.
 * coerce_input_to_cell wraps this for callers that want "does not convert" as an empty result, and
 * coerce_typed_input handles input that already carries a kind. Blank text generally becomes a
 * null cell. The normalisers for e-mail, phone and scientific notation work on the text itself, so
 * what is stored stays close to what was written.
 */
#include "zevadev/model/cell_coercion.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "zevadev/model/cell_json.hpp"
#include "zevadev/model/date_input.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/model/cell_override.hpp"
#include "zevadev/model/number_input.hpp"
#include "zevadev/model/select_choices.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/model/url_normalize.hpp"
#include "zevadev/platform/url.hpp"

namespace zevadev::model {
namespace {

using Kind = FieldType::Kind;

// These invisible characters vanish without leaving a space. The zero-width joiner U+200D is not
// among them, so joined emoji stay whole.
bool dropped_in_cell(char32_t c) {
    return c == 0x200B || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF || c == 0x061C;
}

// Quotes, spaces and non-ASCII bytes fail, so a quoted local part is not accepted.
bool email_local_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view(".!#$%&'*+/=?^_`{|}~-").find(c) != std::string_view::npos;
}

bool valid_dns_label(std::string_view label) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
        return false;
    for (const char c : label) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// The limit counts bytes, not characters, and concerns only text and JSON values.
std::expected<CellValue, StorageError> check_length(CellValue value) {
    if ((value.is_text() || value.is_json()) && value.as_text().size() > kMaxCellTextBytes) {
        return std::unexpected(StorageError::invalid_value("cell value"));
    }
    return value;
}

// The length comes first, so an oversized JSON text is refused before it is parsed.
std::expected<CellValue, StorageError> finish(CellValue value, const FieldType& type) {
    auto checked = check_length(std::move(value));
    if (!checked) return checked;
    if (auto fits = check_cell_fits_field(*checked, type); !fits) {
        return std::unexpected(std::move(fits.error()));
    }
    return checked;
}

// Removes the time of day for date fields that do not include a time.
std::int64_t day_floor_ms(std::int64_t ms) {
    return floor_day(ms) * kMillisPerDay;
}

// Wants a non-empty JSON array of distinct, well-formed ids. One repeated or malformed id refuses
// the whole array.
bool is_choice_id_array(std::string_view text) {
    const auto value = read_json_text(text);
    if (!value || !value->is_array() || value->items().empty()) return false;
    std::set<std::string_view> seen;
    for (const auto& item : value->items()) {
        if (!item.is_string() || !is_valid_identifier(item.as_string()) ||
            !seen.insert(item.as_string()).second) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Direction marks and zero-width characters are dropped, while other control characters become a
// space so that the words around them stay apart: "a", U+0007, "b" gives "a b", but "a", U+200B,
// "b" gives "ab". Tab and line breaks are kept.
std::string sanitize_cell_text(std::string_view text) {
    // Most imported values are printable ASCII, which passes unchanged: one scan, one copy.
    const bool plain = std::all_of(text.begin(), text.end(), [](char ch) {
        const auto b = static_cast<unsigned char>(ch);
        return (b >= 0x20 && b < 0x7F) || b == '\t' || b == '\n' || b == '\r';
    });
    if (plain) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t c = next_code_point(text, i);
        if (dropped_in_cell(c)) continue;
        if (c == '\t' || c == '\n' || c == '\r') {
            out += static_cast<char>(c);
        } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            out += ' ';
        } else {
            // Copies the source bytes of the character instead of encoding c again.
            out.append(text.substr(start, i - start));
        }
    }
    return out;
}

// Letter case is ignored but white space is not, so the caller has to trim first.
std::optional<bool> parse_boolean_text(std::string_view text) {
    const std::string lower = ascii_lower(text);
    if (lower == "1" || lower == "yes" || lower == "true") return true;
    if (lower == "0" || lower == "no" || lower == "false") return false;
    return std::nullopt;
}

// The local part keeps its letter case, and the domain is returned in its ASCII form. A leading
// "mailto:" in any letter case is removed.
std::optional<std::string> normalize_email(std::string_view input) {
    std::string_view text = trim_white_space(input);
    if (text.size() >= 7 && ascii_iequals(text.substr(0, 7), "mailto:")) text.remove_prefix(7);
    const auto at = text.find('@');
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    const std::string_view local = text.substr(0, at);
    const std::string_view domain = text.substr(at + 1);
    for (const char c : local) {
        if (!email_local_char(c)) return std::nullopt;
    }
    // The split was at the first "@", so a second one would turn up in the domain.
    if (domain.find('@') != std::string_view::npos || domain.empty()) return std::nullopt;
    // The dot is looked for after the conversion, so the label checks below see only the ASCII
    // form.
    const auto ascii = platform::domain_to_ascii(domain);
    if (!ascii || ascii->find('.') == std::string::npos) return std::nullopt;
    std::string_view rest = *ascii;
    while (true) {
        const auto dot = rest.find('.');
        // Checked before the exit test, so the last label is covered too; an empty label ends the
        // function with nothing.
        if (!valid_dns_label(rest.substr(0, dot))) return std::nullopt;
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    return std::string(local) + "@" + *ascii;
}

// Undoes the scientific notation that spreadsheets give long numbers: "4.91512E+11" has the digits
// 491512 and one integer digit, so 1 + 11 = 12 places are needed and zeros fill it to
// "491512000000". Text without an exponent, negative values and results above 2^53 give nothing.
std::optional<std::string> expand_scientific_digits(std::string_view text) {
    if (text.find_first_of("Ee") == std::string_view::npos) return std::nullopt;
    const auto value = read_plain_decimal(text);
    if (!value || !std::isfinite(*value) || *value < 0) return std::nullopt;
    // Shift the decimal point in the text itself, so the digits are the ones written.
    std::string_view s = text;
    if (s.starts_with('+') || s.starts_with('-')) s.remove_prefix(1);
    const auto e = s.find_first_of("Ee");
    const std::string_view mantissa = s.substr(0, e);
    long long exponent = 0;
    {
        std::string_view digits = s.substr(e + 1);
        const bool negative = digits.starts_with('-');
        if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
        for (const char c : digits) {
            exponent = exponent * 10 + (c - '0');
            // Stopping here also keeps a very long exponent from overflowing the integer.
            if (exponent > 400) break;  // far beyond 2^53 or far below one
        }
        if (negative) exponent = -exponent;
    }
    const auto point = mantissa.find('.');
    std::string all(mantissa.substr(0, point));
    const std::size_t integer_digits = all.size();
    if (point != std::string_view::npos) all += mantissa.substr(point + 1);
    // The number of digits left of the decimal point after the shift; zero or less means the value
    // is below one.
    const long long int_len = static_cast<long long>(integer_digits) + exponent;
    // Bounds the zero padding below.
    if (int_len > 400) return std::nullopt;
    std::string integer;
    char first_dropped = '0';
    if (int_len <= 0) {
        integer = "0";
        // Only at length 0 is the first digit the tenths: "5E-1" rounds up to 1, while "5E-2" has
        // length -1 and stays 0.
        if (int_len == 0 && !all.empty()) first_dropped = all[0];
    } else {
        const auto n = static_cast<std::size_t>(int_len);
        integer = all.substr(0, std::min(n, all.size()));
        if (n > all.size()) integer.append(n - all.size(), '0');
        // The first digit behind the cut decides the rounding: "1.26E1" keeps "12", drops "6" and
        // gives 13.
        if (n < all.size()) first_dropped = all[n];
    }
    if (first_dropped >= '5') {
        // Round half away from zero in the digits.
        std::size_t i = integer.size();
        while (i > 0 && integer[i - 1] == '9') integer[--i] = '0';
        // The carry ran through every digit: "9.96E1" keeps "99", which becomes "00" and then
        // "100".
        if (i == 0)
            integer.insert(integer.begin(), '1');
        else
            ++integer[i - 1];
    }
    // A mantissa such as "0.5" in "0.5E1" leaves "05". The zeros must go before the limit test,
    // which compares strings of equal length digit by digit.
    const auto nonzero = integer.find_first_not_of('0');
    integer = nonzero == std::string::npos ? "0" : integer.substr(nonzero);
    // Beyond 2^53 the source cannot have kept every digit.
    constexpr std::string_view kLimit = "9007199254740992";
    if (integer.size() > kLimit.size() || (integer.size() == kLimit.size() && integer > kLimit)) {
        return std::nullopt;
    }
    return integer;
}

// Unifies dashes and tidies spaces: "( 030 )  12–34" becomes "(030) 12-34". A run of white space
// shrinks to one space, and none stays just inside a bracket. Other characters, letters included,
// are kept.
std::string clean_phone_text(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t c = next_code_point(text, i);
        if ((c >= 0x2010 && c <= 0x2015) || c == 0x2212) {
            out += '-';
        } else if (is_white_space(c)) {
            if (!out.empty() && (out.back() == ' ' || out.back() == '(')) continue;
            out += ' ';
        } else if (c == ')' && !out.empty() && out.back() == ' ') {
            // The space already written is overwritten by the bracket.
            out.back() = ')';
        } else {
            out.append(text.substr(start, i - start));
        }
    }
    return out;
}

std::expected<CellValue, StorageError> coerce_cell_value(std::string_view input,
                                                         const FieldType& type,
                                                         std::optional<std::string_view> hint) {
    const std::string sanitized = sanitize_cell_text(input);
    // Trimming follows the cleaning, because control characters at the edges have only now become
    // spaces.
    const std::string t(trim_white_space(sanitized));
    // Comes before the switch, so blank text gives null for every type, even Formula and
    // Enrichment.
    if (t.empty()) return CellValue::null();
    CellValue value;
    switch (type.kind()) {
        case Kind::Text:
            // The hint is searched for "phone" in lower case only; with it, a text column gets the
            // same digit expansion as a phone field.
            if (hint && hint->find("phone") != std::string_view::npos) {
                if (auto digits = expand_scientific_digits(t)) {
                    value = CellValue::text(std::move(*digits));
                    break;
                }
            }
            value = CellValue::text(t);
            break;
        case Kind::Number: {
            auto number = parse_number_input(t, type.number_format());
            if (!number) return std::unexpected(std::move(number.error()));
            if (!std::isfinite(*number))
                return std::unexpected(StorageError::invalid_value("number"));
            value = CellValue::number(*number);
            break;
        }
        case Kind::Boolean: {
            const auto b = parse_boolean_text(t);
            if (!b) return std::unexpected(StorageError::invalid_value("boolean"));
            value = CellValue::boolean(*b);
            break;
        }
        case Kind::Date: {
            const DateOptions& options = type.date_options();
            const auto ms = parse_date_input(t, options);
            if (!ms) return std::unexpected(StorageError::invalid_value("date"));
            value = CellValue::date(options.include_time ? *ms : day_floor_ms(*ms));
            break;
        }
        // Not parsed here; finish refuses text that is not valid JSON.
        case Kind::Json: value = CellValue::json(t); break;
        case Kind::Formula:
        case Kind::Enrichment: return std::unexpected(StorageError::invalid_value("cell type"));
        case Kind::Url: {
            auto url = normalize_url_cell(t, type.url_options());
            if (!url) return std::unexpected(StorageError::invalid_value("url"));
            value = CellValue::text(std::move(*url));
            break;
        }
        case Kind::Email: {
            auto email = normalize_email(t);
            if (!email) return std::unexpected(StorageError::invalid_value("email"));
            value = CellValue::text(std::move(*email));
            break;
        }
        case Kind::Phone:
            // Scientific notation wins when it can be expanded; otherwise the text is only tidied.
            value = CellValue::text(expand_scientific_digits(t).value_or(clean_phone_text(t)));
            break;
        case Kind::SingleSelect: {
            auto id = choice_id_by_name(type.select_config().choices, t);
            if (!id) return std::unexpected(std::move(id.error()));
            value = CellValue::text(std::string(*id));
            break;
        }
        case Kind::MultiSelect: {
            // Names are separated by commas. Empty pieces are skipped and repeats are kept once,
            // in the order first met, but one unmatched name fails the whole cell.
            std::vector<std::string> ids;
            std::string_view rest = t;
            while (true) {
                const auto comma = rest.find(',');
                const std::string_view piece = trim_white_space(rest.substr(0, comma));
                if (!piece.empty()) {
                    auto id = choice_id_by_name(type.select_config().choices, piece);
                    if (!id) return std::unexpected(std::move(id.error()));
                    if (std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.emplace_back(*id);
                }
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
            value = cell_value_from_texts(std::move(ids));
            break;
        }
    }
    return finish(std::move(value), type);
}

// Three results are possible: an error for types that take no input, an empty optional for text
// that does not convert, and a value, which is null for blank text.
std::expected<std::optional<CellValue>, StorageError> coerce_input_to_cell(
    std::string_view text, const FieldType& type, std::optional<std::string_view> hint) {
    if (type.kind() == Kind::Formula || type.kind() == Kind::Enrichment) {
        return std::unexpected(StorageError::invalid_value("cell type"));
    }
    if (type.kind() == Kind::Number) {
        const std::string sanitized = sanitize_cell_text(text);
        const std::string_view t = trim_white_space(sanitized);
        // The text must be a plain number or match the field's own non-default format. Blank text
        // skips this test so that it can become a null cell.
        if (!t.empty() && !is_plain_number(t)) {
            const NumberFormat& format = type.number_format();
            if (format.is_default() || !parse_formatted_number(t, format)) {
                return std::optional<CellValue>{};
            }
        }
    }
    auto value = coerce_cell_value(text, type, hint);
    // The reason for the failure is dropped on purpose of the return type: callers see only that
    // nothing converted.
    if (!value) return std::optional<CellValue>{};
    return std::optional<CellValue>{std::move(*value)};
}

// Raw text is parsed by the field's type, whereas input with a kind of its own is not converted:
// typed text for a Number field is refused by finish.
std::expected<CellValue, StorageError> coerce_typed_input(CellInput input, const FieldType& type) {
    CellValue value;
    switch (input.kind) {
        case CellInput::Kind::RawText: {
            const std::string_view trimmed = trim_white_space(input.text);
            if (trimmed.empty()) return CellValue::null();
            switch (type.kind()) {
                // Kept as typed (not trimmed), but cleaned like every other path into a cell.
                case Kind::Text: value = CellValue::text(sanitize_cell_text(input.text)); break;
                case Kind::Json: value = CellValue::json(sanitize_cell_text(input.text)); break;
                case Kind::Number: {
                    auto number = parse_number_input(input.text, type.number_format());
                    if (!number) return std::unexpected(StorageError::invalid_value("cell"));
                    value = CellValue::number(*number);
                    break;
                }
                case Kind::Boolean:
                    // Stricter than parse_boolean_text: "yes", "1" and "True" are refused.
                    if (trimmed != "true" && trimmed != "false") {
                        return std::unexpected(StorageError::invalid_value("cell"));
                    }
                    value = CellValue::boolean(trimmed == "true");
                    break;
                case Kind::Date: {
                    const DateOptions& options = type.date_options();
                    const auto ms = parse_date_input(trimmed, options);
                    if (!ms) return std::unexpected(StorageError::invalid_value("date"));
                    value = CellValue::date(options.include_time ? *ms : day_floor_ms(*ms));
                    break;
                }
                case Kind::Formula:
                case Kind::Enrichment: return std::unexpected(StorageError::invalid_value("cell"));
                // URL, e-mail, phone and select fields take the full text path, which runs finish
                // itself.
                default: return coerce_cell_value(input.text, type);
            }
            break;
        }
        case CellInput::Kind::Null: return CellValue::null();
        // For a single select the text is taken as a choice id, not as a choice name.
        case CellInput::Kind::Text: value = CellValue::text(sanitize_cell_text(input.text)); break;
        case CellInput::Kind::Number: value = CellValue::number(input.number); break;
        case CellInput::Kind::Boolean: value = CellValue::boolean(input.boolean); break;
        case CellInput::Kind::DateText: {
            auto ms = parse_ymd_date(input.text);
            if (!ms) return std::unexpected(std::move(ms.error()));
            value = CellValue::date(*ms);
            break;
        }
        case CellInput::Kind::JsonText:
            value = CellValue::json(sanitize_cell_text(input.text));
            break;
    }
    // Covers typed numbers and parsed raw text alike.
    if (value.is_number() && !std::isfinite(value.as_number())) {
        return std::unexpected(StorageError::invalid_value("number"));
    }
    return finish(std::move(value), type);
}

// The last gate for every coerced value that is not null; null fits any type.
std::expected<void, StorageError> check_cell_fits_field(const CellValue& value,
                                                        const FieldType& type) {
    if (value.is_null()) return {};
    const Kind kind = type.kind();
    // A formula cell holds a value only as an override, so the value's own kind is not compared.
    if (kind == Kind::Formula) {
        if (!read_cell_override(value))
            return std::unexpected(StorageError::invalid_value("formula cell"));
        return {};
    }
    const bool select = kind == Kind::SingleSelect || kind == Kind::MultiSelect;
    bool fits = false;
    switch (value.kind()) {
        case CellValue::Kind::Text:
            // Enrichment accepts text, numbers, booleans and JSON, but not dates.
            fits = kind == Kind::Text || kind == Kind::Enrichment || kind == Kind::Url ||
                   kind == Kind::Email || kind == Kind::Phone ||
                   (select && check_select_cell(type, value));
            break;
        case CellValue::Kind::Number:
            fits = (kind == Kind::Number || kind == Kind::Enrichment) &&
                   std::isfinite(value.as_number());
            break;
        case CellValue::Kind::Boolean:
            fits = kind == Kind::Boolean || kind == Kind::Enrichment;
            break;
        case CellValue::Kind::Date: fits = kind == Kind::Date; break;
        case CellValue::Kind::Json:
            if (kind == Kind::Json || kind == Kind::Enrichment) {
                // The text is parsed only to prove it valid; the stored text stays as it is.
                if (!read_json_text(value.as_text()))
                    return std::unexpected(StorageError::invalid_value("json cell"));
                return {};
            }
            fits = select && check_select_cell(type, value);
            break;
        case CellValue::Kind::Null: return {};
    }
    if (!fits) return std::unexpected(StorageError::invalid_value("cell type"));
    return {};
}

// A single select holds one id as text, a multi select a JSON array of ids. Only the form is
// tested, not whether the type's choice list has the id.
bool check_select_cell(const FieldType& type, const CellValue& value) {
    if (type.kind() == Kind::SingleSelect)
        return value.is_text() && is_valid_identifier(value.as_text());
    if (type.kind() == Kind::MultiSelect)
        return value.is_json() && is_choice_id_array(value.as_text());
    return false;
}

// Fills only settings the field leaves open, so an explicit separator or time zone wins over the
// regional one. Other types come back unchanged.
FieldType apply_regional_defaults(const FieldType& type, const RegionalSettings& settings) {
    switch (type.kind()) {
        case Kind::Number:
            if (!type.number_format().separators) {
                NumberFormat format = type.number_format();
                format.separators = settings.number_format;
                return FieldType::number(std::move(format));
            }
            return type;
        case Kind::Date:
            // Without a time of day no zone is filled in.
            if (type.date_options().include_time && !type.date_options().time_zone) {
                DateOptions options = type.date_options();
                options.time_zone = settings.time_zone;
                return FieldType::date(std::move(options));
            }
            return type;
        case Kind::Formula: {
            const auto& format = type.formula_definition().format;
            // The std::get below relies on if_number() having found a number format; for another
            // alternative it would throw.
            if (format && format->if_number() && !format->if_number()->separators) {
                FormulaDefinition definition = type.formula_definition();
                std::get<NumberFormat>(definition.format->options).separators =
                    settings.number_format;
                return FieldType::formula(std::move(definition));
            }
            return type;
        }
        default: return type;
    }
}

}  // namespace zevadev::model
