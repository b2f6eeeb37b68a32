/*
 * Turns the tree of paths found in a JSON field into nested menu entries whose actions bind a
 * method input to the chosen path. The tree is walked recursively: a node without children gives
 * one item, a node with children gives a submenu filled by calls for its children. The same
 * context goes down through the recursion, so the entries bind into one field and compare
 * themselves with one selected path. The boolean switch builds no menu and hands its binding
 * straight to the sidebar.
 */
#include "shell/table/enrichment/method_form/path_menus.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <utility>

#include "shell/table/enrichment/method_form/input_rows.hpp"
#include "shell/table/enrichment/sidebar.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::app {

namespace json = platform::json;

namespace {

bool is_index_key(std::string_view key) {
    // Parsing an unsigned number accepts no sign, so one leading "+" is taken off first: "+7"
    // passes, while "++7", "-1" and a lone "+" do not.
    if (key.starts_with('+')) key.remove_prefix(1);
    if (key.empty()) return false;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), n);
    // Both tests are needed: the error code catches a number above 64 bits, the end pointer a key
    // such as "12a", where parsing stops early without an error.
    return ec == std::errc{} && end == key.data() + key.size();
}

SidebarAction bind_path(const PathMenuContext& context, const std::string& path) {
    return context.make_action(model::InputBinding::json_path(context.field_id, path), false);
}

bool selected_here(const PathMenuContext& context, const JsonPathNode& node) {
    return context.selected_path && *context.selected_path == node.path;
}

// The array as a whole, or the object as a whole.
SidebarMenuItem whole_item(const PathMenuContext& context, const JsonPathNode& node,
                           std::string label) {
    // The submenu of the same node uses the field id and path as its word; the "whole-" prefix
    // keeps the two words different.
    SidebarMenuItem item = path_menu_item("whole-" + context.field_id + node.path, std::move(label),
                                          bind_path(context, node.path));
    item.checked = selected_here(context, node);
    return item;
}

}  // namespace

bool is_array_node(const JsonPathNode& node) {
    // all_of holds for an empty range, so a node without children has to be ruled out first. Only
    // the keys count: an object with the keys "0" and "1" is treated as an array too.
    return !node.children.empty() &&
           std::all_of(node.children.begin(), node.children.end(),
                       [](const JsonPathNode& c) { return is_index_key(c.key); });
}

SidebarMenuItem path_menu_item(std::string word, std::string label, SidebarAction action) {
    return menu_item(std::move(word), std::move(label), false, std::move(action));
}

SidebarMenuItem path_submenu(std::string word, std::string label,
                             std::vector<SidebarMenuItem> entries) {
    SidebarMenuItem item = menu_item(std::move(word), std::move(label), false, {});
    item.submenu = std::move(entries);
    return item;
}

SidebarMenuItem json_path_menu_entry(const PathMenuContext& context, const JsonPathNode& node,
                                     const std::string& label) {
    const std::string word = context.field_id + node.path;
    if (node.children.empty()) {
        SidebarMenuItem item = path_menu_item(word, label, bind_path(context, node.path));
        if (node.note) item.hint = *node.note;
        item.checked = selected_here(context, node);
        return item;
    }
    std::vector<SidebarMenuItem> entries;
    if (is_array_node(node)) {
        // The early return above ensures that there is a first child. It is named "First item"
        // whatever its key, so the loop below starts at 1.
        entries.push_back(json_path_menu_entry(context, node.children.front(), "First item"));
        entries.push_back(whole_item(context, node, "All items"));
        for (std::size_t i = 1; i < node.children.size(); ++i)
            entries.push_back(
                json_path_menu_entry(context, node.children[i], node.children[i].key));
    } else {
        // A label that is not the node's key is a caption and is lowered to fit the phrase: an
        // object shown as "First item" offers "Whole first item". A real key keeps its case.
        const std::string what = label == node.key ? label : model::unicode_lower(label);
        entries.push_back(whole_item(context, node, "Whole " + what));
        for (const auto& child : node.children)
            entries.push_back(json_path_menu_entry(context, child, child.key));
    }
    SidebarMenuItem submenu = path_submenu(word, label, std::move(entries));
    // The added slash limits the match to paths inside this node: "/address" is marked for
    // "/address/city" but not for "/address2".
    submenu.checked =
        selected_here(context, node) ||
        (context.selected_path && context.selected_path->starts_with(node.path + "/"));
    return submenu;
}

void set_boolean_input(EnrichmentSidebar& sidebar, const std::string& input_name, bool on) {
    if (on)
        apply_source_choice(sidebar, input_name,
                            model::InputBinding::value(json::Value::boolean(true)), false);
    else
        apply_source_choice(sidebar, input_name, std::nullopt, false);
}

}  // namespace zevadev::app
