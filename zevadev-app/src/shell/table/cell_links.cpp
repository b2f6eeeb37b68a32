/*
 * Turns a cell's text into the address it opens. Web and URL-field texts both pass through
 * web_link_target, which admits only http and https; a URL field may go through it a second time
 * with a scheme added.
 */
#include "shell/table/cell_links.hpp"

#include "zevadev/model/cell_coercion.hpp"
#include "zevadev/platform/url.hpp"

namespace zevadev::app {

namespace {

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool starts_with_www(std::string_view text) {
    if (text.size() < 4) return false;
    for (std::size_t i = 0; i < 3; ++i) {
        if (text[i] != 'w' && text[i] != 'W') return false;
    }
    return text[3] == '.';
}

}  // namespace

std::optional<std::string> web_link_target(std::string_view text) {
    const std::string_view trimmed = trim(text);
    if (trimmed.empty() || trimmed.size() > 2048) return std::nullopt;
    std::string candidate(trimmed);
    if (starts_with_www(trimmed)) candidate = "https://" + candidate;
    auto url = platform::parse_url(candidate);
    if (!url || (url->scheme != "http" && url->scheme != "https")) return std::nullopt;
    return url->href();
}

std::optional<std::string> cell_link_target(LinkKind kind, std::string_view text) {
    switch (kind) {
        case LinkKind::web:
            return web_link_target(text);
        case LinkKind::url_field:
            if (auto target = web_link_target(text)) return target;
            // Text with another scheme, such as ftp, holds "://" and is not retried. On the retry
            // the added 8 bytes count towards the limit, so 2,040 trimmed bytes is the longest
            // that fits.
            if (text.find("://") == std::string_view::npos && !trim(text).empty()) {
                return web_link_target("https://" + std::string(trim(text)));
            }
            return std::nullopt;
        case LinkKind::email:
            if (auto address = model::normalize_email(trim(text))) return "mailto:" + *address;
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace zevadev::app
