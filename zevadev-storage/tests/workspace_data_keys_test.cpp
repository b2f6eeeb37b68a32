/*
 * Runs stored_key_matches over a table of hex texts for one 32-byte key. Well-formed text must
 * give true or false; malformed text must give an error, not false.
 */
#include "zevadev/storage/workspace_data_keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zevadev::storage {
namespace {

TEST(StoredKeyMatches, DecodesEitherCaseAndRefusesOtherTexts) {
    platform::SecretBytes key(32);
    // Bytes run a0 to af twice, so each has a letter digit and the upper-case text really differs
    // from the lower-case one.
    for (std::size_t i = 0; i < 32; ++i) key.data()[i] = static_cast<std::uint8_t>(0xa0 + i % 16);
    const std::string lower = platform::to_hex(key.view());
    std::string upper = lower;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string other = lower;
    // The last digit is f, so it becomes 0: still 64 valid digits, but the final byte is a0
    // instead of af.
    other.back() = other.back() == '0' ? '1' : '0';

    struct Case {
        const char* name;
        std::string text;
        std::optional<bool> expected;  // none: refused
    };
    for (const Case& c : std::vector<Case>{
             {"lower case", lower, true},
             {"upper case", upper, true},
             {"another key", other, false},
             {"63 digits", lower.substr(1), std::nullopt},
             {"65 digits", lower + "0", std::nullopt},
             {"not hexadecimal", lower.substr(0, 63) + "g", std::nullopt},
         }) {
        SCOPED_TRACE(c.name);
        auto result = stored_key_matches(c.text, key.view());
        if (c.expected) {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(*result, *c.expected);
        } else {
            // ASSERT leaves the test on failure, so error() is not read from a result that holds a
            // value.
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().label(), "stored workspace data key");
        }
    }
}

}  // namespace
}  // namespace zevadev::storage
