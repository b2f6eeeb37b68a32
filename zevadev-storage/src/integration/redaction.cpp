/*
 * Replaces known secrets with kRedactedMarker in plain text and in JSON trees, member names
 * included. secret_needles first expands the secrets into the spellings to look for, because a
 * secret reads differently once it sits inside JSON or a URL. The text and tree functions then
 * search for those spellings as exact, case-sensitive substrings. A spelling absent from the list
 * goes unnoticed, so support for another encoding belongs in secret_needles.
 */
#include "zevadev/storage/integration/redaction.hpp"

#include <algorithm>

#include "zevadev/model/json_shape.hpp"
#include "zevadev/platform/bytes.hpp"

namespace zevadev::storage {

namespace json = platform::json;

using platform::wipe_string;

SecretNeedles& SecretNeedles::operator=(SecretNeedles&& other) noexcept {
    // Without this test a self-assignment would clear the very needles it should keep. The wipe
    // precedes the move because the vector assignment would release the old strings with their
    // contents still in place.
    if (this != &other) {
        wipe();
        needles_ = std::move(other.needles_);
    }
    return *this;
}

SecretNeedles::~SecretNeedles() { wipe(); }

void SecretNeedles::wipe() noexcept {
    for (auto& needle : needles_) wipe_string(needle);
    needles_.clear();
}

std::string percent_encode_unreserved(std::string_view text, bool upper_hex) {
    const char* digits = upper_hex ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // The cast keeps bytes from 0x80 up positive; a negative char would index before the start
        // of digits. Byte 0xE9 splits into 14 and 9 and is written %E9 or %e9.
        const auto b = static_cast<unsigned char>(ch);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
            b == '-' || b == '.' || b == '_' || b == '~') {
            out += ch;
        } else {
            out += '%';
            out += digits[b >> 4];
            out += digits[b & 0xF];
        }
    }
    return out;
}

SecretNeedles secret_needles(std::span<const std::string> secrets) {
    std::vector<std::string> needles;
    for (const std::string& secret : secrets) {
        if (secret.empty()) continue;
        needles.push_back(secret);
        std::string written;
        json::write_string(secret, written);
        const std::size_t first = written.find_first_not_of('"');
        const std::size_t last = written.find_last_not_of('"');
        std::string escaped =
            first == std::string::npos ? std::string() : written.substr(first, last - first + 1);
        wipe_string(written);
        // JSON may carry a slash bare or as "\/", so both forms are listed: a/b also yields a\/b.
        // This copy has to be made before escaped is moved into the list.
        std::string slashed = model::replace_char_with_pair(escaped, '/', "\\/");
        needles.push_back(std::move(escaped));
        needles.push_back(std::move(slashed));
        // Both hex cases are needed because the search is case-sensitive: a slash can arrive as
        // %2F or %2f.
        needles.push_back(percent_encode_unreserved(secret, true));
        needles.push_back(percent_encode_unreserved(secret, false));
    }
    return SecretNeedles(std::move(needles));
}

bool contains_needle(std::string_view text, std::span<const std::string> needles) noexcept {
    return std::any_of(needles.begin(), needles.end(), [&](const std::string& n) {
        return !n.empty() && text.find(n) != std::string_view::npos;
    });
}

std::string redact_text(std::string_view text, std::span<const std::string> needles) {
    std::string current(text);
    for (const std::string& needle : needles) {
        // An empty needle matches at pos without advancing it, so the loop below would never end.
        if (needle.empty() || current.find(needle) == std::string::npos) continue;
        std::string next;
        std::size_t pos = 0;
        while (true) {
            const std::size_t hit = current.find(needle, pos);
            if (hit == std::string::npos) break;
            next.append(current, pos, hit - pos);
            next += kRedactedMarker;
            pos = hit + needle.size();
        }
        next.append(current, pos, std::string::npos);
        wipe_string(current);
        current = std::move(next);
    }
    return current;
}

void redact_secrets(json::Value& value, std::span<const std::string> needles) {
    if (value.is_string()) {
        if (contains_needle(value.as_string(), needles)) {
            std::string redacted = redact_text(value.as_string(), needles);
            wipe_string(value.as_string());
            value.as_string() = std::move(redacted);
        }
        return;
    }
    if (value.is_array()) {
        for (auto& item : value.items()) redact_secrets(item, needles);
        return;
    }
    if (!value.is_object()) return;
    auto& members = value.members();
    const bool names_hit = std::any_of(members.begin(), members.end(), [&](const json::Member& m) {
        return contains_needle(m.key, needles);
    });
    if (names_hit) {
        json::Object rebuilt;
        rebuilt.reserve(members.size());
        for (auto& member : members) {
            std::string key = contains_needle(member.key, needles) ? redact_text(member.key, needles)
                                                                   : member.key;
            // Two different names can become equal once redacted. The later value then takes over
            // the slot of the first, which keeps names unique among the members rebuilt here.
            auto same = std::find_if(rebuilt.begin(), rebuilt.end(),
                                     [&](const json::Member& m) { return m.key == key; });
            if (same != rebuilt.end()) {
                same->value = std::move(member.value);
            } else {
                rebuilt.push_back(json::Member{std::move(key), std::move(member.value)});
            }
            wipe_string(member.key);
        }
        members = std::move(rebuilt);
    }
    // Values are walked after the names are settled, so this one pass covers both the untouched
    // and the rebuilt member list.
    for (auto& member : members) redact_secrets(member.value, needles);
}

}  // namespace zevadev::storage
