// Domains, LinkedIn URLs and the two e-mail classes.

#include <algorithm>
#include <array>

#include "zevadev/formula/cleanup.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/model/url_normalize.hpp"

namespace zevadev::formula {
namespace {

constexpr std::string_view kLinkedInDomain = "linkedin.com";

// Consumer mailbox domains of the large webmail services and of national portals and access
// providers, sorted for binary search.
constexpr std::array<std::string_view, 103> kFreeMailDomains = {
    "163.com",        "aim.com",       "alice.it",       "aol.com",        "att.net",
    "bell.net",       "bellsouth.net", "bigpond.com",    "bigpond.net.au", "bluewin.ch",
    "btinternet.com", "centrum.cz",    "charter.net",    "comcast.net",    "cox.net",
    "daum.net",       "earthlink.net", "email.cz",       "fastmail.com",   "fastmail.fm",
    "free.fr",        "freenet.de",    "gmail.com",      "gmx.at",         "gmx.com",
    "gmx.de",         "gmx.net",       "googlemail.com", "hanmail.net",    "hey.com",
    "hotmail.ca",     "hotmail.co.uk", "hotmail.com",    "hotmail.de",     "hotmail.es",
    "hotmail.fr",     "hotmail.it",    "i.ua",           "icloud.com",     "inbox.ru",
    "interia.pl",     "juno.com",      "laposte.net",    "libero.it",      "list.ru",
    "live.ca",        "live.co.uk",    "live.com",       "live.com.au",    "live.de",
    "live.fr",        "live.it",       "mac.com",        "mail.com",       "mail.ru",
    "me.com",         "msn.com",       "naver.com",      "netzero.net",    "o2.pl",
    "onet.pl",        "optonline.net", "orange.fr",      "outlook.com",    "outlook.de",
    "outlook.es",     "outlook.fr",    "outlook.it",     "pm.me",          "proton.me",
    "protonmail.com", "qq.com",        "rambler.ru",     "rediffmail.com", "rocketmail.com",
    "rogers.com",     "sbcglobal.net", "seznam.cz",      "sfr.fr",         "shaw.ca",
    "sina.com",       "sky.com",       "sympatico.ca",   "t-online.de",    "talktalk.net",
    "terra.com.br",   "tuta.io",       "tutanota.com",   "ukr.net",        "uol.com.br",
    "verizon.net",    "virgilio.it",   "wanadoo.fr",     "web.de",         "wp.pl",
    "yahoo.ca",       "yahoo.co.in",   "yahoo.co.uk",    "yahoo.com",      "yahoo.com.br",
    "yahoo.de",       "yahoo.fr",      "yandex.ru",
};

// Searched linearly, so order is free, but entries must be lower case. The whole mailbox name has
// to match and hyphens are not removed, which is why "contact-us" and "contactus" are separate
// entries.
constexpr std::array<std::string_view, 68> kRoleNames = {
    "abuse",
    "accounting",
    "accounts",
    "admin",
    "administrator",
    "billing",
    "booking",
    "bookings",
    "careers",
    "contact",
    "contact-us",
    "contactus",
    "customer-service",
    "customerservice",
    "customersupport",
    "dev",
    "developers",
    "do-not-reply",
    "donotreply",
    "enquiries",
    "enquiry",
    "feedback",
    "finance",
    "hello",
    "help",
    "helpdesk",
    "hi",
    "hostmaster",
    "hr",
    "info",
    "information",
    "inquiries",
    "inquiry",
    "investors",
    "it",
    "jobs",
    "legal",
    "mail",
    "mailer-daemon",
    "marketing",
    "media",
    "news",
    "newsletter",
    "no-reply",
    "noreply",
    "office",
    "operations",
    "orders",
    "partners",
    "postmaster",
    "press",
    "privacy",
    "recruiting",
    "recruitment",
    "reservations",
    "root",
    "sales",
    "security",
    "service",
    "services",
    "shop",
    "social",
    "staff",
    "support",
    "team",
    "tech",
    "webmaster",
    "welcome",
};

// Without an "@" the whole text comes back, which lets callers accept a bare domain as well as an
// address. With "@" as the last character the result is empty. The view points into the caller's
// text and must not outlive it.
std::string_view after_last_at(std::string_view s) {
    const std::size_t at = s.rfind('@');
    return at == std::string_view::npos ? s : s.substr(at + 1);
}

}  // namespace

// For an e-mail address only the part after the last "@" reaches the URL normalizer, so addresses
// and URLs share one path. Trimming follows the cut, which also removes a space directly after the
// "@".
std::optional<std::string> domain_of_url_or_email(std::string_view text) {
    model::UrlOptions options;
    options.domain_only = true;
    return model::normalize_url_cell(model::trim_white_space(after_last_at(text)), options);
}

// Lets the normalizer do the rewriting, then accepts its answer only if it is a person or company
// page with exactly one path segment after the kind. Anything else gives no value.
std::optional<std::string> linkedin_canonical_url(std::string_view text) {
    model::UrlOptions options;
    options.linkedin_canonical = true;
    const auto answer = model::normalize_url_cell(model::trim_white_space(text), options);
    // The length test must come first, because the last condition reads the character just after
    // the domain. Requiring a slash there rejects a longer host name that merely begins with the
    // same letters.
    if (!answer || answer->size() <= kLinkedInDomain.size() ||
        !answer->starts_with(kLinkedInDomain) || (*answer)[kLinkedInDomain.size()] != '/')
        return std::nullopt;
    const std::string_view rest = std::string_view(*answer).substr(kLinkedInDomain.size() + 1);
    // From here on only the path is examined: "company/acme" splits into kind "company" and slug
    // "acme". A path without a second slash-separated part, such as "company", has no slug and is
    // refused.
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view kind = rest.substr(0, slash);
    const std::string_view slug = rest.substr(slash + 1);
    // The kind is compared exactly, in lower case. A further slash in the slug means a subpage, so
    // "company/acme/jobs" is refused and not shortened to its parent.
    if ((kind != "in" && kind != "company") || slug.empty() ||
        slug.find('/') != std::string_view::npos)
        return std::nullopt;
    return "https://www." + *answer;
}

// Takes an address or a bare domain. The match is exact after lowering, so a subdomain of a listed
// domain does not count.
bool is_free_mail_domain(std::string_view text) {
    // White space is trimmed before the loop below strips trailing dots, since a space after the
    // dot would otherwise hide it. "Gmail.com. " thus becomes "Gmail.com", and lowering then finds
    // it.
    std::string_view domain = model::trim_white_space(after_last_at(text));
    while (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
    const std::string lower = model::unicode_lower(domain);
    // Binary search needs the list in ascending byte order, where "." sorts before letters:
    // "live.co.uk" stands before "live.com". A domain inserted out of order could be missed, and
    // so could others around it.
    return std::binary_search(kFreeMailDomains.begin(), kFreeMailDomains.end(),
                              std::string_view(lower));
}

// Judges the part before the last "@" and ignores the domain. Unlike is_free_mail_domain(), it
// needs an "@": a bare "info" gives false.
bool is_role_address(std::string_view text) {
    const std::size_t at = text.rfind('@');
    if (at == std::string_view::npos) return false;
    // Trimming and lowering come before the prefix test, so " MAILTO:Sales@..." is still
    // recognised and reduced to "sales".
    std::string local = model::unicode_lower(model::trim_white_space(text.substr(0, at)));
    if (local.size() >= 7 && local.starts_with("mailto:")) local.erase(0, 7);
    // Drops a plus tag by cutting at the first "+": "support+eu" becomes "support". A name that
    // starts with "+" becomes empty and matches nothing.
    if (const std::size_t plus = local.find('+'); plus != std::string::npos) local.resize(plus);
    return std::find(kRoleNames.begin(), kRoleNames.end(), local) != kRoleNames.end();
}

}  // namespace zevadev::formula
