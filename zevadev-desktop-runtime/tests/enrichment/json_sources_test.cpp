// The JSON paths the sidebar offers for a JSON field: merged over the sample values in the order
// they were first seen, escaped as JSON Pointers, and nothing for values without paths.
#include "zevadev/desktop_runtime/enrichment/json_sources.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zevadev::desktop_runtime {
namespace {

using model::CellValue;

// Its id is the key under which records() stores the cells; the tree finds a sample by that id.
const model::Field kPayload{"fld_json", "payload", "Payload", model::FieldType::json()};

std::vector<storage::TableRecord> records(const std::vector<std::optional<CellValue>>& cells) {
    std::vector<storage::TableRecord> out;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        storage::TableRecord r{"rec_" + std::to_string(i), "tbl", static_cast<std::int64_t>(i), {}};
        // A nullopt leaves the cell out altogether, which is a record that has no value for the
        // field.
        if (cells[i]) r.cells.emplace(kPayload.id, *cells[i]);
        out.push_back(std::move(r));
    }
    return out;
}

// "key=path[children]" per node, depth first.
std::string shape(const std::vector<JsonPathNode>& nodes) {
    // Siblings are parted by a space and children put in brackets, so one string compares keys,
    // paths, nesting and order at once.
    std::string out;
    for (const auto& n : nodes) {
        // Each recursion has its own string, so the first child gets no leading space.
        if (!out.empty()) out += " ";
        out += n.key + "=" + n.path;
        if (!n.children.empty()) out += "[" + shape(n.children) + "]";
    }
    return out;
}

TEST(JsonSourceTree, PathsOfAllSamplesMergeInFirstSeenOrder) {
    struct Case {
        const char* what;
        std::vector<std::optional<CellValue>> cells;
        const char* want;
    };
    // In the second case the later sample lists tags before address, but address was already
    // known: zip joins city beneath it, and tags comes after. In the escape case the key stays raw
    // while the path turns "/" into "~1" and "~" into "~0", so "a/b" is found at "/a~1b".
    const std::vector<Case> cases = {
        {"one object",
         {CellValue::json(R"({"name":"Ada","address":{"city":"London"}})")},
         "name=/name address=/address[city=/address/city]"},
        {"later samples add keys beneath known ones",
         {CellValue::json(R"({"address":{"city":"London"}})"),
          CellValue::json(R"({"tags":["a"],"address":{"zip":"N1"}})")},
         "address=/address[city=/address/city zip=/address/zip] tags=/tags[0=/tags/0]"},
        {"array items by index",
         {CellValue::json(R"([{"id":1},{"id":2,"x":3}])")},
         "0=/0[id=/0/id] 1=/1[id=/1/id x=/1/x]"},
        {"slash and tilde are escaped",
         {CellValue::json(R"({"a/b":{"c~d":1}})")},
         "a/b=/a~1b[c~d=/a~1b/c~0d]"},
        {"empty containers and missing cells give nothing",
         {CellValue::json("{}"), std::nullopt, CellValue::json("[]")},
         ""},
        {"text cells and unreadable text are skipped",
         {CellValue::text(R"({"a":1})"), CellValue::json("{not json"),
          CellValue::json(R"({"b":1})")},
         "b=/b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shape(json_source_tree(kPayload, records(c.cells))), c.want) << c.what;
}

TEST(JsonSourceTree, OnlyJsonFieldsHavePathsAndTheTreeIsBounded) {
    // Same id as kPayload and a valid JSON cell, so the field's type is the one reason for the
    // empty tree.
    const model::Field text{"fld_json", "payload", "Payload", model::FieldType::text()};
    EXPECT_TRUE(json_source_tree(text, records({CellValue::json(R"({"a":1})")})).empty());

    std::string wide = "{";
    // Builds {"k0":1,"k1":1, ...} up to k799, with a comma before each key but the first.
    for (int i = 0; i < 800; ++i) wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
    wide += "}";
    const auto tree = json_source_tree(kPayload, records({CellValue::json(wide)}));
    // The sample has 800 keys, so this needs a limit of at most 800; raising the constant beyond
    // that means widening the sample.
    EXPECT_EQ(tree.size(), kMaxJsonSourceNodes);
    // The cut drops keys from the end, not the start.
    EXPECT_EQ(tree.front().path, "/k0");
}

}  // namespace
}  // namespace zevadev::desktop_runtime
