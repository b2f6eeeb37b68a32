/*
 * Checks public suffix lookups in two ways: against the example cases installed with the system's
 * publicsuffix package, and against a small fixed table. The first test reads the example file
 * line by line, pulls out the domain and the expected answer, and adjusts expectations that rely
 * on the implicit rule. The second covers case folding, wildcard and exception rules, and
 * malformed names.
 */
#include "zevadev/platform/psl.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace zevadev::platform {
namespace {

// The list's own test cases, read without the implicit "*" rule: a name whose top-level label
// the list does not name has no registrable domain.
TEST(Psl, MatchesTheListsTestCases) {
    std::ifstream in("/usr/share/doc/publicsuffix/examples/test_psl.txt");
    // The examples are an optional package, so their absence skips the test instead of failing it.
    if (!in) GTEST_SKIP() << "publicsuffix examples missing";
    std::string line;
    int checked = 0, adjusted = 0;
    while (std::getline(in, line)) {
        // checkPublicSuffix('domain', 'expected'); or checkPublicSuffix('domain', null);
        constexpr std::string_view head = "checkPublicSuffix('";
        // Passes over comments, blank lines and calls whose first argument is null, since those
        // have no quote after the bracket.
        if (!line.starts_with(head)) continue;
        const std::size_t domain_end = line.find("', ", head.size());
        ASSERT_NE(domain_end, std::string::npos) << line;
        const std::string domain = line.substr(head.size(), domain_end - head.size());
        const std::string rest = line.substr(domain_end + 3);
        std::optional<std::string> expected;
        if (!rest.starts_with("null")) {
            ASSERT_TRUE(rest.starts_with("'")) << line;
            // Takes the text between the quotes: for 'b.com'); the closing quote is at 6, so 5
            // characters are copied from index 1.
            expected = rest.substr(1, rest.find('\'', 1) - 1);
        }
        // For a name without a dot, rfind gives npos, and adding 1 wraps to 0, so the whole name
        // is used.
        const std::string tld = domain.substr(domain.rfind('.') + 1);
        if (expected && !is_public_suffix(tld)) {
            expected.reset();
            ++adjusted;
        }
        EXPECT_EQ(registrable_domain_under_suffix(domain), expected) << domain;
        ++checked;
    }
    // Guards against a changed file format, where few or no lines would match and the loop would
    // pass without testing much.
    EXPECT_GT(checked, 70);
    EXPECT_GT(adjusted, 0) << "the unlisted-TLD cases should have been adjusted";
}

TEST(Psl, SuffixLookups) {
    struct Case { std::string_view domain; bool is_suffix; std::optional<std::string> suffix; };
    const Case cases[] = {
        {"com", true, "com"},
        {"co.uk", true, "co.uk"},
        {"shop.d.co.uk", false, "co.uk"},
        {"CO.UK", true, "co.uk"},
        {"example", false, std::nullopt},           // no implicit "*" rule
        {"a.b.example", false, std::nullopt},
        {"github.io", true, "github.io"},            // the private section counts
        {"user.github.io", false, "github.io"},
        {"c.mm", true, "c.mm"},                      // wildcard rule *.mm
        {"city.kawasaki.jp", false, "kawasaki.jp"},  // exception rule
        {"xn--55qx5d.cn", true, "xn--55qx5d.cn"},
        {"", false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_public_suffix(c.domain), c.is_suffix) << c.domain;
        EXPECT_EQ(public_suffix(c.domain), c.suffix) << c.domain;
    }
    // The answer is lowercased and holds one label more than the suffix, so shop is dropped. An
    // empty label, as in the next check, gives no domain.
    EXPECT_EQ(registrable_domain_under_suffix("Shop.D.Co.UK"), "d.co.uk");
    EXPECT_EQ(registrable_domain_under_suffix("a..co.uk"), std::nullopt);
}

}  // namespace
}  // namespace zevadev::platform
