#pragma once

// Turning the bytes of a user's text file into UTF-8: statistical detection of the encoding and
// strict decoding. Encodings are named by their WHATWG Encoding Standard names in ASCII lower
// case ("windows-1252", "shift_jis", "utf-16le"); nothing is ever decoded with replacement
// characters: one malformed sequence fails the whole decode.

#include <optional>
#include <string>
#include <string_view>

#include "zevadev/platform/bytes.hpp"

namespace zevadev::platform {

struct DecodedText {
    std::string text;   // UTF-8
    std::string label;  // the decoding encoding's WHATWG name
    friend bool operator==(const DecodedText&, const DecodedText&) = default;
};

// The encoding a statistical detector finds most likely for `bytes` (expected not to be valid
// UTF-8), or nothing when it finds none or one outside the WHATWG set. Only lines holding a byte
// of 0x80 or more are looked at, up to 4 MiB of them: pure ASCII lines say nothing about the
// encoding and would only slow the detector down.
std::optional<std::string> detect_text_encoding(ByteView bytes);

// Decodes `bytes` with `encoding` (a WHATWG name). A byte-order mark at the start (EF BB BF,
// FF FE, FE FF) overrides the given encoding and is dropped. Nothing when the encoding is unknown
// or any sequence is malformed (an odd UTF-16 length and unpaired surrogates included).
std::optional<DecodedText> decode_csv_bytes(ByteView bytes, std::string_view encoding);

// Strict UTF-16 (little or big endian) to UTF-8; nothing for an odd length or an unpaired
// surrogate.
std::optional<std::string> decode_utf16(ByteView bytes, bool big_endian);

}  // namespace zevadev::platform
