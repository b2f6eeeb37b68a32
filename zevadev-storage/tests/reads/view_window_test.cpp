/*
 * Checks how query_window cuts one page out of a filtered and sorted record view, and how
 * row_sort_value turns a row's cell into the value a cursor carries. Most cases run on a six-row
 * ReadsStore: a page is read from a PageStart, its cursor text goes back in through
 * PageStart::after or before, and the ids and positions that follow are compared. Several tests
 * change the store by SQL or swap the sort keys between two reads, so statement order matters: a
 * cursor has to be taken before the change that is meant to invalidate it.
 */
#include "zevadev/storage/reads/view_window.hpp"

#include <gtest/gtest.h>

#include "reads_fixture.hpp"
#include "zevadev/query/cursor.hpp"

namespace zevadev::storage {
namespace {

using model::CellValue;
using model::FieldType;
using model::StorageError;
using query::CursorValue;
using query::FilterSpec;
using query::SortKey;
using testing::field;
using testing::ReadsStore;

// One condition on the root group. The reads without sort keys use it, and every row they cover
// has the field filled, so it filters without dropping a row.
FilterSpec not_empty(const std::string& field_id) {
    FilterSpec f;
    f.root.conditions.push_back(
        query::FilterCondition{field_id, query::FilterOperator::IsNotEmpty, {}, std::nullopt});
    return f;
}

std::vector<std::string> ids_of(const RecordPage& page) {
    std::vector<std::string> out;
    for (const auto& row : page.rows) out.push_back(row.record.id);
    return out;
}

// Positions count within the whole ordered view, not within the page, so the second page of size
// two yields 2 and 3.
std::vector<std::int64_t> positions_of(const RecordPage& page) {
    std::vector<std::int64_t> out;
    for (const auto& row : page.rows) out.push_back(row.query_position);
    return out;
}

class Window : public ::testing::Test {
protected:
    Window()
        : s({field("name", FieldType::text()), field("score", FieldType::number()),
             field("note", FieldType::text())}) {
        // Names sort case-insensitively; the blank name sorts last.
        const std::vector<std::tuple<std::string, std::string, int>> rows{
            {"r_1", "delta", 4}, {"r_2", "Alpha", 1}, {"r_3", "charlie", 3},
            {"r_4", "bravo", 2}, {"r_5", "", 9},      {"r_6", "echo", 5}};
        // Stored positions run from 0 to 5 in listing order, which differs from name order, so a
        // page that ignores the sort key shows at once.
        int pos = 0;
        // r_5 gets no name key at all instead of an empty string, so its blank is a missing cell.
        for (const auto& [id, name, score] : rows)
            s.add(id, pos++,
                  name.empty() ? R"({"score":)" + std::to_string(score) + R"(,"note":"n"})"
                               : R"({"name":")" + name + R"(","score":)" + std::to_string(score) +
                                     R"(,"note":"n"})");
    }
    // Passes the current value of keys on each call, so a test can change the sort between two
    // reads. For wanted, nullopt keeps all cells, while an empty vector keeps none.
    std::expected<RecordPage, StorageError> read(
        const PageStart& start, std::uint64_t size = 2,
        std::optional<std::vector<std::string>> wanted = std::nullopt,
        const FilterSpec& filter = {}) {
        return query_window(s.reads(), s.table_id(), filter, keys, size, start, wanted, s.fields());
    }
    ReadsStore s;
    std::vector<SortKey> keys{SortKey{"name", std::nullopt, query::SortDirection::Ascending}};
    // Ids by ascending name: Alpha, bravo, charlie, delta, echo, then the blank. The index here
    // equals the query position, which the tests use as order[at].
    const std::vector<std::string> order{"r_2", "r_4", "r_3", "r_1", "r_6", "r_5"};
};

TEST_F(Window, CursorsWalkBothWaysAndNumberRowsLikeAtPages) {
    std::vector<std::string> seen;
    std::vector<std::int64_t> numbers;
    PageStart start = PageStart::top();
    std::optional<std::string> last_previous;
    // Six rows at two a page need three reads; the bound of ten ends the loop even if has_next
    // never turns false.
    for (int guard = 0; guard < 10; ++guard) {
        auto page = read(start);
        ASSERT_TRUE(page.has_value()) << page.error();
        for (auto& id : ids_of(*page)) seen.push_back(id);
        for (auto n : positions_of(*page)) numbers.push_back(n);
        // guard doubles as the page index, so the first read alone may report no previous page.
        EXPECT_EQ(page->has_previous, guard > 0);
        // Overwritten on each turn, so after the loop it belongs to the last page, which holds
        // positions 4 and 5.
        last_previous = page->previous_cursor;
        if (!page->has_next) break;
        start = PageStart::after(*page->next_cursor);
    }
    EXPECT_EQ(seen, order);
    EXPECT_EQ(numbers, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5}));

    // From the last page's previous cursor back to the top.
    ASSERT_TRUE(last_previous);
    // The two rows just ahead of position 4 come back in forward order, 2 then 3, although the
    // cursor leads backwards.
    auto back = read(PageStart::before(*last_previous));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(ids_of(*back), (std::vector<std::string>{"r_3", "r_1"}));
    EXPECT_EQ(positions_of(*back), (std::vector<std::int64_t>{2, 3}));
    EXPECT_TRUE(back->has_previous);
    EXPECT_TRUE(back->has_next);

    // Reading by position has to agree with the numbers from the cursor walk: at 3, for instance,
    // the one row is r_1.
    for (std::int64_t at = 0; at < 6; ++at) {
        auto page = read(PageStart::at(at), 1);
        ASSERT_TRUE(page.has_value());
        EXPECT_EQ(ids_of(*page), std::vector<std::string>{order[at]}) << at;
        EXPECT_EQ(page->first_position, at);
        EXPECT_EQ(page->has_previous, at > 0);
    }
}

TEST_F(Window, StartsAndTheirErrors) {
    // A start beyond the six rows is no error. The page is empty, claims no previous page and ends
    // at 0, not at 9.
    auto past = read(PageStart::at(9));
    ASSERT_TRUE(past.has_value());
    EXPECT_TRUE(past->rows.empty());
    EXPECT_FALSE(past->has_previous);
    EXPECT_EQ(past->end_position, 0);
    EXPECT_EQ(read(PageStart::at(-1)).error(), StorageError::invalid_value("query position"));
    // Two spaces count as an empty table id. The size of 0 is not what fails here, as the next
    // check shows.
    EXPECT_EQ(query_window(s.reads(), "  ", {}, keys, 0, PageStart::top(), std::nullopt, s.fields())
                  .error(),
              StorageError::empty_value("table"));
    // Size 0 selects 50 rows, and a size of 500 is cut to 200 instead of being refused.
    EXPECT_EQ(read(PageStart::top(), 0)->page_size, 50u);
    EXPECT_EQ(read(PageStart::top(), 500)->page_size, 200u);

    // A cursor of a sorted view carries sort values: refused by a view without sort keys.
    auto first = read(PageStart::top());
    // first was read with the name key, so its cursor holds a sort value. From here on read passes
    // no keys, which also covers the plain reads further down.
    keys.clear();
    EXPECT_EQ(
        read(PageStart::after(*first->next_cursor), 2, std::nullopt, not_empty("note")).error(),
        StorageError::invalid_value("cursor"));
    // Without sort keys a cursor whose record is gone is refused.
    auto plain = read(PageStart::top(), 2, std::nullopt, not_empty("note"));
    ASSERT_TRUE(plain.has_value()) << plain.error();
    // Without keys the rows follow their stored positions, so the plain page is r_1 and r_2, and
    // r_2 is the record its next cursor names.
    testing::exec(s.db(), "DELETE FROM local_records WHERE id = 'r_2'");
    EXPECT_EQ(
        read(PageStart::after(*plain->next_cursor), 2, std::nullopt, not_empty("note")).error(),
        StorageError::invalid_value("cursor"));
}

TEST_F(Window, WantedFieldsKeepOnlyTheirCellsWhileCursorsCarrySortValues) {
    // The sort needs name but only score is wanted, so the name has to reach the cursor without
    // showing up among the returned cells.
    auto page = read(PageStart::top(), 2, std::vector<std::string>{"score"});
    ASSERT_TRUE(page.has_value()) << page.error();
    for (const auto& row : page->rows) {
        EXPECT_EQ(row.record.cells.size(), 1u);
        EXPECT_TRUE(row.record.cells.contains("score"));
    }
    auto cursor = query::decode_query_cursor_text(*page->next_cursor);
    ASSERT_TRUE(cursor.has_value());
    // The page holds r_2 and r_4, so the cursor describes r_4: sort value bravo at position 1.
    EXPECT_EQ(cursor->sort_values,
              std::vector<CursorValue>{CursorValue{CursorValue::Text{"bravo"}}});
    EXPECT_EQ(cursor->query_position, 1);

    // A time column adds nothing to the load list.
    keys = {SortKey{"_created_at", std::nullopt, query::SortDirection::Descending}};
    // Neither the sort key nor the empty list asks for a cell, so the rows come back with none.
    auto bare = read(PageStart::top(), 2, std::vector<std::string>{});
    ASSERT_TRUE(bare.has_value()) << bare.error();
    EXPECT_TRUE(bare->rows[0].record.cells.empty());
}

TEST_F(Window, LongSortTextsTravelAsReferencesCheckedAgainstTheRecord) {
    // Long enough that the cursor refers to the text instead of holding it. The run of z also
    // sorts after echo, which moves r_4 from position 1 to position 4.
    const std::string long_name(4000, 'z');
    testing::exec(s.db(), "INSERT OR IGNORE INTO local_search_write_owner (id) VALUES (1)");
    testing::exec(s.db(), "UPDATE local_record_data SET fields = json_set(fields, '$.name', '" +
                              long_name + "') WHERE record_id = 'r_4'");
    auto first = read(PageStart::top());
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_EQ(ids_of(*first), (std::vector<std::string>{"r_2", "r_3"}));
    auto page = read(PageStart::at(4), 1);  // r_4 is now last but the blank one
    ASSERT_EQ(ids_of(*page), std::vector<std::string>{"r_4"});
    auto cursor = query::decode_query_cursor_text(*page->next_cursor);
    ASSERT_TRUE(cursor.has_value());
    ASSERT_TRUE(std::holds_alternative<CursorValue::TextReference>(cursor->sort_values[0].v));
    // While the stored name still matches the reference, the cursor resumes right after r_4 at the
    // blank row.
    auto next = read(PageStart::after(*page->next_cursor), 1);
    ASSERT_TRUE(next.has_value()) << next.error();
    EXPECT_EQ(ids_of(*next), std::vector<std::string>{"r_5"});
    // The referenced text changed: the cursor no longer names the row.
    testing::exec(s.db(),
                  "UPDATE local_record_data SET fields = json_set(fields, '$.name', "
                  "'zzz') WHERE record_id = 'r_4'");
    // The new name zzz would still sort between echo and the blank, so the row has not moved: the
    // refusal comes from comparing the text, not from a changed order.
    EXPECT_EQ(read(PageStart::after(*page->next_cursor), 1).error(),
              StorageError::invalid_value("cursor"));
}

// A double cannot hold 2 to the power 53 plus 1, so r_a and r_b would tie if stored positions
// passed through floating point. One row a page makes each step rely on a cursor, where such a tie
// could skip or repeat a row.
TEST(WindowPositions, StoredPositionsAbove2To53KeepTheirOrderWithoutSortKeys) {
    ReadsStore s({field("name", FieldType::text())});
    const std::int64_t base = std::int64_t{1} << 53;
    s.add("r_a", base, R"({"name":"a"})");
    s.add("r_b", base + 1, R"({"name":"b"})");
    s.add("r_c", base + 2, R"({"name":"c"})");
    std::vector<std::string> seen;
    PageStart start = PageStart::top();
    for (int guard = 0; guard < 6; ++guard) {
        auto page = query_window(s.reads(), s.table_id(), not_empty("name"), {}, 1, start,
                                 std::nullopt, s.fields());
        ASSERT_TRUE(page.has_value()) << page.error();
        for (auto& id : ids_of(*page)) seen.push_back(id);
        if (!page->has_next) break;
        start = PageStart::after(*page->next_cursor);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"r_a", "r_b", "r_c"}));
}

TEST(RowSortValue, ValuesFollowTheOrderingOfTheirField) {
    model::SelectConfig choices;
    // List order decides the sort value, not id or label: c_high is at index 1, and an id outside
    // the list gets 2, one past the last choice.
    choices.choices = {model::SelectChoice{{}, "c_low", "Low"},
                       model::SelectChoice{{}, "c_high", "High"}};
    const std::vector<model::Field> fields{
        field("t", FieldType::text()), field("n", FieldType::number()),
        field("d", FieldType::date()), field("s", FieldType::single_select(choices)),
        field("b", FieldType::boolean())};
    // value holds either a cursor value or an error, so a single comparison covers both outcomes.
    struct Case {
        const char* name;
        const char* field_id;
        CellMap cells;
        std::expected<CursorValue, StorageError> value;
    };
    // A missing cell and an empty text give the same blank value. A cell of the wrong type is an
    // error instead, as is a field id that is not in the list, while _modified_at is accepted
    // without being listed and gives a blank here.
    const Case cases[] = {
        {"missing cell", "t", {}, CursorValue{}},
        {"empty text", "t", {{"t", CellValue::text("")}}, CursorValue{}},
        {"text", "t", {{"t", CellValue::text("a")}}, CursorValue{CursorValue::Text{"a"}}},
        {"date as number",
         "d",
         {{"d", CellValue::date(1'700'000'000'000)}},
         CursorValue{CursorValue::Number{1.7e12}}},
        {"choice place",
         "s",
         {{"s", CellValue::text("c_high")}},
         CursorValue{CursorValue::Number{1}}},
        {"unknown choice after all",
         "s",
         {{"s", CellValue::text("c_x")}},
         CursorValue{CursorValue::Number{2}}},
        {"boolean",
         "b",
         {{"b", CellValue::boolean(true)}},
         CursorValue{CursorValue::Boolean{true}}},
        {"text in a number field",
         "n",
         {{"n", CellValue::text("1")}},
         std::unexpected(StorageError::invalid_value("cursor"))},
        {"time column", "_modified_at", {}, CursorValue{}},
        {"unknown field", "zz", {}, std::unexpected(StorageError::invalid_value("sort field"))},
    };
    for (const auto& c : cases) {
        auto v = row_sort_value(SortKey{c.field_id, std::nullopt, {}}, fields, c.cells);
        EXPECT_EQ(v, c.value) << c.name;
    }
}

// A windowed page holding a record whose stored cells do not read comes back with that row named
// and without cells. Only where that row would carry the page's cursor does the page fail, since
// a cursor without the row's sort values would start the next page in the wrong place.
TEST(WindowUndecodable, TheRecordIsReportedNotThePage) {
    ReadsStore s({field("name", FieldType::text()), field("note", FieldType::text())});
    s.add("r_1", 0, R"({"name":"a"})");
    // The byte 0xff never occurs in valid UTF-8, so the cells of r_2 do not read, although the
    // name ahead of it is intact.
    s.add("r_2", 1, "{\"name\":\"b\",\"note\":\"\xff\"}");
    s.add("r_3", 2, R"({"name":"c","note":"n"})");
    const std::vector<SortKey> keys{SortKey{"name", std::nullopt, query::SortDirection::Ascending}};
    // Ten rows a page leaves nothing after r_3, so no row has to supply a next cursor and r_2 is
    // merely reported.
    auto page = query_window(s.reads(), s.table_id(), {}, keys, 10, PageStart::top(), std::nullopt,
                             s.fields());
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(ids_of(*page), (std::vector<std::string>{"r_1", "r_2", "r_3"}));
    EXPECT_EQ(page->undecodable_record_ids, std::vector<std::string>{"r_2"});
    EXPECT_TRUE(page->rows[1].record.cells.empty());
    EXPECT_EQ(page->rows[2].record.cells,
              (CellMap{{"name", CellValue::text("c")}, {"note", CellValue::text("n")}}));
    // At one row a page, r_1 supplies the first cursor. The second page would end on r_2 with r_3
    // still to come, so it needs a cursor from the unreadable row and fails as a whole.
    auto first = query_window(s.reads(), s.table_id(), {}, keys, 1, PageStart::top(), std::nullopt,
                              s.fields());
    ASSERT_TRUE(first) << first.error();
    auto cut = query_window(s.reads(), s.table_id(), {}, keys, 1,
                            PageStart::after(*first->next_cursor), std::nullopt, s.fields());
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), StorageError::invalid_value("record fields"));
}

}  // namespace
}  // namespace zevadev::storage
