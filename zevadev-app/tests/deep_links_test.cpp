/*
 * Checks the link functions from the outside in: which program arguments count as links, which
 * invite and interface links yield a value, and how a mixed batch is routed into the state object.
 * The first three areas use tables of cases whose name is printed when a check fails. The routing
 * test takes values back out of the state, so the order of its calls matters.
 */
#include "zevadev/app/deep_links.hpp"

#include <gtest/gtest.h>

namespace zevadev::app {
namespace {

// An accepted code is 52 characters long: the prefix and 48 lower-case hex digits.
const std::string kCode = "inv_" + std::string(48, 'a');

TEST(DeepLinkArgs, FiltersArgumentsByTheLinkRules) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> taken;
    };
    // The prefix is 20 characters, so this link is exactly 8192 bytes, the longest one taken. The
    // next size up adds a single byte.
    const std::string long_link = "zevadev://interface/" + std::string(8192 - 20, 'a');
    // Several rows put a good link after a bad one, to show that a refused argument is skipped and
    // does not end the scan. Accepted links come back as typed, upper-case scheme included.
    const Case cases[] = {
        {"option and link", {"--verbose", "zevadev://invite?code=" + kCode},
         {"zevadev://invite?code=" + kCode}},
        {"upper-case scheme", {"ZEVADEV://invite"}, {"ZEVADEV://invite"}},
        {"8192 bytes", {long_link}, {long_link}},
        {"8193 bytes", {long_link + "a", "zevadev://x"}, {"zevadev://x"}},
        {"space", {"zevadev://a b", "zevadev://x"}, {"zevadev://x"}},
        {"tab", {"zevadev://a\tb"}, {}},
        {"DEL", {"zevadev://a\x7f"}, {}},
        {"invalid UTF-8", {"zevadev://\xff", "zevadev://x"}, {"zevadev://x"}},
        {"other scheme", {"https://example.com"}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(deep_link_args(c.args), c.taken) << c.name;
}

TEST(DeepLinkArgs, MoreThanSixtyFourLinksGiveNone) {
    std::vector<std::string> args(64, "zevadev://interface/a");
    // The flag makes 65 arguments but still 64 links, so the limit counts links only.
    args.insert(args.begin(), "--flag");
    EXPECT_EQ(deep_link_args(args).size(), 64u);
    args.push_back("zevadev://interface/b");
    // One link too many empties the whole result; it is not cut down to the first 64.
    EXPECT_TRUE(deep_link_args(args).empty());
}

TEST(InviteLinks, AcceptOnlyTheExactForm) {
    struct Case {
        const char* name;
        std::string link;
        bool accepted;
    };
    // The scheme may be in either case, but the host may not. The query is split and decoded
    // before names are compared: "%6F" is "o", so "c%6Fde" reads as "code", and empty pieces
    // around "&" are ignored, while a second real pair is refused.
    const Case cases[] = {
        {"plain", "zevadev://invite?code=" + kCode, true},
        {"slash path", "zevadev://invite/?code=" + kCode, true},
        {"upper-case scheme", "ZEVADEV://invite?code=" + kCode, true},
        {"empty pieces", "zevadev://invite?&code=" + kCode + "&", true},
        {"encoded name", "zevadev://invite?c%6Fde=" + kCode, true},
        {"upper-case host", "zevadev://INVITE?code=" + kCode, false},
        {"upper-case hex digit", "zevadev://invite?code=inv_" + std::string(47, 'a') + "A", false},
        {"47 digits", "zevadev://invite?code=inv_" + std::string(47, 'a'), false},
        {"second pair", "zevadev://invite?code=" + kCode + "&x=1", false},
        {"fragment", "zevadev://invite?code=" + kCode + "#f", false},
        {"port", "zevadev://invite:1?code=" + kCode, false},
        {"user", "zevadev://u@invite?code=" + kCode, false},
        {"path", "zevadev://invite/x?code=" + kCode, false},
        {"no query", "zevadev://invite", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(invite_link_code(c.link).has_value(), c.accepted) << c.name;
    // The returned code keeps its "inv_" prefix.
    EXPECT_EQ(invite_link_code("zevadev://invite?code=" + kCode), kCode);
}

TEST(InterfaceLinks, AcceptIdsOfLettersDigitsAndUnderscores) {
    struct Case {
        const char* name;
        std::string link;
        std::optional<std::string> id;
    };
    // Ids run from 1 to 128 characters. Unlike in invite links, an upper-case scheme is refused
    // here.
    const Case cases[] = {
        {"id", "zevadev://interface/Dash_01", "Dash_01"},
        {"bare prefix", "zevadev://interface/", std::nullopt},
        {"128 characters", "zevadev://interface/" + std::string(128, 'x'), std::string(128, 'x')},
        {"129 characters", "zevadev://interface/" + std::string(129, 'x'), std::nullopt},
        {"hyphen", "zevadev://interface/a-b", std::nullopt},
        {"upper-case prefix", "ZEVADEV://interface/a", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(interface_link_id(c.link), c.id) << c.name;
}

TEST(HandleOpenUrl, RoutesLinksToTheirChannels) {
    LinkHandlerState state;
    int woken = 0;
    state.on_link = [&] { ++woken; };
    handle_open_url(state, {"zevadev://interface/abc", "zevadev://invite?code=" + kCode,
                            "zevadev://auth/callback?code=x", "zevadev://nothing"});
    // Of the four links only the interface and the invite link call the listener; the sign-in
    // callback and the unknown host do not.
    EXPECT_EQ(woken, 2);
    EXPECT_EQ(state.take_interface_id(), "abc");
    EXPECT_EQ(state.take_invite_code(), kCode);
    // Taking a value clears it, so a second take finds nothing.
    EXPECT_FALSE(state.take_interface_id());
    EXPECT_FALSE(state.take_invite_code());

    // 65 links are over the batch limit, and not even the first one is stored.
    LinkBatch too_many(65, "zevadev://interface/a");
    handle_open_url(state, too_many);
    EXPECT_FALSE(state.take_interface_id());
}

}  // namespace
}  // namespace zevadev::app
