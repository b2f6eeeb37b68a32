/*
 * Checks the counting of distinct values in a text field, with and without a filter. The fixture
 * stores nine rows once per test, and the tests then ask for the counts of one field and compare
 * the whole result, totals included. The expected numbers depend on the exact rows in SetUp, so a
 * row added there changes them.
 */
#include "zevadev/storage/tables/value_buckets.hpp"

#include <gtest/gtest.h>

#include "table_store_fixture.hpp"
#include "zevadev/query/filter_spec_json.hpp"
#include "zevadev/storage/tables/row_commands.hpp"

namespace zevadev::storage {
namespace {

using model::CellValue;
using model::FieldType;
using model::StorageError;
using Buckets = std::vector<std::pair<std::string, std::uint64_t>>;

// An empty string gives an "and" group without conditions, which lets all rows through.
query::FilterSpec filter(const std::string& items) {
    return query::parse_filter_spec_json(R"({"root":{"combinator":"and","items":[)" + items + "]}}")
        .value();
}

// Cities a, a, a, b, b, b, c, one empty text and one row without a city; the row of c and the
// empty one are marked.
class ValueBuckets : public ::testing::Test {
public:
    void SetUp() override {
        // The field ids are fixed instead of generated so that filter JSON and expected errors can
        // name them.
        table =
            testing::make_table(s.store(), "People",
                                {Field{"field_city", "city", "City", FieldType::text()},
                                 Field{"field_mark", "mark", "Mark", FieldType::boolean()},
                                 Field{"field_tags", "tags", "Tags", FieldType::multi_select({})},
                                 Field{"field_age", "age", "Age", FieldType::number()}});
        for (const char* city : {"b", "a", "b", "a", "c", "a", "b", ""}) {
            std::vector<std::pair<std::string, CellValue>> cells{
                {"field_city", CellValue::text(city)}};
            // Marking one filled and one empty city lets the filtered case show that the filter
            // applies to the totals too: 2 rows, 1 filled, 1 empty.
            if (std::string(city) == "c" || std::string(city).empty()) {
                cells.emplace_back("field_mark", CellValue::boolean(true));
            }
            ASSERT_TRUE(add_row(s.store(), table.id, cells));
        }
        ASSERT_TRUE(add_row(s.store(), table.id, {}));
    }
    testing::EncryptedStore s;
    TableDefinition table;
};

TEST_F(ValueBuckets, MostFrequentFirstWithTotals) {
    struct Case {
        const char* name;
        query::FilterSpec filter;
        std::uint64_t limit;
        ValueBucketCounts expected;
    };
    // The numbers after the buckets are rows matched, rows with a value and rows without: 9 = 7 +
    // 2, where the empty text and the missing cell both count as without. The flag tells whether
    // the limit cut off values. Limit 2 drops "c" and sets it, and "a" comes before "b" because
    // both occur three times.
    const Case cases[] = {
        {"ties by value, truncated", filter(""), 2, {{{"a", 3}, {"b", 3}}, 9, 7, 2, true}},
        {"all values", filter(""), 10, {{{"a", 3}, {"b", 3}, {"c", 1}}, 9, 7, 2, false}},
        {"limit 0 still totals", filter(""), 0, {{}, 9, 7, 2, true}},
        {"filtered",
         filter(R"({"field_id":"field_mark","operator":"is_true","value":{"kind":"none"}})"),
         5,
         {{{"c", 1}}, 2, 1, 1, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto counts =
            count_field_value_buckets(s.store(), table.id, "field_city", c.filter, c.limit);
        ASSERT_TRUE(counts) << counts.error();
        EXPECT_EQ(*counts, c.expected);
    }
}

TEST_F(ValueBuckets, RefusedFields) {
    // The first three exist but are not text fields, and the last is not in the table; all four
    // give the same error.
    for (const char* id : {"field_tags", "field_age", "field_mark", "field_none"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(count_field_value_buckets(s.store(), table.id, id, filter(""), 5).error(),
                  StorageError::invalid_value("field"));
    }
    EXPECT_EQ(count_field_value_buckets(s.store(), " ", "field_city", filter(""), 5).error(),
              StorageError::empty_value("table"));
    EXPECT_EQ(count_field_value_buckets(s.store(), table.id, "", filter(""), 5).error(),
              StorageError::empty_value("field"));
}

}  // namespace
}  // namespace zevadev::storage
