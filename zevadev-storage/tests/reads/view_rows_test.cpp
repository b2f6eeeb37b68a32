/*
 * Checks how a view row is read from SQLite and how a table's active view is chosen. The ViewRows
 * tests run query_view_row against a loose in-memory table, so that they can store values of the
 * wrong type. The ActiveView test uses a full store and follows the choice from the default view
 * to a remembered one, back to the default, and finally to no view at all.
 */
#include "zevadev/storage/reads/view_rows.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "reads_fixture.hpp"

namespace zevadev::storage {
namespace {

using model::StorageError;
using testing::ReadsStore;

// ORDER BY rowid fixes which row comes first when an id occurs twice; without it, SQLite promises
// no order.
constexpr std::string_view kSelect =
    "SELECT id, table_id, name, is_default, filter_json, sort_json, created_at_utc_ms, "
    "updated_at_utc_ms FROM t WHERE id = ?1 ORDER BY rowid";

class ViewRows : public ::testing::Test {
protected:
    // The columns have no declared type or constraint, so SQLite keeps each value as inserted.
    // That is what lets NULL, 1.5, a number in sort_json and duplicate ids get into the table.
    ViewRows() {
        EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        testing::exec(db,
                      "CREATE TABLE t (id, table_id, name, is_default, filter_json, sort_json, "
                      "created_at_utc_ms, updated_at_utc_ms)");
    }
    ~ViewRows() override { sqlite3_close(db); }
    std::expected<ViewRow, ViewRowError> lookup(std::string_view id) {
        const std::string_view params[] = {id};
        return query_view_row(db, kSelect, params);
    }
    sqlite3* db = nullptr;
};

TEST_F(ViewRows, DefaultFlagOnlyForOne) {
    testing::exec(db,
                  "INSERT INTO t VALUES ('a', 'tb', 'A', 1, 'not a filter', '{}', 5, 6),"
                  "('b', 'tb', 'B', 0, '{}', '{}', 1, 2), ('c', 'tb', 'C', 2, '{}', '{}', 1, 2),"
                  "('a', 'tb', 'second', 0, '{}', '{}', 1, 2)");
    auto a = lookup("a");
    ASSERT_TRUE(a.has_value());
    EXPECT_TRUE(a->is_default);
    EXPECT_EQ(a->name, "A");  // the first of two rows
    EXPECT_EQ(a->filter_json, "not a filter");
    EXPECT_EQ(a->updated_at_utc_ms, 6);
    // Only the value 1 means default: 0 and 2 both read as false, and 2 is not an error.
    EXPECT_FALSE(lookup("b")->is_default);
    EXPECT_FALSE(lookup("c")->is_default);
    EXPECT_TRUE(lookup("none").error().no_rows());
}

TEST_F(ViewRows, ColumnsOfTheWrongTypeStopTheRead) {
    testing::exec(db,
                  "INSERT INTO t VALUES ('n', 'tb', NULL, 0, '{}', '{}', 1, 2),"
                  "('d', 'tb', 'D', NULL, '{}', '{}', 1, 2),"
                  "('r', 'tb', 'R', 0, '{}', '{}', 1.5, 2), ('x', 'tb', 'X', 0, '{}', 7, 1, 2),"
                  "('u', 'tb', CAST(x'ff' AS TEXT), 0, '{}', '{}', 1, 2)");
    // In order, the rows break the name (NULL), the default flag (NULL), the creation time (1.5),
    // sort_json (7) and the name again (a byte that is not valid UTF-8). All must differ from a
    // missing row, so no_rows() stays false.
    for (const char* id : {"n", "d", "r", "x", "u"}) {
        auto row = lookup(id);
        ASSERT_FALSE(row.has_value()) << id;
        EXPECT_FALSE(row.error().no_rows()) << id;
        EXPECT_EQ(row.error().code, SQLITE_MISMATCH) << id;
    }
}

TEST(ActiveView, RememberedViewWhileItBelongsToTheTable) {
    ReadsStore s;
    auto defaults = load_active_view(s.db(), s.table_id());
    ASSERT_TRUE(defaults.has_value());
    // The outer result tells whether the read succeeded, the inner optional whether there is a
    // view.
    ASSERT_TRUE(defaults->has_value());
    EXPECT_TRUE((*defaults)->is_default);

    auto view = insert_view(s.db(), s.table_id(), "Mine",
                            R"({"root":{"combinator":"and","items":[]}})", R"({"keys":[]})", 10);
    ASSERT_TRUE(view.has_value()) << view.error();
    ASSERT_TRUE(put_active_view(s.db(), s.table_id(), view->id).has_value());
    EXPECT_EQ(load_active_view(s.db(), s.table_id()).value()->id, view->id);

    // A remembered id naming no view of the table falls back to the default view.
    ASSERT_TRUE(put_active_view(s.db(), s.table_id(), "view_default_elsewhere").has_value());
    EXPECT_TRUE(load_active_view(s.db(), s.table_id()).value()->is_default);
    // With every view of the table gone there is no default to fall back to, so loading succeeds
    // with an empty optional.
    testing::exec(s.db(), "DELETE FROM local_table_views WHERE table_id = '" + s.table_id() + "'");
    EXPECT_FALSE(load_active_view(s.db(), s.table_id()).value().has_value());
    EXPECT_EQ(load_active_view(s.db(), "  ").error(), StorageError::empty_value("table"));
}

}  // namespace
}  // namespace zevadev::storage
