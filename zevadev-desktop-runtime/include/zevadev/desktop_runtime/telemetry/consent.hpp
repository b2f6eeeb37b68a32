#pragma once

// The user's stored answer on telemetry and on crash reporting, and its JSON forms.

#include <cstdint>
#include <optional>
#include <string_view>

#include "zevadev/platform/json.hpp"

namespace zevadev::desktop_runtime::telemetry {

enum class Consent : std::uint8_t { Unset = 0, Granted = 1, Denied = 2 };

// "unset", "granted" or "denied".
std::string_view consent_word(Consent consent) noexcept;

// One consent value: a JSON text holding its word, or an object whose only member is the word
// with null as its value ({"granted":null}). None for anything else.
std::optional<Consent> consent_from_json(const platform::json::Value& value);

// A consent file's record: an object with exactly one "consent" member (other members skipped)
// or an array of one element, with nothing but white space around it. None when malformed.
std::optional<Consent> parse_consent(std::string_view text);

// Appends the member "consent" with the consent's word to an object being built.
void write_consent_field(platform::json::Value& object, Consent consent);

}  // namespace zevadev::desktop_runtime::telemetry
