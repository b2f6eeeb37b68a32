/*
 * Accepts a base URL only when it is https, carries no user name or password and names a listed
 * domain; an empty list accepts nothing.
 */
#include "zevadev/desktop_cloud/cloud_hosts.hpp"

#include "zevadev/platform/url.hpp"

namespace zevadev::desktop_cloud {

bool cloud_host_accepted(std::string_view base_url, const std::vector<std::string>& hosts) {
    auto url = platform::parse_url(base_url);
    if (!url || url->scheme != "https" || !url->username.empty() || !url->password.empty())
        return false;
    if (url->host.kind != platform::UrlHostKind::Domain) return false;
    for (const auto& host : hosts) {
        if (host.empty()) continue;
        // A listed host that cannot be converted is skipped, and a subdomain of a listed host does
        // not match.
        const auto ascii = platform::domain_to_ascii(host);
        if (ascii && *ascii == url->host.text) return true;
    }
    return false;
}

}  // namespace zevadev::desktop_cloud
