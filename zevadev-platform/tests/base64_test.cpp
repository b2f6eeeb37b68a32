/*
 * Checks the standard and URL-safe base64 codecs in both directions. Fixed vectors pin the exact
 * text, random data checks that decoding undoes encoding, and two tables of bad input pin which
 * error each decoder reports. The tables matter because a decoder that took several spellings of
 * the same bytes would still pass the first two tests.
 */
#include "zevadev/platform/base64.hpp"

#include <gtest/gtest.h>

#include "zevadev/platform/crypto.hpp"

namespace zevadev::platform {
namespace {

// The vector fb ff bf splits into the six-bit values 62, 63, 62, 63, the two places where the
// alphabets differ. The NUL vector needs an explicit length, as a plain literal would end at its
// first NUL.
TEST(Base64, Rfc4648Vectors) {
    struct Case { std::string_view bytes, standard, url; };
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/", "-_-_"},
        {std::string_view("\0\0", 2), "AAA=", "AAA"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(as_bytes(c.bytes)), c.standard);
        EXPECT_EQ(base64url_encode(as_bytes(c.bytes)), c.url);
        auto standard = base64_decode(c.standard);
        ASSERT_TRUE(standard.has_value()) << c.standard;
        EXPECT_EQ(as_text(*standard), c.bytes);
        auto url = base64url_decode(c.url);
        ASSERT_TRUE(url.has_value()) << c.url;
        EXPECT_EQ(as_text(*url), c.bytes);
    }
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
    // Sizes 0 to 69 go through all three remainders modulo 3 many times, and so through each
    // padding form.
    for (std::size_t size = 0; size < 70; ++size) {
        Bytes bytes(size);
        ASSERT_TRUE(random_bytes(bytes).has_value());
        EXPECT_EQ(*base64_decode(base64_encode(bytes)), bytes) << size;
        EXPECT_EQ(*base64url_decode(base64url_encode(bytes)), bytes) << size;
    }
}

// In "Zh==" the 'h' is 33, or 100001, and its low four bits belong to no byte, so they must be
// zero as in "Zg==". Whitespace gives InvalidLength when it makes the text five characters long,
// but InvalidCharacter when the length is still four.
TEST(Base64, StandardRefusesNonCanonicalText) {
    struct Case { std::string_view text; Base64Error error; };
    const Case cases[] = {
        {"Zg", Base64Error::InvalidPadding},         // padding missing
        {"Zg=", Base64Error::InvalidPadding},        // padding short
        {"Zm8", Base64Error::InvalidPadding},
        {"Zm9v=", Base64Error::InvalidPadding},
        {"Zm8==", Base64Error::InvalidPadding},
        {"Zm9v====", Base64Error::InvalidPadding},   // a quantum of padding alone
        {"Z===", Base64Error::InvalidPadding},
        {"Zg==Zg==", Base64Error::InvalidPadding},   // padding in the middle
        {"Zm=v", Base64Error::InvalidPadding},
        {"Zh==", Base64Error::NonCanonical},         // trailing bits not zero
        {"Zm9=", Base64Error::NonCanonical},
        {"Zm9v\n", Base64Error::InvalidLength},
        {"Zm9 v", Base64Error::InvalidLength},
        {"Zm 9v", Base64Error::InvalidLength},
        {"Zm9v\nYmFy", Base64Error::InvalidLength},
        {" Zm9", Base64Error::InvalidCharacter},
        {"Zm9\t", Base64Error::InvalidCharacter},
        {"-_-_", Base64Error::InvalidCharacter},     // the url alphabet
        {"Zm9\xc3", Base64Error::InvalidCharacter},
        {std::string_view("Zm\0v", 4), Base64Error::InvalidCharacter},
        {"A", Base64Error::InvalidLength},
    };
    for (const auto& c : cases) {
        auto out = base64_decode(c.text);
        ASSERT_FALSE(out.has_value()) << c.text;
        EXPECT_EQ(out.error(), c.error) << c.text;
    }
}

// "Zm9vY" leaves one character over, whose six bits cannot fill a byte. "=" has the same remainder
// but is expected to report the character, not the length.
TEST(Base64, UrlRefusesPaddingAndNonCanonicalText) {
    struct Case { std::string_view text; Base64Error error; };
    const Case cases[] = {
        {"Zg==", Base64Error::InvalidCharacter},
        {"Zm8=", Base64Error::InvalidCharacter},
        {"=", Base64Error::InvalidCharacter},
        {"Zh", Base64Error::NonCanonical},
        {"Zm9", Base64Error::NonCanonical},
        {"Zm9vY", Base64Error::InvalidLength},
        {"+/+/", Base64Error::InvalidCharacter},     // the standard alphabet
        {"Zm9v Yg", Base64Error::InvalidCharacter},
        {"Zm9vYg\n", Base64Error::InvalidCharacter},
    };
    for (const auto& c : cases) {
        auto out = base64url_decode(c.text);
        ASSERT_FALSE(out.has_value()) << c.text;
        EXPECT_EQ(out.error(), c.error) << c.text;
    }
}

}  // namespace
}  // namespace zevadev::platform
