#pragma once

// The path entries of a JSON field in a method input's source menu: one item per path without
// children, a submenu per object or array, and the switch of a boolean input.

#include <functional>
#include <optional>
#include <string>

#include "shell/table/enrichment/form_frame.hpp"
#include "shell/table/enrichment/method_form/method_form.hpp"
#include "zevadev/model/input_binding.hpp"

namespace zevadev::app {

// What the source menu hands over for one field: `make_action` turns a binding and the typed
// flag into the item's action; `selected_path` is the path of the input's binding into this
// field, if any.
struct PathMenuContext {
    std::string field_id;
    std::function<SidebarAction(std::optional<model::InputBinding>, bool)> make_action;
    std::optional<std::string> selected_path;
};

// True when every child key is an unsigned decimal (an optional "+", then digits, within 64 bits).
bool is_array_node(const JsonPathNode& node);

// A node without children is an item binding its path; an array node a submenu ("First item",
// "All items", then the further items by key); an object node a submenu ("Whole …", then its
// children by key). A submenu is marked when the binding is the node or lies inside it.
SidebarMenuItem json_path_menu_entry(const PathMenuContext& context, const JsonPathNode& node,
                                     const std::string& label);

// An unmarked item without hint, and an unmarked submenu.
SidebarMenuItem path_menu_item(std::string word, std::string label, SidebarAction action);
SidebarMenuItem path_submenu(std::string word, std::string label,
                             std::vector<SidebarMenuItem> entries);

// On binds JSON true, off removes the binding; nothing unless the sidebar shows a method form.
void set_boolean_input(EnrichmentSidebar& sidebar, const std::string& input_name, bool on);

}  // namespace zevadev::app
