/*
 * Reads a stored JSON cell as a tree of limited size, descends into it by JSON Pointer, and checks
 * the refusals. The fixture fills one table with a large JSON cell and three records that lead to
 * particular errors. Tests first inspect the whole cell, then pass a sub path to reach parts the
 * first tree may have left out. Returned paths stay relative to the cell's root, so they can be
 * passed back in as they are.
 */
#include "zevadev/storage/integration/json_cell_inspection.hpp"

#include <gtest/gtest.h>

#include "../reads/reads_fixture.hpp"

namespace zevadev::storage {
namespace {

namespace json = platform::json;
using model::StorageError;

// The stored form of a JSON cell: a string holding the JSON text.
std::string cells(const std::string& field, const std::string& json_text) {
    json::Value object = json::Value::object();
    // The text goes in as a string, so to_compact escapes it: field f_json with {"a":1} becomes
    // {"f_json":"{\"a\":1}"}.
    object.append(field, json::Value::string(json_text));
    return json::to_compact(object);
}

class JsonCellInspect : public ::testing::Test {
protected:
    JsonCellInspect()
        : s({testing::field("f_json", model::FieldType::json()), testing::field("f_text", model::FieldType::text()),
             testing::field("f_enr", model::FieldType::enrichment(model::EnrichmentConfig{}))}) {
        // 20 people of 10 members each: far more than the budget.
        std::string people = "[";
        // Beneath /people this makes 20 objects and 200 numbers, 220 nodes in all. Each person
        // alone has only ten members, so descending to one gives a complete tree.
        for (int i = 0; i < 20; ++i) {
            people += std::string(i ? "," : "") + "{";
            for (int k = 0; k < 10; ++k) people += std::string(k ? "," : "") + "\"k" + std::to_string(k) + "\":" + std::to_string(k);
            people += "}";
        }
        people += "]";
        // The note has 9000 characters so that it runs past the 8192 that a leaf text returns.
        const std::string big = R"({"count":42,"note":")" + std::string(9000, 'x') +
                                R"(","tags":["a"],"more":{"x":{"y":1}},"people":)" + people + "}";
        s.add("rec_big", 1, cells("f_json", big));
        s.add("rec_text", 2, R"({"f_text":"{\"a\":1}"})");
        s.add("rec_empty", 3, "{}");
        // The enrichment field type is accepted for inspection, so this record gets as far as the
        // JSON parse and fails there, unlike rec_text, whose field type is refused.
        s.add("rec_words", 4, R"({"f_enr":"plain words"})");
    }
    testing::ReadsStore s;
};

TEST_F(JsonCellInspect, BoundedTreeAndDescending) {
    auto whole = inspect_json_cell_tree(s.store(), s.table_id(), "f_json", "rec_big", std::nullopt);
    ASSERT_TRUE(whole) << whole.error().display();
    EXPECT_TRUE(whole->truncated);
    EXPECT_LE(whole->node_count, kInspectionNodeBudget);
    // The reported count has to agree with a recount over the tree, nested entries included, or a
    // caller could not rely on it to judge the budget.
    EXPECT_EQ(whole->node_count, count_tree_nodes(whole->tree));
    EXPECT_FALSE(whole->leaf_text);
    EXPECT_EQ(whole->sub_path, "");
    // Continuation paths name containers in document order. /count and /note are scalars with
    // nothing beneath them, so they are not offered.
    EXPECT_EQ(whole->continue_paths, (std::vector<std::string>{"/tags", "/more", "/people"}));

    // The sub path narrows the tree to that person's members, and the person itself gets no entry.
    // Ten numbers make ten nodes, nothing is cut, and no path is left to continue from.
    auto deeper = inspect_json_cell_tree(s.store(), s.table_id(), "f_json", "rec_big", std::string("/people/3"));
    ASSERT_TRUE(deeper) << deeper.error().display();
    EXPECT_FALSE(deeper->truncated);
    ASSERT_EQ(deeper->tree.size(), 10u);
    EXPECT_EQ(deeper->tree[0].path, "/people/3/k0");
    EXPECT_EQ(deeper->node_count, 10u);
    EXPECT_TRUE(deeper->continue_paths.empty());

    auto nested = inspect_json_cell_tree(s.store(), s.table_id(), "f_json", "rec_big", std::string("/more"));
    ASSERT_TRUE(nested);
    ASSERT_EQ(nested->tree.size(), 1u);
    ASSERT_EQ(nested->tree[0].children.size(), 1u);
    EXPECT_EQ(nested->tree[0].children[0].path, "/more/x/y") << "prefixed at every level";
}

TEST_F(JsonCellInspect, LeafTexts) {
    struct Case {
        const char* path;
        std::optional<std::string> leaf;
    };
    // A string leaf comes back without quotes and a number as its text. The 9000-character note is
    // cut to 8192 with no ellipsis added. /tags is found but is a container, so the call succeeds
    // with no leaf text.
    const Case cases[] = {
        {"/count", "42"},
        {"/note", std::string(8192, 'x')},
        {"/tags/0", "a"},
        {"/tags", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = inspect_json_cell_tree(s.store(), s.table_id(), "f_json", "rec_big", std::string(c.path));
        ASSERT_TRUE(got) << c.path;
        EXPECT_EQ(got->leaf_text, c.leaf) << c.path;
    }
}

TEST_F(JsonCellInspect, Refusals) {
    struct Case {
        const char* name;
        std::string field, record;
        std::optional<std::string> sub_path;
        StorageError error;
    };
    // Each row differs from a readable request in one respect, so the error names the part that
    // failed. A sub path without its leading slash and a valid pointer to a missing member share
    // the same "json path" error.
    const Case cases[] = {
        {"no such field", "f_none", "rec_big", {}, StorageError::invalid_value("field")},
        {"a text field holding JSON", "f_text", "rec_text", {}, StorageError::invalid_value("field type")},
        {"no such record", "f_json", "rec_none", {}, StorageError::invalid_value("record")},
        {"an empty cell", "f_json", "rec_empty", {}, StorageError::invalid_value("cell")},
        {"text that is no JSON", "f_enr", "rec_words", {}, StorageError::invalid_value("cell json")},
        {"a path that is no pointer", "f_json", "rec_big", std::string("people"), StorageError::invalid_value("json path")},
        {"a path to nothing", "f_json", "rec_big", std::string("/nobody"), StorageError::invalid_value("json path")},
    };
    for (const auto& c : cases) {
        auto got = inspect_json_cell_tree(s.store(), s.table_id(), c.field, c.record, c.sub_path);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error(), c.error) << c.name << ": " << got.error().display();
    }
    // A record of another table.
    auto other = testing::make_table(s.store(), "Other", {testing::field("f_json_2", model::FieldType::json())});
    // The field belongs to the other table and is of JSON type, so only the record can be at
    // fault: rec_big exists, but under the first table's id.
    EXPECT_EQ(inspect_json_cell_tree(s.store(), other.id, "f_json_2", "rec_big", std::nullopt).error(),
              StorageError::invalid_value("record"));
}

}  // namespace
}  // namespace zevadev::storage
