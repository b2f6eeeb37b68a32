#pragma once

// One JSON cell read for an agent as a bounded tree: at most 150 nodes, and when the payload is
// larger the tree comes back cut with paths to descend into; a call naming a single leaf gets
// that leaf's text. Every path in the answer is a path of the whole cell.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/storage/integration/json_cell_tree.hpp"

namespace zevadev::storage {

class StoreHandle;

inline constexpr std::size_t kInspectionNodeBudget = 150;
inline constexpr std::size_t kInspectionContinuePaths = 8;
inline constexpr std::size_t kInspectionLeafChars = 8192;

struct JsonCellInspection {
    std::string sub_path;  // as given, or empty
    std::vector<JsonTreeEntry> tree;
    std::size_t node_count = 0;
    bool truncated = false;
    std::vector<std::string> continue_paths;  // when truncated: top-level containers, at most 8
    std::optional<std::string> leaf_text;     // a scalar's text (a string cut to 8,192 characters)
};

// InvalidValue "field", "field type" (neither Json nor Enrichment), "record" (none in the table),
// "cell", "cell json", "json path"; the reads' errors.
std::expected<JsonCellInspection, model::StorageError> inspect_json_cell_tree(
    const StoreHandle& store, std::string_view table_id, std::string_view field_id,
    std::string_view record_id, const std::optional<std::string>& sub_path);

// The prefix put in front of every node's path, at every level.
void prefix_tree_paths(std::vector<JsonTreeEntry>& nodes, std::string_view prefix);
// Nodes at all levels.
std::size_t count_tree_nodes(std::span<const JsonTreeEntry> nodes);

}  // namespace zevadev::storage
