#include "zevadev/model/input_binding_json.hpp"

#include "field_type_json_support.hpp"

namespace zevadev::model {

namespace json = platform::json;
using detail::take_json_value;

namespace {

const json::Value* only_member(const json::Value& v, std::string_view key) {
    if (!v.is_object() || v.size() != 1 || v.members()[0].key != key) return nullptr;
    return &v.members()[0].value;
}

std::optional<InputBinding> binding_of(const json::Value& v) {
    if (v.is_string()) return InputBinding::field_id(v.as_string());
    if (!v.is_object()) return std::nullopt;
    if (v.size() == 2) {
        const json::Member& a = v.members()[0];
        const json::Member& b = v.members()[1];
        const json::Value* field = nullptr;
        const json::Value* path = nullptr;
        if (a.key == "field_id" && b.key == "json_path") {
            field = &a.value;
            path = &b.value;
        } else if (a.key == "json_path" && b.key == "field_id") {
            field = &b.value;
            path = &a.value;
        }
        if (field && field->is_string() && path->is_string())
            return InputBinding::json_path(field->as_string(), path->as_string());
        return std::nullopt;
    }
    if (const json::Value* value = only_member(v, "value"))
        return InputBinding::value(take_json_value(*value));
    if (const json::Value* text = only_member(v, "template"); text && text->is_string())
        return InputBinding::template_text(text->as_string());
    return std::nullopt;
}

}  // namespace

std::expected<InputBinding, json::Error> read_input_binding(const json::Reader& reader) {
    if (auto binding = binding_of(reader.value())) return std::move(*binding);
    return std::unexpected(reader.locate(json::untagged_no_match("InputBinding")));
}

std::expected<InputMap, json::Error> read_input_map(const json::Reader& reader) {
    if (!reader.value().is_object())
        return std::unexpected(detail::invalid_type_of(reader, "a map"));
    InputMap map;
    auto read = reader.read_map("a map", [&](std::size_t, const json::Reader& entry) -> json::ReadResult {
        auto binding = read_input_binding(entry);
        if (!binding) return std::unexpected(std::move(binding.error()));
        map.insert_or_assign(std::string(entry.key()), std::move(*binding));
        return {};
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return map;
}

std::expected<InputMap, json::Error> read_input_map_content(const json::Value& content) {
    return read_input_map(json::Reader(content, json::Source::Content));
}

std::expected<InputMap, json::Error> read_input_map_value(json::Value tree) {
    return read_input_map(json::Reader(tree, json::Source::Tree));
}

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

void write_input_map(std::string& out, std::string_view key, const InputMap& map, bool first) {
    if (!first) out += ',';
    json::write_string(key, out);
    out += ':';
    json::write_compact(input_map_to_json_value(map), out);
}

}  // namespace zevadev::model
