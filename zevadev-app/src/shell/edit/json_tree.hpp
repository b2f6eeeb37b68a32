#pragma once

// A stored JSON value as the inspector shows it: the rows of the collapsible tree drawn from the
// store's bounded tree of the value, one node per value below the top.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zevadev/platform/json.hpp"
#include "zevadev/storage/integration/json_cell_tree.hpp"
#include "zevadev/ui/element.hpp"

namespace zevadev::ui {
struct Theme;
class Window;
}  // namespace zevadev::ui

namespace zevadev::app {

inline constexpr std::size_t kPreviewChars = storage::kJsonPreviewChars;
inline constexpr std::size_t kCopyTextChars = storage::kJsonValueChars;
inline constexpr std::size_t kInspectorTreeBudget = storage::kJsonTreeLimit;

// The store builds the tree and its copy texts; the inspector draws it.
using JsonTreeNode = storage::JsonTreeEntry;
using JsonTree = storage::JsonTree;

inline JsonTree build_json_tree(const platform::json::Value& value,
                                std::size_t budget = kInspectorTreeBudget) {
    return storage::json_cell_tree(value, budget);
}
inline std::string json_node_text(const JsonTreeNode& node) {
    return storage::json_entry_copy_text(node);
}
inline std::string json_nodes_to_text(const std::vector<JsonTreeNode>& nodes) {
    return storage::json_entries_copy_text(nodes);
}
inline const JsonTreeNode* find_json_node(const std::vector<JsonTreeNode>& nodes,
                                          std::string_view path) {
    return storage::find_json_entry(nodes, path);
}

// What the tree's rows read and do.
struct JsonTreeProps {
    const std::set<std::string>* expanded = nullptr;
    std::optional<std::size_t> hovered_row;             // position of the row under the pointer
    std::optional<std::string> promote_path;            // the promote panel's path, when open
    std::function<void(const std::string&)> on_toggle;  // object and array rows
    std::function<void(const std::string&, ui::Window&)> on_copy;
    std::function<void(const std::string&)> on_promote;
    std::function<void(std::size_t)> on_hover;
};

// Appends one row per visible node ("<prefix>json-<path>"). A top-level object or array is
// open unless its path is in `expanded`; a deeper one is open only when it is.
void render_json_tree(const ui::Theme& theme, const std::vector<JsonTreeNode>& nodes,
                      std::size_t depth, const std::string& prefix, const JsonTreeProps& props,
                      std::vector<ui::Element>& rows);

}  // namespace zevadev::app
