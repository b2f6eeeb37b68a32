#pragma once

// Short ids of commits and the title-cased words in which history texts show machine names.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zevadev::model {

// Exactly 7 bytes of "0123456789abcdefghjkmnpqrstvwxyz".
bool is_commit_short_id(std::string_view text) noexcept;

// Splits a text at two separator characters and yields its non-empty pieces with the first
// character upper-cased ("provider_id-x" gives Provider, Id, X).
class TitleWordSplit {
public:
    TitleWordSplit(std::string_view text, char first_separator = '_',
                   char second_separator = '-') noexcept
        : text_(text), a_(first_separator), b_(second_separator) {}

    // The next word, or nothing when the text is used up.
    std::optional<std::string> next_title_word();

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    char a_;
    char b_;
};

inline std::optional<std::string> next_title_word(TitleWordSplit& split) {
    return split.next_title_word();
}

}  // namespace zevadev::model
