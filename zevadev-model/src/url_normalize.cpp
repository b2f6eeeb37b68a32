#include "zevadev/model/url_normalize.hpp"

#include <vector>

#include "zevadev/model/text.hpp"
#include "zevadev/platform/psl.hpp"
#include "zevadev/platform/url.hpp"

namespace zevadev::model {
namespace {

bool has_white_space(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();)
        if (is_white_space(next_code_point(text, pos))) return true;
    return false;
}

// True when the text opens with "scheme://". A "://" later on (an address inside the query,
// "example.com/?next=https://a.example") names no scheme of this address.
bool starts_with_scheme(std::string_view text) {
    const std::size_t at = text.find("://");
    if (at == std::string_view::npos || at == 0) return false;
    const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(text[0])) return false;
    for (char c : text.substr(0, at))
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    return true;
}

// "in" or "company" and the slug after it, on the LinkedIn domain only.
std::optional<std::string> linkedin_form(std::string_view domain, const platform::Url& url) {
    if (domain != kLinkedinDomain) return std::nullopt;
    std::vector<std::string_view> pieces;
    for (const auto& segment : url.path)
        if (!segment.empty()) pieces.push_back(segment);
    if (pieces.size() < 2 || (pieces[0] != "in" && pieces[0] != "company")) return std::nullopt;
    // Escapes are upper-case hex from the parser; lower-casing the slug folds them too.
    return std::string(kLinkedinDomain) + "/" + std::string(pieces[0]) + "/" +
           unicode_lower(pieces[1]);
}

}  // namespace

std::optional<std::string> registrable_domain(std::string_view host) {
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    if (host.empty()) return std::nullopt;
    return platform::registrable_domain_under_suffix(ascii_lower(host));
}

std::optional<std::string> normalize_url_cell(std::string_view raw, const UrlOptions& options) {
    const std::string_view text = trim_white_space(raw);
    if (text.empty() || has_white_space(text)) return std::nullopt;

    const bool named_scheme = starts_with_scheme(text);
    auto parsed =
        platform::parse_url(named_scheme ? std::string(text) : "https://" + std::string(text));
    if (!parsed) return std::nullopt;
    const platform::Url& url = *parsed;
    if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
    if (!url.username.empty() || !url.password.empty()) return std::nullopt;
    if (url.host.kind != platform::UrlHostKind::Domain) return std::nullopt;
    const auto domain = registrable_domain(url.host.text);
    if (!domain) return std::nullopt;

    if (options.linkedin_canonical) {
        if (auto linkedin = linkedin_form(*domain, url)) return linkedin;
    }
    if (options.domain_only) return domain;

    std::string out;
    if (!options.strip_scheme && (named_scheme || options.add_scheme)) out = url.scheme + "://";

    std::string_view host = url.host.text;
    if (options.strip_www && host.size() >= 4 && host.starts_with("www.") &&
        registrable_domain(host.substr(4)))
        host.remove_prefix(4);
    out += host;
    if (url.port) out += ":" + std::to_string(*url.port);

    // The parser gives every address a path of at least "/"; it stays only when typed.
    std::string path = url.pathname();
    if (path == "/") {
        const std::string_view before_query = text.substr(0, text.find_first_of("?#"));
        if (!before_query.ends_with('/')) path.clear();
    }
    if (options.strip_trailing_slash)
        while (!path.empty() && path.back() == '/') path.pop_back();
    out += path;

    if (!options.strip_query) {
        if (url.query) out += "?" + *url.query;
        if (url.fragment) out += "#" + *url.fragment;
    }
    return out;
}

std::optional<std::string> canonical_linkedin_url(std::string_view text) {
    UrlOptions options;
    options.linkedin_canonical = true;
    auto normal = normalize_url_cell(text, options);
    if (!normal || !normal->starts_with(std::string(kLinkedinDomain) + "/")) return std::nullopt;
    return normal;
}

}  // namespace zevadev::model
