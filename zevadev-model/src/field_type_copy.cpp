/*
 * Copies a field for a fork and rewrites the field ids mentioned inside its type. The type becomes
 * a JSON tree, ids are replaced in the strings and object keys of that tree, and the tree is read
 * back as a type. Working on the tree spares each field kind its own remapping code.
 */
#include "zevadev/model/field_type_copy.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "zevadev/model/field_type_json.hpp"
#include "zevadev/model/ids.hpp"

namespace zevadev::model {

namespace json = platform::json;

namespace {

void replace_all(std::string& s, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains the searched text
    // does not loop.
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

void remap_string(std::string& s, const FieldIdMap& ids) {
    if (const auto whole = ids.find(s); whole != ids.end()) {
        s = whole->second;
        return;
    }
    if (ids.empty() || s.find('{') == std::string::npos) return;
    for (const auto& [old_id, new_id] : ids)
        for (const char closer : {'}', '/', '!'})
            replace_all(s, "{" + old_id + closer, "{" + new_id + closer);
}

// Members renamed in order; a name already present keeps its place and takes the new value.
void rebuild_object(json::Value& node, const FieldIdMap& ids) {
    json::Object rebuilt;
    rebuilt.reserve(node.members().size());
    for (json::Member& m : node.members()) {
        // With a renamed to b, the members a:1, b:2 end as a single b:2 in first position.
        if (const auto renamed = ids.find(m.key); renamed != ids.end()) m.key = renamed->second;
        auto same = std::find_if(rebuilt.begin(), rebuilt.end(),
                                 [&](const json::Member& r) { return r.key == m.key; });
        if (same != rebuilt.end())
            same->value = std::move(m.value);
        else
            rebuilt.push_back(std::move(m));
    }
    node.members() = std::move(rebuilt);
}

}  // namespace

void remap_field_ids(json::Value& tree, const FieldIdMap& ids) {
    // Post-order without recursion: values are rewritten before their object is rebuilt.
    std::vector<std::pair<json::Value*, bool>> stack{{&tree, false}};
    while (!stack.empty()) {
        auto [node, children_done] = stack.back();
        stack.pop_back();
        switch (node->kind()) {
            case json::Kind::String: remap_string(node->as_string(), ids); break;
            case json::Kind::Array:
                for (json::Value& item : node->items()) stack.push_back({&item, false});
                break;
            case json::Kind::Object:
                if (children_done) {
                    rebuild_object(*node, ids);
                } else {
                    // Pushed beneath its children, the object comes up again once they are done.
                    // The child pointers stay valid because its member list is not replaced before
                    // then.
                    stack.push_back({node, true});
                    for (json::Member& m : node->members()) stack.push_back({&m.value, false});
                }
                break;
            default: break;
        }
    }
}

std::expected<Field, StorageError> copy_field_for_fork(const Field& source, const FieldIdMap& ids) {
    json::Value tree = write_field_type_value(source.field_type);
    remap_field_ids(tree, ids);
    const auto mapped = ids.find(source.id);
    Field copy;
    // A source id missing from the map gets a newly made id instead of being carried over.
    copy.id = mapped != ids.end() ? mapped->second : new_prefixed_id("field");
    copy.key = source.key;
    copy.label = source.label;
    auto type = read_field_type_value(tree);
    // The reader's detailed error is dropped in favour of a general one.
    if (!type) return std::unexpected(StorageError::invalid_value("field type"));
    copy.field_type = std::move(*type);
    return copy;
}

}  // namespace zevadev::model
