#pragma once

// Public Suffix List lookups (ICANN and private sections) without the list's implicit "*" rule:
// a top-level label that the list does not name is no public suffix, so names under it have no
// registrable domain. Uses the system's newest list, or the copy built into libpsl.

#include <optional>
#include <string>
#include <string_view>

namespace zevadev::platform {

// True when `domain` (ASCII, punycode or lower-case UTF-8 labels; ASCII case is ignored) is a
// public suffix by an explicit, wildcard or exception rule of the list.
bool is_public_suffix(std::string_view domain);

// The longest public suffix `domain` ends with, in lower case; none when no explicit rule
// matches or the domain has an empty label. The result may be the whole domain.
std::optional<std::string> public_suffix(std::string_view domain);

// The public suffix with the one label in front of it ("shop.d.co.uk" -> "d.co.uk"), in lower
// case; none when the domain is a public suffix itself, has no listed suffix, or the label in
// front is empty.
std::optional<std::string> registrable_domain_under_suffix(std::string_view domain);

}  // namespace zevadev::platform
