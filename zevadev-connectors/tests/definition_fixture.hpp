#pragma once

// A small valid definition and a way to change it member by member, so each case of the rule
// tables states only what it breaks.

#include <string>
#include <string_view>

#include "zevadev/platform/json.hpp"

namespace zevadev::connectors::testing {

inline constexpr std::string_view base_method = R"({
  "id": "lookup", "label": "Lookup", "description": "Looks one up.", "kind": "row_enrich",
  "verb": "GET", "path": "/v1/lookup",
  "inputs": [{"key": "email", "type": "email", "description": "The address.", "required": true}],
  "fields": [{"input": "email", "in": "query", "kind": "text"}]
})";

inline std::string base_definition() {
    return std::string(R"({
  "$schema": "../../connector.schema.json", "format": 2, "provider": "acme", "version": 1,
  "tier": "official", "name": "Acme", "category": "Search", "logo": "acme",
  "base_url": "https://api.acme.test", "auth": {"header": {"name": "x-api-key", "prefix": ""}},
  "resend": "never", "methods": [)") +
           std::string(base_method) + "]}";
}

// The base definition with the members of `changes` (a JSON object) set in it; a member whose
// value is the string "<drop>" is removed instead. The key "method" changes the first method the
// same way.
inline std::string definition_with(std::string_view changes) {
    namespace json = platform::json;
    json::Value file = *json::parse(base_definition());
    const json::Value edits = *json::parse(changes);
    auto apply = [](json::Value& target, const json::Value& with) {
        for (const json::Member& m : with.members()) {
            if (m.value.is_string() && m.value.as_string() == "<drop>") {
                target.take_member(m.key);
                continue;
            }
            target.set(m.key, m.value);
        }
    };
    for (const json::Member& m : edits.members()) {
        if (m.key == "method")
            apply(file.find("methods")->items()[0], m.value);
        else if (m.value.is_string() && m.value.as_string() == "<drop>")
            file.take_member(m.key);
        else
            file.set(m.key, m.value);
    }
    return json::to_compact(file);
}

}  // namespace zevadev::connectors::testing
