#pragma once

// Strict Base64 codecs: the standard alphabet with "=" padding, and base64url without padding.
// Decoders accept only the one canonical encoding of each byte string: no whitespace, no
// missing or extra padding, no non-zero bits after the last byte.

#include <expected>
#include <string>
#include <string_view>

#include "zevadev/platform/bytes.hpp"

namespace zevadev::platform {

enum class Base64Error {
    InvalidCharacter,  // outside the alphabet (whitespace included), or "=" where none may be
    InvalidLength,     // a length no canonical encoding has
    InvalidPadding,    // padding missing, too long or not at the end
    NonCanonical,      // bits after the last byte are not zero
};

// A short English text for error messages.
std::string_view base64_error_text(Base64Error error) noexcept;

std::string base64_encode(ByteView bytes);
std::expected<Bytes, Base64Error> base64_decode(std::string_view text);

std::string base64url_encode(ByteView bytes);
std::expected<Bytes, Base64Error> base64url_decode(std::string_view text);

}  // namespace zevadev::platform
