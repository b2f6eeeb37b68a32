/*
 * Checks how stored JSON text becomes typed cells, first one value at a time with
 * decode_stored_cell, then for whole records with load_record_cells and load_all_record_cells. The
 * loaders return a map from record id to a map of cells, and a value that does not fit its field's
 * type is simply absent from the inner map. Requests are made with few and with many field ids,
 * because the two take different query forms that must agree. Records that do not decode either
 * fail the whole call or, if the caller passes a list, are named there while the others are read.
 */
#include "zevadev/storage/reads/record_cells.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "reads_fixture.hpp"

namespace zevadev::storage {
namespace {

namespace json = platform::json;
using model::CellValue;
using model::FieldType;
using model::StorageError;
using testing::field;
using testing::ReadsStore;

// The field type decides which stored shapes count: the same JSON true is a cell in an enrichment
// field and nothing in a text field.
TEST(DecodeStoredCell, EachStoredShapeByFieldType) {
    struct Case {
        const char* name;
        FieldType type;
        const char* stored;
        // Empty means the stored value gives no cell; a mismatch is not reported as an error.
        std::optional<CellValue> cell;
    };
    const Case cases[] = {
        {"null", FieldType::text(), "null", std::nullopt},
        {"text", FieldType::text(), R"("a")", CellValue::text("a")},
        {"boolean in text", FieldType::text(), "true", std::nullopt},
        {"boolean", FieldType::boolean(), "false", CellValue::boolean(false)},
        {"boolean in enrichment", FieldType::enrichment({}), "true", CellValue::boolean(true)},
        {"number", FieldType::number(), "2.5", CellValue::number(2.5)},
        {"number in text", FieldType::text(), "2", std::nullopt},
        {"date", FieldType::date(), "1700000000000", CellValue::date(1700000000000)},
        {"fractional date", FieldType::date(), "1.5", std::nullopt},
        {"json text", FieldType::json(), R"("{\"a\":1}")", CellValue::json(R"({"a":1})")},
        {"json text that is no json", FieldType::json(), R"("{a")", std::nullopt},
        {"stored object", FieldType::json(), R"({"a":1})", std::nullopt},
        {"multi select array", FieldType::multi_select({}), R"("[\"x\"]")",
         CellValue::json(R"(["x"])")},
        {"multi select scalar", FieldType::multi_select({}), R"("x")", std::nullopt},
        {"enrichment array text", FieldType::enrichment({}), R"(" [1,2]")",
         CellValue::json(" [1,2]")},
        {"enrichment word", FieldType::enrichment({}), R"("hello")", CellValue::text("hello")},
        {"single select", FieldType::single_select({}), R"("c1")", CellValue::text("c1")},
    };
    // The stored text is parsed first, so a JSON or multi select cell is decoded twice: the outer
    // string here, and its content inside decode_stored_cell, which rejects "{a" as the content of
    // a JSON field.
    for (const auto& c : cases) {
        auto value = json::parse(c.stored);
        ASSERT_TRUE(value.has_value()) << c.name;
        EXPECT_EQ(decode_stored_cell(c.type, *value), c.cell) << c.name;
    }
}

// Records rec_a and rec_b holding n number fields f0..f{n-1}, each with its index as value.
class WideRecords : public ::testing::Test {
protected:
    void fill(std::size_t n) { fill(s, n); }
    void fill(ReadsStore& store, std::size_t n) {
        std::string cells = "{";
        for (std::size_t i = 0; i < n; ++i) {
            const std::string id = "f" + std::to_string(i);
            ids.push_back(id);
            // Ids and types are filled together, so each requested id has a known type unless a
            // test adds others. Both lists grow with each call, which is why a test that fills
            // repeatedly clears them first.
            types.emplace(id, FieldType::number());
            if (i > 0) cells += ",";
            cells += "\"" + id + "\":" + std::to_string(i);
        }
        cells += "}";
        store.add("rec_a", 0, cells);
        store.add("rec_b", 1, cells);
    }
    ReadsStore s;
    std::vector<std::string> ids;
    FieldTypeMap types;
};

TEST_F(WideRecords, NarrowAndWideFormsReadTheSameCells) {
    // 32 ids use one column each; 33 and more the path arrays; 130 passes SQLite's limit of
    // 127 arguments for one json_extract call.
    for (std::size_t n : {1u, 32u, 33u, 101u, 130u}) {
        // Each size gets a new store because rec_a and rec_b are inserted again under the same
        // ids; the two lists are shared by the rounds and start empty.
        ids.clear();
        types.clear();
        ReadsStore fresh;
        fill(fresh, n);
        const std::vector<std::string> records{"rec_a", "rec_b", "rec_missing"};
        auto cells = load_record_cells(fresh.db(), fresh.table_id(), records, types, ids);
        ASSERT_TRUE(cells.has_value()) << n << ": " << cells.error();
        // The record id that does not exist gets no entry at all, not an empty one, so three
        // requested records give two results.
        ASSERT_EQ(cells->size(), 2u) << n;
        for (const auto& [record, map] : *cells) {
            ASSERT_EQ(map.size(), n) << record;
            // The highest index is the one that would be lost if a long id list were cut or its
            // last part skipped: with n = 130 this reads f129 and expects 129.
            EXPECT_EQ(map.at("f" + std::to_string(n - 1)), CellValue::number(double(n - 1)));
        }
    }
}

// The same kinds of odd request go through both query forms, so a difference in how they treat
// unknown ids shows up here.
TEST_F(WideRecords, UnknownAndRepeatedIdsInBothForms) {
    fill(3);
    const std::vector<std::string> records{"rec_a"};
    // Narrow: an id of no field is selected but gives no cell; a repeat writes the same cell.
    auto narrow = load_record_cells(s.db(), s.table_id(), records, types,
                                    std::vector<std::string>{"f1", "nope", "f1"});
    ASSERT_TRUE(narrow.has_value());
    EXPECT_EQ(narrow->at("rec_a"), (CellMap{{"f1", CellValue::number(1)}}));
    // Wide with one known id among 40, and with none.
    std::vector<std::string> wide(39, "nope");
    // The known id comes last, behind 39 unknown ones, so a value matched to the wrong place in
    // the list would not come back as f2 with the value 2.
    wide.push_back("f2");
    auto one = load_record_cells(s.db(), s.table_id(), records, types, wide);
    ASSERT_TRUE(one.has_value()) << one.error();
    EXPECT_EQ(one->at("rec_a"), (CellMap{{"f2", CellValue::number(2)}}));
    std::vector<std::string> none(40, "nope");
    auto empty = load_record_cells(s.db(), s.table_id(), records, types, none);
    ASSERT_TRUE(empty.has_value()) << empty.error();
    // The record exists, so it keeps its entry with an empty map even though none of the ids
    // matched.
    EXPECT_EQ(empty->at("rec_a"), CellMap{});
}

// A double quote or a backslash in a field id is refused with an error, while an empty list of
// records or of ids is a valid request with an empty result.
TEST_F(WideRecords, RefusalsAndEmptyRequests) {
    fill(2);
    const std::vector<std::string> records{"rec_a"};
    EXPECT_EQ(
        load_record_cells(s.db(), s.table_id(), records, types, std::vector<std::string>{"f\"1"})
            .error(),
        StorageError::invalid_value("field id"));
    EXPECT_EQ(
        load_record_cells(s.db(), s.table_id(), records, types, std::vector<std::string>{"f\\1"})
            .error(),
        StorageError::invalid_value("field id"));
    EXPECT_TRUE(load_record_cells(s.db(), s.table_id(), {}, types, ids)->empty());
    // With no ids the outer map is empty although rec_a exists, unlike a list of unknown ids,
    // which still gives the record an empty map.
    EXPECT_TRUE(load_record_cells(s.db(), s.table_id(), records, types, {})->empty());
}

TEST(LoadRecordCells, StoredDataThatIsNoObjectFailsTheWholeCall) {
    ReadsStore s;
    s.add("rec_a", 0, R"({"f0":1})");
    // An array is valid JSON, so this record passes a plain syntax check and is refused only
    // because cells need an object.
    s.add("rec_b", 1, "[1,2]");
    FieldTypeMap types;
    std::vector<std::string> ids;
    // Forty ids are more than the 32 that the one-column form takes, so the first call below uses
    // the path arrays.
    for (int i = 0; i < 40; ++i) {
        ids.push_back("f" + std::to_string(i));
        types.emplace(ids.back(), FieldType::number());
    }
    const std::vector<std::string> records{"rec_a", "rec_b"};
    EXPECT_EQ(load_record_cells(s.db(), s.table_id(), records, types, ids).error(),
              StorageError::invalid_value("record fields"));
    EXPECT_EQ(load_all_record_cells(s.db(), s.table_id(), records, types).error(),
              StorageError::invalid_value("record fields"));
}

// A caller that takes the list of undecodable records gets the others read: damaged stored data
// (text that is not UTF-8, text that is no JSON, JSON that is no object) costs only its record.
TEST(LoadRecordCells, UndecodableRecordsAreListedAndTheOthersRead) {
    ReadsStore s;
    s.add("rec_a", 0, R"({"f0":1})");
    // The byte c3 opens a two-byte UTF-8 sequence, but the closing quote follows it, so the text
    // is broken inside a string whose JSON is otherwise complete.
    s.add("rec_utf8", 1, "{\"f0\":2,\"f1\":\"caf\xc3\"}");
    // The string and the object are both left open, so f0 cannot be read either, although its
    // value stands before the damage.
    s.add("rec_cut", 2, R"({"f0":3,"f1":"x)");
    s.add("rec_array", 3, "[1,2]");
    s.add("rec_b", 4, R"({"f0":5})");
    FieldTypeMap types{{"f0", FieldType::number()}, {"f1", FieldType::text()}};
    std::vector<std::string> wide;
    for (int i = 0; i < 40; ++i) {
        wide.push_back("f" + std::to_string(i));
        // The map already holds f0 and f1, and emplace leaves existing keys alone: f1 stays a text
        // field and only f2 to f39 are added as numbers.
        types.emplace(wide.back(), FieldType::number());
    }
    const std::vector<std::string> records{"rec_a", "rec_utf8", "rec_cut", "rec_array", "rec_b"};
    const std::vector<std::string> narrow{"f0", "f1"};
    struct Case {
        const char* name;
        // The argument is the list that receives the undecodable ids. Null asks for the strict
        // behaviour, so one function serves both halves of each case.
        std::function<std::expected<RecordCellMaps, StorageError>(std::vector<std::string>*)> load;
        std::vector<std::string> undecodable;
    };
    for (const Case& c : {
             Case{"narrow",
                  [&](auto* bad) {
                      return load_record_cells(s.db(), s.table_id(), records, types, narrow, bad);
                  },
                  {"rec_utf8", "rec_cut", "rec_array"}},
             Case{"wide",
                  [&](auto* bad) {
                      return load_record_cells(s.db(), s.table_id(), records, types, wide, bad);
                  },
                  {"rec_utf8", "rec_cut", "rec_array"}},
             Case{"all",
                  [&](auto* bad) {
                      return load_all_record_cells(s.db(), s.table_id(), records, types, bad);
                  },
                  {"rec_utf8", "rec_cut", "rec_array"}},
         }) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> bad;
        auto cells = c.load(&bad);
        ASSERT_TRUE(cells) << cells.error();
        // Both lists are sorted before the comparison because the order in which bad records are
        // reported is not part of what is checked.
        std::sort(bad.begin(), bad.end());
        auto expected = c.undecodable;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(bad, expected);
        // The three bad records are missing from the result and do not appear with empty maps, so
        // a caller can tell them from records that merely have no cells.
        EXPECT_EQ(cells->size(), 2u);
        EXPECT_EQ(cells->at("rec_a"), (CellMap{{"f0", CellValue::number(1)}}));
        EXPECT_EQ(cells->at("rec_b"), (CellMap{{"f0", CellValue::number(5)}}));
        // Without the list the call fails as a whole, as before.
        auto whole = c.load(nullptr);
        ASSERT_FALSE(whole);
        EXPECT_EQ(whole.error(), StorageError::invalid_value("record fields"));
    }
}

// No id list is passed here, so the type map alone selects the cells: "other" is stored in the
// record but has no type and is left out.
TEST(LoadAllRecordCells, EveryStoredFieldOfTheTable) {
    ReadsStore s;
    s.add("rec_a", 0, R"({"t":"x","n":3,"other":"y"})");
    const FieldTypeMap types{{"t", FieldType::text()}, {"n", FieldType::number()}};
    auto cells =
        load_all_record_cells(s.db(), s.table_id(), std::vector<std::string>{"rec_a"}, types);
    ASSERT_TRUE(cells.has_value());
    EXPECT_EQ(cells->at("rec_a"),
              (CellMap{{"n", CellValue::number(3)}, {"t", CellValue::text("x")}}));
}

}  // namespace
}  // namespace zevadev::storage
