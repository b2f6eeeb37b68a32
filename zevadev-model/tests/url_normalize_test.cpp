#include "zevadev/model/url_normalize.hpp"

#include <gtest/gtest.h>

namespace zevadev::model {
namespace {

UrlOptions with(std::initializer_list<bool UrlOptions::*> flags) {
    UrlOptions options;
    for (auto flag : flags) options.*flag = true;
    return options;
}

TEST(UrlNormalize, NormalForms) {
    using O = UrlOptions;
    struct Case { const char* name; std::string_view input; UrlOptions options;
                  std::optional<std::string> expected; };
    const Case cases[] = {
        {"lower-cased host", "Example.COM", {}, "example.com"},
        {"surrounding white space", " \u00a0example.com\t", {}, "example.com"},
        {"lone slash kept", "example.com/", {}, "example.com/"},
        {"slash before query kept", "example.com/?a=1", {}, "example.com/?a=1"},
        {"no slash before query", "example.com?a=1", {}, "example.com?a=1"},
        {"empty query kept apart from none", "example.com?", {}, "example.com?"},
        {"fragment", "example.com/a#top", {}, "example.com/a#top"},
        {"named scheme written lower-case", "HTTPS://example.com", {}, "https://example.com"},
        {"http kept", "http://example.com/x", {}, "http://example.com/x"},
        {"strip scheme", "https://example.com", with({&O::strip_scheme}), "example.com"},
        {"add scheme", "example.com", with({&O::add_scheme}), "https://example.com"},
        {"strip wins over add", "example.com", with({&O::add_scheme, &O::strip_scheme}),
         "example.com"},
        {"default port dropped", "example.com:443", {}, "example.com"},
        {"http default port dropped", "http://example.com:80/", {}, "http://example.com/"},
        {"other port kept", "example.com:8080", {}, "example.com:8080"},
        {"https port on http kept", "http://example.com:443", {}, "http://example.com:443"},
        {"strip www", "www.example.com", with({&O::strip_www}), "example.com"},
        {"www kept without the option", "www.example.com", {}, "www.example.com"},
        {"www before a bare suffix stays", "www.com", with({&O::strip_www}), "www.com"},
        {"www before a public suffix stays", "www.co.uk", with({&O::strip_www}), "www.co.uk"},
        {"domain only", "https://blog.shop.co.uk/a/b?x#y", with({&O::domain_only}), "shop.co.uk"},
        {"strip trailing slashes", "example.com/a/b//", with({&O::strip_trailing_slash}),
         "example.com/a/b"},
        {"strip the lone slash", "example.com/", with({&O::strip_trailing_slash}), "example.com"},
        {"strip query and fragment", "example.com/a?b#c", with({&O::strip_query}),
         "example.com/a"},
        {"dot segments resolved", "example.com/a/./b/../c", {}, "example.com/a/c"},
        {"path escaped", "example.com/a b", {}, std::nullopt},
        {"path percent-encoded", "example.com/\u00e9", {}, "example.com/%C3%A9"},
        {"international host", "b\u00fccher.de/x", {}, "xn--bcher-kva.de/x"},
        {"trailing dot of host kept", "example.com./", {}, "example.com./"},
        {"private-section suffix", "user.github.io", {}, "user.github.io"},
        {"address inside the query", "example.com/go?next=https://other.example.org/",
         {}, "example.com/go?next=https://other.example.org/"},
        {"scheme-less with a later ://", "example.com/a://b", {}, "example.com/a://b"},
        {"nothing before ://", "://example.com", {}, std::nullopt},
        // Refused.
        {"empty", "", {}, std::nullopt},
        {"blank", " \u3000 ", {}, std::nullopt},
        {"inner space", "exa mple.com", {}, std::nullopt},
        {"inner no-break space", "example.com/a\u00a0b", {}, std::nullopt},
        {"ftp", "ftp://example.com/", {}, std::nullopt},
        {"mailto", "mailto:someone@example.com", {}, std::nullopt},
        {"user name", "https://user@example.com", {}, std::nullopt},
        {"password", "https://:secret@example.com", {}, std::nullopt},
        {"user name without scheme", "user@example.com", {}, std::nullopt},
        {"IPv4 host", "93.184.216.34", {}, std::nullopt},
        {"IPv4 number form", "https://0x5db8d822/", {}, std::nullopt},
        {"IPv6 host", "https://[2606:2800::1]/", {}, std::nullopt},
        {"localhost", "localhost", {}, std::nullopt},
        {"unlisted top-level label", "shop.example", {}, std::nullopt},
        {"bare public suffix", "co.uk", {}, std::nullopt},
        {"bare top-level label", "com", {}, std::nullopt},
        {"bad port", "example.com:99999", {}, std::nullopt},
        {"bad host", "exa<mple.com", {}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalize_url_cell(c.input, c.options), c.expected) << c.name;
}

TEST(UrlNormalize, LinkedinForms) {
    const auto canonical = with({&UrlOptions::linkedin_canonical});
    struct Case { const char* name; std::string_view input; std::optional<std::string> normal;
                  std::optional<std::string> canonical; };
    const Case cases[] = {
        {"country profile", "https://de.linkedin.com/in/Jane-Doe-42/?trk=x",
         "linkedin.com/in/jane-doe-42", "linkedin.com/in/jane-doe-42"},
        {"company with further piece", "www.linkedin.com/company/Acme-Co/about",
         "linkedin.com/company/acme-co", "linkedin.com/company/acme-co"},
        {"escapes lower-cased", "linkedin.com/in/Jos%C3%A9", "linkedin.com/in/jos%c3%a9",
         "linkedin.com/in/jos%c3%a9"},
        {"non-ASCII slug", "linkedin.com/in/\u00c9LODIE", "linkedin.com/in/%c3%89lodie",
         "linkedin.com/in/%c3%89lodie"},
        {"empty pieces skipped", "linkedin.com//in//x", "linkedin.com/in/x", "linkedin.com/in/x"},
        {"pub path unchanged", "linkedin.com/pub/dir/x", "linkedin.com/pub/dir/x",
         "linkedin.com/pub/dir/x"},
        {"feed on the bare domain", "linkedin.com/feed/", "linkedin.com/feed/",
         "linkedin.com/feed/"},
        {"piece case matters", "linkedin.com/IN/x", "linkedin.com/IN/x", "linkedin.com/IN/x"},
        {"no slug", "linkedin.com/in/", "linkedin.com/in/", "linkedin.com/in/"},
        {"scheme kept outside the form", "https://linkedin.com/feed", "https://linkedin.com/feed",
         std::nullopt},
        {"www kept outside the form", "www.linkedin.com/feed", "www.linkedin.com/feed",
         std::nullopt},
        {"other domain", "example.com/in/jane", "example.com/in/jane", std::nullopt},
        {"look-alike domain", "notlinkedin.com/in/jane", "notlinkedin.com/in/jane", std::nullopt},
        {"no address", "not a url", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_url_cell(c.input, canonical), c.normal) << c.name;
        EXPECT_EQ(canonical_linkedin_url(c.input), c.canonical) << c.name;
    }
}

TEST(UrlNormalize, RegistrableDomain) {
    struct Case { std::string_view host; std::optional<std::string> domain; };
    const Case cases[] = {
        {"Shop.Acme.CO.UK.", "acme.co.uk"},
        {"shop.acme.co.uk...", "acme.co.uk"},
        {"acme.com", "acme.com"},
        {"a.b.c.acme.com", "acme.com"},
        {"co.uk", std::nullopt},
        {"com", std::nullopt},
        {"localhost", std::nullopt},
        {"example", std::nullopt},
        {"x.example", std::nullopt},
        {"...", std::nullopt},
        {"", std::nullopt},
        {"www.city.kawasaki.jp", "city.kawasaki.jp"},
        {"xn--bcher-kva.de", "xn--bcher-kva.de"},
    };
    for (const auto& c : cases) EXPECT_EQ(registrable_domain(c.host), c.domain) << c.host;
}

}  // namespace
}  // namespace zevadev::model
