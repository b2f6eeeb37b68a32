#pragma once

// JSON forms of input bindings and input maps. A binding carries no tag: a string is a FieldId
// binding, an object with exactly "field_id" and "json_path" a JsonPath binding, one with
// exactly "value" a Value binding and one with exactly "template" a Template binding.

#include <expected>
#include <string>
#include <string_view>

#include "zevadev/model/input_binding.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::model {

// One binding; a value of no known shape fails "data did not match any variant of untagged
// enum InputBinding".
std::expected<InputBinding, platform::json::Error> read_input_binding(
    const platform::json::Reader& reader);
// The object forms one at a time, with their own texts ("missing field `json_path`",
// "unknown field `x`, expected `value`", ...); read_input_binding hides them behind the
// untagged text.
std::expected<InputBinding, platform::json::Error> read_json_path_binding(
    const platform::json::Reader& reader);
std::expected<InputBinding, platform::json::Error> read_value_binding(
    const platform::json::Reader& reader);
std::expected<InputBinding, platform::json::Error> read_template_binding(
    const platform::json::Reader& reader);

// An object of input name to binding; anything else fails "invalid type: ..., expected a map".
// A repeated name keeps the later binding.
std::expected<InputMap, platform::json::Error> read_input_map(const platform::json::Reader& reader);
// The same over buffered payload content and over a value tree.
std::expected<InputMap, platform::json::Error> read_input_map_content(
    const platform::json::Value& content);
std::expected<InputMap, platform::json::Error> read_input_map_value(platform::json::Value tree);

platform::json::Value input_binding_to_json_value(const InputBinding& binding);
// An object with the entries in byte order of name.
platform::json::Value input_map_to_json_value(const InputMap& map);
// Appends one member `"key":{...}` to an object being written, preceded by a comma unless it
// is the object's first member.
void write_input_map(std::string& out, std::string_view key, const InputMap& map, bool first);

}  // namespace zevadev::model
