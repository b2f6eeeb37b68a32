/*
 * Checks the form of short commit ids and splits a text at two separator characters into words
 * with a capital first letter.
 */
#include "zevadev/model/commit_short_id.hpp"

#include "zevadev/model/text.hpp"

namespace zevadev::model {

bool is_commit_short_id(std::string_view text) noexcept {
    // Lower-case letters without i, l, o and u; upper case is refused.
    static constexpr std::string_view alphabet = "0123456789abcdefghjkmnpqrstvwxyz";
    if (text.size() != 7) return false;
    for (const char c : text)
        if (alphabet.find(c) == std::string_view::npos) return false;
    return true;
}

std::optional<std::string> TitleWordSplit::next_title_word() {
    // With '_' as a separator, "ab__c" yields "Ab", skips the empty piece, then yields "C". The
    // last piece leaves pos_ at size + 1, which ends later calls.
    while (pos_ <= text_.size()) {
        std::size_t end = pos_;
        while (end < text_.size() && text_[end] != a_ && text_[end] != b_) ++end;
        const std::string_view piece = text_.substr(pos_, end - pos_);
        pos_ = end + 1;
        if (piece.empty()) continue;
        std::size_t at = 0;
        const char32_t first = next_code_point(piece, at);
        std::string out;
        if (first >= U'a' && first <= U'z') {
            out += static_cast<char>(first - U'a' + U'A');
        } else if (first > 0xB4) {
            out += upper_code_point(first);
        } else {
            out += piece.substr(0, at);
        }
        out += piece.substr(at);
        return out;
    }
    return std::nullopt;
}

}  // namespace zevadev::model
