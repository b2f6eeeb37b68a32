#include "zevadev/memory/memory_phrases.hpp"

#include "zevadev/model/text.hpp"

namespace zevadev::memory {

namespace {

// ASCII first: most memory text is ASCII, and the Unicode property look-ups cost far more.
bool is_word_char(char32_t c) noexcept {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return model::is_alphabetic(c) || model::is_numeric(c);
}

bool is_space(char32_t c) noexcept {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return model::is_white_space(c);
}

// Full lower-casing; an ASCII word lower-cases byte by byte with the same result.
std::string lower_word(std::string_view word) {
    std::string out(word);
    for (char& ch : out) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x80) return model::unicode_lower(word);
        if (b >= 'A' && b <= 'Z') ch = static_cast<char>(b + ('a' - 'A'));
    }
    return out;
}

// The piece without its leading and trailing characters that are neither letters nor digits.
std::string_view trim_to_word(std::string_view piece) noexcept {
    std::size_t begin = 0;
    while (begin < piece.size()) {
        std::size_t next = begin;
        if (is_word_char(model::next_code_point(piece, next))) break;
        begin = next;
    }
    std::size_t end = piece.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(piece[start]) & 0xC0) == 0x80) --start;
        std::size_t probe = start;
        if (is_word_char(model::next_code_point(piece, probe))) break;
        end = start;
    }
    return piece.substr(begin, end - begin);
}

}  // namespace

std::optional<std::string> next_memory_word(std::string_view& rest) {
    while (true) {
        rest = model::trim_white_space_start(rest);
        if (rest.empty()) return std::nullopt;
        std::size_t end = 0;
        while (end < rest.size()) {
            std::size_t next = end;
            if (is_space(model::next_code_point(rest, next))) break;
            end = next;
        }
        const std::string_view word = trim_to_word(rest.substr(0, end));
        rest.remove_prefix(end);
        if (!word.empty()) return lower_word(word);
    }
}

std::vector<std::string> memory_phrases(std::string_view text) {
    std::vector<std::string> words;
    while (auto word = next_memory_word(text)) words.push_back(std::move(*word));
    std::vector<std::string> phrases;
    const std::size_t w = words.size();
    phrases.reserve(w * 3);
    for (std::size_t size = 1; size <= 3 && size <= w; ++size) {
        for (std::size_t start = 0; start + size <= w; ++start) {
            std::string phrase = words[start];
            for (std::size_t i = 1; i < size; ++i) {
                phrase += ' ';
                phrase += words[start + i];
            }
            phrases.push_back(std::move(phrase));
        }
    }
    return phrases;
}

}  // namespace zevadev::memory
