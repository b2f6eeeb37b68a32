/*
 * Tests parse_url and serialize_ipv6, partly against Node's URL class and partly against fixed
 * expectations. For the comparison, each input is written as a line of hex, a small script parses
 * them all in one Node process, and its answers are read back in the same order. Both parsers must
 * accept or reject the same inputs and agree on the resulting text. The other tests cover what
 * Node's answer does not show: the separate fields, the exact error code and the choice of which
 * IPv6 zeros to shorten.
 */
#include "zevadev/platform/url.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "zevadev/platform/bytes.hpp"
#include "zevadev/testing/temp_dir.hpp"

namespace zevadev::platform {
namespace {

// Inputs whose parse is compared with Node's built-in URL. They cover the host mapping, IPv4
// number forms, IPv6, dot segments, percent-encode sets, backslashes, userinfo and ports.
const std::string_view kOracleInputs[] = {
    "https://example.com",
    "HTTPS://EXAMPLE.COM/A?B#C",
    "http://example.com:80/",
    "https://example.com:443/x",
    "https://example.com:0443/x",
    "https://example.com:8443",
    "https://example.com:65535/",
    "https://example.com:65536/",
    "https://example.com:8x/",
    "https://example.com:/",
    "wss://example.com:443/",
    "ws://example.com:80/chat",
    "ftp://example.com:21/file",
    "https:example.com/path",
    "https:/example.com/path",
    "https:\\\\example.com\\a\\b",
    "https:///example.com/",
    "  https://example.com/  ",
    "https://exa\tmple.co\nm/pa\rth",
    "https://user:pa:ss@example.com/",
    "https://user@host@example.com/",
    "https://@example.com/",
    "https://:@example.com/",
    "https://us er:p@ss%zz@example.com/",
    "https://user@/",
    "https://user@:443/",
    "https://",
    "https:///",
    "https://?x",
    "https://a/b/../c",
    "https://a/b/./c",
    "https://a/b/%2e/c",
    "https://a/b/%2E%2e/c",
    "https://a/b/.%2e",
    "https://a/b/..",
    "https://a/b/.",
    "https://a/../../..",
    "https://a/..//x",
    "https://a//b//",
    "https://a/%zz/%41",
    "https://a/ <>\"`{}|^'",
    "https://a/?q= <>\"`{}|^'#f= <>\"`{}|^'",
    "https://a/p?",
    "https://a/p#",
    "https://a/p?#",
    "https://a?x",
    "https://a#x",
    "https://a/ä/€/😀?ä#ä",
    "https://a/\x7f/\x01?\x7f#\x7f",
    "https://a/x#y#z?w",
    "https://EX%41MPLE.com/",
    "https://ex%2Eample.com/",
    "https://ex%25ample.com/",
    "https://ex%zzample.com/",
    "https://exa mple.com/",
    "https://exa<mple.com/",
    "https://exa^mple.com/",
    "https://exa|mple.com/",
    "https://exa%00mple.com/",
    "https://example.com./",
    "https://example..com/",
    "https://.example.com/",
    "https://münchen.de/",
    "https://MÜNCHEN.DE/",
    "https://faß.de/",
    "https://xn--mnchen-3ya.de/",
    "https://xn--a.com/",
    "https://xn--.com/",
    "https://a\u200db.com/",
    "https://a\u200cb.com/",
    "https://\u0627\u0644\u0639\u0631\u0628\u064a\u0629.com/",
    "https://ex%C3%A4mple.com/",
    "https://ex%c3mple.com/",
    "https://a\\..\\b\\.\\c",
    "https://a/b;c=d/%2f/%2F",
    "https://a/.../....",
    "https://-leading.com/",
    "https://trailing-.com/",
    "https://ab--cd.com/",
    "https://\u2665.com/",
    "https://\uff21\uff22.com/",
    "https://exam\u00adple.com/",
    "https://\u3002example.com/",
    "https://ex\uff0eample.com/",
    "https://a.b.c.d.e.f.g.h.example.com/",
    "https://0x7f.1/",
    "https://127.1/",
    "https://127.0.0.1/",
    "https://2130706433/",
    "https://0177.0.0.1/",
    "https://0x7F000001/",
    "https://0x/",
    "https://0x.0x.0/",
    "https://1.2.3.4./",
    "https://1.2.3.4../",
    "https://1.2.3.4.5/",
    "https://256.0.0.1/",
    "https://1.2.3.256/",
    "https://1.2.65536/",
    "https://4294967295/",
    "https://4294967296/",
    "https://09.1.1.1/",
    "https://1.2.3.09/",
    "https://1.2.3.0x/",
    "https://foo.09/",
    "https://foo.0x4/",
    "https://foo.1a/",
    "https://1.2.3.4.example/",
    "https://[::1]/",
    "https://[::]/",
    "https://[0:0:0:0:0:0:0:1]:8080/",
    "https://[2001:DB8::0:1]/",
    "https://[2001:db8:0:0:1:0:0:1]/",
    "https://[1:0:0:2:0:0:0:3]/",
    "https://[1:0:1:0:1:0:1:0]/",
    "https://[::ffff:192.168.0.1]/",
    "https://[::ffff:192.168.0]/",
    "https://[::ffff:192.168.0.01]/",
    "https://[::1.2.3.4.5]/",
    "https://[1:2:3:4:5:6:7:8:9]/",
    "https://[1:2:3:4:5:6:7]/",
    "https://[1::2::3]/",
    "https://[:1]/",
    "https://[1:]/",
    "https://[12345::]/",
    "https://[::1/",
    "https://[::1]x/",
    "https://[::1]:443/",
    "https://[fe80::1%25eth0]/",
    "http://[::127.0.0.1]/",
};

// Returns what a command prints on standard output. The exit status is not reported: a command
// that fails or cannot start just yields less text or none, which MatchesNodeUrl notices when an
// answer line is missing.
std::string run(const std::string& command) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string out;
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
    ::pclose(pipe);
    return out;
}

TEST(Url, MatchesNodeUrl) {
    // The shell also returns a non-zero status when it cannot find node, so a machine without it
    // skips the comparison.
    if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node missing";
    testing::TempDir dir;
    const auto inputs = dir.path() / "inputs.txt";
    const auto script = dir.path() / "oracle.js";
    {
        // Both streams live in this inner block, so they are flushed and closed before node opens
        // the files.
        std::ofstream out(inputs);
        // Hex keeps each input on one line, although some contain tabs, line breaks or control
        // characters. The inputs have to be valid UTF-8, because the script's conversion to a
        // string would replace bad bytes; the invalid byte FF is tested in ComponentsAndErrors
        // instead.
        for (auto input : kOracleInputs) out << to_hex(as_bytes(input)) << "\n";
        std::ofstream js(script);
        // argv[2] is the first argument after the script name. The empty piece behind the last
        // line break is skipped, and every other line produces exactly one line of output, OK with
        // four hex fields or FAIL. That one-to-one order is what lets the loop below match answers
        // to inputs.
        js << R"(const lines = require('fs').readFileSync(process.argv[2], 'utf8').split('\n');
for (const line of lines) {
  if (!line) continue;
  const input = Buffer.from(line, 'hex').toString('utf8');
  try {
    const u = new URL(input);
    const hex = (s) => Buffer.from(s, 'utf8').toString('hex');
    console.log(['OK', hex(u.href), hex(u.origin), hex(u.hostname), hex(u.pathname)].join(' '));
  } catch (e) { console.log('FAIL'); }
}
)";
    }
    std::istringstream results(run("node " + script.string() + " " + inputs.string()));
    for (auto input : kOracleInputs) {
        std::string line;
        // Fatal, because once an answer is missing the remaining lines can no longer be matched to
        // their inputs.
        ASSERT_TRUE(std::getline(results, line)) << "node gave no answer for " << input;
        std::istringstream fields(line);
        std::string status, href, origin, hostname, pathname;
        // Extraction skips any run of blanks, so none of the four fields may be empty or the later
        // ones would shift. After FAIL they simply stay empty.
        fields >> status >> href >> origin >> hostname >> pathname;
        // Dereferences the from_hex result directly, so it is meant only for fields that the
        // script itself wrote as hex.
        auto text = [](const std::string& hex) { return std::string(as_text(*from_hex(hex))); };
        auto url = parse_url(input);
        if (status == "FAIL") {
            // The message is evaluated only if the expectation fails, which is when url holds a
            // value, so calling href() there is valid.
            EXPECT_FALSE(url.has_value()) << input << " parsed as " << url->href();
            continue;
        }
        // The reverse of the case above: error() is read only when the parse has failed. The
        // assertion also guards the dereferences that follow.
        ASSERT_TRUE(url.has_value()) << input << ": " << url_error_text(url.error())
                                     << "; node: " << text(href);
        // The query and fragment have no comparison of their own; they are covered as part of
        // href.
        EXPECT_EQ(url->href(), text(href)) << input;
        EXPECT_EQ(url->origin(), text(origin)) << input;
        EXPECT_EQ(url->host.text, text(hostname)) << input;
        EXPECT_EQ(url->pathname(), text(pathname)) << input;
    }
}

TEST(Url, ComponentsAndErrors) {
    // One input that exercises many rules at once: the scheme is lowercased while the user name
    // keeps its capital, and the %20 in the password stays encoded.
    auto url = parse_url("HTTPS://User:Pa%20ss@[::FFFF:7f00:1]:8443/a/%2e%2E/b?#");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->username, "User");
    EXPECT_EQ(url->password, "Pa%20ss");
    EXPECT_EQ(url->host.kind, UrlHostKind::IPv6);
    EXPECT_EQ(url->host.text, "[::ffff:7f00:1]");
    // The address expands to the pieces 0, 0, 0, 0, 0, ffff, 7f00, 1, so ffff is at index 5.
    EXPECT_EQ(url->host.ipv6[5], 0xffff);
    EXPECT_EQ(url->port, 8443);
    // %2e%2E counts as "..", so it removes the "a" before it and only "b" remains.
    EXPECT_EQ(url->path, (std::vector<std::string>{"b"}));
    ASSERT_TRUE(url->query.has_value());
    EXPECT_EQ(*url->query, "");  // an empty query is kept apart from none
    EXPECT_EQ(url->fragment, "");
    // The origin leaves out the user name and password but keeps the port, as 8443 is not the
    // default for https.
    EXPECT_EQ(url->origin(), "https://[::ffff:7f00:1]:8443");

    // With two numbers, the first fills the top byte and the last fills the remaining three: 0x7f
    // and 1 give 0x7f000001, which is 127.0.0.1.
    auto v4 = parse_url("https://0x7f.1:443");
    ASSERT_TRUE(v4.has_value());
    EXPECT_EQ(v4->host.kind, UrlHostKind::IPv4);
    EXPECT_EQ(v4->host.ipv4, 0x7f000001u);
    // 443 is the default for https, so it is not stored, even though the input spells it out;
    // port_or_default() supplies it again.
    EXPECT_FALSE(v4->port.has_value());
    EXPECT_EQ(v4->port_or_default(), 443);
    EXPECT_FALSE(v4->query.has_value());
    EXPECT_EQ(v4->path, (std::vector<std::string>{""}));

    struct Case { std::string_view input; UrlError error; };
    // The Node comparison shows only that an input is refused, while these cases fix the reason.
    // For example, "1http" is no scheme because a scheme must start with a letter, and 99999 is
    // above the highest port, 65535.
    const Case cases[] = {
        {"", UrlError::MissingScheme},
        {"example.com", UrlError::MissingScheme},
        {"1http://a/", UrlError::MissingScheme},
        {"/path", UrlError::MissingScheme},
        {"mailto:a@example.com", UrlError::UnsupportedScheme},
        {"file:///etc/passwd", UrlError::UnsupportedScheme},
        {"javascript://a/%0aalert(1)", UrlError::UnsupportedScheme},
        {"https://", UrlError::MissingHost},
        {"https://user@", UrlError::MissingHost},
        {"https://a b/", UrlError::InvalidHost},
        {"https://a:99999/", UrlError::InvalidPort},
        {"https://\xff.com/", UrlError::InvalidUtf8},
        // A left-to-right label holding an Arabic-Indic digit in a domain with a right-to-left
        // label breaks the bidi rule; Node 20's own mapping lets it through, ICU does not.
        {"https://a\u0661.\u0627.com/", UrlError::InvalidHost},
    };
    for (const auto& c : cases) {
        auto parsed = parse_url(c.input);
        // Fatal, because reading error() on the next line requires a failed parse.
        ASSERT_FALSE(parsed.has_value()) << c.input;
        EXPECT_EQ(parsed.error(), c.error) << c.input;
    }
}

TEST(Url, Ipv6Serialization) {
    struct Case { std::array<std::uint16_t, 8> pieces; std::string_view text; };
    // In the fourth case the zero runs sit at indexes 3-4 and 6-7, both two long, so the earlier
    // one becomes "::". In the fifth, indexes 4-6 beat the shorter run at 1-2. Pieces are printed
    // in lowercase hex without leading zeros, so 0xdb8 becomes "db8".
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, "::"},
        {{0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
        {{1, 0, 0, 0, 0, 0, 0, 0}, "1::"},
        {{1, 0, 2, 0, 0, 3, 0, 0}, "1:0:2::3:0:0"},    // first of two equal runs
        {{1, 0, 0, 2, 0, 0, 0, 3}, "1:0:0:2::3"},      // the longer run wins
        {{1, 0, 1, 0, 1, 0, 1, 0}, "1:0:1:0:1:0:1:0"}, // single zeros stay
        {{0x2001, 0xdb8, 0, 0, 0, 0, 0xabcd, 0xffff}, "2001:db8::abcd:ffff"},
    };
    // The serializer returns the bare address; the square brackets appear only in the host text of
    // a parsed URL.
    for (const auto& c : cases) EXPECT_EQ(serialize_ipv6(c.pieces), c.text);
}

}  // namespace
}  // namespace zevadev::platform
