#pragma once

// Removal of a call's secrets from what a cell stores. Each secret gives five search texts
// ("needles"): itself, its JSON-escaped form, that form with "/" written "\/", and its
// percent-encoded forms in upper- and lower-case hex; every occurrence in a text or member name
// becomes "[REDACTED]". Needles are as sensitive as the secrets: `SecretNeedles` wipes them.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/platform/json.hpp"

namespace zevadev::storage {

inline constexpr std::string_view kRedactedMarker = "[REDACTED]";

// Needles in secret order, empty secrets skipped; overwritten with zero bytes on release.
class SecretNeedles {
public:
    SecretNeedles() = default;
    explicit SecretNeedles(std::vector<std::string> needles) : needles_(std::move(needles)) {}
    SecretNeedles(SecretNeedles&&) noexcept = default;
    SecretNeedles& operator=(SecretNeedles&& other) noexcept;
    SecretNeedles(const SecretNeedles&) = delete;
    SecretNeedles& operator=(const SecretNeedles&) = delete;
    ~SecretNeedles();

    std::span<const std::string> needles() const noexcept { return needles_; }
    bool empty() const noexcept { return needles_.empty(); }

private:
    void wipe() noexcept;
    std::vector<std::string> needles_;
};

SecretNeedles secret_needles(std::span<const std::string> secrets);
// Letters, digits, "-", ".", "_" and "~" copied; every other byte as "%XX".
std::string percent_encode_unreserved(std::string_view text, bool upper_hex);
// Every needle in turn, occurrences left to right without overlap.
std::string redact_text(std::string_view text, std::span<const std::string> needles);
// Whether any non-empty needle occurs in the text.
bool contains_needle(std::string_view text, std::span<const std::string> needles) noexcept;
// Texts and member names redacted in place; numbers, booleans and null untouched. Values without
// a needle are left as they are in memory.
void redact_secrets(platform::json::Value& value, std::span<const std::string> needles);

}  // namespace zevadev::storage
