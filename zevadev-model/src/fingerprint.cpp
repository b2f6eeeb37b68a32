/*
 * Hashes the canonical JSON text of a value together with a domain tag, so equal values under
 * different tags get different fingerprints. The result is "fp_" followed by 64 hex digits.
 */
#include "zevadev/model/fingerprint.hpp"

#include "zevadev/platform/bytes.hpp"

namespace zevadev::model {

std::string hex_lower(const platform::Sha256Digest& digest) {
    return platform::to_hex(platform::ByteView(digest.data(), digest.size()));
}

Fingerprint fingerprint_json(const platform::json::Value& value, std::string_view domain_tag) {
    std::string text;
    platform::json::write_canonical_json(value, text);
    platform::Sha256 hasher;
    hasher.update(platform::as_bytes(text));
    static constexpr std::uint8_t kSeparator[1] = {0};
    // JSON text escapes control characters, so this zero byte marks unambiguously where the tag
    // begins.
    hasher.update(platform::ByteView(kSeparator, 1));
    hasher.update(platform::as_bytes(domain_tag));
    Fingerprint out = "fp_";
    out += hex_lower(hasher.finish());
    return out;
}

}  // namespace zevadev::model
