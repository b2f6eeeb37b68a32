/*
 * Turns stored cells into readable sample texts and guesses which kinds of contact data a text
 * could be. The cursor walks the rows and yields one trimmed text at a time, and
 * sample_field_texts drains it into a list. Each such text can then go to value_semantic_kinds,
 * which tests its form for e-mail, links and phone numbers and compares it with lists of regions
 * and countries. Those lists are lower-case and matched whole, so the value is lowered before the
 * lookup and should arrive trimmed.
 */
#include "zevadev/model/table_profile_source.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "zevadev/model/cell_coercion.hpp"
#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/select_choices.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/model/url_normalize.hpp"

namespace zevadev::model {
namespace {

// Regions that agents commonly meet in contact data: US states and Canadian provinces.
constexpr std::string_view kRegions[] = {"alabama",
                                         "alaska",
                                         "arizona",
                                         "arkansas",
                                         "california",
                                         "colorado",
                                         "connecticut",
                                         "delaware",
                                         "florida",
                                         "georgia",
                                         "hawaii",
                                         "idaho",
                                         "illinois",
                                         "indiana",
                                         "iowa",
                                         "kansas",
                                         "kentucky",
                                         "louisiana",
                                         "maine",
                                         "maryland",
                                         "massachusetts",
                                         "michigan",
                                         "minnesota",
                                         "mississippi",
                                         "missouri",
                                         "montana",
                                         "nebraska",
                                         "nevada",
                                         "new hampshire",
                                         "new jersey",
                                         "new mexico",
                                         "new york",
                                         "north carolina",
                                         "north dakota",
                                         "ohio",
                                         "oklahoma",
                                         "oregon",
                                         "pennsylvania",
                                         "rhode island",
                                         "south carolina",
                                         "south dakota",
                                         "tennessee",
                                         "texas",
                                         "utah",
                                         "vermont",
                                         "virginia",
                                         "washington",
                                         "west virginia",
                                         "wisconsin",
                                         "wyoming",
                                         "district of columbia",
                                         "alberta",
                                         "british columbia",
                                         "manitoba",
                                         "new brunswick",
                                         "newfoundland and labrador",
                                         "nova scotia",
                                         "ontario",
                                         "prince edward island",
                                         "quebec",
                                         "saskatchewan",
                                         "northwest territories",
                                         "nunavut",
                                         "yukon"};

// English country names from ICU's locale data, lower-cased, plus common short forms.
const std::set<std::string>& country_names() {
    static const std::set<std::string> names = [] {
        std::set<std::string> out = {"usa",     "us",       "united states", "uk",
                                     "england", "scotland", "wales",         "uae"};
        for (const char* const* code = icu::Locale::getISOCountries(); *code != nullptr; ++code) {
            icu::UnicodeString display;
            icu::Locale("", *code).getDisplayCountry(icu::Locale::getEnglish(), display);
            std::string utf8;
            display.toUTF8String(utf8);
            // ICU gives back the code itself when it has no name for a country, and such entries
            // are left out. The rest are lowered with the same function that value_semantic_kinds
            // applies to its input, so the two sides compare equal.
            if (!utf8.empty() && utf8 != *code) out.insert(unicode_lower(utf8));
        }
        return out;
    }();
    return names;
}

// Decodes whole code points, so white space outside ASCII is found as well; next_code_point moves
// i forward.
bool has_white_space(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (is_white_space(next_code_point(text, i))) return true;
    }
    return false;
}

bool has_letter(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (is_alphabetic(next_code_point(text, i))) return true;
    }
    return false;
}

// Accepts 7 to 15 digits mixed with spaces and the signs + - ( ) and dot. "(555) 010-0199" has ten
// digits and passes; "555-0100 ext 4" fails at the first letter.
bool reads_as_phone(std::string_view text) {
    std::size_t digits = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (std::string_view(" +-().").find(c) == std::string_view::npos)
            return false;
    }
    return digits >= 7 && digits <= 15;
}

}  // namespace

// Returns the next non-blank text of the field, or nothing once the rows run out. Rows with no
// cell, a null or only white space are passed over, so the number of texts can be lower than the
// number of rows.
std::optional<std::string> next_field_sample_text(RecordSampleCursor& cursor, const Field& field,
                                                  std::string_view field_id) {
    const FieldType& type = field.field_type;
    while (cursor.next < cursor.rows.size()) {
        // The cursor moves on before the cell is examined, so skipped rows are not visited again
        // and the next call resumes after the row that gave a text.
        const RecordRow& row = cursor.rows[cursor.next++];
        const auto it = row.cells.find(field_id);
        if (it == row.cells.end()) continue;
        const CellValue& cell = it->second;
        std::string text;
        switch (cell.kind()) {
            case CellValue::Kind::Null: break;
            case CellValue::Kind::Text:
                text = cell.as_text();
                if (type.kind() == FieldType::Kind::SingleSelect) {
                    // The cell stores a choice id and a reader needs its name. An id with no
                    // matching choice stays as raw text.
                    if (auto name = choice_name_by_id(type.select_config().choices, text))
                        text = *name;
                }
                break;
            case CellValue::Kind::Number: text = shortest_plain_decimal(cell.as_number()); break;
            case CellValue::Kind::Boolean: text = cell.as_boolean() ? "true" : "false"; break;
            case CellValue::Kind::Date:
                text = format_civil_date(civil_from_days(floor_day(cell.as_date())));
                break;
            case CellValue::Kind::Json:
                if (type.kind() == FieldType::Kind::MultiSelect) {
                    // If no names can be produced the text is empty, and the row is skipped like a
                    // blank one.
                    text = choice_names_text(type.select_config().choices, cell).value_or("");
                } else {
                    text = cell.as_text();
                }
                break;
        }
        const std::string_view trimmed = trim_white_space(text);
        // The trimmed view points into the local text, so it is copied before returning.
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::nullopt;
}

// Keeps row order and duplicates, because the profile derives fill rates and vote shares from the
// number of texts.
std::vector<std::string> sample_field_texts(std::span<const RecordRow> rows, const Field& field) {
    std::vector<std::string> out;
    RecordSampleCursor cursor{rows};
    while (auto text = next_field_sample_text(cursor, field, field.id)) out.push_back(std::move(*text));
    return out;
}

// Returns every kind that fits, possibly none or several. The tests are independent except that an
// e-mail match rules out the link kinds.
std::vector<FieldSemantic> value_semantic_kinds(std::string_view value) {
    std::vector<FieldSemantic> kinds;
    // Sizes here are in bytes, not characters. Longer texts get no kind and skip all the parsing
    // below.
    if (value.size() > 512) return kinds;
    if (normalize_email(value)) kinds.push_back(FieldSemantic::Email);
    const bool spaced = has_white_space(value);
    // Text with white space is not tried as a link, so a sentence that mentions a site is not
    // classed as one.
    if (!spaced && kinds.empty()) {
        if (auto url = normalize_url_cell(value, UrlOptions{})) {
            const auto scheme_end = url->find("://");
            // Drops the scheme if there is one, then takes everything up to the first slash as the
            // host. Without a slash the whole rest is used.
            const std::string_view rest =
                std::string_view(*url).substr(scheme_end == std::string::npos ? 0 : scheme_end + 3);
            const auto slash = rest.find('/');
            const auto host = registrable_domain(rest.substr(0, slash));
            if (host && *host == kLinkedinDomain) {
                // Works on the lower-cased normalized address, so "/Company/" in the input is
                // recognized too.
                kinds.push_back(ascii_lower(*url).find("/company/") != std::string::npos
                                    ? FieldSemantic::CompanyLinkedinUrl
                                    : FieldSemantic::LinkedinUrl);
            } else if (value.find('.') != std::string_view::npos) {
                // Looks at the value as typed, not at its normalized form: "example.com" counts as
                // a domain, while "example.com/about" or one with a scheme counts as a URL.
                const bool bare = value.find_first_of(":/?#@") == std::string_view::npos;
                kinds.push_back(bare ? FieldSemantic::Domain : FieldSemantic::Url);
            }
        }
    }
    if (reads_as_phone(value)) kinds.push_back(FieldSemantic::Phone);
    // The letter test spares numbers and phone-like values the lookups.
    if (value.size() <= 60 && has_letter(value)) {
        const std::string key = unicode_lower(value);
        // The whole value has to match: "Texas" is a state, "Austin, Texas" is not. There is no
        // early return, so "Georgia" goes on to match as a country too.
        if (std::find(std::begin(kRegions), std::end(kRegions), key) != std::end(kRegions)) {
            kinds.push_back(FieldSemantic::State);
        }
        if (country_names().contains(key)) kinds.push_back(FieldSemantic::Country);
    }
    return kinds;
}

}  // namespace zevadev::model
