/*
 * Turns a parsed JSON document into a tree of entries with paths, keys, values and short previews,
 * and turns such entries back into JSON or text to copy. Building goes depth first and draws on
 * one shared budget, so a large early member can use up what later siblings would have had.
 * Strings are cut while building, so JSON rebuilt from the entries can hold shortened strings and
 * lack members past the budget.
 */
#include "zevadev/storage/integration/json_cell_tree.hpp"

#include "zevadev/model/json_shape.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using Kind = JsonTreeEntry::Kind;

namespace {

void make_children(const json::Value& value, const std::string& parent, std::size_t& budget,
                   std::vector<JsonTreeEntry>& out);

// Takes its own unit of budget before its children take theirs, and returns false just when
// nothing was left for it. With a budget of 2, {"a":{"b":1,"c":2}} keeps "a" and "b"; "c" is
// refused, yet "a" is still added and returns true.
bool make_entry(const std::string& parent, std::string segment, const json::Value& value,
                std::size_t& budget, std::vector<JsonTreeEntry>& out) {
    if (budget == 0) return false;
    --budget;
    JsonTreeEntry entry;
    // "~" is escaped before "/", or the "~" of a fresh "~1" would be escaped again: "a/b~c"
    // becomes "a/b~0c", then "a~1b~0c".
    entry.path = parent + "/" +
                 model::replace_char_with_pair(model::replace_char_with_pair(segment, '~', "~0"), '/', "~1");
    make_children(value, entry.path, budget, entry.children);
    // Moved after the path has read it; key keeps the unescaped name.
    entry.key = std::move(segment);
    std::string text;
    switch (value.kind()) {
    case json::Kind::Null:
        entry.kind = Kind::Null;
        text = "null";
        entry.value = text;
        break;
    case json::Kind::Boolean:
        entry.kind = Kind::Boolean;
        text = value.as_bool() ? "true" : "false";
        entry.value = text;
        break;
    case json::Kind::Number:
        entry.kind = Kind::Number;
        text = value.number_text();
        entry.value = text;
        break;
    case json::Kind::String:
        entry.kind = Kind::String;
        text = value.as_string();
        entry.value = model::truncate_to_chars(value.as_string(), kJsonValueChars);
        break;
    case json::Kind::Array:
        entry.kind = Kind::Array;
        // The size is that of the source array, not of the children kept. Arrays and objects leave
        // value unset, so the preview is their sole text.
        text = "[" + std::to_string(value.size()) + " items]";
        break;
    case json::Kind::Object:
        entry.kind = Kind::Object;
        text = "{" + std::to_string(value.size()) + " keys}";
        break;
    }
    entry.preview = model::truncate_to_chars(text, kJsonPreviewChars);
    out.push_back(std::move(entry));
    return true;
}

void make_children(const json::Value& value, const std::string& parent, std::size_t& budget,
                   std::vector<JsonTreeEntry>& out) {
    if (value.is_array()) {
        for (std::size_t i = 0; i < value.items().size(); ++i) {
            // A refusal means the shared budget is spent, so later siblings would be refused as
            // well.
            if (!make_entry(parent, std::to_string(i), value.items()[i], budget, out)) return;
        }
    } else if (value.is_object()) {
        for (const auto& member : value.members()) {
            if (!make_entry(parent, member.key, member.value, budget, out)) return;
        }
    }
}

// Whether more than `limit` values lie beneath the root.
bool more_values_than(const json::Value& document, std::size_t limit) {
    // An explicit stack of pointers into the document. Values are counted when pushed, so the root
    // itself is not counted.
    std::vector<const json::Value*> stack{&document};
    std::size_t count = 0;
    while (!stack.empty()) {
        const json::Value* v = stack.back();
        stack.pop_back();
        auto take = [&](const json::Value& child) {
            ++count;
            stack.push_back(&child);
        };
        if (v->is_array()) {
            for (const auto& item : v->items()) take(item);
        } else if (v->is_object()) {
            for (const auto& member : v->members()) take(member.value);
        }
        // Stops as soon as the answer is known, without walking the rest of a large document.
        if (count > limit) return true;
    }
    return false;
}

// Prefers the value, which has its own length limit, and falls back to the preview when the value
// is unset or empty.
const std::string& entry_text(const JsonTreeEntry& entry) {
    return entry.value && !entry.value->empty() ? *entry.value : entry.preview;
}

// Recurses with json_entry_value, which calls back here for nested objects.
json::Value object_of(std::span<const JsonTreeEntry> entries) {
    json::Value object = json::Value::object();
    for (const auto& child : entries) object.set(child.key, json_entry_value(child));
    return object;
}

}  // namespace

// The root gets no entry, so a scalar document gives an empty tree. A spent budget alone does not
// prove a cut: [1,2,3] with a limit of 3 ends at 0 with nothing lost, so the values are counted,
// and 3 is not more than 3.
JsonTree json_cell_tree(const json::Value& document, std::size_t limit) {
    JsonTree tree;
    std::size_t budget = limit;
    make_children(document, "", budget, tree.entries);
    tree.truncated = budget == 0 && more_values_than(document, limit);
    return tree;
}

json::Value json_entry_value(const JsonTreeEntry& entry) {
    switch (entry.kind) {
    case Kind::Object: return object_of(entry.children);
    case Kind::Array: {
        json::Array items;
        for (const auto& child : entry.children) items.push_back(json_entry_value(child));
        return json::Value::array(std::move(items));
    }
    case Kind::String: return json::Value::string(entry_text(entry));
    case Kind::Number: {
        // The text is parsed back into a number; text that does not give one is kept as a string
        // rather than dropped.
        if (auto parsed = json::parse(entry_text(entry)); parsed && parsed->is_number()) return *parsed;
        return json::Value::string(entry_text(entry));
    }
    case Kind::Boolean: return json::Value::boolean(entry_text(entry) == "true");
    case Kind::Null: break;
    }
    return json::Value{};
}

// Scalars are copied as plain text without quotes, containers as indented JSON.
std::string json_entry_copy_text(const JsonTreeEntry& entry) {
    if (entry.kind != Kind::Object && entry.kind != Kind::Array) return entry_text(entry);
    return json::to_pretty(json_entry_value(entry));
}

std::string json_entries_copy_text(std::span<const JsonTreeEntry> entries) {
    // Needed before the index test, which an empty list would pass and so come out as an array.
    if (entries.empty()) return "{}";
    // The entries do not say what held them, so the keys decide: "0", "1", "2" in order give an
    // array, while "0", "2" give an object.
    bool indexed = true;
    for (std::size_t i = 0; i < entries.size() && indexed; ++i) indexed = entries[i].key == std::to_string(i);
    if (indexed) {
        json::Array items;
        for (const auto& entry : entries) items.push_back(json_entry_value(entry));
        return json::to_pretty(json::Value::array(std::move(items)));
    }
    return json::to_pretty(object_of(entries));
}

// Searches depth first and compares whole escaped paths. The result points into the caller's
// entries and is valid as long as they are.
const JsonTreeEntry* find_json_entry(std::span<const JsonTreeEntry> entries, std::string_view path) {
    for (const auto& entry : entries) {
        if (entry.path == path) return &entry;
        if (const auto* found = find_json_entry(entry.children, path)) return found;
    }
    return nullptr;
}

}  // namespace zevadev::storage
