/*
 * Clears secrets from memory with a wipe that the optimizer does not drop, and converts bytes to
 * lower-case hexadecimal and back.
 */
#include "zevadev/platform/bytes.hpp"

#include <openssl/crypto.h>

namespace zevadev::platform {

void secure_wipe(void* data, std::size_t size) noexcept {
    if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

void wipe_string(std::string& text) noexcept {
    // The buffer behind data() holds capacity() bytes plus the terminator.
    secure_wipe(text.data(), text.capacity());
    text.clear();
}

std::string to_hex(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.resize(bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The high half comes first, so 0x3F becomes "3f".
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    return out;
}

namespace {
int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::optional<Bytes> from_hex(std::string_view hex) {
    // An odd length leaves half a byte and is refused. Empty text is valid and gives empty bytes,
    // not nothing.
    if (hex.size() % 2 != 0) return std::nullopt;
    Bytes out(hex.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = hex_value(hex[2 * i]);
        const int lo = hex_value(hex[2 * i + 1]);
        // Both digits are checked before they are joined, as -1 would spoil the byte. Either
        // letter case is accepted, so "3F" and "3f" both give 63.
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return out;
}

}  // namespace zevadev::platform
