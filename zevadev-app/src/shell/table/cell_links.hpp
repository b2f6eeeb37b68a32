#pragma once

// Link targets of cell texts: web addresses in text cells, URL fields and e-mail fields.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zevadev::app {

enum class LinkKind : std::uint8_t { web = 0, url_field = 1, email = 2 };

// The trimmed text as an http or https address (1 to 2,048 bytes; "www." is read with
// "https://" before it), or none.
std::optional<std::string> web_link_target(std::string_view text);

// The address a cell of that link kind opens: a URL field also tries "https://" + text when
// the text holds no "://"; an e-mail field opens "mailto:" + the normalised address.
std::optional<std::string> cell_link_target(LinkKind kind, std::string_view text);

}  // namespace zevadev::app
