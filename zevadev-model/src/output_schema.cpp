#include "zevadev/model/output_schema.hpp"

#include <algorithm>
#include <cmath>
#include <array>
#include <set>

#include "zevadev/model/text.hpp"

namespace zevadev::model {

namespace json = platform::json;

namespace {

constexpr std::array<std::string_view, 7> kTypeNames = {"string", "number", "integer", "boolean",
                                                        "object", "array",  "null"};
// Refused by the check, looked for in this order.
constexpr std::array<std::string_view, 21> kUnsupported = {"$ref",
                                                           "$defs",
                                                           "definitions",
                                                           "oneOf",
                                                           "allOf",
                                                           "not",
                                                           "pattern",
                                                           "format",
                                                           "minLength",
                                                           "maxLength",
                                                           "minimum",
                                                           "maximum",
                                                           "exclusiveMinimum",
                                                           "exclusiveMaximum",
                                                           "minItems",
                                                           "maxItems",
                                                           "minProperties",
                                                           "maxProperties",
                                                           "multipleOf",
                                                           "const",
                                                           "default"};
constexpr std::array<std::string_view, 7> kAllowed = {
    "type", "enum", "items", "required", "properties", "description", "additionalProperties"};
// Removed by the repair.
constexpr std::array<std::string_view, 25> kRepairRemoved = {"format",
                                                             "pattern",
                                                             "minLength",
                                                             "maxLength",
                                                             "minimum",
                                                             "maximum",
                                                             "exclusiveMinimum",
                                                             "exclusiveMaximum",
                                                             "minItems",
                                                             "maxItems",
                                                             "uniqueItems",
                                                             "minProperties",
                                                             "maxProperties",
                                                             "multipleOf",
                                                             "default",
                                                             "title",
                                                             "examples",
                                                             "$schema",
                                                             "$id",
                                                             "$comment",
                                                             "readOnly",
                                                             "writeOnly",
                                                             "deprecated",
                                                             "contentEncoding",
                                                             "contentMediaType"};

constexpr std::size_t kMaxSchemaBytes = 8'192;
constexpr std::size_t kMaxLevel = 3;
constexpr std::size_t kMaxValues = 30;
constexpr std::size_t kMaxOptional = 16;
constexpr std::size_t kMaxChoices = 50;
constexpr std::size_t kMaxDescription = 300;
// Inlining references copies definitions; a graph of references could otherwise grow the
// schema exponentially before any size check sees it.
constexpr std::size_t kMaxInlinedBytes = 8 * kMaxSchemaBytes;
// Deeper than any parsed document, so only inlined definitions can reach it.
constexpr std::size_t kMaxInlineDepth = 160;
// Answers are checked along compiled schemas, which nest a few levels only.
constexpr std::size_t kMaxAnswerDepth = 64;

std::unexpected<StorageError> fail(std::string reason) {
    return std::unexpected(StorageError::invalid_argument("schema", std::move(reason)));
}

std::unexpected<StorageError> fail_answer(std::string reason) {
    return std::unexpected(StorageError::invalid_argument("answer", std::move(reason)));
}

std::string where(std::string_view name) {
    return name.empty() ? std::string("the schema") : "field " + std::string(name);
}

std::string answer_where(std::string_view name) {
    return name.empty() ? std::string("the answer") : "answer field " + std::string(name);
}

std::string child_name(std::string_view parent, std::string_view key) {
    return std::string(parent) + "/" + std::string(key);
}

bool is_field_name(std::string_view key) {
    if (key.empty() || key.size() > 40 || key[0] < 'a' || key[0] > 'z') return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

bool has(const json::Value& node, std::string_view key) {
    return node.is_object() && node.find(key);
}

void remove_member(json::Value& node, std::string_view key) {
    if (!node.is_object()) return;
    auto& members = node.members();
    members.erase(std::remove_if(members.begin(), members.end(),
                                 [&](const json::Member& m) { return m.key == key; }),
                  members.end());
}

std::optional<json::Value> take_member(json::Value& node, std::string_view key) {
    if (!node.is_object()) return std::nullopt;
    auto& members = node.members();
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (it->key == key) {
            json::Value v = std::move(it->value);
            members.erase(it);
            return v;
        }
    }
    return std::nullopt;
}

json::Value null_type() {
    json::Value v = json::Value::object();
    v.append("type", json::Value::string("null"));
    return v;
}

json::Value optional_of(json::Value branch, std::optional<json::Value> description) {
    json::Value list = json::Value::array();
    list.push_back(std::move(branch));
    list.push_back(null_type());
    json::Value out = json::Value::object();
    out.append("anyOf", std::move(list));
    if (description) out.append("description", std::move(*description));
    return out;
}

bool is_null_type(const json::Value& v) {
    if (!v.is_object()) return false;
    const json::Value* t = v.find("type");
    return t && t->is_string() && t->as_string() == "null";
}

std::size_t depth_of(const json::Value& v) {
    std::size_t deepest = 0;
    std::vector<std::pair<const json::Value*, std::size_t>> stack{{&v, 1}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        if (node->is_array())
            for (const auto& item : node->items()) stack.push_back({&item, depth + 1});
        else if (node->is_object())
            for (const auto& m : node->members()) stack.push_back({&m.value, depth + 1});
    }
    return deepest;
}

struct InlineBudget {
    std::size_t bytes = 0;
};

std::expected<void, StorageError> inline_refs(json::Value& node,
                                              const SchemaDefinitions& definitions,
                                              std::vector<std::string>& chain, InlineBudget& budget,
                                              std::size_t depth) {
    if (depth > kMaxInlineDepth) return fail("the schema is larger than 8 KiB");
    if (node.is_array()) {
        for (json::Value& item : node.items())
            if (auto ok = inline_refs(item, definitions, chain, budget, depth + 1); !ok) return ok;
        return {};
    }
    if (!node.is_object()) return {};
    const json::Value* ref = node.find("$ref");
    if (ref && ref->is_string()) {
        const std::string target = ref->as_string();
        const auto def = definitions.find(target);
        if (def == definitions.end())
            return fail("\"" + target + "\" is not defined in the schema");
        if (std::find(chain.begin(), chain.end(), target) != chain.end())
            return fail("\"" + target + "\" refers to itself");
        budget.bytes += json::to_compact(def->second).size();
        if (budget.bytes > kMaxInlinedBytes || depth + depth_of(def->second) > kMaxInlineDepth)
            return fail("the schema is larger than 8 KiB");
        std::optional<json::Value> description = take_member(node, "description");
        node = def->second;
        if (node.is_object() && description) node.set("description", std::move(*description));
        chain.push_back(target);
        auto ok = inline_refs(node, definitions, chain, budget, depth + 1);
        chain.pop_back();
        return ok;
    }
    for (json::Member& m : node.members())
        if (auto ok = inline_refs(m.value, definitions, chain, budget, depth + 1); !ok) return ok;
    return {};
}

std::expected<void, StorageError> check_answer(const json::Value& schema, const json::Value& answer,
                                               std::string_view name, std::size_t depth) {
    if (depth > kMaxAnswerDepth) return fail_answer("the schema is not v1");
    const json::Value* node = &schema;
    if (answer.is_null() && optional_branch(*node)) return {};
    while (const json::Value* branch = optional_branch(*node)) node = branch;
    const json::Value* type_value = node->is_object() ? node->find("type") : nullptr;
    const auto type = type_value && type_value->is_string()
                          ? schema_type_from_name(type_value->as_string())
                          : std::nullopt;
    if (!type) return fail_answer("the schema is not v1");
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
            for (const json::Member& m : answer.members())
                if (!has_props || !props->find(m.key))
                    return fail_answer("the answer has an extra field " + child_name(name, m.key));
            if (!has_props) return {};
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

std::string_view schema_type_name(SchemaType type) noexcept {
    return kTypeNames[static_cast<std::size_t>(type)];
}

std::optional<SchemaType> schema_type_from_name(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kTypeNames.size(); ++i)
        if (kTypeNames[i] == name) return static_cast<SchemaType>(i);
    return std::nullopt;
}

const json::Value* optional_branch(const json::Value& node) noexcept {
    if (!node.is_object()) return nullptr;
    const json::Value* any = node.find("anyOf");
    if (!any || !any->is_array() || any->size() != 2) return nullptr;
    const json::Value& a = any->items()[0];
    const json::Value& b = any->items()[1];
    const bool a_null = is_null_type(a);
    const bool b_null = is_null_type(b);
    if (a_null == b_null) return nullptr;
    return a_null ? &b : &a;
}

std::expected<json::Value, StorageError> compile_output_schema(const json::Value& schema) {
    if (json::to_compact(schema).size() > kMaxSchemaBytes)
        return fail("the schema is larger than 8 KiB");
    const json::Value* type = schema.is_object() ? schema.find("type") : nullptr;
    if (!type || !type->is_string() || type->as_string() != "object")
        return fail("the schema must be an object (\"type\": \"object\")");
    json::Value copy = schema;
    SchemaCounters counters;
    if (auto ok = check_schema_node(copy, "", 0, counters); !ok) return std::unexpected(ok.error());
    if (counters.values > kMaxValues) return fail("the schema has more than 30 values");
    if (counters.optional_values > kMaxOptional)
        return fail("the schema has more than 16 optional (nullable) values");
    return copy;
}

std::expected<void, StorageError> check_schema_node(json::Value& node, std::string_view name,
                                                    std::size_t level, SchemaCounters& counters) {
    const std::string at = where(name);
    if (level > kMaxLevel) return fail(at + " is nested too deep (3 levels at most)");
    if (!node.is_object()) return fail(at + " must be a schema object");
    for (const std::string_view keyword : kUnsupported)
        if (node.find(keyword))
            return fail(at + ": \"" + std::string(keyword) + "\" is not supported");
    if (const json::Value* d = node.find("description");
        d && (!d->is_string() || count_code_points(d->as_string()) > kMaxDescription))
        return fail(at + ": a description is text of 300 characters at most");

    if (json::Value* any = node.find("anyOf")) {
        for (const json::Member& m : node.members())
            if (m.key != "anyOf" && m.key != "description")
                return fail(at + ": anyOf stands alone, as [type, {\"type\": \"null\"}]");
        const json::Value* branch = optional_branch(node);
        if (!branch || has(*branch, "anyOf"))
            return fail(at + ": anyOf is only for an optional value, [type, {\"type\": \"null\"}]");
        ++counters.optional_values;
        json::Value normalized = *branch;
        if (auto ok = check_schema_node(normalized, name, level, counters); !ok) return ok;
        json::Value list = json::Value::array();
        list.push_back(std::move(normalized));
        list.push_back(null_type());
        *any = std::move(list);
        return {};
    }

    for (const json::Member& m : node.members())
        if (std::find(kAllowed.begin(), kAllowed.end(), m.key) == kAllowed.end())
            return fail(at + ": \"" + m.key + "\" is not supported");

    const json::Value* type_value = node.find("type");
    if (!type_value || (!type_value->is_string() && !type_value->is_array()))
        return fail(at + " needs a type");
    if (type_value->is_array())
        return fail(
            at +
            ": write an optional value as anyOf [type, {\"type\": \"null\"}], not a type list");
    const auto type = schema_type_from_name(type_value->as_string());
    if (!type)
        return fail(at + ": type \"" + type_value->as_string() +
                    "\" is not one of string, number, integer, boolean, object, array, null");

    if (const json::Value* choices = node.find("enum")) {
        const bool texts = choices->is_array() && choices->size() > 0 &&
                           std::all_of(choices->items().begin(), choices->items().end(),
                                       [](const json::Value& c) { return c.is_string(); });
        if (*type != SchemaType::String || !texts)
            return fail(at + ": enum is a list of text choices on a string");
        if (choices->size() > kMaxChoices) return fail(at + ": enum has more than 50 choices");
    }

    if (*type == SchemaType::Object) {
        if (node.find("items")) return fail(at + ": items belongs on an array");
        return check_schema_object(node, name, level, counters);
    }
    if (node.find("properties") || node.find("required") || node.find("additionalProperties"))
        return fail(at + ": properties belong on an object");
    if (*type == SchemaType::Array) {
        json::Value* items = node.find("items");
        if (!items || !items->is_object()) return fail(at + ": an array needs one items schema");
        return check_schema_node(*items, std::string(name) + "/*", level + 1, counters);
    }
    if (node.find("items")) return fail(at + ": items belongs on an array");
    ++counters.values;
    return {};
}

std::expected<void, StorageError> check_schema_object(json::Value& node, std::string_view name,
                                                      std::size_t level, SchemaCounters& counters) {
    const std::string at = where(name);
    if (const json::Value* extra = node.find("additionalProperties");
        extra && !(extra->is_bool() && !extra->as_bool()))
        return fail(at + ": additionalProperties must be false");
    node.set("additionalProperties", json::Value::boolean(false));
    json::Value* props = node.find("properties");
    if (!props || !props->is_object() || props->size() == 0)
        return fail(at + " needs at least one property");
    for (json::Member& p : props->members()) {
        if (!is_field_name(p.key))
            return fail("\"" + p.key +
                        "\" is not a valid field name: lowercase letters, digits and _, starting "
                        "with a letter, 40 at most");
        if (auto ok = check_schema_node(p.value, child_name(name, p.key), level + 1, counters); !ok)
            return ok;
    }
    if (const json::Value* required = node.find("required")) {
        if (!required->is_array()) return fail(at + ": required is a list of names");
        const bool ok =
            std::all_of(required->items().begin(), required->items().end(),
                        [](const json::Value& r) { return r.is_string(); }) &&
            required->size() == props->size() &&
            std::all_of(props->members().begin(), props->members().end(),
                        [&](const json::Member& p) {
                            return std::any_of(
                                required->items().begin(), required->items().end(),
                                [&](const json::Value& r) { return r.as_string() == p.key; });
                        });
        if (!ok)
            return fail(at +
                        ": required must list every property once; make an optional one nullable");
        return {};
    }
    json::Value keys = json::Value::array();
    for (const json::Member& p : props->members()) keys.push_back(json::Value::string(p.key));
    node.append("required", std::move(keys));
    return {};
}

std::expected<std::optional<json::Value>, StorageError> read_schema_value(
    const json::Value* value) {
    if (!value || value->is_null()) return std::optional<json::Value>{};
    if (value->is_object()) return std::optional<json::Value>(*value);
    if (value->is_string()) {
        if (trim_white_space(value->as_string()).empty()) return std::optional<json::Value>{};
        auto parsed = json::parse(value->as_string());
        if (!parsed) return fail("the schema is not valid JSON");
        return std::optional<json::Value>(std::move(*parsed));
    }
    return fail("the schema must be a JSON object");
}

std::expected<void, StorageError> inline_schema_refs(json::Value& node,
                                                     const SchemaDefinitions& definitions,
                                                     std::vector<std::string>& chain) {
    InlineBudget budget;
    return inline_refs(node, definitions, chain, budget, 0);
}

void repair_output_schema(json::Value& node) {
    if (!node.is_object()) return;
    for (const std::string_view key : kRepairRemoved) remove_member(node, key);
    if (const json::Value* extra = node.find("additionalProperties");
        extra && !(extra->is_bool() && !extra->as_bool()))
        remove_member(node, "additionalProperties");
    if (std::optional<json::Value> constant = take_member(node, "const");
        constant && constant->is_string() && !node.find("enum")) {
        json::Value choices = json::Value::array();
        choices.push_back(std::move(*constant));
        node.append("enum", std::move(choices));
    }
    if (json::Value* type = node.find("type"); type && type->is_array()) {
        std::vector<std::string> texts;
        for (const json::Value& t : type->items())
            if (t.is_string()) texts.push_back(t.as_string());
        const bool nullable = texts.size() == 2 && ((texts[0] == "null") != (texts[1] == "null"));
        if (nullable) {
            *type = json::Value::string(texts[0] == "null" ? texts[1] : texts[0]);
            if (json::Value* choices = node.find("enum"); choices && choices->is_array()) {
                auto& items = choices->items();
                items.erase(std::remove_if(items.begin(), items.end(),
                                           [](const json::Value& c) { return c.is_null(); }),
                            items.end());
            }
            std::optional<json::Value> description = take_member(node, "description");
            repair_output_schema(node);
            node = optional_of(std::move(node), std::move(description));
            return;
        }
    }
    if (!node.find("type") && !node.find("anyOf")) {
        const json::Value* choices = node.find("enum");
        if (choices && choices->is_array() &&
            std::all_of(choices->items().begin(), choices->items().end(),
                        [](const json::Value& c) { return c.is_string(); }))
            node.set("type", json::Value::string("string"));
        else if (node.find("properties"))
            node.set("type", json::Value::string("object"));
        else if (node.find("items"))
            node.set("type", json::Value::string("array"));
    }
    if (json::Value* items = node.find("items")) repair_output_schema(*items);
    if (json::Value* any = node.find("anyOf"); any && any->is_array())
        for (json::Value& element : any->items()) repair_output_schema(element);
    if (json::Value* props = node.find("properties"); props && props->is_object()) {
        std::set<std::string> listed;
        if (const json::Value* required = node.find("required"); required && required->is_array())
            for (const json::Value& r : required->items())
                if (r.is_string()) listed.insert(r.as_string());
        json::Value keys = json::Value::array();
        for (json::Member& p : props->members()) {
            repair_output_schema(p.value);
            if (!listed.contains(p.key) && !optional_branch(p.value)) {
                std::optional<json::Value> description = take_member(p.value, "description");
                p.value = optional_of(std::move(p.value), std::move(description));
            }
            keys.push_back(json::Value::string(p.key));
        }
        node.set("required", std::move(keys));
    }
}

std::expected<std::optional<json::Value>, StorageError> load_saved_output_schema(
    const json::Value& inputs) {
    const json::Value* saved = inputs.is_object() ? inputs.find("schema") : nullptr;
    if (!saved) return std::optional<json::Value>{};
    auto read = read_schema_value(saved);
    if (!read) return std::unexpected(read.error());
    if (!*read) return std::optional<json::Value>{};
    if (auto compiled = compile_output_schema(**read))
        return std::optional<json::Value>(std::move(*compiled));

    json::Value copy = std::move(**read);
    SchemaDefinitions definitions;
    for (const std::string_view keyword :
         {std::string_view("$defs"), std::string_view("definitions")}) {
        std::optional<json::Value> defs = take_member(copy, keyword);
        if (!defs || !defs->is_object()) continue;
        for (json::Member& m : defs->members())
            definitions.insert_or_assign("#/" + std::string(keyword) + "/" + m.key,
                                         std::move(m.value));
    }
    std::vector<std::string> chain;
    std::expected<json::Value, StorageError> result =
        std::unexpected(StorageError::storage_failed());
    if (auto inlined = inline_schema_refs(copy, definitions, chain); !inlined) {
        result = std::unexpected(inlined.error());
    } else {
        repair_output_schema(copy);
        result = compile_output_schema(copy);
    }
    if (result) return std::optional<json::Value>(std::move(*result));
    const StorageError& e = result.error();
    if (e.kind() != StorageErrorKind::InvalidArgument) return std::unexpected(e);
    return fail("this column's saved schema cannot run (" + e.invalid_argument().reason +
                "); edit this column's fields");
}

std::expected<std::optional<json::Value>, StorageError> input_schema_from_map(const InputMap& map) {
    const auto input = map.find("schema");
    if (input == map.end() || !input->second.if_value()) return std::optional<json::Value>{};
    auto read = read_schema_value(&input->second.if_value()->value);
    if (!read) return std::unexpected(read.error());
    if (!*read) return std::optional<json::Value>{};
    auto compiled = compile_output_schema(**read);
    if (!compiled) return std::unexpected(compiled.error());
    return std::optional<json::Value>(std::move(*compiled));
}

std::expected<json::Value, StorageError> schema_from_fields(std::span<const OutputField> fields) {
    if (fields.empty()) return fail("add at least one field");
    json::Value props = json::Value::object();
    json::Value required = json::Value::array();
    for (const OutputField& f : fields) {
        if (f.kind != SchemaType::String && f.kind != SchemaType::Number &&
            f.kind != SchemaType::Integer && f.kind != SchemaType::Boolean)
            return fail(
                "field " + f.name +
                ": pick text, number, whole number or true/false; write nested fields as JSON");
        if (props.find(f.name)) return fail("field " + f.name + " is listed twice");
        json::Value property = json::Value::object();
        property.append("type", json::Value::string(std::string(schema_type_name(f.kind))));
        props.append(f.name, f.required ? std::move(property)
                                        : optional_of(std::move(property), std::nullopt));
        required.push_back(json::Value::string(f.name));
    }
    json::Value schema = json::Value::object();
    schema.append("type", json::Value::string("object"));
    schema.append("properties", std::move(props));
    schema.append("required", std::move(required));
    schema.append("additionalProperties", json::Value::boolean(false));
    return compile_output_schema(schema);
}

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
        out.push_back({name, branch == nullptr, *kind});
    }
    return out;
}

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

std::expected<void, StorageError> validate_answer(const json::Value& node,
                                                  const json::Value& answer,
                                                  std::string_view name) {
    return check_answer(node, answer, name, 0);
}

}  // namespace zevadev::model
