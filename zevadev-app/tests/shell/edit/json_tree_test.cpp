/*
 * Checks how a parsed JSON value becomes a tree of entries, each with a path, a one-line preview
 * and a copy text. The cases build a tree from literal JSON, look nodes up by path, and compare
 * what is shown with what is copied. They also pin the value budget that cuts a large tree short
 * and the indented text rebuilt from nodes.
 */
#include "shell/edit/json_tree.hpp"

#include <gtest/gtest.h>

namespace zevadev::app {
namespace {

namespace json = platform::json;

json::Value parse(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value());
    return v.value_or(json::Value());
}

TEST(JsonTree, PathsPreviewsAndCopyTexts) {
    const auto tree = build_json_tree(
        parse(R"({"company": {"name": "Acme", "a/b": 1.50, "~x": null}, "tags": ["x", true],
                 "blank": "", "long": ")" +
              std::string(60, 'y') + R"("})"));
    ASSERT_EQ(tree.entries.size(), 4u);
    EXPECT_FALSE(tree.truncated);
    const auto& company = tree.entries[0];
    EXPECT_EQ(company.path, "/company");
    EXPECT_EQ(company.preview, "{3 keys}");
    EXPECT_FALSE(company.value.has_value());
    struct Case {
        std::string path;
        std::string key;
        std::string preview;
        std::optional<std::string> copy;
    };
    // In a path "/" inside a key becomes "~1" and "~" becomes "~0", so "a/b" is found at
    // "/company/a~1b". A preview stops after 48 characters plus an ellipsis, while the copy text
    // keeps all 60.
    const std::vector<Case> cases = {
        {"/company/name", "name", "Acme", "Acme"},
        {"/company/a~1b", "a/b", "1.50", "1.50"},
        {"/company/~0x", "~x", "null", "null"},
        {"/tags", "tags", "[2 items]", std::nullopt},
        {"/tags/1", "1", "true", "true"},
        {"/blank", "blank", "", ""},
        {"/long", "long", std::string(48, 'y') + "\u2026", std::string(60, 'y')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto* node = find_json_node(tree.entries, c.path);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->key, c.key);
        EXPECT_EQ(node->preview, c.preview);
        EXPECT_EQ(node->value, c.copy);
    }
    EXPECT_EQ(find_json_node(tree.entries, "/missing"), nullptr);
    EXPECT_TRUE(build_json_tree(parse("\"scalar\"")).entries.empty());
}

TEST(JsonTree, TheBudgetCountsEveryValueBelowTheTop) {
    const auto value = parse(R"({"a": {"b": 1, "c": 2}, "d": 3})");
    EXPECT_FALSE(build_json_tree(value, 4).truncated);
    // The tree is filled depth first: a, b and c use up the budget of 3, so d is the value left
    // out.
    const auto cut = build_json_tree(value, 3);
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(find_json_node(cut.entries, "/d"), nullptr);
    EXPECT_NE(find_json_node(cut.entries, "/a/c"), nullptr);
}

TEST(JsonTree, CopiedTextIsRebuiltIndentedJson) {
    const auto tree =
        build_json_tree(parse(R"({"o": {"n": 1.50, "s": "x"}, "l": [1, {"k": null}]})"));
    EXPECT_EQ(json_node_text(*find_json_node(tree.entries, "/o")),
              "{\n  \"n\": 1.50,\n  \"s\": \"x\"\n}");
    EXPECT_EQ(json_node_text(*find_json_node(tree.entries, "/l")),
              "[\n  1,\n  {\n    \"k\": null\n  }\n]");
    // A string node on its own copies without quotes, unlike the same string inside its object.
    EXPECT_EQ(json_node_text(*find_json_node(tree.entries, "/o/s")), "x");
    EXPECT_EQ(json_nodes_to_text({}), "{}");
    EXPECT_EQ(json_nodes_to_text(tree.entries),
              "{\n  \"o\": {\n    \"n\": 1.50,\n    \"s\": \"x\"\n  },\n  \"l\": [\n    1,\n    {\n"
              "      \"k\": null\n    }\n  ]\n}");
}

}  // namespace
}  // namespace zevadev::app
