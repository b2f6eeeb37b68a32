/*
 * Cuts self-contained schema documents out of one table of components that refer to each other by
 * name. The table is parsed on first use and shared read-only; documents are built from copies.
 * For a requested name, the references are followed until none is pending, and each component
 * reached is copied into "$defs" with its own references redirected there. References must be
 * collected before they are rewritten, since the collector recognises only the original prefix.
 * The input schema for a new block is the known-block document with its variants edited
 * afterwards.
 */
#include "zevadev/contract/interface_schema.hpp"

#include <vector>

#include "interface_schema_components.hpp"
#include "zevadev/platform/assert.hpp"

namespace zevadev::contract {
namespace json = platform::json;

namespace {

// Ends in a slash, so what follows it in a reference is exactly the component's name in the table.
constexpr std::string_view kComponentPrefix = "#/components/schemas/";
constexpr std::string_view kDefsPrefix = "#/$defs/";

// Returns a reference to the one shared table. It is const, so code that wants to edit a schema
// has to copy it first.
const json::Value& component_table() {
    // Parsed once; every caller gets its own copy.
    static const json::Value table = [] {
        auto v = json::parse(schema_detail::interface_components_text());
        // The text is a constant of the program, so a failure here means a mistake in that text
        // and not bad input from outside.
        ZV_ASSERT(v.has_value() && v->is_object(), "the schema components are one JSON object");
        return std::move(*v);
    }();
    return table;
}

// An empty schema accepts any value, so its negation refuses them all. Callers get a well-formed
// schema even for a bad name and need no separate error path.
json::Value reject_all() {
    json::Value out = json::Value::object();
    out.append("not", json::Value::object());
    return out;
}

// Visits every object inside value (value included), parents before children.
template <typename V, typename F>
void each_object(V& value, F&& visit) {
    // The explicit stack keeps deep nesting off the call stack. V is const when references are
    // collected and mutable when they are rewritten, so both passes share one walk.
    std::vector<V*> stack{&value};
    while (!stack.empty()) {
        V* v = stack.back();
        stack.pop_back();
        if (v->is_array()) {
            auto& items = v->items();
            // Pushed in reverse because the stack hands back the last entry first; the children
            // are then visited in document order.
            for (auto it = items.rbegin(); it != items.rend(); ++it) stack.push_back(&*it);
        } else if (v->is_object()) {
            // The visitor runs before pointers to the members are taken, so a change it makes to
            // this object is seen by the rest of the walk.
            visit(*v);
            auto& members = v->members();
            for (auto it = members.rbegin(); it != members.rend(); ++it) stack.push_back(&it->value);
        }
    }
}

// The layout an agent may send for a new block. It differs from the BlockLayout component, which
// requires column, row and width: here x and w are both required and, with additional properties
// off, a row is refused.
json::Value edited_layout_schema() {
    // Builds a fresh value on each call, so x and w each get their own copy of the 1 to 12 range.
    auto bound = [] {
        json::Value s = json::Value::object();
        s.append("type", json::Value::string("integer"));
        s.append("minimum", json::Value::from_i64(1));
        s.append("maximum", json::Value::from_i64(12));
        return s;
    };
    json::Value properties = json::Value::object();
    properties.append("x", bound());
    properties.append("w", bound());
    json::Value required = json::Value::array();
    required.push_back(json::Value::string("x"));
    required.push_back(json::Value::string("w"));
    json::Value out = json::Value::object();
    out.append("type", json::Value::string("object"));
    out.append("additionalProperties", json::Value::boolean(false));
    out.append("properties", std::move(properties));
    out.append("required", std::move(required));
    return out;
}

// A string of 1 to 64 characters, the same bounds the components give to block ids. The flag adds
// the deprecation mark and the note naming the replacement.
json::Value bounded_string(bool deprecated) {
    json::Value s = json::Value::object();
    s.append("type", json::Value::string("string"));
    s.append("minLength", json::Value::from_i64(1));
    s.append("maxLength", json::Value::from_i64(64));
    if (deprecated) {
        s.append("deprecated", json::Value::boolean(true));
        s.append("description", json::Value::string("Deprecated: use after_block_id."));
    }
    return s;
}

}  // namespace

// Returning by value copies the table, so a caller's edits cannot reach the shared one.
json::Value build_interface_schema() { return component_table(); }

// Adds to pending without clearing it, which lets interface_component_schema gather the references
// of several schemas in one set. Duplicates collapse there.
void collect_component_refs(const json::Value& value, std::set<std::string>& pending) {
    each_object(value, [&](const json::Value& object) {
        const json::Value* ref = object.find("$ref");
        // The string test matters because "$ref" could also be an ordinary key with some other
        // kind of value. References with a different prefix are ignored.
        if (ref && ref->is_string() && ref->as_string().starts_with(kComponentPrefix))
            pending.insert(ref->as_string().substr(kComponentPrefix.size()));
    });
}

// Swaps only the prefix, so "#/components/schemas/SortKey" becomes "#/$defs/SortKey". A second run
// changes nothing, because the new prefix no longer matches.
void rewrite_component_refs(json::Value& value) {
    each_object(value, [](json::Value& object) {
        json::Value* ref = object.find("$ref");
        if (!ref || !ref->is_string()) return;
        std::string& text = ref->as_string();
        if (text.size() > kComponentPrefix.size() && text.starts_with(kComponentPrefix))
            text.replace(0, kComponentPrefix.size(), kDefsPrefix);
    });
}

// For "SortSpec" the root refers to SortKey, which refers to nothing, so the result is SortSpec
// plus a "$defs" with SortKey alone. "FilterGroup" refers to itself, so it appears both as the
// root and inside "$defs", where the nested reference can find it.
json::Value interface_component_schema(std::string_view name) {
    const json::Value& table = component_table();
    const json::Value* own = table.find(name);
    if (!own) return reject_all();
    json::Value root = *own;
    std::set<std::string> pending;
    collect_component_refs(root, pending);
    json::Value defs = json::Value::object();
    while (!pending.empty()) {
        // Taking the node out of the set allows its name to be moved, since names inside a set are
        // const. Starting from the smallest name makes the order of "$defs" the same on each run.
        std::string next = std::move(pending.extract(pending.begin()).value());
        // A component already expanded is skipped. This is what ends the loop for components that
        // refer to themselves or to each other.
        if (defs.find(next)) continue;
        const json::Value* schema = table.find(next);
        // One missing target discards the whole document; handing it out would leave a reference
        // that points nowhere.
        if (!schema) return reject_all();
        json::Value copy = *schema;
        // Must come before the rewriting in the next step: afterwards the references no longer
        // carry the prefix that the collector looks for.
        collect_component_refs(copy, pending);
        rewrite_component_refs(copy);
        // The name is moved only here, after both lookups that need it.
        defs.append(std::move(next), std::move(copy));
    }
    rewrite_component_refs(root);
    // Added even when empty: "ValueFormat" has no references and gets an empty "$defs". The
    // schemas inside were rewritten one by one in the loop, so they need no further pass.
    if (root.is_object()) root.set("$defs", std::move(defs));
    return root;
}

// Edits each variant in two places that must agree: the properties it allows and the list of those
// it requires. The known-block variants refuse additional properties, so whatever an agent may
// send has to be listed by name.
json::Value add_block_input_schema() {
    json::Value doc = interface_component_schema("InterfaceKnownBlock");
    const json::Value layout = edited_layout_schema();
    json::Value* variants = doc.find("oneOf");
    // Without a list of variants there is nothing to edit. This also returns the reject-all schema
    // unchanged if the lookup failed.
    if (!variants || !variants->is_array() || variants->size() == 0) return doc;
    for (json::Value& variant : variants->items()) {
        if (!variant.is_object()) continue;
        if (json::Value* properties = variant.find("properties"); properties && properties->is_object()) {
            // Since unlisted properties are refused, taking out "id" and "position" turns them
            // from required members into forbidden ones.
            properties->take_member("id");
            properties->take_member("position");
            // Replaces the reference to BlockLayout with the x and w form. The value is copied, as
            // the other variants need it too.
            properties->set("layout", layout);
            json::Value size = json::Value::object();
            json::Value sizes = json::Value::array();
            for (const char* s : {"small", "medium", "large", "full"})
                sizes.push_back(json::Value::string(s));
            size.append("enum", std::move(sizes));
            properties->append("size", std::move(size));
            // Both spellings are listed because a variant would otherwise refuse the one left out;
            // the camelCase one is marked deprecated.
            properties->append("after_block_id", bounded_string(false));
            properties->append("afterBlockId", bounded_string(true));
        }
        if (json::Value* required = variant.find("required"); required && required->is_array()) {
            // A name left here after its property was removed would be both required and refused,
            // and no block could satisfy the variant. For the chart variant, id, title, query and
            // position shrink to title and query.
            auto& items = required->items();
            std::erase_if(items, [](const json::Value& v) {
                return v.is_string() && (v.as_string() == "position" || v.as_string() == "id");
            });
        }
    }
    return doc;
}

}  // namespace zevadev::contract
