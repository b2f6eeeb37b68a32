/*
 * Runs looks_like_secret over a table of short texts, pairing matches with near misses.
 */
#include "zevadev/storage/secret_text.hpp"

#include <gtest/gtest.h>

namespace zevadev::storage {
namespace {

TEST(SecretText, MarkersAreFoundWithAsciiCaseFolded) {
    struct Case {
        const char* text;
        bool secret;
    };
    // A bare "bearer" at the end does not match, nor does a quoted key with a space before its
    // colon, while "passwords" matches as part of a longer word.
    const Case cases[] = {
        {"BEARER abc", true},
        {"the scheme is bearer", false},
        {"{\"Token\":\"x\"}", true},
        {"{\"token\" : \"x\"}", false},
        {"passwords", true},
        {"", false},
        {"sk-abc123", true},
        {"p\xd0\xb0ssword", false},  // Cyrillic a
        {"Api_Key=1", true},
        {"\"refresh_token\":null", true},
        {"plain progress line", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(looks_like_secret(c.text), c.secret) << c.text;
    }
}

}  // namespace
}  // namespace zevadev::storage
