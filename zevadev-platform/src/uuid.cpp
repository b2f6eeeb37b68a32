/*
 * Draws 16 random bytes, stamps the version 4 and variant bits into them and prints them as
 * lowercase hex in 8-4-4-4-12 groups.
 */
#include "zevadev/platform/uuid.hpp"

#include "zevadev/platform/assert.hpp"
#include "zevadev/platform/crypto.hpp"

namespace zevadev::platform {

std::string format_uuid(const std::array<std::uint8_t, 16>& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0x0f]);
    }
    return out;
}

// Byte 6 keeps its low four bits and byte 8 its low six: 0x3c becomes 0x4c, 0xff becomes 0xbf.
std::string new_uuid_v4() {
    auto bytes = random_array<16>();
    ZV_ASSERT(bytes.has_value(), "random source for a UUID");
    (*bytes)[6] = static_cast<std::uint8_t>(((*bytes)[6] & 0x0f) | 0x40);
    (*bytes)[8] = static_cast<std::uint8_t>(((*bytes)[8] & 0x3f) | 0x80);
    return format_uuid(*bytes);
}

}  // namespace zevadev::platform
