/*
 * Converts between bytes and two Base64 forms: the standard alphabet with padding, and the URL
 * alphabet without it. The encoders share one routine and the decoders share one symbol loop, told
 * apart by the alphabet or table handed in. The standard decoder settles padding first and passes
 * on bare symbols. Decoding is strict: wrong padding, foreign characters and nonzero leftover bits
 * are errors and are not skipped.
 */
#include "zevadev/platform/base64.hpp"

#include <array>

namespace zevadev::platform {
namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using DecodeTable = std::array<std::int8_t, 256>;

// Inverts an alphabet at compile time: the entry for a symbol is its 6-bit value, and -1 marks a
// byte outside the alphabet.
constexpr DecodeTable make_table(std::string_view alphabet) {
    DecodeTable table{};
    for (auto& v : table) v = -1;
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr DecodeTable kStandardTable = make_table(kStandard);
constexpr DecodeTable kUrlTable = make_table(kUrl);

std::string encode(ByteView bytes, std::string_view alphabet, bool pad) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n =
            std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // A single last byte needs two symbols, the second filled up with four zero bits: 0x4D gives
    // 19 and 16, so "TQ==" or, without padding, "TQ".
    if (rest == 1) {
        const std::uint32_t n = std::uint32_t(bytes[i]) << 16;
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        const std::uint32_t n = std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8;
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

// Decodes unpadded symbols; the caller has removed any padding and checked the length.
std::expected<Bytes, Base64Error> decode_symbols(std::string_view text, const DecodeTable& table) {
    // One symbol left over carries only 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return std::unexpected(Base64Error::InvalidLength);
    Bytes out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const int v = table[static_cast<unsigned char>(c)];
        if (v < 0) return std::unexpected(Base64Error::InvalidCharacter);
        acc = (acc << 6) | std::uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
            // Keeps only the bits not yet written out, so acc stays small and ends up holding just
            // the leftover bits. "TR" yields 0x4D and leaves 1, which is refused below.
            acc &= (1u << bits) - 1;
        }
    }
    // Leftover bits (2 or 4) must be zero, or two texts would decode to the same bytes.
    if (acc != 0) return std::unexpected(Base64Error::NonCanonical);
    return out;
}

}  // namespace

std::string_view base64_error_text(Base64Error error) noexcept {
    switch (error) {
        case Base64Error::InvalidCharacter: return "invalid Base64 character";
        case Base64Error::InvalidLength: return "invalid Base64 length";
        case Base64Error::InvalidPadding: return "invalid Base64 padding";
        case Base64Error::NonCanonical: return "non-canonical Base64 encoding";
    }
    return "invalid Base64";
}

std::string base64_encode(ByteView bytes) {
    return encode(bytes, kStandard, true);
}

std::string base64url_encode(ByteView bytes) {
    return encode(bytes, kUrl, false);
}

std::expected<Bytes, Base64Error> base64_decode(std::string_view text) {
    std::size_t padding = 0;
    // Counting goes up to three so that "A===" is seen to have too much padding; a further '='
    // stays in symbols and is caught by the search below.
    while (padding < text.size() && padding < 3 && text[text.size() - 1 - padding] == '=')
        ++padding;
    const std::string_view symbols = text.substr(0, text.size() - padding);
    if (symbols.find('=') != std::string_view::npos)
        return std::unexpected(Base64Error::InvalidPadding);
    if (text.size() % 4 != 0) {
        // Unpadded or wrongly padded input of a possible length is a padding fault.
        return std::unexpected(symbols.size() % 4 == 1 ? Base64Error::InvalidLength
                                                       : Base64Error::InvalidPadding);
    }
    // Exactly the padding that completes the last quantum: "xx==" or "xxx=".
    if (padding > 2 || (padding > 0 && symbols.size() % 4 != 4 - padding))
        return std::unexpected(Base64Error::InvalidPadding);
    return decode_symbols(symbols, kStandardTable);
}

std::expected<Bytes, Base64Error> base64url_decode(std::string_view text) {
    // Checked before the length, so "TWFu=" reports an invalid character and not an invalid
    // length.
    if (text.find('=') != std::string_view::npos)
        return std::unexpected(Base64Error::InvalidCharacter);
    return decode_symbols(text, kUrlTable);
}

}  // namespace zevadev::platform
