/*
 * Text helpers that work on Unicode code points held in UTF-8 strings. next_code_point is the
 * shared decoder: counting, trimming, the control character scan and unicode_lower all step
 * through their input with it, so they treat malformed bytes alike. Case mapping beyond ASCII
 * builds a UTF-16 buffer, passes it through ICU and writes the result back with append_utf8. The
 * trimming and cutting functions return views into the caller's text, which must outlive them.
 */
#include "zevadev/model/text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

#include "zevadev/platform/json.hpp"

namespace zevadev::model {

bool is_white_space(char32_t c) noexcept {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}
bool is_alphabetic(char32_t c) noexcept {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}
bool is_numeric(char32_t c) noexcept {
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}
bool is_uppercase(char32_t c) noexcept {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}
bool is_lowercase(char32_t c) noexcept {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

// Decodes the code point at pos and moves pos past it. The caller must keep pos below text.size(),
// as U8_NEXT reads the first byte unchecked.
char32_t next_code_point(std::string_view text, std::size_t& pos) noexcept {
    UChar32 c = 0;
    auto i = static_cast<std::int32_t>(pos);
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i,
            static_cast<std::int32_t>(text.size()), c);
    // A malformed sequence moves on by one byte only, however many U8_NEXT consumed, so a
    // truncated E2 82 gives two replacement characters. Moving at all is what lets the callers'
    // loops end.
    if (c < 0) {
        pos += 1;
        return U'\uFFFD';
    }
    pos = static_cast<std::size_t>(i);
    return static_cast<char32_t>(c);
}

bool has_control_character(std::string_view text) noexcept {
    for (std::size_t pos = 0; pos < text.size();) {
        // Decoding first matters because bytes 80 to 9F also occur as continuation bytes: C3 80 is
        // the letter À, while C2 85 is the control U+0085.
        const char32_t c = next_code_point(text, pos);
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    }
    return false;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC takes this branch and becomes E2 82 AC: 2 from the top bits, 02 from the middle
        // six and 2C from the low six.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::size_t count_code_points(std::string_view text) noexcept {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        next_code_point(text, i);
        ++n;
    }
    return n;
}

std::size_t valid_utf8_prefix(std::string_view text) noexcept {
    return platform::json::valid_utf8_prefix(text);
}

std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes) noexcept {
    if (text.size() <= max_bytes) return text;
    // text[cut] is the first byte left out; while it is a continuation byte, the character
    // straddles the limit and is dropped whole. Cutting "a€" at 3 steps back to 1 and returns "a".
    std::size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

std::string_view trim_white_space_start(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t next = i;
        if (!is_white_space(next_code_point(text, next))) break;
        i = next;
    }
    return text.substr(i);
}

std::string_view trim_white_space_end(std::string_view text) noexcept {
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t probe = start;
        const char32_t c = next_code_point(text, probe);
        // If decoding from start does not finish exactly at end, the tail is malformed and stays.
        // Without this test, a space followed by a stray continuation byte would be trimmed along
        // with that byte.
        if (probe != end || !is_white_space(c)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) noexcept {
    return trim_white_space_end(trim_white_space_start(text));
}

namespace {

using CaseMapping = std::int32_t (*)(UChar*, std::int32_t, const UChar*, std::int32_t, const char*,
                                     UErrorCode*);

std::string map_utf16(const std::vector<UChar>& source, CaseMapping mapping) {
    std::vector<UChar> dest(source.size() * 3 + 4);
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t n =
        mapping(dest.data(), static_cast<std::int32_t>(dest.size()), source.data(),
                     static_cast<std::int32_t>(source.size()), "", &status);
    // Case mapping can lengthen text. On overflow ICU returns the length needed, and the status
    // must be cleared because ICU functions do nothing when handed a failed one.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        dest.resize(static_cast<std::size_t>(n));
        status = U_ZERO_ERROR;
        n = mapping(dest.data(), n, source.data(), static_cast<std::int32_t>(source.size()),
                         "", &status);
    }
    std::string out;
    if (U_FAILURE(status)) return out;
    for (std::int32_t i = 0; i < n;) {
        UChar32 c = 0;
        U16_NEXT(dest.data(), i, n, c);
        append_utf8(out, static_cast<char32_t>(c));
    }
    return out;
}

std::string lower_utf16(const std::vector<UChar>& source) { return map_utf16(source, u_strToLower); }

void append_utf16(std::vector<UChar>& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<UChar>(c));
    } else {
        out.push_back(U16_LEAD(c));
        out.push_back(U16_TRAIL(c));
    }
}

}  // namespace

// Maps the whole text in one call, because lowercasing can depend on neighbours: a capital sigma
// at the end of a word becomes ς, elsewhere σ. Malformed bytes come out as U+FFFD.
std::string unicode_lower(std::string_view text) {
    std::vector<UChar> source;
    source.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) append_utf16(source, next_code_point(text, i));
    return lower_utf16(source);
}

std::string lower_code_point(char32_t c) {
    if (c < 0x80) {
        std::string out(1, static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
        return out;
    }
    std::vector<UChar> source;
    append_utf16(source, c);
    return lower_utf16(source);
}

std::string upper_code_point(char32_t c) {
    if (c < 0x80) return std::string(1, static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
    std::vector<UChar> source;
    append_utf16(source, c);
    return map_utf16(source, u_strToUpper);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    // Bytes of multi-byte characters are 80 or above and never match A to Z, so they pass
    // unchanged.
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace zevadev::model
