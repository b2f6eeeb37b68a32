#include "shell/edit/json_tree.hpp"

#include <utility>

#include "zevadev/model/text.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/events.hpp"
#include "zevadev/ui/style.hpp"

namespace zevadev::app {

namespace json = platform::json;
using ui::Element;
using ui::px;

namespace {

// The first `limit` characters (code points) followed by "…" when the text is longer.
std::string cut_chars(std::string_view text, std::size_t limit) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < limit && pos < text.size(); ++n) model::next_code_point(text, pos);
    if (pos >= text.size()) return std::string(text);
    return std::string(text.substr(0, pos)) + "\u2026";
}

std::string escape_token(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c == '~') {
            out += "~0";
        } else if (c == '/') {
            out += "~1";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

JsonTreeNode make_node(const std::string& parent, std::string key, const json::Value& value) {
    JsonTreeNode node;
    node.path = parent + "/" + escape_token(key);
    node.key = std::move(key);
    switch (value.kind()) {
        case json::Kind::Object:
            node.kind = JsonTreeNode::Kind::Object;
            node.preview = "{" + std::to_string(value.size()) + " keys}";
            break;
        case json::Kind::Array:
            node.kind = JsonTreeNode::Kind::Array;
            node.preview = "[" + std::to_string(value.size()) + " items]";
            break;
        case json::Kind::String:
            node.kind = JsonTreeNode::Kind::String;
            node.preview = cut_chars(value.as_string(), kPreviewChars);
            node.copy_text = cut_chars(value.as_string(), kCopyTextChars);
            break;
        case json::Kind::Number:
            node.kind = JsonTreeNode::Kind::Number;
            node.preview = cut_chars(value.number_text(), kPreviewChars);
            node.copy_text = value.number_text();
            break;
        case json::Kind::Boolean:
            node.kind = JsonTreeNode::Kind::Boolean;
            node.preview = value.as_bool() ? "true" : "false";
            node.copy_text = node.preview;
            break;
        case json::Kind::Null:
            node.kind = JsonTreeNode::Kind::Null;
            node.preview = "null";
            node.copy_text = "null";
            break;
    }
    return node;
}

// Appends the children of `value` to `out`; false once the budget ran out.
bool add_children(const json::Value& value, const std::string& path, std::size_t& budget,
                  std::vector<JsonTreeNode>& out) {
    auto add = [&](std::string key, const json::Value& child) {
        if (budget == 0) return false;
        --budget;
        out.push_back(make_node(path, std::move(key), child));
        if (child.is_object() || child.is_array()) {
            JsonTreeNode& node = out.back();
            return add_children(child, node.path, budget, node.children);
        }
        return true;
    };
    if (value.is_object()) {
        for (const auto& member : value.members())
            if (!add(member.key, member.value)) return false;
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.items().size(); ++i)
            if (!add(std::to_string(i), value.items()[i])) return false;
    }
    return true;
}

json::Value rebuild(const std::vector<JsonTreeNode>& nodes);

json::Value node_value(const JsonTreeNode& node) {
    switch (node.kind) {
        case JsonTreeNode::Kind::Object:
        case JsonTreeNode::Kind::Array:
            return rebuild(node.children);
        case JsonTreeNode::Kind::String:
            return json::Value::string(node.copy_text.value_or(""));
        case JsonTreeNode::Kind::Number: {
            auto number = json::Value::number(node.copy_text.value_or("0"));
            return number ? std::move(*number) : json::Value();
        }
        case JsonTreeNode::Kind::Boolean:
            return json::Value::boolean(node.copy_text == "true");
        case JsonTreeNode::Kind::Null:
            return json::Value();
    }
    return json::Value();
}

// An array when the keys are "0", "1", … in order, else an object.
json::Value rebuild(const std::vector<JsonTreeNode>& nodes) {
    bool indexed = !nodes.empty();
    for (std::size_t i = 0; i < nodes.size() && indexed; ++i)
        indexed = nodes[i].key == std::to_string(i);
    if (indexed) {
        json::Array items;
        for (const auto& n : nodes) items.push_back(node_value(n));
        return json::Value::array(std::move(items));
    }
    json::Value object = json::Value::object();
    for (const auto& n : nodes) object.append(n.key, node_value(n));
    return object;
}

}  // namespace

JsonTree build_json_tree(const json::Value& value, std::size_t budget) {
    JsonTree tree;
    tree.truncated = !add_children(value, "", budget, tree.nodes);
    return tree;
}

std::string json_node_text(const JsonTreeNode& node) {
    if (node.kind != JsonTreeNode::Kind::Object && node.kind != JsonTreeNode::Kind::Array)
        return node.copy_text.value_or(node.preview);
    return json::to_pretty(rebuild(node.children));
}

std::string json_nodes_to_text(const std::vector<JsonTreeNode>& nodes) {
    if (nodes.empty()) return "{}";
    return json::to_pretty(rebuild(nodes));
}

const JsonTreeNode* find_json_node(const std::vector<JsonTreeNode>& nodes, std::string_view path) {
    for (const auto& node : nodes) {
        if (node.path == path) return &node;
        if (const auto* found = find_json_node(node.children, path)) return found;
    }
    return nullptr;
}

void render_json_tree(const ui::Theme& theme, const std::vector<JsonTreeNode>& nodes,
                      std::size_t depth, const std::string& prefix, const JsonTreeProps& props,
                      std::vector<Element>& rows) {
    for (const auto& node : nodes) {
        const bool branch =
            node.kind == JsonTreeNode::Kind::Object || node.kind == JsonTreeNode::Kind::Array;
        const bool listed = props.expanded && props.expanded->contains(node.path);
        const bool open = branch && ((depth == 0) != listed);
        const std::size_t position = rows.size();
        const bool highlighted = props.hovered_row == position || props.promote_path == node.path;
        auto row = Element::div()
                       .id(prefix + "json-" + node.path)
                       .flex_row()
                       .items_center()
                       .gap(px(6))
                       .pl(px(static_cast<double>(depth * 10 + 4)))
                       .pr(px(4))
                       .monospace();
        if (highlighted) row.bg(theme.color("hover"));
        row.child(branch ? Element::icon(open ? "chevron-down" : "chevron-right").size(px(12))
                         : Element::div().w(px(12)));
        row.child(Element::text(node.key).text_color(theme.color("muted_text")));
        const std::string shown =
            !branch && node.copy_text && !node.copy_text->empty() ? *node.copy_text : node.preview;
        row.child(Element::text(cut_chars(shown, kPreviewChars)).grow().truncate());
        const bool hovered = props.hovered_row == position;
        auto copy = Element::div()
                        .id(prefix + "copy-" + node.path)
                        .tooltip("Copy value")
                        .opacity(hovered ? 1.0f : 0.0f)
                        .child(Element::icon("copy-check").size(px(12)))
                        .on_click([path = node.path, on_copy = props.on_copy](
                                      const ui::ClickEvent&, ui::EventContext& ecx) {
                            if (on_copy) on_copy(path, ecx.window());
                            ecx.stop_propagation();
                        });
        row.child(std::move(copy));
        if (node.kind != JsonTreeNode::Kind::Null) {
            row.child(Element::div()
                          .id(prefix + "promote-" + node.path)
                          .tooltip("Add column")
                          .child(Element::icon("plus").size(px(12)))
                          .on_click([path = node.path, on_promote = props.on_promote](
                                        const ui::ClickEvent&, ui::EventContext& ecx) {
                              if (on_promote) on_promote(path);
                              ecx.stop_propagation();
                          }));
        }
        if (branch) {
            row.on_click([path = node.path, on_toggle = props.on_toggle](const ui::ClickEvent&,
                                                                         ui::EventContext&) {
                if (on_toggle) on_toggle(path);
            });
        }
        row.on_hover([position, on_hover = props.on_hover](bool inside, ui::EventContext&) {
            if (inside && on_hover) on_hover(position);
        });
        rows.push_back(std::move(row));
        if (open) render_json_tree(theme, node.children, depth + 1, prefix, props, rows);
    }
}

}  // namespace zevadev::app
