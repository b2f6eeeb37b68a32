/*
 * Turns parsed JSON into a tree of entries with pointer paths, short previews and bounded values,
 * then turns entries back into text for copying. The entry limit covers the whole tree, and a flag
 * tells whether anything was left out. Copying works from the entries and not from the source
 * document, so whatever the tree has cut is absent from the copy too. Helpers here flatten a tree
 * into its paths and build arrays of a chosen size.
 */
#include "zevadev/storage/integration/json_cell_tree.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zevadev::storage {
namespace {

namespace json = platform::json;

json::Value parse(std::string_view text) {
    auto v = json::parse(text);
    // EXPECT is needed here because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns one. After a failure the test goes on with a default
    // value.
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : json::Value{};
}

std::vector<std::string> paths(const std::vector<JsonTreeEntry>& entries) {
    std::vector<std::string> out;
    // A parent comes before its children, so the flattened list follows document order: /list,
    // /list/0, /list/1.
    for (const auto& e : entries) {
        out.push_back(e.path);
        for (auto& p : paths(e.children)) out.push_back(p);
    }
    return out;
}

std::string array_of(std::size_t n) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) out += (i ? ",1" : "1");
    return out + "]";
}

TEST(JsonCellTree, BudgetAndTruncation) {
    struct Case {
        const char* name;
        std::string document;
        std::size_t limit;
        std::vector<std::string> paths;
        bool truncated;
    };
    // The root gets no entry, so a scalar or an empty container gives an empty tree. Entries at
    // different depths draw on one limit: with 2, /a and /a/b use it up, and /a/c and /d are left
    // out. In paths "~" becomes "~0" and "/" becomes "~1", so the name "~/" gives "/~0~1".
    const std::vector<Case> cases = {
        {"scalar", "5", 10, {}, false},
        {"empty object", "{}", 10, {}, false},
        {"empty array", "[]", 10, {}, false},
        {"cut beneath the first member", R"({"a":{"b":1,"c":2},"d":3})", 2, {"/a", "/a/b"}, true},
        {"escaped names", R"({"a/b":1,"~x":2,"~/":3})", 10, {"/a~1b", "/~0x", "/~0~1"}, false},
        {"array index", R"({"list":[0,1,2]})", 10, {"/list", "/list/0", "/list/1", "/list/2"}, false},
    };
    for (const auto& c : cases) {
        const JsonTree tree = json_cell_tree(parse(c.document), c.limit);
        EXPECT_EQ(paths(tree.entries), c.paths) << c.name;
        EXPECT_EQ(tree.truncated, c.truncated) << c.name;
    }
    // Reaching the limit exactly is not truncation; the flag needs one item more, as with 151
    // items against 150.
    const JsonTree exact = json_cell_tree(parse(array_of(150)), 150);
    EXPECT_EQ(exact.entries.size(), 150u);
    EXPECT_FALSE(exact.truncated);
    const JsonTree over = json_cell_tree(parse(array_of(151)), 150);
    EXPECT_EQ(over.entries.size(), 150u);
    EXPECT_TRUE(over.truncated);

    // The key keeps the raw member name while the path holds the escaped form. An array item uses
    // its index as key, so the third item has key "2".
    const JsonTree names = json_cell_tree(parse(R"({"a/b":1,"list":[0,1,{"x":1}]})"), 10);
    EXPECT_EQ(names.entries[0].key, "a/b");
    EXPECT_EQ(names.entries[1].children[2].key, "2");
    EXPECT_EQ(names.entries[1].children[2].path, "/list/2");
}

TEST(JsonCellTree, PreviewsAndValues) {
    std::string wide;
    // In UTF-8 this letter takes two bytes, so 48 of them make 96 bytes. The preview still shows
    // them uncut, which proves that its limit counts characters and not bytes.
    for (int i = 0; i < 48; ++i) wide += "\u00e9";
    const std::string long_text(300'000, 'x');
    const JsonTree tree = json_cell_tree(
        parse(R"({"n":1.50,"e":1e3,"s49":")" + std::string(49, 's') + R"(","wide":")" + wide +
              R"(","long":")" + long_text + R"(","one":[1],"none":{},"b":true,"z":null})"),
        kJsonTreeLimit);
    const auto& e = tree.entries;
    // Numbers keep the spelling of the source: 1.50 does not become 1.5, nor 1e3 become 1000.
    EXPECT_EQ(e[0].preview, "1.50");
    EXPECT_EQ(e[0].value, std::optional<std::string>("1.50"));
    EXPECT_EQ(e[1].value, std::optional<std::string>("1e3"));
    // Of 49 characters, 48 remain and an ellipsis is added, so a cut preview is 49 characters
    // long.
    EXPECT_EQ(e[2].preview, std::string(48, 's') + "\u2026");
    EXPECT_EQ(e[3].preview, wide);
    EXPECT_EQ(*e[4].value, std::string(kJsonValueChars, 'x') + "\u2026");
    EXPECT_EQ(e[5].preview, "[1 items]");
    EXPECT_EQ(e[6].preview, "{0 keys}");
    EXPECT_EQ(e[7].kind, JsonTreeEntry::Kind::Boolean);
    EXPECT_EQ(e[8].value, std::optional<std::string>("null"));
    // A container has a preview such as "[1 items]" but no value, since its content lives in its
    // children.
    EXPECT_FALSE(e[5].value);
}

TEST(JsonCellTree, CopyTexts) {
    const JsonTree tree = json_cell_tree(
        parse(R"({"n":1.50,"empty":"","o":{"a":1,"b":[true,null,"t"]},"long":")" + std::string(300'000, 'y') + "\"}"),
        kJsonTreeLimit);
    EXPECT_EQ(json_entry_copy_text(tree.entries[0]), "1.50");
    EXPECT_EQ(json_entry_copy_text(tree.entries[1]), "");
    // Copying a long string gives the bounded value with its ellipsis, not the full 300,000
    // characters.
    EXPECT_EQ(json_entry_copy_text(tree.entries[3]), std::string(kJsonValueChars, 'y') + "\u2026");
    // Containers are rebuilt from their child entries, with numbers, booleans, null and strings
    // keeping their JSON types. The copied text of a container is the indented form, checked next.
    EXPECT_EQ(json::to_compact(json_entry_value(tree.entries[2])), R"({"a":1,"b":[true,null,"t"]})");
    EXPECT_EQ(json_entry_copy_text(tree.entries[2]), json::to_pretty(parse(R"({"a":1,"b":[true,null,"t"]})")));

    struct Case {
        const char* cell;
        const char* copied;  // compact form of what is copied whole
    };
    // Only the entry list is passed, not the type of the cell, so the keys decide the shape. Keys
    // 0 and 1 in order give an array even when the source was an object, while a lone key "1"
    // stays an object. Without entries the result is {}, also for [] and 42.
    const std::vector<Case> cases = {
        {R"({"0":"a","1":"b"})", R"(["a","b"])"},
        {R"({"1":"b"})", R"({"1":"b"})"},
        {"{}", "{}"},
        {"[]", "{}"},
        {"42", "{}"},
        {R"({"x":1.50})", R"({"x":1.50})"},
    };
    for (const auto& c : cases) {
        const JsonTree t = json_cell_tree(parse(c.cell), kJsonTreeLimit);
        EXPECT_EQ(json::to_compact(parse(json_entries_copy_text(t.entries))), c.copied) << c.cell;
    }
    // A cut tree copies only what it holds.
    const JsonTree cut = json_cell_tree(parse(R"({"a":1,"b":2,"c":3})"), 2);
    EXPECT_EQ(json::to_compact(parse(json_entries_copy_text(cut.entries))), R"({"a":1,"b":2})");

    // A number entry whose text is not one JSON number copies as a string.
    JsonTreeEntry odd;
    odd.kind = JsonTreeEntry::Kind::Number;
    odd.value = "12abc";
    EXPECT_EQ(json::to_compact(json_entry_value(odd)), R"("12abc")");
    // The search goes down through nested children: this path is the "t" inside o.b.
    EXPECT_NE(find_json_entry(tree.entries, "/o/b/2"), nullptr);
}

}  // namespace
}  // namespace zevadev::storage
