#pragma once

// The normal form of URL cells: a text is parsed as a web address (https assumed when no scheme
// is given), checked to name a registered domain, and rewritten by the field's options.
// Registrable domains come from the Public Suffix List without its implicit "*" rule.

#include <optional>
#include <string>
#include <string_view>

#include "zevadev/model/field_type.hpp"

namespace zevadev::model {

// The registrable domain of the LinkedIn site, in lower case: a setting, read by the LinkedIn
// form and by canonical_linkedin_url.
inline constexpr std::string_view kLinkedinDomain = "linkedin.com";

// The stored form of a URL cell, or none when the text is no usable http(s) address on a
// registrable domain (empty, inner white space, another scheme, user name or password, an IP
// address or no host, no registrable domain).
std::optional<std::string> normalize_url_cell(std::string_view text, const UrlOptions& options);

// The public suffix of a host name with the one label in front of it, in lower case; trailing
// full stops are ignored. None for a public suffix itself, or a name under no listed suffix.
std::optional<std::string> registrable_domain(std::string_view host);

// The normal form with only linkedin_canonical set, when it begins with the LinkedIn domain and
// a slash (so it carries no scheme and no www label); else none.
std::optional<std::string> canonical_linkedin_url(std::string_view text);

}  // namespace zevadev::model
