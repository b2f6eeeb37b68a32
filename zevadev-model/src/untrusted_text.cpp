#include "zevadev/model/untrusted_text.hpp"

#include <array>
#include <cstddef>

#include "zevadev/model/text.hpp"

namespace zevadev::model {

namespace {

// Prefixes that begin the access tokens of widely used services.
constexpr std::array<std::string_view, 18> kTokenPrefixes = {
    "sk_live_", "sk_test_", "rk_live_", "sk-ant-", "sk-proj-", "ghp_",
    "gho_",     "ghu_",     "ghs_",     "ghr_",    "github_pat_", "glpat-",
    "xoxb-",    "xoxp-",    "xoxa-",    "AKIA",    "AIza",    "npm_",
};
constexpr std::size_t kTokenRun = 16;
constexpr std::size_t kMixedRun = 32;

bool is_ascii_alnum(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool is_token_char(char c) noexcept { return is_ascii_alnum(c) || c == '-' || c == '_'; }
bool is_char_start(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

std::size_t token_run(std::string_view text, std::size_t from) noexcept {
    std::size_t end = from;
    while (end < text.size() && is_token_char(text[end])) ++end;
    return end - from;
}

bool secret_at_word_start(std::string_view text, std::size_t at) noexcept {
    const std::string_view rest = text.substr(at);
    for (auto prefix : kTokenPrefixes) {
        if (rest.size() > prefix.size() && rest.starts_with(prefix) &&
            token_run(text, at + prefix.size()) >= kTokenRun)
            return true;
    }
    if (rest.size() >= 8 && ascii_iequals(rest.substr(0, 6), "bearer") && rest[6] == ' ' &&
        is_char_start(rest[7]) && token_run(text, at + 7) >= kTokenRun)
        return true;
    return false;
}

bool looks_like_secret(std::string_view text) noexcept {
    if (text.find("-----BEGIN") != std::string_view::npos) return true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_char_start(text[i])) continue;
        const bool word_start = i == 0 || !is_ascii_alnum(text[i - 1]);
        if (word_start && secret_at_word_start(text, i)) return true;
    }
    return has_mixed_token_run(text);
}

}  // namespace

bool has_mixed_token_run(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_token_char(text[i])) {
            ++i;
            continue;
        }
        bool upper = false, lower = false, digit = false;
        const std::size_t start = i;
        for (; i < text.size() && is_token_char(text[i]); ++i) {
            const char c = text[i];
            upper = upper || (c >= 'A' && c <= 'Z');
            lower = lower || (c >= 'a' && c <= 'z');
            digit = digit || (c >= '0' && c <= '9');
        }
        if (i - start >= kMixedRun && upper && lower && digit) return true;
    }
    return false;
}

UntrustedTextVerdict check_untrusted_text(std::string_view text) {
    bool bidi = false;
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_code_point(text, i);
        if ((c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c <= 0x9F))
            return UntrustedTextVerdict::control_characters;
        bidi = bidi || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    }
    if (bidi) return UntrustedTextVerdict::bidi_controls;
    // No character outside ASCII lower-cases to one of the tag's letters, so the full mapping
    // and an ASCII fold find the same tags.
    const std::string lower = ascii_lower(text);
    if (lower.find("<zevadev_") != std::string::npos || lower.find("</zevadev_") != std::string::npos)
        return UntrustedTextVerdict::wrapper_tag;
    if (looks_like_secret(text)) return UntrustedTextVerdict::secret_like;
    return UntrustedTextVerdict::clean;
}

}  // namespace zevadev::model
