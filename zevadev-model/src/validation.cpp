#include "zevadev/model/validation.hpp"

#include <set>

#include "zevadev/model/text.hpp"

namespace zevadev::model {
namespace {

bool refused_in_name(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x61C ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

std::string label_key(std::string_view label) {
    return unicode_lower(trim_white_space(label));
}

}  // namespace

std::expected<void, StorageError> validate_display_name(const char* label, std::string_view value) {
    if (trim_white_space(value).empty() || count_code_points(value) >= 256) {
        return std::unexpected(StorageError::invalid_value(label));
    }
    for (std::size_t i = 0; i < value.size();) {
        if (refused_in_name(next_code_point(value, i))) {
            return std::unexpected(StorageError::invalid_value(label));
        }
    }
    return {};
}

std::string unique_field_label(std::string_view wanted, std::span<const std::string> existing) {
    const std::string_view base = trim_white_space(wanted);
    std::set<std::string> taken;
    for (const auto& label : existing) taken.insert(label_key(label));
    if (!taken.contains(label_key(base))) return std::string(base);
    std::string candidate;
    for (std::uint64_t n = 2;; ++n) {
        const std::string suffix = " " + std::to_string(n);
        const std::size_t room = suffix.size() > 80 ? 0 : 80 - suffix.size();
        candidate = std::string(cut_at_char_boundary(base, room)) + suffix;
        if (!taken.contains(label_key(candidate)) || n == UINT64_MAX) return candidate;
    }
}

std::string normalize_match_key(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        const char32_t c = next_code_point(name, i);
        if (c < 0x80) {
            if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))
                out += static_cast<char>(c);
            else if (c >= 'A' && c <= 'Z')
                out += static_cast<char>(c + 32);
        } else if (c >= 0xAA && (is_alphabetic(c) || is_numeric(c))) {
            if (c < 0xC0)
                append_utf8(out, c);
            else
                out += lower_code_point(c);
        }
    }
    return out;
}

}  // namespace zevadev::model
