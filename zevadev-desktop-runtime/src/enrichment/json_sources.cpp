/*
 * Builds one tree of JSON paths for a field out of the values its records hold, so that a key seen
 * in several records gets a single node. Each JSON cell is parsed, turned into a tree of its own
 * and merged into the result, with one node budget shared by all records.
 */
#include "zevadev/desktop_runtime/enrichment/json_sources.hpp"

#include <algorithm>
#include <utility>

#include "zevadev/platform/json.hpp"
#include "zevadev/storage/integration/json_cell_tree.hpp"

namespace zevadev::desktop_runtime {

namespace {

namespace json = platform::json;

// Adds `entries` beneath `nodes`, a node of an already seen key taking the new children; stops
// once `budget` nodes were made.
void merge(std::vector<JsonPathNode>& nodes, const std::vector<storage::JsonTreeEntry>& entries,
           std::size_t& budget) {
    for (const auto& entry : entries) {
        auto it = std::find_if(nodes.begin(), nodes.end(),
                               [&](const JsonPathNode& n) { return n.key == entry.key; });
        if (it == nodes.end()) {
            if (budget == 0) return;
            --budget;
            nodes.push_back({entry.key, entry.path, {}, std::nullopt});
            // push_back may move the nodes, which leaves the old iterator unusable for the
            // recursive call below.
            it = std::prev(nodes.end());
        }
        merge(it->children, entry.children, budget);
    }
}

}  // namespace

std::vector<JsonPathNode> json_source_tree(const model::Field& field,
                                           std::span<const storage::TableRecord> records) {
    std::vector<JsonPathNode> out;
    if (field.field_type.kind() != model::FieldType::Kind::Json) return out;
    std::size_t budget = kMaxJsonSourceNodes;
    for (const auto& record : records) {
        const auto cell = record.cells.find(field.id);
        // Records without a cell for this field, with a non-JSON cell or with text that does not
        // parse add nothing.
        if (cell == record.cells.end() || !cell->second.is_json()) continue;
        auto value = json::parse(cell->second.as_text());
        if (!value) continue;
        merge(out, storage::json_cell_tree(*value, kMaxJsonSourceNodes).entries, budget);
        if (budget == 0) break;
    }
    return out;
}

}  // namespace zevadev::desktop_runtime
