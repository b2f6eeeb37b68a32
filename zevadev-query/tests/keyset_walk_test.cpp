// Walks every page of a sorted view with keyset cursors, forwards and backwards, and compares
// the rows with one full ORDER BY of the same query.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_db.hpp"
#include "zevadev/query/cursor.hpp"
#include "zevadev/query/view_query.hpp"

namespace zevadev::query {
namespace {

using model::Field;
using model::FieldType;
using testing::TestDb;

// Gives one field of each type that the walks sort by. The choices are declared low, mid, high,
// while their ids sort as high, low, mid, so ordering by declared place and ordering by id give
// different rows. The multi select shares the same choices.
std::vector<Field> walk_fields() {
    model::SelectConfig status;
    status.choices = {{model::ChoiceColor::Blue, "ch_low", "Low"},
                      {model::ChoiceColor::Cyan, "ch_mid", "Mid"},
                      {model::ChoiceColor::Teal, "ch_high", "High"}};
    return {
        {"name", "name", "Name", FieldType::text()},
        {"score", "score", "Score", FieldType::number()},
        {"status", "status", "Status", FieldType::single_select(status)},
        {"done", "done", "Done", FieldType::boolean()},
        {"due", "due", "Due", FieldType::date()},
        {"tags", "tags", "Tags", FieldType::multi_select(status)},
    };
}

// Deterministic cells with many ties, empty cells, case variants and values of the wrong JSON
// type, so that every step of the ordering decides some pairs.
void fill(TestDb& db, int count) {
    const char* names[] = {"apple", "Apple", "APPLE", "banana", "", "Zebra", "zebra", "ä", "b%_"};
    // "gone" is not among the declared choices, so some records hold a choice that the field does
    // not know.
    const char* statuses[] = {"ch_low", "ch_mid", "ch_high", "gone"};
    // The backslashes stay in these raw strings, because each one is placed inside a quoted JSON
    // string: the tags cell is text that itself holds an array, or no JSON at all.
    const char* tags[] = {R"([\"ch_high\",\"ch_low\"])", R"([\"ch_mid\"])", R"([])", R"(not json)"};
    // A fixed seed, so a failing walk can be repeated. The arithmetic is unsigned and wraps at 32
    // bits by definition; next(n) takes the upper 16 bits and gives 0 to n - 1.
    std::uint32_t seed = 12345;
    auto next = [&](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int i = 0; i < count; ++i) {
        std::string cells = "{";
        auto add = [&](const std::string& member) {
            if (cells.size() > 1) cells += ',';
            cells += member;
        };
        // 0 to 8 pick a name, 9 writes a number where text belongs, and 10 leaves the cell out.
        // The other fields use the same scheme, with the highest draw meaning no cell.
        if (auto k = next(11); k < 9)
            add(std::string(R"("name":")") + names[k] + '"');
        else if (k == 9)
            add(R"("name":7)");
        // The score is k - 2, with ".5" added for odd k: 0 gives -2, 1 gives -1.5 and 5 gives 3.5.
        // A draw of 6 stores the text "12" in a number field.
        if (auto k = next(8); k < 6)
            add(R"("score":)" + std::to_string(int(k) - 2) + (k % 2 ? ".5" : ""));
        else if (k == 6)
            add(R"("score":"12")");
        if (auto k = next(5); k < 4) add(std::string(R"("status":")") + statuses[k] + '"');
        if (auto k = next(3); k < 2) add(k ? R"("done":true)" : R"("done":false)");
        if (auto k = next(4); k < 3)
            add(R"("due":)" + std::to_string(1'700'000'000'000LL + k * 86'400'000LL));
        if (auto k = next(5); k < 4) add(std::string(R"("tags":")") + tags[k] + '"');
        cells += '}';
        // Unique as long as count shares no factor with 37. With 83 records the positions run 0,
        // 37, 74, 28 and so on; a count of 74 would repeat them.
        const long long position = (i * 37) % count;  // unique, not in insertion order
        // Four created times and three modified times over all records, so the time keys leave
        // ties for later steps to settle.
        db.add_record("rec_" + std::to_string(i), position, cells, 1000 + next(4), 2000 + next(3));
    }
}

// The cursor of a row: its value for each key as the ordering reads it.
QueryCursor cursor_of(TestDb& db, const std::string& id, std::span<const SortKey> keys,
                      const std::vector<Field>& fields, std::int64_t position) {
    QueryCursor cursor;
    cursor.query_position = position;
    cursor.record_id = id;
    for (const auto& key : keys) {
        auto k = compile_sort_key(key, fields);
        EXPECT_TRUE(k.has_value());
        // The created and modified times are not carried in the cursor. An empty value is still
        // pushed, so that sort_values keeps one entry per key, in the order of the keys.
        if (k->system_column) {
            cursor.sort_values.push_back(CursorValue{});
            continue;
        }
        // A select is ordered by its first ordering expression and not by the stored cell, so the
        // cursor has to hold that. Whether the key is empty is still decided by the cell's value.
        const SqlFragment& x = k->is_select ? k->ordering.front() : k->value;
        // The left join keeps a record that has no data row; its cells then read as null. The id
        // is bound as a parameter.
        SqlFragment probe = sql_format(
            "SELECT typeof({0}), {0}, {1} IS NULL FROM local_records r "
            "LEFT JOIN local_record_data d ON d.record_id = r.id WHERE r.id = ?",
            {&x, &k->value}, {SqlText{id}});
        CursorValue value;
        db.for_each(probe, [&](sqlite3_stmt* stmt) {
            const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            // Leaves value as it was built, which is how a cursor says that the key is empty.
            if (sqlite3_column_int(stmt, 2) == 1) return;  // the key's value is empty
            // SQLite has no boolean storage type, so typeof cannot tell a boolean from a number.
            // The declared type of the key decides between those two.
            if (type == "text")
                value.v =
                    CursorValue::Text{reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1))};
            else if (k->sort_type.kind() == FieldType::Kind::Boolean)
                value.v = CursorValue::Boolean{sqlite3_column_int(stmt, 1) != 0};
            else
                value.v = CursorValue::Number{sqlite3_column_double(stmt, 1)};
        });
        cursor.sort_values.push_back(value);
    }
    // Through the text form, as a client hands it back.
    auto text = encode_query_cursor_with_references(cursor);
    EXPECT_TRUE(text.has_value());
    auto decoded = decode_query_cursor_text(*text);
    EXPECT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, cursor);
    // Returns the decoded cursor and not the one built above, so the walk runs on what survived
    // the encoding.
    return *decoded;
}

// Runs the compiled query with an optional keyset condition. With reverse set, rows come back last
// first. A limit of 0 means no limit.
std::vector<std::string> select_ids(TestDb& db, const CompiledViewQuery& q,
                                    const SqlFragment* keyset, bool reverse, int limit) {
    // The brackets round the filter are needed: score_filter() joins with OR, and without them the
    // AND that follows would bind to its last condition alone.
    SqlFragment sql("SELECT r.id FROM local_records r " + q.join + " WHERE r.table_id = 't' AND (");
    sql.append(q.filter);
    sql.append_text(")");
    if (keyset) {
        sql.append_text(" AND ");
        sql.append(*keyset);
    }
    sql.append_text(" ORDER BY ");
    // Both directions use the same parameters, so the two ORDER BY texts must take them in the
    // same order.
    sql.append(SqlFragment(reverse ? q.reverse_order_by : q.order_by, q.order_params));
    if (limit > 0) sql.append_text(" LIMIT " + std::to_string(limit));
    return db.column(sql);
}

struct WalkCase {
    const char* name;
    std::vector<SortKey> keys;
    FilterSpec filter;
};

// Keeps records with a score of at least 0 or an empty name, so rows without a usable score remain
// in the walk by score.
FilterSpec score_filter() {
    FilterSpec f;
    f.root.conditions.push_back({"score", FilterOperator::Gte, {FilterValue::Number{0}}, {}});
    f.root.combinator = FilterCombinator::Or;
    f.root.conditions.push_back({"name", FilterOperator::IsEmpty, {FilterValue::None{}}, {}});
    return f;
}

TEST(KeysetWalk, EveryPageForwardsAndBackwardsMatchesOneOrderBy) {
    using D = SortDirection;
    const std::vector<WalkCase> cases = {
        {"text ascending", {{"name", {}, D::Ascending}}, {}},
        {"text descending then number",
         {{"name", {}, D::Descending}, {"score", {}, D::Ascending}},
         {}},
        {"number descending, filtered", {{"score", {}, D::Descending}}, score_filter()},
        {"select then boolean", {{"status", {}, D::Ascending}, {"done", {}, D::Descending}}, {}},
        {"created time then text",
         {{"_created_at", {}, D::Descending}, {"name", {}, D::Ascending}},
         {}},
        {"date, multi select, modified time",
         {{"due", {}, D::Ascending},
          {"tags", {}, D::Descending},
          {"_modified_at", {}, D::Ascending}},
         {}},
    };
    const auto fields = walk_fields();
    TestDb db;
    // Filled once and shared by all cases, which only read from it.
    fill(db, 83);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto q = compile_view_query(c.filter, c.keys, fields, RelativeDateContext{});
        ASSERT_TRUE(q.has_value()) << q.error().debug();
        const auto full = select_ids(db, *q, nullptr, false, 0);
        // Keeps the comparison from passing on too little data: more than 20 rows make at least
        // three pages of 7.
        ASSERT_GT(full.size(), 20u);
        // With pages of 1 every row becomes a cursor, so each pair of neighbours is tested. Pages
        // of 7 also test rows that follow within a page.
        for (int page_size : {1, 7}) {
            // Forwards from the first page.
            std::vector<std::string> walked = select_ids(db, *q, nullptr, false, page_size);
            while (true) {
                // The cursor is the last row so far, and its position is that row's index counted
                // from 0.
                auto cursor = cursor_of(db, walked.back(), c.keys, fields,
                                        static_cast<std::int64_t>(walked.size() - 1));
                auto keyset =
                    compile_keyset_condition(c.keys, cursor, fields, KeysetDirection::After);
                ASSERT_TRUE(keyset.has_value()) << keyset.error().debug();
                auto page = select_ids(db, *q, &*keyset, false, page_size);
                if (page.empty()) break;
                walked.insert(walked.end(), page.begin(), page.end());
                // Ends the test if a keyset condition returns rows again; otherwise the loop might
                // not stop.
                ASSERT_LE(walked.size(), full.size());
            }
            EXPECT_EQ(walked, full);
            // Backwards from the last row.
            std::vector<std::string> back = {full.back()};
            while (true) {
                // The position is 0 whatever row this is, and the walk must still give the right
                // rows, so the condition has to work from the sort values and the record.
                auto cursor = cursor_of(db, back.front(), c.keys, fields, 0);
                auto keyset =
                    compile_keyset_condition(c.keys, cursor, fields, KeysetDirection::Before);
                ASSERT_TRUE(keyset.has_value()) << keyset.error().debug();
                auto page = select_ids(db, *q, &*keyset, true, page_size);
                if (page.empty()) break;
                // The page arrives nearest row first, so it is turned round before it goes in
                // front. With row 5 in hand, a page of 4, 3 is inserted as 3, 4 and gives 3, 4, 5.
                back.insert(back.begin(), page.rbegin(), page.rend());
                ASSERT_LE(back.size(), full.size());
            }
            EXPECT_EQ(back, full);
        }
    }
}

TEST(KeysetWalk, RemovedCursorRecordContinuesOnSortValuesOnly) {
    const auto fields = walk_fields();
    TestDb db;
    db.add_record("a", 0, R"({"score":1})");
    db.add_record("b", 1, R"({"score":2})");
    db.add_record("c", 2, R"({"score":2})");
    db.add_record("d", 3, R"({"score":3})");
    const std::vector<SortKey> keys = {{"score", {}, SortDirection::Ascending}};
    auto q = compile_view_query({}, keys, fields, RelativeDateContext{});
    ASSERT_TRUE(q.has_value());
    // Carries the score 2 and the id of a record that is not in the table, as if it had been
    // deleted between two pages.
    QueryCursor cursor{1, {CursorValue{CursorValue::Number{2}}}, "gone"};
    auto keyset = compile_keyset_condition(keys, cursor, fields, KeysetDirection::After);
    ASSERT_TRUE(keyset.has_value());
    // With no record to give a place among the ties, both rows with score 2 are passed over, b and
    // c alike, and the walk goes on at score 3.
    EXPECT_EQ(select_ids(db, *q, &*keyset, false, 0), std::vector<std::string>{"d"});
}

}  // namespace
}  // namespace zevadev::query
