// Countries and US states by name, code or common alias.

#include <algorithm>
#include <array>
#include <mutex>
#include <unicode/locid.h>
#include <vector>

#include "zevadev/formula/cleanup.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::formula {
namespace {

// Both views point at string literals, so they stay valid for the whole run and copying a row
// copies no text. The code is also the answer handed back to callers, so its upper-case spelling
// here is what they receive.
struct Row {
    std::string_view code;
    std::string_view name;
};

// The position of a row matters: state_keys() builds one key per row in this same order, and
// us_state_code() pairs the two by index. The search is linear, so sorting is not required. Fifty
// states plus the District of Columbia give 51 rows.
constexpr Row kStates[] = {
    {"AL", "Alabama"},        {"AK", "Alaska"},         {"AZ", "Arizona"},
    {"AR", "Arkansas"},       {"CA", "California"},     {"CO", "Colorado"},
    {"CT", "Connecticut"},    {"DE", "Delaware"},       {"DC", "District of Columbia"},
    {"FL", "Florida"},        {"GA", "Georgia"},        {"HI", "Hawaii"},
    {"ID", "Idaho"},          {"IL", "Illinois"},       {"IN", "Indiana"},
    {"IA", "Iowa"},           {"KS", "Kansas"},         {"KY", "Kentucky"},
    {"LA", "Louisiana"},      {"ME", "Maine"},          {"MD", "Maryland"},
    {"MA", "Massachusetts"},  {"MI", "Michigan"},       {"MN", "Minnesota"},
    {"MS", "Mississippi"},    {"MO", "Missouri"},       {"MT", "Montana"},
    {"NE", "Nebraska"},       {"NV", "Nevada"},         {"NH", "New Hampshire"},
    {"NJ", "New Jersey"},     {"NM", "New Mexico"},     {"NY", "New York"},
    {"NC", "North Carolina"}, {"ND", "North Dakota"},   {"OH", "Ohio"},
    {"OK", "Oklahoma"},       {"OR", "Oregon"},         {"PA", "Pennsylvania"},
    {"RI", "Rhode Island"},   {"SC", "South Carolina"}, {"SD", "South Dakota"},
    {"TN", "Tennessee"},      {"TX", "Texas"},          {"UT", "Utah"},
    {"VT", "Vermont"},        {"VA", "Virginia"},       {"WA", "Washington"},
    {"WV", "West Virginia"},  {"WI", "Wisconsin"},      {"WY", "Wyoming"},
};

// Names are stored unaccented and in display form, and country_keys() turns them into key form
// before any comparison. Some codes and names also occur in kStates with another meaning: "CA" is
// Canada here and California there, and "Georgia" is GE here and GA there. That causes no clash,
// because each lookup function searches just one of the two tables.
constexpr Row kCountries[] = {
    {"AD", "Andorra"},
    {"AE", "United Arab Emirates"},
    {"AF", "Afghanistan"},
    {"AG", "Antigua and Barbuda"},
    {"AI", "Anguilla"},
    {"AL", "Albania"},
    {"AM", "Armenia"},
    {"AO", "Angola"},
    {"AQ", "Antarctica"},
    {"AR", "Argentina"},
    {"AS", "American Samoa"},
    {"AT", "Austria"},
    {"AU", "Australia"},
    {"AW", "Aruba"},
    {"AX", "Aland Islands"},
    {"AZ", "Azerbaijan"},
    {"BA", "Bosnia and Herzegovina"},
    {"BB", "Barbados"},
    {"BD", "Bangladesh"},
    {"BE", "Belgium"},
    {"BF", "Burkina Faso"},
    {"BG", "Bulgaria"},
    {"BH", "Bahrain"},
    {"BI", "Burundi"},
    {"BJ", "Benin"},
    {"BL", "Saint Barthelemy"},
    {"BM", "Bermuda"},
    {"BN", "Brunei"},
    {"BO", "Bolivia"},
    {"BQ", "Bonaire, Sint Eustatius and Saba"},
    {"BR", "Brazil"},
    {"BS", "Bahamas"},
    {"BT", "Bhutan"},
    {"BV", "Bouvet Island"},
    {"BW", "Botswana"},
    {"BY", "Belarus"},
    {"BZ", "Belize"},
    {"CA", "Canada"},
    {"CC", "Cocos (Keeling) Islands"},
    {"CD", "Democratic Republic of the Congo"},
    {"CF", "Central African Republic"},
    {"CG", "Congo"},
    {"CH", "Switzerland"},
    {"CI", "Cote d'Ivoire"},
    {"CK", "Cook Islands"},
    {"CL", "Chile"},
    {"CM", "Cameroon"},
    {"CN", "China"},
    {"CO", "Colombia"},
    {"CR", "Costa Rica"},
    {"CU", "Cuba"},
    {"CV", "Cabo Verde"},
    {"CW", "Curacao"},
    {"CX", "Christmas Island"},
    {"CY", "Cyprus"},
    {"CZ", "Czechia"},
    {"DE", "Germany"},
    {"DJ", "Djibouti"},
    {"DK", "Denmark"},
    {"DM", "Dominica"},
    {"DO", "Dominican Republic"},
    {"DZ", "Algeria"},
    {"EC", "Ecuador"},
    {"EE", "Estonia"},
    {"EG", "Egypt"},
    {"EH", "Western Sahara"},
    {"ER", "Eritrea"},
    {"ES", "Spain"},
    {"ET", "Ethiopia"},
    {"FI", "Finland"},
    {"FJ", "Fiji"},
    {"FK", "Falkland Islands"},
    {"FM", "Micronesia"},
    {"FO", "Faroe Islands"},
    {"FR", "France"},
    {"GA", "Gabon"},
    {"GB", "United Kingdom"},
    {"GD", "Grenada"},
    {"GE", "Georgia"},
    {"GF", "French Guiana"},
    {"GG", "Guernsey"},
    {"GH", "Ghana"},
    {"GI", "Gibraltar"},
    {"GL", "Greenland"},
    {"GM", "Gambia"},
    {"GN", "Guinea"},
    {"GP", "Guadeloupe"},
    {"GQ", "Equatorial Guinea"},
    {"GR", "Greece"},
    {"GS", "South Georgia and the South Sandwich Islands"},
    {"GT", "Guatemala"},
    {"GU", "Guam"},
    {"GW", "Guinea-Bissau"},
    {"GY", "Guyana"},
    {"HK", "Hong Kong"},
    {"HM", "Heard Island and McDonald Islands"},
    {"HN", "Honduras"},
    {"HR", "Croatia"},
    {"HT", "Haiti"},
    {"HU", "Hungary"},
    {"ID", "Indonesia"},
    {"IE", "Ireland"},
    {"IL", "Israel"},
    {"IM", "Isle of Man"},
    {"IN", "India"},
    {"IO", "British Indian Ocean Territory"},
    {"IQ", "Iraq"},
    {"IR", "Iran"},
    {"IS", "Iceland"},
    {"IT", "Italy"},
    {"JE", "Jersey"},
    {"JM", "Jamaica"},
    {"JO", "Jordan"},
    {"JP", "Japan"},
    {"KE", "Kenya"},
    {"KG", "Kyrgyzstan"},
    {"KH", "Cambodia"},
    {"KI", "Kiribati"},
    {"KM", "Comoros"},
    {"KN", "Saint Kitts and Nevis"},
    {"KP", "North Korea"},
    {"KR", "South Korea"},
    {"KW", "Kuwait"},
    {"KY", "Cayman Islands"},
    {"KZ", "Kazakhstan"},
    {"LA", "Laos"},
    {"LB", "Lebanon"},
    {"LC", "Saint Lucia"},
    {"LI", "Liechtenstein"},
    {"LK", "Sri Lanka"},
    {"LR", "Liberia"},
    {"LS", "Lesotho"},
    {"LT", "Lithuania"},
    {"LU", "Luxembourg"},
    {"LV", "Latvia"},
    {"LY", "Libya"},
    {"MA", "Morocco"},
    {"MC", "Monaco"},
    {"MD", "Moldova"},
    {"ME", "Montenegro"},
    {"MF", "Saint Martin"},
    {"MG", "Madagascar"},
    {"MH", "Marshall Islands"},
    {"MK", "North Macedonia"},
    {"ML", "Mali"},
    {"MM", "Myanmar"},
    {"MN", "Mongolia"},
    {"MO", "Macao"},
    {"MP", "Northern Mariana Islands"},
    {"MQ", "Martinique"},
    {"MR", "Mauritania"},
    {"MS", "Montserrat"},
    {"MT", "Malta"},
    {"MU", "Mauritius"},
    {"MV", "Maldives"},
    {"MW", "Malawi"},
    {"MX", "Mexico"},
    {"MY", "Malaysia"},
    {"MZ", "Mozambique"},
    {"NA", "Namibia"},
    {"NC", "New Caledonia"},
    {"NE", "Niger"},
    {"NF", "Norfolk Island"},
    {"NG", "Nigeria"},
    {"NI", "Nicaragua"},
    {"NL", "Netherlands"},
    {"NO", "Norway"},
    {"NP", "Nepal"},
    {"NR", "Nauru"},
    {"NU", "Niue"},
    {"NZ", "New Zealand"},
    {"OM", "Oman"},
    {"PA", "Panama"},
    {"PE", "Peru"},
    {"PF", "French Polynesia"},
    {"PG", "Papua New Guinea"},
    {"PH", "Philippines"},
    {"PK", "Pakistan"},
    {"PL", "Poland"},
    {"PM", "Saint Pierre and Miquelon"},
    {"PN", "Pitcairn"},
    {"PR", "Puerto Rico"},
    {"PS", "Palestine"},
    {"PT", "Portugal"},
    {"PW", "Palau"},
    {"PY", "Paraguay"},
    {"QA", "Qatar"},
    {"RE", "Reunion"},
    {"RO", "Romania"},
    {"RS", "Serbia"},
    {"RU", "Russia"},
    {"RW", "Rwanda"},
    {"SA", "Saudi Arabia"},
    {"SB", "Solomon Islands"},
    {"SC", "Seychelles"},
    {"SD", "Sudan"},
    {"SE", "Sweden"},
    {"SG", "Singapore"},
    {"SH", "Saint Helena"},
    {"SI", "Slovenia"},
    {"SJ", "Svalbard and Jan Mayen"},
    {"SK", "Slovakia"},
    {"SL", "Sierra Leone"},
    {"SM", "San Marino"},
    {"SN", "Senegal"},
    {"SO", "Somalia"},
    {"SR", "Suriname"},
    {"SS", "South Sudan"},
    {"ST", "Sao Tome and Principe"},
    {"SV", "El Salvador"},
    {"SX", "Sint Maarten"},
    {"SY", "Syria"},
    {"SZ", "Eswatini"},
    {"TC", "Turks and Caicos Islands"},
    {"TD", "Chad"},
    {"TF", "French Southern Territories"},
    {"TG", "Togo"},
    {"TH", "Thailand"},
    {"TJ", "Tajikistan"},
    {"TK", "Tokelau"},
    {"TL", "Timor-Leste"},
    {"TM", "Turkmenistan"},
    {"TN", "Tunisia"},
    {"TO", "Tonga"},
    {"TR", "Turkey"},
    {"TT", "Trinidad and Tobago"},
    {"TV", "Tuvalu"},
    {"TW", "Taiwan"},
    {"TZ", "Tanzania"},
    {"UA", "Ukraine"},
    {"UG", "Uganda"},
    {"UM", "United States Minor Outlying Islands"},
    {"US", "United States"},
    {"UY", "Uruguay"},
    {"UZ", "Uzbekistan"},
    {"VA", "Holy See"},
    {"VC", "Saint Vincent and the Grenadines"},
    {"VE", "Venezuela"},
    {"VG", "British Virgin Islands"},
    {"VI", "U.S. Virgin Islands"},
    {"VN", "Vietnam"},
    {"VU", "Vanuatu"},
    {"WF", "Wallis and Futuna"},
    {"WS", "Samoa"},
    {"YE", "Yemen"},
    {"YT", "Mayotte"},
    {"ZA", "South Africa"},
    {"ZM", "Zambia"},
    {"ZW", "Zimbabwe"},
};

// The key is compared byte for byte with the output of place_key(), so it must be lower case,
// without accents, apostrophes or full stops, with single spaces and no leading "the". An entry
// written as "U.K." could never match, since input of that form arrives as "uk". The code is
// returned as it stands and is not checked against kCountries.
struct Alias {
    std::string_view key;
    std::string_view code;
};

// Already in key form.
constexpr Alias kCountryAliases[] = {
    {"america", "US"},
    {"united states of america", "US"},
    {"us of a", "US"},
    {"uk", "GB"},
    {"great britain", "GB"},
    {"britain", "GB"},
    {"england", "GB"},
    {"scotland", "GB"},
    {"wales", "GB"},
    {"northern ireland", "GB"},
    {"deutschland", "DE"},
    {"holland", "NL"},
    {"korea", "KR"},
    {"republic of korea", "KR"},
    {"russian federation", "RU"},
    {"czech republic", "CZ"},
    {"uae", "AE"},
    {"espana", "ES"},
    {"brasil", "BR"},
    {"ivory coast", "CI"},
    {"turkiye", "TR"},
    {"viet nam", "VN"},
    {"hong kong sar", "HK"},
    {"macau", "MO"},
    {"swaziland", "SZ"},
    {"burma", "MM"},
    {"cape verde", "CV"},
    {"east timor", "TL"},
    {"vatican", "VA"},
    {"vatican city", "VA"},
    {"republic of ireland", "IE"},
    {"schweiz", "CH"},
    {"suisse", "CH"},
    {"osterreich", "AT"},
    {"italia", "IT"},
    {"prc", "CN"},
    {"mainland china", "CN"},
    {"drc", "CD"},
    {"dr congo", "CD"},
    {"macedonia", "MK"},
    {"ksa", "SA"},
};

// Maps one accented lower-case letter to its base letter, and returns other code points unchanged.
// Capitals are not listed, so the text must be lowered first. This is what lets "Österreich" reach
// the alias "osterreich" and "España" reach "espana". Letters outside the list, such as U+00DF,
// keep their own form and match only a key that contains them.
char32_t fold_latin1(char32_t c) {
    switch (c) {
        case U'\u00E0':
        case U'\u00E1':
        case U'\u00E2':
        case U'\u00E3':
        case U'\u00E4':
        case U'\u00E5': return 'a';
        case U'\u00E7': return 'c';
        case U'\u00E8':
        case U'\u00E9':
        case U'\u00EA':
        case U'\u00EB': return 'e';
        case U'\u00EC':
        case U'\u00ED':
        case U'\u00EE':
        case U'\u00EF': return 'i';
        case U'\u00F1': return 'n';
        case U'\u00F2':
        case U'\u00F3':
        case U'\u00F4':
        case U'\u00F5':
        case U'\u00F6':
        case U'\u00F8': return 'o';
        case U'\u00F9':
        case U'\u00FA':
        case U'\u00FB':
        case U'\u00FC': return 'u';
        default: return c;
    }
}

// Two parallel lists: element i of each belongs to kCountries[i]. Both must therefore grow by
// exactly one element per row, even where one of the values is of little use.
struct CountryKeys {
    std::vector<std::string> names;
    std::vector<std::string> alpha3;
};

// The ISO alpha-3 codes come from ICU's region data, so they are not written out here.
const CountryKeys& country_keys() {
    // A function-local static is initialised once, on the first call, and other threads arriving
    // meanwhile wait for it to finish. The work of building keys and asking ICU is thus paid once,
    // and the returned reference stays usable by later calls.
    static const CountryKeys keys = [] {
        CountryKeys k;
        for (const Row& r : kCountries) {
            k.names.push_back(place_key(r.name));
            // The language is left empty because only the region matters for the alpha-3 lookup.
            // The temporary std::string supplies the terminating zero that ICU's C-string
            // parameter needs and a string_view does not promise.
            const icu::Locale locale("", std::string(r.code).c_str());
            // ICU returns a C string, for example "DEU" for DE, and emplace_back copies it into a
            // string owned by the list. The text therefore outlives the locale object, which is
            // destroyed at the end of each pass.
            k.alpha3.emplace_back(locale.getISO3Country());
        }
        return k;
    }();
    return keys;
}

// Same build-once scheme as country_keys(), with names only: there is no three-letter form for
// states. Element i is the key of kStates[i].
const std::vector<std::string>& state_keys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (const Row& r : kStates) k.push_back(place_key(r.name));
        return k;
    }();
    return keys;
}

}  // namespace

// Reduces a place name to a form in which spelling variants compare equal. Table names and user
// input both pass through here, so a change to the rules affects both sides at once, but the
// hand-written alias keys would have to be adjusted separately. Traced example: "The Côte
// d'Ivoire" is lowered, loses its apostrophe and accent to become "the cote divoire", and ends as
// "cote divoire", the same key the table name yields.
std::string place_key(std::string_view text) {
    // Lowering comes before folding because fold_latin1() knows lower-case letters only.
    const std::string lowered = model::unicode_lower(clean_text(text, true));
    std::string mapped;
    // The loop header has no increment: next_code_point() takes i by reference and moves it past
    // the character it read. That is also why the continue below does not loop forever.
    for (std::size_t i = 0; i < lowered.size();) {
        char32_t c = model::next_code_point(lowered, i);
        // Apostrophes, straight or curly, and full stops vanish without leaving a space, so
        // abbreviations close up: "U.S.A." becomes "usa" and "D.C." becomes "dc". Turning them
        // into spaces would give "u s a", which matches neither a code nor an alias.
        if (c == '\'' || c == '.' || c == 0x2019) continue;
        c = fold_latin1(c);
        // Letters of other scripts are kept as well, so a name in Cyrillic, say, stays a distinct
        // key instead of shrinking to nothing.
        if (model::is_alphabetic(c) || model::is_numeric(c) || (c >= '0' && c <= '9')) {
            model::append_utf8(mapped, c);
        } else {
            // Hyphens, commas, brackets and other separators become a space, which makes
            // "Guinea-Bissau" and "guinea bissau" the same key. Runs of such spaces are cleaned up
            // by the second pass.
            mapped += ' ';
        }
    }
    // The second pass copies word by word with one space between words and none at the ends.
    // Working on bytes is fine here, since a UTF-8 multi-byte character never contains the space
    // byte.
    std::string out;
    for (std::size_t i = 0; i < mapped.size();) {
        while (i < mapped.size() && mapped[i] == ' ') ++i;
        std::size_t j = i;
        while (j < mapped.size() && mapped[j] != ' ') ++j;
        // The word is empty only when trailing spaces were skipped up to the end; without this
        // test a space would be added after the last word.
        if (j > i) {
            if (!out.empty()) out += ' ';
            out.append(mapped, i, j - i);
        }
        i = j;
    }
    // The article goes last, once the spacing is regular, so a single prefix test is enough: "The
    // Gambia" gives "gambia". An article further inside stays, as in "democratic republic of the
    // congo", and the bare word "the" is kept because no space follows it.
    if (out.starts_with("the ")) out.erase(0, 4);
    return out;
}

// Accepts a two-letter code or a full name in any letter case, and compares the whole key, so a
// longer text that merely contains a state name gives no value. "N.Y." becomes "ny" and yields NY.
std::optional<std::string> us_state_code(std::string_view text) {
    const std::string key = place_key(text);
    // These spellings match no row, as the table calls it "District of Columbia". "Washington,
    // D.C." becomes "washington dc" and "Washington D C" becomes "washington d c". Plain
    // "washington" does not match here and goes on to WA.
    if (key == "washington d c" || key == "washington dc") return "DC";
    const auto& names = state_keys();
    // The key is lower case and the codes are upper case, hence the case-blind comparison for
    // codes, while names are already keys and can be compared exactly.
    for (std::size_t i = 0; i < std::size(kStates); ++i)
        if (model::ascii_iequals(kStates[i].code, key) || names[i] == key)
            return std::string(kStates[i].code);
    return std::nullopt;
}

// Tries aliases, then the alpha-2 code, alpha-3 code and name of each country, and always answers
// with the alpha-2 code. "de", "DEU", "Germany" and "Deutschland" all yield DE.
std::optional<std::string> country_code(std::string_view text) {
    const std::string key = place_key(text);
    // Aliases take precedence over the table, and a hit returns before country_keys() is needed,
    // so it never triggers the ICU work. "U.K." ends here: its key "uk" gives GB.
    for (const Alias& a : kCountryAliases)
        if (a.key == key) return std::string(a.code);
    const CountryKeys& keys = country_keys();
    // The first matching row wins. Names must match in full, which keeps "congo" (CG) apart from
    // "democratic republic of the congo" (CD) and "guinea" apart from "equatorial guinea".
    for (std::size_t i = 0; i < std::size(kCountries); ++i)
        if (model::ascii_iequals(kCountries[i].code, key) ||
            model::ascii_iequals(keys.alpha3[i], key) || keys.names[i] == key)
            return std::string(kCountries[i].code);
    return std::nullopt;
}

}  // namespace zevadev::formula
