/*
 * Checks selecting all rows under a filter, deleting such a selection, and reading record ids by
 * view or by page. A selection carries a count and a digest of the ids, so the delete is given the
 * same filter again and goes ahead only if the rows it now finds match both. The fixture makes a
 * new store and table for each test, and rows are appended by add, so the order of the add calls
 * is the table order that the expected lists rely on.
 */
#include "zevadev/storage/tables/row_selections.hpp"

#include <gtest/gtest.h>

#include "table_store_fixture.hpp"
#include "zevadev/query/filter_spec_json.hpp"
#include "zevadev/storage/tables/row_commands.hpp"
#include "zevadev/storage/tables/views.hpp"

namespace zevadev::storage {
namespace {

using model::CellValue;
using model::FieldType;
using model::StorageError;
using testing::EncryptedStore;
using testing::make_table;
using testing::one;

// The value is pasted into the JSON unescaped, so it must not contain quotes or backslashes.
query::FilterSpec status_is(const std::string& value) {
    return query::parse_filter_spec_json(
               R"({"root":{"combinator":"and","items":[{"field_id":"field_status",)"
               R"("operator":"is","value":{"kind":"text","value":")" +
               value + R"("}}]}})")
        .value();
}

// An "and" group with no items excludes nothing, so all rows pass.
query::FilterSpec everything() {
    return query::parse_filter_spec_json(R"({"root":{"combinator":"and","items":[]}})").value();
}

// A table whose records carry the given statuses, in position order.
class RowSelections : public ::testing::Test {
public:
    void SetUp() override {
        // The field id is fixed here because the filters, sort keys and SQL in the tests refer to
        // it by name.
        table = make_table(s.store(), "Leads",
                           {Field{"field_status", "status", "Status", FieldType::text()}});
    }
    std::string add(const std::string& status) {
        return add_row(s.store(), table.id, {{"field_status", CellValue::text(status)}}).value();
    }
    EncryptedStore s;
    TableDefinition table;
};

TEST_F(RowSelections, SelectAllDeletesExactlyTheRowsShown) {
    const std::string a1 = add("a");
    add("b");
    const std::string a2 = add("a");
    auto shown = select_all_rows(s.store(), table.id, status_is("a"), {}).value();
    EXPECT_EQ(shown.expected_count, 2u);
    // The ids are given in the reverse of the order they were added, as the digest is meant to
    // depend on which rows are selected and not on their order.
    EXPECT_EQ(shown.ids_digest, record_ids_digest({a2, a1}));

    auto deleted = delete_selected_rows(s.store(), table.id, status_is("a"), {}, shown);
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(deleted->deleted, 2u);
    s.reopen();
    // group_concat would list each remaining status, so a plain b means that exactly one row is
    // left and that it is the right one.
    EXPECT_EQ(one(s.db(),
                  "SELECT group_concat(json_extract(d.fields, '$.field_status')) FROM "
                  "local_records r JOIN local_record_data d ON d.record_id = r.id"),
              "b");
}

TEST_F(RowSelections, ChangedSelectionsAreRefusedAndNothingIsDeleted) {
    struct Case {
        const char* name;
        // A plain function pointer takes only lambdas without captures, so the fixture is passed
        // in as an argument and its members have to be public.
        void (*change)(RowSelections&, const std::vector<std::string>& ids);
    };
    const Case cases[] = {
        {"one more row", [](RowSelections& t, const auto&) { t.add("a"); }},
        {"one row fewer",
         [](RowSelections& t, const auto& ids) {
             ASSERT_TRUE(delete_rows(t.s.store(), t.table.id, {ids[0]}));
         }},
        // The same count with other rows: the count alone would delete a row never shown.
        {"one removed and one added",
         [](RowSelections& t, const auto& ids) {
             ASSERT_TRUE(delete_rows(t.s.store(), t.table.id, {ids[0]}));
             t.add("a");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one store, so the rows are removed and the counters reset before each
        // one.
        testing::exec(s.db(), "DELETE FROM local_records");
        testing::exec(s.db(), "UPDATE local_table_stats SET record_count = 0, next_position = 0");
        // Elements of a braced list are evaluated left to right, so ids[0] is the first row with
        // status a and belongs to the selection the cases then disturb.
        const std::vector<std::string> ids{add("a"), add("a"), add("b")};
        auto shown = select_all_rows(s.store(), table.id, status_is("a"), {}).value();
        c.change(*this, ids);
        // Counted after the change, so the change's own delete or insert is not mistaken for the
        // refused one: 4, 2 and 3 rows in the three cases.
        const std::string before = one(s.db(), "SELECT count(*) FROM local_records");
        auto refused = delete_selected_rows(s.store(), table.id, status_is("a"), {}, shown);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(),
                  StorageError::invalid_value("selection: rows changed since select all"));
        EXPECT_EQ(one(s.db(), "SELECT count(*) FROM local_records"), before);
    }
}

TEST_F(RowSelections, SelectAllArgumentErrors) {
    add("a");
    // Count and digest both match what the filter finds, so the refusal is for selecting nothing
    // and not for changed rows.
    RowSelection empty{0, record_ids_digest({})};
    EXPECT_EQ(delete_selected_rows(s.store(), table.id, status_is("zzz"), {}, empty).error(),
              StorageError::invalid_value("records"));
    // An out-of-range count gets an error of its own, not the one for changed rows.
    RowSelection huge{static_cast<std::uint64_t>(INT64_MAX), ""};
    EXPECT_EQ(delete_selected_rows(s.store(), table.id, status_is("a"), {}, huge).error(),
              StorageError::invalid_value("selection count"));
    EXPECT_EQ(delete_selected_rows(s.store(), "bad-id", status_is("a"), {}, empty).error(),
              StorageError::invalid_value("table"));
}

TEST_F(RowSelections, RecordIdsAmongAViewsFilter) {
    const std::string a1 = add("a");
    const std::string b = add("b");
    const std::string a2 = add("a");
    // The default view keeps everything; a second view only the status a.
    EXPECT_EQ(view_record_ids_among(s.store(), table.id, std::nullopt, {a2, b, a1}).value(),
              (std::vector<std::string>{a1, b, a2}));
    auto commit = prepare_desktop_commit(s.store(), false, "View", CommitKind::view_changed,
                                         {{table.id}, {}, {}, {}, {}}, {}, false)
                      .value();
    auto view = create_view(s.store(), s.store().workspace_id(), table.id, "Only a", commit);
    ASSERT_TRUE(view) << view.error();
    // Writes the filter straight into the view's row. The JSON sits inside single quotes in the
    // SQL, so it must not contain one.
    testing::exec(s.db(), "UPDATE local_table_views SET filter_json = '" +
                              query::filter_spec_to_json(status_is("a")) + "' WHERE id = '" +
                              view->id + "'");
    // b fails the view's filter and record_gone does not exist; both are left out without an
    // error.
    EXPECT_EQ(view_record_ids_among(s.store(), table.id, view->id, {b, a2, "record_gone"}).value(),
              (std::vector<std::string>{a2}));

    auto other = make_table(s.store(), "Other");
    // An id that exists in another table is left out in the same way.
    EXPECT_TRUE(view_record_ids_among(s.store(), other.id, std::nullopt, {a1}).value().empty());
    EXPECT_EQ(view_record_ids_among(s.store(), " ", std::nullopt, {}).error(),
              StorageError::empty_value("table"));
    EXPECT_EQ(
        view_record_ids_among(s.store(), table.id, std::nullopt, std::vector<std::string>(101, a1))
            .error(),
        StorageError::invalid_value("record ids"));
}

TEST_F(RowSelections, PagesOfRecordIds) {
    std::vector<std::string> ids;
    // Even indexes get status a and odd ones b, so ids 0, 2 and 4 are a and ids 1, 3 and 5 are b.
    for (int i = 0; i < 6; ++i) ids.push_back(add(i % 2 == 0 ? "a" : "b"));
    struct Case {
        const char* name;
        query::FilterSpec filter;
        std::vector<query::SortKey> sort;
        std::optional<std::int64_t> limit, offset;
        std::vector<std::string> expected;
        std::uint64_t total;
        bool has_more;
    };
    const query::SortKey descending{"field_status", std::nullopt, query::SortDirection::Descending};
    // The total counts all rows that pass the filter, whatever the limit and offset. has_more
    // tells whether rows follow the page: offset 1 with limit 2 ends at row 3 of 6, so it is true.
    // Descending order puts the three b rows first and then ids[0], equal values keeping table
    // order. An offset of 50 gives an empty page but still a total of 6.
    const Case cases[] = {
        {"position order", everything(), {}, 2, 1, {ids[1], ids[2]}, 6, true},
        {"filtered",
         status_is("a"),
         {},
         std::nullopt,
         std::nullopt,
         {ids[0], ids[2], ids[4]},
         3,
         false},
        {"sorted, ties by position",
         everything(),
         {descending},
         4,
         0,
         {ids[1], ids[3], ids[5], ids[0]},
         6,
         true},
        {"past the end", everything(), {}, 10, 50, {}, 6, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = read_record_ids_page(s.store(), table.id, c.filter, c.sort, c.limit, c.offset);
        ASSERT_TRUE(page) << page.error();
        EXPECT_EQ(page->record_ids, c.expected);
        EXPECT_EQ(page->total, c.total);
        EXPECT_EQ(page->has_more, c.has_more);
    }
    // A negative offset is an error, while one past the end is only an empty page.
    EXPECT_EQ(read_record_ids_page(s.store(), table.id, everything(), {}, 5, -1).error(),
              StorageError::invalid_value("offset"));
}

TEST_F(RowSelections, PagesAreCappedAtFiveThousandIds) {
    // The query counts i from 0 to 5099, which makes 5100 rows at positions 0 to 5099.
    testing::exec(s.db(),
                  "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 5099) "
                  "INSERT INTO local_records (id, table_id, position, created_at_utc_ms, "
                  "updated_at_utc_ms) SELECT 'record_' || i, '" +
                      table.id + "', i, 1, 1 FROM n");
    // The rows above did not go through add_row, so the counters are set by hand to agree with
    // them.
    testing::exec(s.db(), "UPDATE local_table_stats SET record_count = 5100, next_position = 5100");
    // Asking for 10,000 is not an error: the page is cut to 5,000 ids, and has_more reports the
    // 100 left over.
    auto page = read_record_ids_page(s.store(), table.id, everything(), {}, 10'000, 0).value();
    EXPECT_EQ(page.record_ids.size(), 5'000u);
    EXPECT_EQ(page.total, 5'100u);
    EXPECT_TRUE(page.has_more);
}

TEST_F(RowSelections, AllTableRowsInTableOrder) {
    const std::string a = add("a");
    const std::string b = add("b");
    auto rows = read_all_table_rows(s.store(), table.id).value();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, a);
    EXPECT_EQ(rows[1].id, b);
    // Cells are looked up by field id, field_status, and not by the field's key, status.
    EXPECT_EQ(rows[1].cells.at("field_status"), CellValue::text("b"));
}

}  // namespace
}  // namespace zevadev::storage
