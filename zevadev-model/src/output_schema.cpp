/*
 * Checks JSON schemas for structured output against a small supported subset and brings them into
 * one normal form. compile_output_schema works on a copy, which check_schema_node and
 * check_schema_object walk together, editing it as they go and adding to shared counters that are
 * compared with the limits afterwards. input_schema_from_map accepts just what passes that check.
 * load_saved_output_schema gives a failing schema a second chance: references are inlined first,
 * then repair_output_schema rewrites what it can, and the result must pass the same check.
 */
#include "zevadev/model/output_schema.hpp"

#include <algorithm>
#include <cmath>
#include <array>
#include <set>

#include "output_schema_support.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::model {

namespace json = platform::json;

namespace {

using detail::child_name;
using detail::fail;
using detail::null_type;
using detail::optional_of;

// The position is the numeric value of SchemaType; both name lookups cast between the two, so the
// order must follow the enum.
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
// anyOf is missing here because check_schema_node deals with such nodes and returns before it
// consults this list. Keywords in neither list are refused by it as well.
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

// Measured in bytes of compact JSON. The error messages spell out these limits as text, so a
// changed limit needs its message changed too.
constexpr std::size_t kMaxSchemaBytes = 8'192;
// The root is level 0, and each step into a property or array item adds one. A node at level 3 is
// accepted and one at level 4 is refused.
constexpr std::size_t kMaxLevel = 3;
// Counts leaves, not objects or arrays: an array of strings is one value.
constexpr std::size_t kMaxValues = 30;
constexpr std::size_t kMaxOptional = 16;
constexpr std::size_t kMaxChoices = 50;
constexpr std::size_t kMaxDescription = 300;
// Inlining references copies definitions; a graph of references could otherwise grow the
// schema exponentially before any size check sees it.
constexpr std::size_t kMaxInlinedBytes = 8 * kMaxSchemaBytes;
// Deeper than any parsed document, so only inlined definitions can reach it.
constexpr std::size_t kMaxInlineDepth = 160;
// An empty name stands for the root of the schema.
std::string where(std::string_view name) {
    return name.empty() ? std::string("the schema") : "field " + std::string(name);
}

// The length is in bytes, which equals characters here because just ASCII letters, digits and
// underscores pass.
bool is_field_name(std::string_view key) {
    if (key.empty() || key.size() > 40 || key[0] < 'a' || key[0] > 'z') return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

bool has(const json::Value& node, std::string_view key) {
    return node.is_object() && node.find(key);
}

// Removes every member with this key, whereas take_member takes out the first one and returns its
// value.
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

bool is_null_type(const json::Value& v) {
    if (!v.is_object()) return false;
    const json::Value* t = v.find("type");
    return t && t->is_string() && t->as_string() == "null";
}

// Uses its own stack rather than recursion, so deep input cannot exhaust the call stack here. A
// scalar has depth 1, and {"a":{"b":1}} has depth 3.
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

// Shared by the whole expansion and not given back when a branch is done, so many small references
// add up just like one large one.
struct InlineBudget {
    std::size_t bytes = 0;
};

// Replaces each reference by a copy of its definition, in place and depth first. chain holds the
// targets being expanded on the way down to this node, so it finds cycles while still letting two
// siblings use the same definition. On failure the node can be left partly expanded, and the
// caller should discard it.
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
        // A copy is needed, because ref points into node and node is overwritten below while the
        // target is still in use.
        const std::string target = ref->as_string();
        const auto def = definitions.find(target);
        if (def == definitions.end())
            return fail("\"" + target + "\" is not defined in the schema");
        if (std::find(chain.begin(), chain.end(), target) != chain.end())
            return fail("\"" + target + "\" refers to itself");
        // The size is charged for each use and before the copy is made, so an oversized expansion
        // stops without being built.
        budget.bytes += json::to_compact(def->second).size();
        // The definition's own depth is added up front, which keeps the copy below the limit
        // before the recursion enters it.
        if (budget.bytes > kMaxInlinedBytes || depth + depth_of(def->second) > kMaxInlineDepth)
            return fail("the schema is larger than 8 KiB");
        // A description beside the reference replaces the one in the definition. Other members
        // beside the reference are lost when node is overwritten.
        std::optional<json::Value> description = take_member(node, "description");
        node = def->second;
        if (node.is_object() && description) node.set("description", std::move(*description));
        chain.push_back(target);
        // The copied definition can contain references itself. The result is kept rather than
        // returned at once, so that the target leaves the chain on failure too.
        auto ok = inline_refs(node, definitions, chain, budget, depth + 1);
        chain.pop_back();
        return ok;
    }
    for (json::Member& m : node.members())
        if (auto ok = inline_refs(m.value, definitions, chain, budget, depth + 1); !ok) return ok;
    return {};
}

}  // namespace

std::string_view schema_type_name(SchemaType type) noexcept {
    return kTypeNames[static_cast<std::size_t>(type)];
}

// The match is exact and case-sensitive; an unknown name gives an empty result.
std::optional<SchemaType> schema_type_from_name(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kTypeNames.size(); ++i)
        if (kTypeNames[i] == name) return static_cast<SchemaType>(i);
    return std::nullopt;
}

// Recognises an optional value, an anyOf of two entries where exactly one is the null type, in
// either order. It returns the other entry, or null for a different shape. The pointer leads into
// node and ends with a change to it.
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
    // The limit applies to the schema as given, before the check adds required lists and
    // additionalProperties.
    if (json::to_compact(schema).size() > kMaxSchemaBytes)
        return fail("the schema is larger than 8 KiB");
    const json::Value* type = schema.is_object() ? schema.find("type") : nullptr;
    if (!type || !type->is_string() || type->as_string() != "object")
        return fail("the schema must be an object (\"type\": \"object\")");
    json::Value copy = schema;
    SchemaCounters counters;
    // The check normalises the copy in place, so the caller's schema stays as it was and the copy
    // is what gets returned.
    if (auto ok = check_schema_node(copy, "", 0, counters); !ok) return std::unexpected(ok.error());
    if (counters.values > kMaxValues) return fail("the schema has more than 30 values");
    if (counters.optional_values > kMaxOptional)
        return fail("the schema has more than 16 optional (nullable) values");
    return copy;
}

// Checks one node and its children, and rewrites them to the normal form in passing. name is the
// slash-separated path used in messages. An error ends the walk at the first problem and may leave
// the node half rewritten.
std::expected<void, StorageError> check_schema_node(json::Value& node, std::string_view name,
                                                    std::size_t level, SchemaCounters& counters) {
    const std::string at = where(name);
    if (level > kMaxLevel) return fail(at + " is nested too deep (3 levels at most)");
    if (!node.is_object()) return fail(at + " must be a schema object");
    // Runs before the anyOf branch, so these keywords are refused beside an anyOf as well.
    for (const std::string_view keyword : kUnsupported)
        if (node.find(keyword))
            return fail(at + ": \"" + std::string(keyword) + "\" is not supported");
    // The limit is in code points, so accented or other multi-byte characters count once.
    if (const json::Value* d = node.find("description");
        d && (!d->is_string() || count_code_points(d->as_string()) > kMaxDescription))
        return fail(at + ": a description is text of 300 characters at most");

    if (json::Value* any = node.find("anyOf")) {
        for (const json::Member& m : node.members())
            if (m.key != "anyOf" && m.key != "description")
                return fail(at + ": anyOf stands alone, as [type, {\"type\": \"null\"}]");
        const json::Value* branch = optional_branch(node);
        // The second test refuses an optional inside an optional.
        if (!branch || has(*branch, "anyOf"))
            return fail(at + ": anyOf is only for an optional value, [type, {\"type\": \"null\"}]");
        ++counters.optional_values;
        // branch points into the list that is replaced below, so the check runs on a separate
        // copy.
        json::Value normalized = *branch;
        // Name and level are passed on unchanged: making a value optional costs no nesting level.
        if (auto ok = check_schema_node(normalized, name, level, counters); !ok) return ok;
        json::Value list = json::Value::array();
        // The type goes first and null second whatever the input order was, so equal optionals end
        // up in the same form.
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
    // Type lists get a message of their own that shows the accepted spelling. The repair converts
    // the two-entry form with null.
    if (type_value->is_array())
        return fail(
            at +
            ": write an optional value as anyOf [type, {\"type\": \"null\"}], not a type list");
    const auto type = schema_type_from_name(type_value->as_string());
    if (!type)
        return fail(at + ": type \"" + type_value->as_string() +
                    "\" is not one of string, number, integer, boolean, object, array, null");

    if (const json::Value* choices = node.find("enum")) {
        // An empty list counts as invalid too, as all_of alone would be true for it.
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
    // Objects and arrays have returned by now, so this counts the plain types, null included.
    ++counters.values;
    return {};
}

// Called by check_schema_node once the type is known to be object. Afterwards the node has
// additionalProperties set to false and a required list that names each property.
std::expected<void, StorageError> check_schema_object(json::Value& node, std::string_view name,
                                                      std::size_t level, SchemaCounters& counters) {
    const std::string at = where(name);
    if (const json::Value* extra = node.find("additionalProperties");
        extra && !(extra->is_bool() && !extra->as_bool()))
        return fail(at + ": additionalProperties must be false");
    node.set("additionalProperties", json::Value::boolean(false));
    // Looked up after the set above, since that can add a member to the node and earlier pointers
    // might not survive it.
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
        // The text test has to come first, because the last step calls as_string on the entries.
        // Equal sizes plus each property being found leave no room for repeats or unknown names:
        // ["a","a"] for the properties a and b has the right size but lacks b.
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
    // A missing list is filled in with the properties in their own order, whereas a list that was
    // given keeps its order.
    json::Value keys = json::Value::array();
    for (const json::Member& p : props->members()) keys.push_back(json::Value::string(p.key));
    node.append("required", std::move(keys));
    return {};
}

// Tells three outcomes apart: an error for unusable input, an empty optional when there is no
// schema (absent, null or blank text), and otherwise the value. Parsed text can still be something
// other than an object; compile_output_schema refuses that later.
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
    // A new budget starts with each call, so the size limit covers one schema.
    InlineBudget budget;
    return inline_refs(node, definitions, chain, budget, 0);
}

// Rewrites a node and its children toward the supported subset without reporting errors. What it
// cannot convert stays in place for the check to refuse, such as a type list of string and number.
// Constraints it removes are lost, so the repaired schema can accept more than the original did.
void repair_output_schema(json::Value& node) {
    if (!node.is_object()) return;
    for (const std::string_view key : kRepairRemoved) remove_member(node, key);
    if (const json::Value* extra = node.find("additionalProperties");
        extra && !(extra->is_bool() && !extra->as_bool()))
        remove_member(node, "additionalProperties");
    // The constant is taken out in any case, but just a text one without an enum beside it lives
    // on: "a" becomes the enum ["a"].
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
        // Exactly one of the two names must be null, so ["string","null"] qualifies while
        // ["string","number"] and ["null","null"] do not.
        const bool nullable = texts.size() == 2 && ((texts[0] == "null") != (texts[1] == "null"));
        if (nullable) {
            *type = json::Value::string(texts[0] == "null" ? texts[1] : texts[0]);
            // Null choices go because the null branch now covers them, and the check accepts just
            // text choices.
            if (json::Value* choices = node.find("enum"); choices && choices->is_array()) {
                auto& items = choices->items();
                items.erase(std::remove_if(items.begin(), items.end(),
                                           [](const json::Value& c) { return c.is_null(); }),
                            items.end());
            }
            // Taken out before the wrapping so that it is handed to optional_of separately from
            // the type.
            std::optional<json::Value> description = take_member(node, "description");
            // The type is a single name now, so this second pass skips the list branch and repairs
            // the rest, children included. That is why the function returns right after the
            // wrapping.
            repair_output_schema(node);
            node = optional_of(std::move(node), std::move(description));
            return;
        }
    }
    // A missing type is derived from the other keywords, first match first: text choices give
    // string, then properties give object, then items give array.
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
        // Properties left out of required were optional, but the check wants each one listed. With
        // a and b as properties and required ["a"], b becomes nullable and the list becomes
        // ["a","b"]. A missing list makes each property nullable.
        std::set<std::string> listed;
        if (const json::Value* required = node.find("required"); required && required->is_array())
            for (const json::Value& r : required->items())
                if (r.is_string()) listed.insert(r.as_string());
        json::Value keys = json::Value::array();
        for (json::Member& p : props->members()) {
            // Must run before optional_branch is asked: it can turn a type list into an anyOf,
            // which would otherwise be wrapped a second time.
            repair_output_schema(p.value);
            if (!listed.contains(p.key) && !optional_branch(p.value)) {
                std::optional<json::Value> description = take_member(p.value, "description");
                p.value = optional_of(std::move(p.value), std::move(description));
            }
            keys.push_back(json::Value::string(p.key));
        }
        // The list is rebuilt from the properties, so names in the old list without a property
        // disappear.
        node.set("required", std::move(keys));
    }
}

std::expected<std::optional<json::Value>, StorageError> load_saved_output_schema(
    const json::Value& inputs) {
    const json::Value* saved = inputs.is_object() ? inputs.find("schema") : nullptr;
    if (!saved) return std::optional<json::Value>{};
    // Text that cannot be read as JSON fails here with its own message, since there is nothing to
    // repair.
    auto read = read_schema_value(saved);
    if (!read) return std::unexpected(read.error());
    if (!*read) return std::optional<json::Value>{};
    // A schema that already passes is used without repair, so its constraints and optional values
    // are not touched.
    if (auto compiled = compile_output_schema(**read))
        return std::optional<json::Value>(std::move(*compiled));

    json::Value copy = std::move(**read);
    SchemaDefinitions definitions;
    for (const std::string_view keyword :
         {std::string_view("$defs"), std::string_view("definitions")}) {
        // The definitions are taken out of the copy, as the check refuses both keywords. They are
        // stored under the full reference text, such as "#/$defs/Item", which is what inline_refs
        // looks up.
        std::optional<json::Value> defs = take_member(copy, keyword);
        if (!defs || !defs->is_object()) continue;
        for (json::Member& m : defs->members())
            definitions.insert_or_assign("#/" + std::string(keyword) + "/" + m.key,
                                         std::move(m.value));
    }
    std::vector<std::string> chain;
    // Just a starting value; both branches below overwrite it.
    std::expected<json::Value, StorageError> result =
        std::unexpected(StorageError::storage_failed());
    // Inlining comes first so that the repair also reaches the contents of the definitions.
    if (auto inlined = inline_schema_refs(copy, definitions, chain); !inlined) {
        result = std::unexpected(inlined.error());
    } else {
        repair_output_schema(copy);
        result = compile_output_schema(copy);
    }
    if (result) return std::optional<json::Value>(std::move(*result));
    const StorageError& e = result.error();
    // Just this kind has its reason quoted in the message below; other errors go to the caller
    // unchanged.
    if (e.kind() != StorageErrorKind::InvalidArgument) return std::unexpected(e);
    return fail("this column's saved schema cannot run (" + e.invalid_argument().reason +
                "); edit this column's fields");
}

// An absent input, or one that holds no direct value, counts as no schema. Unlike the loader
// above, this does no repair, so references and type lists are reported as errors.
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

}  // namespace zevadev::model
