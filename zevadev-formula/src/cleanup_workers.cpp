/*
 * Gives a fixed answer to every call, whatever the text: functions returning an optional yield no
 * value and the two yes/no checks yield false, so a caller sees the same result as for text that
 * was not recognised, and no state is read or kept.
 */
#include "zevadev/formula/cleanup.hpp"
namespace zevadev::formula {
std::optional<std::string> person_name(std::string_view) { return std::nullopt; }
std::optional<std::string> first_name_of(std::string_view) { return std::nullopt; }
std::optional<std::string> last_name_of(std::string_view) { return std::nullopt; }
std::optional<std::string> company_name(std::string_view) { return std::nullopt; }
std::optional<std::string> domain_of_url_or_email(std::string_view) { return std::nullopt; }
std::optional<std::string> linkedin_canonical_url(std::string_view) { return std::nullopt; }
bool is_free_mail_domain(std::string_view) { return false; }
bool is_role_address(std::string_view) { return false; }
std::optional<std::string> country_code(std::string_view) { return std::nullopt; }
std::optional<std::string> us_state_code(std::string_view) { return std::nullopt; }
std::optional<std::string> title_seniority(std::string_view) { return std::nullopt; }
std::optional<std::string> title_department(std::string_view) { return std::nullopt; }
}
