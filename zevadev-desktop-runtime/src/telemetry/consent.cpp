/*
 * Converts a consent choice to and from its JSON form. Reading goes from parse_consent through
 * consent_from_json to the word lookup, and input that doesn't fit gives nullopt instead of a
 * default.
 */
#include "zevadev/desktop_runtime/telemetry/consent.hpp"

namespace zevadev::desktop_runtime::telemetry {

namespace json = platform::json;

std::string_view consent_word(Consent consent) noexcept {
    switch (consent) {
        case Consent::Unset: return "unset";
        case Consent::Granted: return "granted";
        case Consent::Denied: return "denied";
    }
    return "unset";
}

namespace {

// Compares against consent_word, so reading and writing share one spelling; the match is
// case-sensitive.
std::optional<Consent> consent_from_word(std::string_view word) {
    for (Consent c : {Consent::Unset, Consent::Granted, Consent::Denied}) {
        if (word == consent_word(c)) return c;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Consent> consent_from_json(const json::Value& value) {
    if (value.is_string()) return consent_from_word(value.as_string());
    // Besides a plain string, a one-member object with a null value is accepted: {"granted": null}
    // reads as Granted.
    if (value.is_object() && value.members().size() == 1 && value.members()[0].value.is_null()) {
        return consent_from_word(value.members()[0].key);
    }
    return std::nullopt;
}

std::optional<Consent> parse_consent(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return std::nullopt;
    // A one-item array holds the consent value directly, without a "consent" key.
    if (value->is_array()) {
        if (value->items().size() != 1) return std::nullopt;
        return consent_from_json(value->items()[0]);
    }
    if (!value->is_object()) return std::nullopt;
    const json::Value* found = nullptr;
    for (const auto& member : value->members()) {
        if (member.key != "consent") continue;
        // A repeated "consent" key rejects the whole text, so neither value wins.
        if (found) return std::nullopt;
        found = &member.value;
    }
    if (!found) return std::nullopt;
    return consent_from_json(*found);
}

void write_consent_field(json::Value& object, Consent consent) {
    object.append("consent", json::Value::string(std::string(consent_word(consent))));
}

}  // namespace zevadev::desktop_runtime::telemetry
