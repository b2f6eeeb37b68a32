#pragma once

// Clean-up of contact and company data: the text clean-up every worker runs first, and the
// workers behind the clean-up functions of the language.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zevadev::formula {

// Trims, collapses white space runs to one space, drops invisible and control characters,
// expands the fi/fl ligatures and folds fullwidth ASCII; with `remove_symbols` also drops emoji
// and symbol blocks.
std::string clean_text(std::string_view text, bool remove_symbols);

// The name-cased words of the person name in a text, without honorifics, bracketed text,
// pronouns, credentials, generational suffixes or anything after a separator.
std::vector<std::string> person_name_words(std::string_view text);
std::optional<std::string> person_name(std::string_view text);
std::optional<std::string> first_name_of(std::string_view text);
std::optional<std::string> last_name_of(std::string_view text);
std::optional<std::string> company_name(std::string_view text);
std::optional<std::string> domain_of_url_or_email(std::string_view text);
std::optional<std::string> linkedin_canonical_url(std::string_view text);
bool is_free_mail_domain(std::string_view text);
bool is_role_address(std::string_view text);
// The lower-case, accent-folded, punctuation-free key of a place name ("the " dropped once).
std::string place_key(std::string_view text);
std::optional<std::string> country_code(std::string_view text);
std::optional<std::string> us_state_code(std::string_view text);
std::optional<std::string> title_seniority(std::string_view text);
std::optional<std::string> title_department(std::string_view text);

}  // namespace zevadev::formula
