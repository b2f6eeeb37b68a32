/*
 * Reads a table block one page at a time from an SQLite-backed store of 60 numbered records, and
 * checks totals, page positions, shown fields and refusals. The fixture fills the store, source()
 * describes what to show, and read() hands that description to read_table_block_page with a start
 * position and an optional extra filter. Expected ids and counts follow from the numbering of the
 * records. The last test calls read_view_page on the same store directly, passing filter and sort
 * as parsed JSON.
 */
#include "zevadev/storage/reads/table_block_page.hpp"

#include <gtest/gtest.h>

#include "reads_fixture.hpp"
#include "zevadev/query/filter_spec_json.hpp"
#include "zevadev/storage/tables/record_scan.hpp"
#include "zevadev/storage/tables/views.hpp"

namespace zevadev::storage {
namespace {

using model::FieldType;
using model::StorageError;
using query::FilterSpec;
using testing::field;
using testing::ReadsStore;

// The bound is inclusive: with 15, the record whose n is exactly 15 still matches. The single
// condition sits directly in the root group.
FilterSpec number_at_least(const std::string& field_id, double n) {
    FilterSpec f;
    f.root.conditions.push_back(query::FilterCondition{
        field_id, query::FilterOperator::Gte, {query::FilterValue::Number{n}}, std::nullopt});
    return f;
}

// GoogleTest constructs a new fixture object for each test, so a test may damage its statistics
// row or add a view without affecting the others.
class Blocks : public ::testing::Test {
protected:
    // Record i gets the id r_(100 + i) and n = i, so an expected id can be worked out from a
    // filter bound: n = 55 is r_155. Changing this numbering changes the expected values in the
    // tests below.
    Blocks() : s({field("n", FieldType::number()), field("label", FieldType::text())}) {
        // 60 records, 45 of them with n >= 15.
        for (int i = 0; i < 60; ++i)
            s.add("r_" + std::to_string(100 + i), i,
                  R"({"n":)" + std::to_string(i) + R"(,"label":"L)" + std::to_string(i) + R"("})");
    }
    // Sets only the table and the page size. Tests that need shown fields, a view or a filter set
    // them on the returned copy.
    TableBlockSource source(std::uint32_t page_size = 20) const {
        TableBlockSource src;
        src.table_id = s.table_id();
        src.page_size = page_size;
        return src;
    }
    // page_filter travels beside the source instead of inside it, so a test can narrow the page
    // without touching src.filter.
    std::expected<TableBlockPage, StorageError> read(const TableBlockSource& src,
                                                     std::int64_t start,
                                                     std::optional<FilterSpec> page_filter = {}) {
        return read_table_block_page(s.reads(), s.store().workspace_id(), src, page_filter,
                                     std::nullopt, start);
    }
    ReadsStore s;
};

TEST_F(Blocks, RecordCountComesFromTheStatisticsRowOnly) {
    EXPECT_EQ(table_record_count(s.db(), s.table_id()).value(), 60);
    EXPECT_EQ(table_record_count(s.db(), "   ").error(), StorageError::empty_value("table"));
    // No statistics row is a failure, never a count of 0.
    EXPECT_EQ(table_record_count(s.db(), "table_missing").error().kind(),
              StorageError::storage_failed().kind());
    testing::exec(s.db(), "PRAGMA ignore_check_constraints = ON; UPDATE local_table_stats SET "
                 "record_count = -1; PRAGMA ignore_check_constraints = OFF");
    EXPECT_EQ(table_record_count(s.db(), s.table_id()).error(),
              StorageError::invalid_value("record count"));
}

TEST_F(Blocks, StartBeyondTheEndShowsTheLastPage) {
    // With 45 matches and 20 per page, pages start at 0, 20 and 40. Position 1000 is therefore
    // moved back to 40, which leaves 45 - 40 = 5 records, n = 55 to 59.
    auto page = read(source(), 1000, number_at_least("n", 15));
    ASSERT_TRUE(page.has_value()) << page.error();
    EXPECT_EQ(page->total_count, 45);
    // The filter lowers total_count only; table_record_count still covers the whole table.
    EXPECT_EQ(page->table_record_count, 60);
    EXPECT_EQ(page->first_position, 40u);
    ASSERT_EQ(page->records.size(), 5u);
    EXPECT_EQ(page->records.front().id, "r_155");
    EXPECT_TRUE(page->previous_cursor.has_value());
    EXPECT_FALSE(page->next_cursor.has_value());
}

TEST_F(Blocks, WithoutFilterTheTotalIsTheStoredCountAndEveryFieldShows) {
    // A page size of 7 keeps the number of returned rows clearly apart from the total of 60.
    auto page = read(source(7), 0);
    ASSERT_TRUE(page.has_value()) << page.error();
    EXPECT_EQ(page->total_count, 60);
    EXPECT_TRUE(query::filter_group_is_empty(page->filter.root));
    std::vector<std::string> all;
    for (const auto& f : s.fields()) all.push_back(f.id);
    EXPECT_EQ(page->field_ids, all);
    EXPECT_EQ(page->records.size(), 7u);
    EXPECT_EQ(s.reads().count_cache().size(), 0u);  // no count ran

    // A filter that matches nothing gives a successful, empty page and not an error.
    auto none = read(source(), 0, number_at_least("n", 1000));
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->total_count, 0);
    EXPECT_TRUE(none->records.empty());
}

TEST_F(Blocks, ShownFieldsOnlyAndTheViewsFilter) {
    // The view keeps n = 50 to 59, ten records, and sorts them downwards, so r_159 comes first.
    // Both settings must come from the saved view, because read() adds no filter here.
    auto view = insert_view(s.db(), s.table_id(), "Big",
                            query::filter_spec_to_json(number_at_least("n", 50)),
                            R"({"keys":[{"field_id":"n","direction":"desc"}]})", 1);
    ASSERT_TRUE(view.has_value()) << view.error();
    TableBlockSource src = source(3);
    src.source_view_id = view->id;
    // The view filters and sorts by n while only label is shown, so a field need not be visible to
    // take part in either.
    src.field_ids = {"label"};
    auto page = read(src, 0);
    ASSERT_TRUE(page.has_value()) << page.error();
    EXPECT_EQ(page->total_count, 10);
    ASSERT_EQ(page->records.size(), 3u);
    EXPECT_EQ(page->records[0].id, "r_159");
    EXPECT_EQ(page->records[0].cells.size(), 1u);
    EXPECT_EQ(page->sort_keys.size(), 1u);
}

TEST_F(Blocks, RefusedSources) {
    struct Case {
        const char* name;
        TableBlockSource src;
        StorageError error;
    };
    TableBlockSource zero = source(0);
    TableBlockSource unknown_field = source();
    unknown_field.field_ids = {"nope"};
    TableBlockSource repeated = source();
    repeated.field_ids = {"n", "n"};
    TableBlockSource view_with_filter = source();
    view_with_filter.source_view_id = "view_x";
    view_with_filter.field_ids = {"n"};
    // The filter holds no conditions but the optional is set, so this case has both a view and a
    // filter of its own.
    view_with_filter.filter = FilterSpec{};
    TableBlockSource other_table = source();
    other_table.table_id = "tbl_elsewhere";
    const Case cases[] = {
        {"page size 0", zero, StorageError::invalid_value("interface table source")},
        {"unknown field", unknown_field, StorageError::invalid_value("interface table field")},
        {"repeated field", repeated, StorageError::invalid_value("interface table field")},
        {"view with own filter", view_with_filter,
         StorageError::invalid_value("interface table source")},
        {"table of no workspace table", other_table, StorageError::invalid_value("table")},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.src, 0).error(), c.error) << c.name;
    // A start past the end is moved back to the last page, but a negative start is refused.
    EXPECT_EQ(read(source(), -1).error(), StorageError::invalid_value("query position"));
}

TEST_F(Blocks, ViewPageShowsTheViewsColumnsAndTakesTheCallersSort) {
    auto page = read_view_page(s.reads(), s.store().workspace_id(), s.table_id(), std::nullopt,
                               std::nullopt, std::nullopt, PageStart::top());
    ASSERT_TRUE(page.has_value()) << page.error();
    EXPECT_EQ(page->records.size(), 60u);
    EXPECT_EQ(page->records.front().id, "r_100");
    auto sort = platform::json::parse(R"([{"field_id":"n","direction":"desc"}])");
    // The same read with a descending sort on n now begins with r_159, where the unsorted one
    // began with r_100.
    auto sorted = read_view_page(s.reads(), s.store().workspace_id(), s.table_id(), std::nullopt,
                                 std::nullopt, *sort, PageStart::top());
    ASSERT_TRUE(sorted.has_value()) << sorted.error();
    EXPECT_EQ(sorted->records.front().id, "r_159");

    // The filter is turned into JSON text and parsed again because this argument takes a JSON
    // value. Only n = 58 and 59 pass, hence a total of 2.
    auto narrowed =
        read_view_page(s.reads(), s.store().workspace_id(), s.table_id(), std::nullopt,
                       *platform::json::parse(query::filter_spec_to_json(number_at_least("n", 58))),
                       std::nullopt, PageStart::top());
    ASSERT_TRUE(narrowed.has_value()) << narrowed.error();
    EXPECT_EQ(narrowed->total_count, 2);
    // An extra filter that is no filter is refused, not dropped.
    auto bad = platform::json::parse(R"({"root":{"combinator":"xor","items":[]}})");
    EXPECT_EQ(read_view_page(s.reads(), s.store().workspace_id(), s.table_id(), std::nullopt, *bad,
                             std::nullopt, PageStart::top())
                  .error(),
              StorageError::invalid_value("filter"));
}

}  // namespace
}  // namespace zevadev::storage
