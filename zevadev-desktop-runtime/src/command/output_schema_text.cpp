/*
 * Converts between a list of output fields and JSON schema text. Going back from text, the schema
 * is parsed, compiled and reduced to fields, and the fields are kept only if they rebuild the same
 * schema. An error therefore means the text or schema was rejected, while an empty optional means
 * a valid schema that a field list cannot express exactly.
 */
#include "zevadev/desktop_runtime/command/output_schema_text.hpp"

#include <algorithm>

#include "zevadev/platform/json.hpp"

namespace zevadev::desktop_runtime {
namespace {

namespace json = platform::json;

// Objects equal member by member whatever their order; arrays element by element in order.
bool same_json(const json::Value& a, const json::Value& b) {
    // Settles the container kinds first, so the branches below need to test only one side, and
    // scalars fall through to plain equality.
    if (a.is_object() != b.is_object() || a.is_array() != b.is_array()) return false;
    if (a.is_object()) {
        if (a.members().size() != b.members().size()) return false;
        return std::all_of(a.members().begin(), a.members().end(), [&](const json::Member& m) {
            const json::Value* other = b.find(m.key);
            return other != nullptr && same_json(m.value, *other);
        });
    }
    if (a.is_array()) {
        if (a.items().size() != b.items().size()) return false;
        for (std::size_t i = 0; i < a.items().size(); ++i) {
            if (!same_json(a.items()[i], b.items()[i])) return false;
        }
        return true;
    }
    return a == b;
}

}  // namespace

std::string storage_error_message(const model::StorageError& error) {
    // An invalid argument yields its bare reason; other kinds use the error's general display
    // text.
    if (error.kind() == model::StorageErrorKind::InvalidArgument) {
        return error.invalid_argument().reason;
    }
    return error.display();
}

std::expected<std::string, std::string> output_schema_text(
    std::span<const OutputSchemaField> fields) {
    auto schema = model::schema_from_fields(fields);
    if (!schema) return std::unexpected(storage_error_message(schema.error()));
    return json::to_pretty(*schema);
}

std::expected<std::optional<std::vector<OutputSchemaField>>, std::string> output_fields_of_schema(
    std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return std::unexpected(std::string("the schema is not valid JSON"));
    auto validated = model::compile_output_schema(*parsed);
    if (!validated) return std::unexpected(storage_error_message(validated.error()));

    const json::Value* properties =
        validated->is_object() ? validated->find("properties") : nullptr;
    if (properties == nullptr || !properties->is_object()) return std::nullopt;
    std::vector<std::string> names;
    const json::Value* required = validated->find("required");
    // The names come from "required" in its listed order. Without such an array, each property is
    // named in the order it is declared.
    if (required != nullptr && required->is_array()) {
        for (const json::Value& item : required->items()) {
            if (item.is_string()) names.push_back(item.as_string());
        }
    } else {
        for (const json::Member& m : properties->members()) names.push_back(m.key);
    }
    auto fields = model::schema_field_list(*validated, names);
    if (!fields) return std::nullopt;
    auto rebuilt = model::schema_from_fields(*fields);
    // The round trip catches what a field list would silently drop. If the schema holds a keyword
    // that the rebuilt one lacks, the member counts differ and the result is empty. Member order
    // alone does not matter.
    if (!rebuilt || !same_json(*rebuilt, *validated)) return std::nullopt;
    return fields;
}

}  // namespace zevadev::desktop_runtime
