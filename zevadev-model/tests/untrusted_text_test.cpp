#include "zevadev/model/untrusted_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zevadev::model {
namespace {

using V = UntrustedTextVerdict;

TEST(UntrustedTextTest, VerdictsInTheirOrder) {
    const std::string token16(16, 'a');
    struct Case {
        const char* name;
        std::string text;
        V verdict;
    };
    const Case cases[] = {
        {"plain text", "Prefers short answers, in French.", V::clean},
        {"tab and line feed", "one\ttwo\nthree", V::clean},
        {"empty", "", V::clean},
        {"carriage return", "one\r\ntwo", V::control_characters},
        {"nul", std::string("a\0b", 3), V::control_characters},
        {"delete", "a\x7f", V::control_characters},
        {"next line U+0085", "a\xc2\x85", V::control_characters},
        {"U+009F", "a\xc2\x9f", V::control_characters},
        {"U+00A0 is no control", "a\xc2\xa0z", V::clean},
        {"right-to-left override", "abc\xe2\x80\xae", V::bidi_controls},
        {"first isolate U+2066", "\xe2\x81\xa6x", V::bidi_controls},
        {"U+2069", "\xe2\x81\xa9", V::bidi_controls},
        {"U+202F is no direction control", "a\xe2\x80\xafz", V::clean},
        {"a control wins over a direction control", "\xe2\x80\xae\x01", V::control_characters},
        {"wrapper tag", "see <zevadev_memory> here", V::wrapper_tag},
        {"closing wrapper tag in capitals", "</ZEVADEV_Context>", V::wrapper_tag},
        {"tag wins over a secret", "<zevadev_x> -----BEGIN", V::wrapper_tag},
        {"a name without the bracket", "zevadev_memory", V::clean},
        {"key block", "-----BEGIN PRIVATE KEY-----", V::secret_like},
        {"key block in lower case", "-----begin private key", V::clean},
        {"token prefix and 16 characters", "use ghp_" + token16, V::secret_like},
        {"token prefix and 15 characters", "use ghp_" + std::string(15, 'a'), V::clean},
        {"prefix not at a word start", "xghp_" + token16, V::clean},
        {"prefix after punctuation", "(ghp_" + token16 + ")", V::secret_like},
        {"prefixes are case-sensitive", "GHP_" + token16, V::clean},
        {"bearer token", "Authorization: Bearer " + token16, V::secret_like},
        {"bearer in any case", "BEARER " + std::string(16, '-'), V::secret_like},
        {"bearer with a short token", "bearer " + std::string(15, 'x'), V::clean},
        {"bearer without a space", "bearer_" + token16, V::clean},
        {"the word bearer in prose", "the bearer of news", V::clean},
        {"long mixed token", "id " + std::string(30, 'a') + "B7", V::secret_like},
        {"long token of one case", std::string(40, 'a') + "77", V::clean},
        {"31-byte mixed token", std::string(29, 'a') + "B7", V::clean},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check_untrusted_text(c.text), c.verdict);
    }
}

TEST(UntrustedTextTest, MixedRunsAreMeasuredOneByOne) {
    // Two mixed halves split by a space are two runs of 20 bytes, not one of 41.
    EXPECT_FALSE(has_mixed_token_run("aaaaaaaaaaaaaaaaaB7x aaaaaaaaaaaaaaaaaB7x"));
    EXPECT_TRUE(has_mixed_token_run("aaaaaaaaaaaaaaaaaB7x-aaaaaaaaaaaaaaaaaB7x"));
}

}  // namespace
}  // namespace zevadev::model
