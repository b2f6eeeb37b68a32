#pragma once

// Unicode helpers shared by the value rules: trimming by White_Space, code point walking, the
// character properties the rules name and full case mapping. Unicode data comes from ICU,
// which stays out of this header.

#include <cstddef>
#include <string>
#include <string_view>

namespace zevadev::model {

bool is_white_space(char32_t c) noexcept;
bool is_alphabetic(char32_t c) noexcept;
// The Unicode Numeric_Type is not None.
bool is_numeric(char32_t c) noexcept;
bool is_uppercase(char32_t c) noexcept;
bool is_lowercase(char32_t c) noexcept;

// Leading and trailing White_Space removed.
std::string_view trim_white_space(std::string_view text) noexcept;
std::string_view trim_white_space_start(std::string_view text) noexcept;
std::string_view trim_white_space_end(std::string_view text) noexcept;
// Empty or only White_Space (Unicode's, so a no-break or ideographic space is blank too).
inline bool is_blank(std::string_view text) noexcept { return trim_white_space(text).empty(); }

// Decodes the code point at `pos` and advances past it; a malformed sequence yields U+FFFD and
// advances by one byte. Precondition: pos < text.size().
char32_t next_code_point(std::string_view text, std::size_t& pos) noexcept;

// Whether the text holds a C0 control (tab and line breaks included), DEL or a C1 control.
bool has_control_character(std::string_view text) noexcept;
void append_utf8(std::string& out, char32_t c);
std::size_t count_code_points(std::string_view text) noexcept;
// The length of the longest valid UTF-8 prefix (the whole size when the text is valid).
std::size_t valid_utf8_prefix(std::string_view text) noexcept;
inline bool is_valid_utf8(std::string_view text) noexcept {
    return valid_utf8_prefix(text) == text.size();
}
// Cuts to at most `max_bytes`, moving back to the start of a character instead of splitting it.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes) noexcept;

// Full Unicode lower-case mapping of a text (ß stays ß, İ gives i and U+0307).
std::string unicode_lower(std::string_view text);
// Full lower-case mapping of one code point (up to three code points).
std::string lower_code_point(char32_t c);
// Full upper-case mapping of one code point (ß gives SS).
std::string upper_code_point(char32_t c);
// ASCII letters folded to lower case, everything else unchanged.
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b) noexcept;

}  // namespace zevadev::model
