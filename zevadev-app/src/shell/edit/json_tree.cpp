/*
 * Turns a tree of JSON nodes into a flat list of row elements, walking it depth first so that a
 * node's row comes directly before those of its children. Which branches are open, which row is
 * lit and what a click does come from the props; nothing is kept here between calls. Clicks and
 * hovers only report a path or a row position through the callbacks, so the caller has to update
 * the props and render again for a change to show.
 */
#include "shell/edit/json_tree.hpp"

#include <utility>

#include "zevadev/model/json_shape.hpp"
#include "zevadev/ui/app.hpp"
#include "zevadev/ui/events.hpp"
#include "zevadev/ui/style.hpp"

namespace zevadev::app {

using ui::Element;
using ui::px;

void render_json_tree(const ui::Theme& theme, const std::vector<JsonTreeNode>& nodes,
                      std::size_t depth, const std::string& prefix, const JsonTreeProps& props,
                      std::vector<Element>& rows) {
    for (const auto& node : nodes) {
        const bool branch =
            node.kind == JsonTreeNode::Kind::Object || node.kind == JsonTreeNode::Kind::Array;
        const bool listed = props.expanded && props.expanded->contains(node.path);
        // The comparison flips the meaning of the set at depth 0: a top-level object not in it
        // gives true != false, so open; a nested one gives false != false, so closed.
        const bool open = branch && ((depth == 0) != listed);
        // Has to be read before the push below. It counts the rows already in the vector, so
        // hovered_row matches only if the vector starts with the same rows on each render.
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
        // A leaf with an empty or absent value falls back to the preview, which branches show as
        // well.
        const std::string shown =
            !branch && node.value && !node.value->empty() ? *node.value : node.preview;
        row.child(Element::text(model::truncate_to_chars(shown, kPreviewChars)).grow().truncate());
        const bool hovered = props.hovered_row == position;
        auto copy = Element::div()
                        .id(prefix + "copy-" + node.path)
                        .tooltip("Copy value")
                        .opacity(hovered ? 1.0f : 0.0f)
                        .child(Element::icon("copy-check").size(px(12)))
                        .on_click([path = node.path, on_copy = props.on_copy](
                                      const ui::ClickEvent&, ui::EventContext& ecx) {
                            if (on_copy) on_copy(path, ecx.window());
                            // Without this the click would also reach the row, whose handler
                            // toggles a branch.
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
        // Leaving a row is not reported, so the caller hears only of the next row entered.
        row.on_hover([position, on_hover = props.on_hover](bool inside, ui::EventContext&) {
            if (inside && on_hover) on_hover(position);
        });
        rows.push_back(std::move(row));
        if (open) render_json_tree(theme, node.children, depth + 1, prefix, props, rows);
    }
}

}  // namespace zevadev::app
