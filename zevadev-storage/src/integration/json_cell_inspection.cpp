/*
 * Reads one stored cell as JSON and returns a size-limited tree of it, or of the value at a path
 * inside it. Checks run from the outside in: field, field type, record, cell, JSON text, then
 * path, and the first to fail decides the error. The tree builder knows nothing of the sub-path,
 * so paths are rewritten to start at the cell's root before the continuation paths are picked.
 */
#include "zevadev/storage/integration/json_cell_inspection.hpp"

#include <algorithm>

#include "zevadev/model/input_binding.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/integration/local_record.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/fields.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using model::StorageError;

namespace {

std::unexpected<StorageError> invalid(const char* label) {
    return std::unexpected(StorageError::invalid_value(label));
}

// The first n characters, with no mark of the cut: the agent reads the text itself.
std::string first_chars(std::string_view text, std::size_t n) {
    // pos is a byte offset moved on one code point at a time, so n counts code points and the cut
    // does not land inside one.
    std::size_t pos = 0;
    for (std::size_t i = 0; i < n && pos < text.size(); ++i) model::next_code_point(text, pos);
    return std::string(text.substr(0, pos));
}

}  // namespace

// A node stores its full path, so descendants need the prefix too: with "/a", "/b" becomes "/a/b"
// and its child "/b/0" becomes "/a/b/0". A second call on the same nodes would add the prefix
// again.
void prefix_tree_paths(std::vector<JsonTreeEntry>& nodes, std::string_view prefix) {
    for (auto& node : nodes) {
        node.path.insert(0, prefix);
        prefix_tree_paths(node.children, prefix);
    }
}

std::size_t count_tree_nodes(std::span<const JsonTreeEntry> nodes) {
    std::size_t n = 0;
    for (const auto& node : nodes) n += 1 + count_tree_nodes(node.children);
    return n;
}

std::expected<JsonCellInspection, StorageError> inspect_json_cell_tree(
    const StoreHandle& store, std::string_view table_id, std::string_view field_id,
    std::string_view record_id, const std::optional<std::string>& sub_path) {
    auto fields = load_table_fields(store.connection(), table_id);
    if (!fields) return std::unexpected(fields.error());
    auto field = std::ranges::find(*fields, field_id, &model::Field::id);
    if (field == fields->end()) return invalid("field");
    const auto kind = field->field_type.kind();
    if (kind != model::FieldType::Kind::Json && kind != model::FieldType::Kind::Enrichment) return invalid("field type");
    auto record = find_local_record(store, record_id);
    if (!record) return std::unexpected(record.error());
    // The record is found by id alone, so its table has to be compared here; the field was checked
    // against table_id.
    if (!*record || (*record)->table_id != table_id) return invalid("record");
    auto cell = (*record)->cells.find(std::string(field_id));
    if (cell == (*record)->cells.end() || cell->second.is_null()) return invalid("cell");
    if (!cell->second.is_json() && !cell->second.is_text()) return invalid("cell json");
    auto parsed = json::parse(cell->second.as_text());
    if (!parsed) return invalid("cell json");

    JsonCellInspection out;
    // value starts out pointing at the parsed document, so parsed has to outlive the reads below.
    const json::Value* value = &*parsed;
    if (sub_path) {
        if (auto ok = model::validate_json_path(*sub_path); !ok) return std::unexpected(ok.error());
        auto at = model::json_value_at_path(*parsed, *sub_path);
        if (!at) return std::unexpected(at.error());
        value = *at;
        out.sub_path = *sub_path;
    }
    JsonTree tree = json_cell_tree(*value, kInspectionNodeBudget);
    out.tree = std::move(tree.entries);
    out.truncated = tree.truncated;
    if (sub_path) prefix_tree_paths(out.tree, *sub_path);
    // A scalar yields no tree entries, so its content goes here: a string is cut and unquoted, a
    // number, boolean or null is compact JSON.
    if (value->is_string())
        out.leaf_text = first_chars(value->as_string(), kInspectionLeafChars);
    else if (!value->is_object() && !value->is_array())
        out.leaf_text = json::to_compact(*value);
    out.node_count = count_tree_nodes(out.tree);
    if (out.truncated) {
        for (const auto& node : out.tree) {
            // Containers at the top level of the tree are offered, whether or not their own
            // children were cut. Their paths already carry the prefix, so one can be passed back
            // as sub_path.
            if (out.continue_paths.size() == kInspectionContinuePaths) break;
            if (node.kind == JsonTreeEntry::Kind::Object || node.kind == JsonTreeEntry::Kind::Array)
                out.continue_paths.push_back(node.path);
        }
    }
    return out;
}

}  // namespace zevadev::storage
