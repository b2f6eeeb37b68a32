// JSON paths in a method input's source menu: arrays and objects become submenus with their
// whole-value items, the current binding is marked down the chain, and a switch binds true or
// nothing at all.
#include "shell/table/enrichment/method_form/path_menus.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/table/enrichment/sidebar.hpp"

namespace zevadev::app {
namespace {

// Checks how a tree of JSON paths turns into nested source menus, which keys make a node an array,
// and how a switch changes a form's bindings. The helpers work as a chain: node builds the tree,
// context supplies an action factory that records into a vector, and shape flattens the resulting
// menu into one string to compare. Building a menu records nothing; a path is recorded only when
// an item's action runs.
JsonPathNode node(std::string key, std::string path, std::vector<JsonPathNode> children = {}) {
    return {std::move(key), std::move(path), std::move(children), std::nullopt};
}

// What a menu shows: "label" with "*" when marked and its entries in brackets.
std::string shape(const SidebarMenuItem& item) {
    std::string out = item.label + (item.checked ? "*" : "");
    // A leaf is shown without brackets, so "city*" is a marked entry with nothing below it.
    if (item.submenu.empty()) return out;
    out += "[";
    for (std::size_t i = 0; i < item.submenu.size(); ++i)
        out += (i ? ", " : "") + shape(item.submenu[i]);
    return out + "]";
}

// The actions keep the raw pointer to bound, so the vector must outlive each menu built from this
// context. A missing binding, or one that is not a JSON path, is recorded as an empty string.
PathMenuContext context(std::optional<std::string> selected, std::vector<std::string>* bound) {
    return {"fld_co",
            [bound](std::optional<model::InputBinding> b, bool) -> SidebarAction {
                return [bound, b](EnrichmentSidebar&, ui::EntityContext&) {
                    bound->push_back(b && b->if_json_path() ? b->if_json_path()->json_path : "");
                };
            },
            std::move(selected)};
}

TEST(JsonPathMenus, ArraysObjectsAndTheMarkedBinding) {
    std::vector<std::string> bound;
    // Only the first element has children, so "First item" opens a submenu while 1 and 2 stay
    // plain entries after "All items".
    const JsonPathNode items = node("items", "/items",
                                    {node("0", "/items/0", {node("sku", "/items/0/sku")}),
                                     node("1", "/items/1"), node("2", "/items/2")});
    const JsonPathNode address =
        node("address", "/address", {node("city", "/address/city"), node("zip", "/address/zip")});
    // One key that is not a number is enough to make the node an object, so 0 keeps its own name
    // and does not become "First item".
    const JsonPathNode mixed = node("m", "/m", {node("0", "/m/0"), node("name", "/m/name")});
    struct Case {
        const char* name;
        JsonPathNode node;
        std::string label;
        std::optional<std::string> selected;
        std::string shape;
    };
    // A parent is marked when the selected path is its own or lies below it: "/address/city" marks
    // both address and city. "/addresses" merely begins with the same letters, so nothing is
    // marked.
    const Case cases[] = {
        {"array", items, "items", std::nullopt,
         "items[First item[Whole first item, sku], All items, 1, 2]"},
        {"object inside", address, "address", "/address/city",
         "address*[Whole address, city*, zip]"},
        {"object itself", address, "address", "/address", "address*[Whole address*, city, zip]"},
        {"not all numbers", mixed, "m", std::nullopt, "m[Whole m, 0, name]"},
        {"a sibling's prefix", address, "address", "/addresses",
         "address[Whole address, city, zip]"},
        {"leaf", node("city", "/city"), "city", "/city", "city*"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shape(json_path_menu_entry(context(c.selected, &bound), c.node, c.label)),
                  c.shape)
            << c.name;

    // Ids carry the field id and the path; "All items" binds the array itself.
    const SidebarMenuItem array =
        json_path_menu_entry(context(std::nullopt, &bound), items, "items");
    EXPECT_EQ(array.word, "fld_co/items");
    EXPECT_EQ(array.submenu[0].word, "fld_co/items/0");
    // A whole-value item has the same path as the submenu that contains it; the "whole-" prefix
    // keeps the two ids apart.
    EXPECT_EQ(array.submenu[0].submenu[0].word, "whole-fld_co/items/0");
    EXPECT_EQ(array.submenu[1].word, "whole-fld_co/items");
    // Actions take a sidebar and its context, so a real entity is needed to run them, although the
    // recording action uses neither.
    auto entity = ui::make_entity<EnrichmentSidebar>();
    entity.update([&](EnrichmentSidebar& s, ui::EntityContext& cx) {
        array.submenu[1].action(s, cx);
        array.submenu[0].submenu[1].action(s, cx);
    });
    // The menus built earlier ran no action, so exactly these two paths are expected, in click
    // order.
    EXPECT_EQ(bound, (std::vector<std::string>{"/items", "/items/0/sku"}));

    // A note shows beside its path.
    JsonPathNode noted = node("city", "/city");
    noted.note = "text";
    EXPECT_EQ(json_path_menu_entry(context(std::nullopt, &bound), noted, "city").hint, "text");
}

TEST(JsonPathMenus, WhichKeysMakeAnArray) {
    struct Case {
        std::vector<std::string> keys;
        bool array;
    };
    // Each key must read as an unsigned 64-bit number, and there must be at least one. A lone "+7"
    // passes, so keys need not start at 0 or be consecutive; 18446744073709551615 is the largest
    // that fits.
    const Case cases[] = {
        {{"0", "1", "2"}, true},
        {{"+7"}, true},
        {{"18446744073709551615"}, true},
        {{"18446744073709551616"}, false},  // past 64 bits
        {{"-1"}, false},
        {{"1.5"}, false},
        {{""}, false},
        {{"0", "name"}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        JsonPathNode n = node("n", "/n");
        for (const auto& k : c.keys) n.children.push_back(node(k, "/n/" + k));
        EXPECT_EQ(is_array_node(n), c.array) << (c.keys.empty() ? "(none)" : c.keys.front());
    }
}

TEST(BooleanInputs, OnBindsTrueAndOffRemovesTheBinding) {
    EnrichmentSidebar sidebar;
    auto form = std::make_unique<MethodForm>();
    // Starting from a stored false shows that switching on replaces an existing binding and does
    // not merely add a missing one.
    form->bindings.emplace("web_search",
                           model::InputBinding::value(platform::json::Value::boolean(false)));
    sidebar.form = std::move(form);
    // The local pointer was moved into the sidebar, so the form is reached through the variant
    // from here on. The reference sees later changes because the switch edits this form in place.
    const MethodForm& f = *std::get<std::unique_ptr<MethodForm>>(sidebar.form);
    set_boolean_input(sidebar, "web_search", true);
    ASSERT_TRUE(f.bindings.contains("web_search"));
    EXPECT_TRUE(f.bindings.at("web_search").if_value()->value.as_bool());
    set_boolean_input(sidebar, "web_search", false);
    EXPECT_FALSE(f.bindings.contains("web_search"));  // not false: no binding at all

    // Another body is left alone.
    EnrichmentSidebar other;
    set_boolean_input(other, "web_search", true);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(other.form));
}

}  // namespace
}  // namespace zevadev::app
