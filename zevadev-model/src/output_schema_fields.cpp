/*
 * Turns a flat list of fields into an object schema, reads fields back out of a schema, and checks
 * an answer against one. schema_from_fields assembles the JSON and hands it to
 * compile_output_schema, while schema_field_list and schema_field_types work the other way for
 * given names. An optional field is a nullable one: it is wrapped by optional_of on the way in and
 * unwrapped with optional_branch on the way out. validate_answer walks schema and answer side by
 * side through the recursive check_answer. No state is kept between calls, and the first problem
 * found ends the work.
 */
#include "zevadev/model/output_schema.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "output_schema_support.hpp"

namespace zevadev::model {

namespace json = platform::json;

namespace {

using detail::answer_where;
using detail::child_name;
using detail::fail;
using detail::fail_answer;
using detail::optional_of;

// Answers are checked along compiled schemas, which nest a few levels only.
constexpr std::size_t kMaxAnswerDepth = 64;

// Recurses into properties and list items, returning the first mismatch unchanged so the message
// keeps the full path. The path grows by a slash and key at each level, as in "/address/city", and
// is empty at the root.
std::expected<void, StorageError> check_answer(const json::Value& schema, const json::Value& answer,
                                               std::string_view name, std::size_t depth) {
    // Depth starts at 0, so 64 still passes and 65 is refused, which bounds the recursion.
    if (depth > kMaxAnswerDepth) return fail_answer("the schema is not v1");
    const json::Value* node = &schema;
    // Null has to be accepted before the wrapper is peeled off. Afterwards only the inner type is
    // left, and null would fail as the wrong kind.
    if (answer.is_null() && optional_branch(*node)) return {};
    while (const json::Value* branch = optional_branch(*node)) node = branch;
    const json::Value* type_value = node->is_object() ? node->find("type") : nullptr;
    const auto type = type_value && type_value->is_string()
                          ? schema_type_from_name(type_value->as_string())
                          : std::nullopt;
    if (!type) return fail_answer("the schema is not v1");
    // Indexed by the numeric value of SchemaType, so the order must follow the enum's. A mismatch
    // would still build but name the wrong kind in the message.
    static constexpr std::array<std::string_view, 7> words = {
        "text", "a number", "a whole number", "true or false", "an object", "a list", "null"};
    const auto wrong_kind = [&] {
        return fail_answer(answer_where(name) + " should be " +
                           std::string(words[static_cast<std::size_t>(*type)]));
    };
    switch (*type) {
        case SchemaType::String: {
            if (!answer.is_string()) return wrong_kind();
            const json::Value* choices = node->find("enum");
            if (choices && choices->is_array()) {
                // Only string choices can match, and an empty list rejects any answer. An "enum"
                // that is not an array is ignored.
                const bool listed = std::any_of(
                    choices->items().begin(), choices->items().end(), [&](const json::Value& c) {
                        return c.is_string() && c.as_string() == answer.as_string();
                    });
                if (!listed)
                    return fail_answer("answer field " + std::string(name) +
                                       " is not one of its choices");
            }
            return {};
        }
        case SchemaType::Number:
            if (!answer.is_number()) return wrong_kind();
            return {};
        case SchemaType::Integer: {
            if (!answer.is_number()) return wrong_kind();
            // A whole number may also be written with a fraction part or exponent: 3.0 passes,
            // whereas 3.5 differs from its truncated value and is refused. A number with no finite
            // double value is refused too.
            if (answer.as_i64() || answer.as_u64()) return {};
            const auto d = answer.as_finite_double();
            if (d && std::trunc(*d) == *d) return {};
            return wrong_kind();
        }
        case SchemaType::Boolean:
            if (!answer.is_bool()) return wrong_kind();
            return {};
        case SchemaType::Object: {
            if (!answer.is_object()) return wrong_kind();
            const json::Value* props = node->find("properties");
            const bool has_props = props && props->is_object();
            // Extra fields are looked for before missing ones, so an answer with both faults
            // reports the extra one. Without a properties object, only an empty answer object
            // passes.
            for (const json::Member& m : answer.members())
                if (!has_props || !props->find(m.key))
                    return fail_answer("the answer has an extra field " + child_name(name, m.key));
            if (!has_props) return {};
            // Each declared property must be present, and the schema's "required" list is not
            // consulted. An optional field is therefore sent as null, not left out.
            for (const json::Member& p : props->members()) {
                const std::string child = child_name(name, p.key);
                const json::Value* value = answer.find(p.key);
                if (!value) return fail_answer("the answer is missing field " + child);
                if (auto ok = check_answer(p.value, *value, child, depth + 1); !ok) return ok;
            }
            return {};
        }
        case SchemaType::Array: {
            if (!answer.is_array()) return wrong_kind();
            const json::Value* items = node->find("items");
            if (!items) return fail_answer("the schema is not v1");
            const std::string child = std::string(name) + "/*";
            for (const json::Value& item : answer.items())
                if (auto ok = check_answer(*items, item, child, depth + 1); !ok) return ok;
            return {};
        }
        case SchemaType::Null:
            if (!answer.is_null()) return wrong_kind();
            return {};
    }
    return {};
}

}  // namespace

// Properties keep the order of the given fields. An empty list, an unsupported kind or a repeated
// name stops the build before compiling, and errors from compile_output_schema are passed on.
std::expected<json::Value, StorageError> schema_from_fields(std::span<const OutputField> fields) {
    if (fields.empty()) return fail("add at least one field");
    json::Value props = json::Value::object();
    json::Value required = json::Value::array();
    for (const OutputField& f : fields) {
        // Just a type is written for each field here, so an object would lack its properties and a
        // list its items, which check_answer needs.
        if (f.kind != SchemaType::String && f.kind != SchemaType::Number &&
            f.kind != SchemaType::Integer && f.kind != SchemaType::Boolean)
            return fail(
                "field " + f.name +
                ": pick text, number, whole number or true/false; write nested fields as JSON");
        // Looks among the properties added so far, so the second use of a name is the one that
        // fails.
        if (props.find(f.name)) return fail("field " + f.name + " is listed twice");
        json::Value property = json::Value::object();
        property.append("type", json::Value::string(std::string(schema_type_name(f.kind))));
        props.append(f.name, f.required ? std::move(property)
                                        : optional_of(std::move(property), std::nullopt));
        // Optional fields are listed here as well. What makes them optional is the anyOf with
        // null, which matches check_answer asking for each key.
        required.push_back(json::Value::string(f.name));
    }
    json::Value schema = json::Value::object();
    schema.append("type", json::Value::string("object"));
    schema.append("properties", std::move(props));
    schema.append("required", std::move(required));
    schema.append("additionalProperties", json::Value::boolean(false));
    return compile_output_schema(schema);
}

// All or nothing: one name that is absent or has no recognised type gives nullopt instead of a
// partial list. The result follows the order of names, and object or list kinds are returned too,
// although schema_from_fields refuses them.
std::optional<std::vector<OutputField>> schema_field_list(const json::Value& schema,
                                                          std::span<const std::string> names) {
    const json::Value* props = schema.is_object() ? schema.find("properties") : nullptr;
    std::vector<OutputField> out;
    for (const std::string& name : names) {
        const json::Value* property = props && props->is_object() ? props->find(name) : nullptr;
        if (!property) return std::nullopt;
        const json::Value* branch = optional_branch(*property);
        const json::Value* typed = branch ? branch : property;
        const json::Value* type = typed->is_object() ? typed->find("type") : nullptr;
        const auto kind =
            type && type->is_string() ? schema_type_from_name(type->as_string()) : std::nullopt;
        if (!kind) return std::nullopt;
        // A property without a nullable wrapper counts as required, the reverse of the choice made
        // in schema_from_fields.
        out.push_back({name, branch == nullptr, *kind});
    }
    return out;
}

// Takes the properties object itself, not the whole schema, and skips names it cannot resolve. The
// result can be shorter than names, so match entries by name and not by position.
std::vector<std::pair<std::string, SchemaType>> schema_field_types(
    const json::Value& properties, std::span<const std::string> names) {
    std::vector<std::pair<std::string, SchemaType>> out;
    for (const std::string& name : names) {
        const json::Value* property = properties.is_object() ? properties.find(name) : nullptr;
        if (!property) continue;
        const json::Value* branch = optional_branch(*property);
        const json::Value* typed = branch ? branch : property;
        const json::Value* type = typed->is_object() ? typed->find("type") : nullptr;
        if (const auto kind =
                type && type->is_string() ? schema_type_from_name(type->as_string()) : std::nullopt)
            out.emplace_back(name, *kind);
    }
    return out;
}

// Starts at depth 0. An empty name makes messages speak of "the answer", and any other name
// becomes the prefix of the child paths.
std::expected<void, StorageError> validate_answer(const json::Value& node,
                                                  const json::Value& answer,
                                                  std::string_view name) {
    return check_answer(node, answer, name, 0);
}

}  // namespace zevadev::model
