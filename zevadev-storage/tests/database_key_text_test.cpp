/*
 * Checks that a data key is written as lower case hex and that taking a key out of its array wipes
 * the array.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "zevadev/storage/database_key.hpp"

namespace zevadev::storage {
namespace {

std::string text_of(const platform::SecretBytes& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(DataKeyText, TwoLowerCaseDigitsPerByteFirstByteFirst) {
    std::array<std::uint8_t, kDataKeyBytes> key{};
    // The bytes run 1, 9, 17, which gives 01, 09 and 11 at the start. Byte 30 is 30 * 8 + 1 = 241,
    // or f1, and byte 31 is set to ff.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 8 + 1);
    key[31] = 0xFF;
    const std::string text = text_of(data_key_hex(platform::ByteView(key.data(), key.size())));
    ASSERT_EQ(text.size(), 64u);
    EXPECT_EQ(text.substr(0, 6), "010911") << "a byte below 16 keeps its leading zero";
    EXPECT_EQ(text.substr(60), "f1ff") << "the digits a to f in lower case";
    EXPECT_EQ(text_of(data_key_hex(platform::ByteView(std::array<std::uint8_t, 32>{}.data(), 32))),
              std::string(64, '0'));
}

TEST(DataKeyText, TakingAKeyLeavesZeroBehind) {
    std::array<std::uint8_t, kDataKeyBytes> source{};
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(255 - i);
    // The copy has to be made first, because take_data_key clears the source.
    const auto before = source;
    const platform::SecretBytes taken = take_data_key(source);
    ASSERT_EQ(taken.size(), kDataKeyBytes);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), taken.data()));
    EXPECT_EQ(source, (std::array<std::uint8_t, kDataKeyBytes>{}));
}

}  // namespace
}  // namespace zevadev::storage
