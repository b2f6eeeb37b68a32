/*
 * Converts input bindings and maps of them to and from JSON. A plain string is read as a field id;
 * an object is offered in turn to the readers for a JSON path, a value and a template, which share
 * read_exact_object. read_input_map applies this to each entry and stops at the first error.
 * Writing mirrors reading, so the member names in the arrays and in input_binding_to_json_value
 * must stay the same. The content of a binding, such as the syntax of its path, is not checked at
 * this stage.
 */
#include "zevadev/model/input_binding_json.hpp"

#include <array>

#include "field_type_json_support.hpp"

namespace zevadev::model {

namespace json = platform::json;
using detail::take_json_value;

namespace {

constexpr std::array<std::string_view, 2> kJsonPathFields = {"field_id", "json_path"};
constexpr std::array<std::string_view, 1> kValueFields = {"value"};
constexpr std::array<std::string_view, 1> kTemplateFields = {"template"};

// An object with exactly the given members; the callback reads each.
json::ReadResult read_exact_object(const json::Reader& r, std::string_view name,
                                   std::span<const std::string_view> fields, json::FieldFn each) {
    if (!r.value().is_object()) return std::unexpected(detail::invalid_type_of(r, name));
    json::RecordForm form{name, fields};
    form.positional = false;
    auto read = r.read_record(form, each);
    if (!read) return std::unexpected(std::move(read.error()));
    // The span takes as many flags as there are names, so each listed member is required. Two
    // flags cover the longest list; a form with three members needs a longer array.
    static constexpr std::array<bool, 2> required = {true, true};
    return r.require_fields(form, *read, std::span<const bool>(required.data(), fields.size()));
}

}  // namespace

std::expected<InputBinding, json::Error> read_json_path_binding(const json::Reader& reader) {
    std::string field;
    std::string path;
    auto ok = read_exact_object(reader, "struct JsonPath", kJsonPathFields,
                                [&](std::size_t i, const json::Reader& v) -> json::ReadResult {
                                    // The index follows the order of kJsonPathFields, 0 for
                                    // field_id and 1 for json_path. Reordering that array without
                                    // changing the choice below would swap the two strings.
                                    auto s = detail::read_text(v);
                                    if (!s) return std::unexpected(std::move(s.error()));
                                    (i == 0 ? field : path) = std::move(*s);
                                    return {};
                                });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return InputBinding::json_path(std::move(field), std::move(path));
}

std::expected<InputBinding, json::Error> read_value_binding(const json::Reader& reader) {
    json::Value value;
    auto ok = read_exact_object(reader, "struct Value", kValueFields,
                                [&](std::size_t, const json::Reader& v) -> json::ReadResult {
                                    // Any kind of JSON value is taken here. The narrower rule,
                                    // boolean, number or limited string, is applied by
                                    // check_input_binding.
                                    value = take_json_value(v.value());
                                    return {};
                                });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return InputBinding::value(std::move(value));
}

// The text is stored unparsed, so a malformed template is still read here and fails later in
// check_input_binding.
std::expected<InputBinding, json::Error> read_template_binding(const json::Reader& reader) {
    std::string text;
    auto ok = read_exact_object(reader, "struct Template", kTemplateFields,
                                [&](std::size_t, const json::Reader& v) -> json::ReadResult {
                                    auto s = detail::read_text(v);
                                    if (!s) return std::unexpected(std::move(s.error()));
                                    text = std::move(*s);
                                    return {};
                                });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return InputBinding::template_text(std::move(text));
}

std::expected<InputBinding, json::Error> read_input_binding(const json::Reader& reader) {
    // Tried in variant order on the whole value; why each try failed is not reported.
    if (reader.value().is_string()) return InputBinding::field_id(reader.value().as_string());
    // The three forms have no member name in common, so their required members tell them apart. A
    // new form that shares a name would make the order of this list matter.
    for (auto* read : {&read_json_path_binding, &read_value_binding, &read_template_binding})
        if (auto binding = read(reader)) return std::move(*binding);
    return std::unexpected(reader.locate(json::untagged_no_match("InputBinding")));
}

std::expected<InputMap, json::Error> read_input_map(const json::Reader& reader) {
    if (!reader.value().is_object())
        return std::unexpected(detail::invalid_type_of(reader, "a map"));
    InputMap map;
    auto read =
        reader.read_map("a map", [&](std::size_t, const json::Reader& entry) -> json::ReadResult {
            auto binding = read_input_binding(entry);
            // One entry that cannot be read fails the whole map; the entries collected so far are
            // dropped.
            if (!binding) return std::unexpected(std::move(binding.error()));
            // If a name arrives twice, the later binding replaces the earlier one.
            map.insert_or_assign(std::string(entry.key()), std::move(*binding));
            return {};
        });
    if (!read) return std::unexpected(std::move(read.error()));
    return map;
}

std::expected<InputMap, json::Error> read_input_map_content(const json::Value& content) {
    return read_input_map(json::Reader(content, json::Source::Content));
}

// Differs from read_input_map_content in the source named to the reader and in taking the tree by
// value.
std::expected<InputMap, json::Error> read_input_map_value(json::Value tree) {
    return read_input_map(json::Reader(tree, json::Source::Tree));
}

// Gives the shape that read_input_binding accepts: a field id becomes a bare string, and a path
// binding becomes an object such as {"field_id": "f", "json_path": "/a/0"}.
json::Value input_binding_to_json_value(const InputBinding& binding) {
    if (const auto* b = binding.if_field_id()) return json::Value::string(b->field_id);
    json::Value out = json::Value::object();
    if (const auto* b = binding.if_json_path()) {
        out.append("field_id", json::Value::string(b->field_id));
        out.append("json_path", json::Value::string(b->json_path));
    } else if (const auto* b = binding.if_value()) {
        out.append("value", b->value);
    } else if (const auto* b = binding.if_template()) {
        out.append("template", json::Value::string(b->template_text));
    }
    return out;
}

json::Value input_map_to_json_value(const InputMap& map) {
    json::Value out = json::Value::object();
    for (const auto& [name, binding] : map) out.append(name, input_binding_to_json_value(binding));
    return out;
}

// Appends one member to an object the caller is writing: the caller supplies the braces and passes
// first as true for the opening member, which leaves out the comma. The key is escaped by
// write_string, so it is passed in raw.
void write_input_map(std::string& out, std::string_view key, const InputMap& map, bool first) {
    if (!first) out += ',';
    json::write_string(key, out);
    out += ':';
    json::write_compact(input_map_to_json_value(map), out);
}

}  // namespace zevadev::model
