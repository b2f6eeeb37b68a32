#pragma once

// A stored JSON value as the inspector shows it: one node per value below the top, addressed by
// JSON Pointer, with a short preview and the text "Copy value" writes; and the rows of the
// collapsible tree drawn from the nodes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zevadev/platform/json.hpp"
#include "zevadev/ui/element.hpp"

namespace zevadev::ui {
struct Theme;
class Window;
}  // namespace zevadev::ui

namespace zevadev::app {

inline constexpr std::size_t kPreviewChars = 48;
inline constexpr std::size_t kCopyTextChars = 262'144;
inline constexpr std::size_t kInspectorTreeBudget = 500;

struct JsonTreeNode {
    enum class Kind : std::uint8_t { Object, Array, String, Number, Boolean, Null };
    std::string path;  // the parent's path, "/", the key with "~" as "~0" and "/" as "~1"
    std::string key;   // object key or array index
    std::string preview;
    std::optional<std::string> copy_text;  // none for objects and arrays
    std::vector<JsonTreeNode> children;
    Kind kind = Kind::Null;
};

struct JsonTree {
    std::vector<JsonTreeNode> nodes;  // the value's top-level members
    bool truncated = false;           // more values below the top than the budget
};

// Depth first in document order, each value costing one unit of the budget. A value that is
// neither object nor array gives no nodes.
JsonTree build_json_tree(const platform::json::Value& value,
                         std::size_t budget = kInspectorTreeBudget);

// A scalar's copy text (its preview without one); an object or array rebuilt from its children
// (an array when the keys are "0", "1", … in order) as JSON indented by two spaces.
std::string json_node_text(const JsonTreeNode& node);
// The same for a whole list; an empty list gives "{}".
std::string json_nodes_to_text(const std::vector<JsonTreeNode>& nodes);
// The first node with the path, each node before its children.
const JsonTreeNode* find_json_node(const std::vector<JsonTreeNode>& nodes, std::string_view path);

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
