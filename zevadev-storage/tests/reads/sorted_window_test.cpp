// Pages of views whose first sort key is read from the ordered cell values: every page walked
// with cursors, forwards and backwards, must give exactly the rows of one full ORDER BY of the
// ordinary query, and the ordered values must stay exact through every kind of write.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "reads_fixture.hpp"
#include "zevadev/query/view_query.hpp"
#include "zevadev/storage/reads/query_clock.hpp"
#include "zevadev/storage/reads/view_window.hpp"
#include "zevadev/storage/tables/field_type_change.hpp"
#include "zevadev/storage/tables/row_import.hpp"
#include "zevadev/storage/tables/sorted_value_build.hpp"

namespace zevadev::storage {
namespace {

using model::CellValue;
using model::FieldType;
using query::FilterOperator;
using query::FilterSpec;
using query::FilterValue;
using query::SortDirection;
using query::SortKey;
using testing::field;
using testing::ReadsStore;

constexpr auto Asc = SortDirection::Ascending;
constexpr auto Desc = SortDirection::Descending;

std::vector<model::Field> sorted_fields() {
    // Low stands before High, the reverse of their alphabetical order by id and by name, so
    // sorting by choice order and sorting by text give different results.
    model::SelectConfig status;
    status.choices = {{model::ChoiceColor::Blue, "ch_low", "Low"},
                      {model::ChoiceColor::Cyan, "ch_high", "High"}};
    return {field("name", FieldType::text()), field("score", FieldType::number()),
            field("due", FieldType::date()), field("done", FieldType::boolean()),
            field("status", FieldType::single_select(status))};
}

// Deterministic cells with ties, case variants, empty and missing cells, values of the wrong
// JSON type, a long text (its cursors carry a text reference) and records without cells.
void fill(ReadsStore& s, int count) {
    const std::string long_text(3000, 'm');
    // There are twelve entries and the draw below runs to 13, so two draws in fourteen leave the
    // name out. The three spellings of apple tie when case is ignored, "b%_" holds the LIKE
    // wildcards, and 7, null and the object are no text.
    const std::vector<std::string> names{R"("apple")",  R"("Apple")", R"("APPLE")",
                                         R"("banana")", R"("")",      R"("Zebra")",
                                         R"("ä")",      R"("b%_")",   R"(7)",
                                         R"(null)",     R"({"a":1})", '"' + long_text + '"'};
    // 3 and 3.0 are equal as numbers but differ in JSON type, so they test ties. 9007199254740993
    // is 2^53 + 1, which a double cannot hold and rounds to 9007199254740992.
    const char* scores[] = {"-2", "0.5", "3", "3.0", "\"5\"", "1e300", "true", "9007199254740993"};
    const char* dues[] = {"1700000000000", "1700000000000",  "-86400000",
                          "1.5",           "\"2024-01-01\"", "0"};
    const char* dones[] = {"true", "false", "\"yes\"", "1"};
    // The last id belongs to no configured choice.
    const char* statuses[] = {"\"ch_low\"", "\"ch_high\"", "\"gone\""};
    // The fixed seed gives the same records in each run. Records use up draws in turn, so adding
    // or removing one draw changes the cells of all records after it.
    std::uint32_t seed = 99;
    auto next = [&](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        // The upper 16 bits are used because the low bits of such a generator repeat after short
        // cycles. The result lies in 0 to n - 1, so n must not be 0.
        return (seed >> 16) % n;
    };
    for (int i = 0; i < count; ++i) {
        // Starting at 100 keeps the ids at three digits for up to 900 records, so their text order
        // is also their number order.
        const std::string id = "rec_" + std::to_string(100 + i);
        if (next(13) == 0) {
            // 37 shares no factor with 90, so for 90 records each position from 0 to 89 occurs
            // once: i = 1, 2, 3 give 37, 74, 21. A count that is a multiple of 37 would repeat
            // positions.
            s.add_bare(id, (i * 37) % count);
            continue;
        }
        std::string cells = "{";
        auto add = [&](const char* key, const std::string& value) {
            if (cells.size() > 1) cells += ',';
            cells += '"' + std::string(key) + "\":" + value;
        };
        // The draw happens whether or not a cell is added, so a record with missing cells still
        // uses the same number of draws.
        if (auto k = next(14); k < names.size()) add("name", names[k]);
        if (auto k = next(10); k < 8) add("score", scores[k]);
        if (auto k = next(8); k < 6) add("due", dues[k]);
        if (auto k = next(5); k < 4) add("done", dones[k]);
        if (auto k = next(4); k < 3) add("status", statuses[k]);
        s.add(id, (i * 37) % count, cells + "}");  // positions out of id order
    }
}

// Brings a field in the way the store does: a view sorting by it first. Its values are written
// later, by build_all.
void sort_view_by(ReadsStore& s, const std::string& field_id) {
    // This one statement is enough to register the field: the tests find a build waiting right
    // after it. The field id goes into SQL and JSON unescaped, so it must be a plain word.
    testing::exec(s.db(),
                  "INSERT INTO local_table_views (id, table_id, name, is_default, filter_json, "
                  "sort_json, created_at_utc_ms, updated_at_utc_ms) VALUES ('view_" +
                      field_id + "', '" + s.table_id() + "', 'By " + field_id +
                      "', 0, '{\"root\":{\"combinator\":\"and\",\"items\":[]}}', "
                      "'{\"keys\":[{\"field_id\":\"" +
                      field_id + "\",\"direction\":\"asc\"}]}', 0, 0)");
}

// Writes the ordered values of every field under construction, `batch` records at a time; the
// number of batches.
int build_all(ReadsStore& s, std::int64_t batch = kSortedValueBatchRecords) {
    // The call that reports nothing left is counted as well, so the result is at least 1 even if
    // no field was waiting.
    int batches = 0;
    for (;;) {
        auto left = drain_sorted_value_builds(s.store(), batch);
        EXPECT_TRUE(left.has_value()) << left.error();
        ++batches;
        // A failed batch also ends the loop; otherwise the same error could come back without end.
        if (!left || *left == 0) return batches;
    }
}

// The ordered values as they would be built from the cells now; must equal what is kept.
std::string kept_values(ReadsStore& s) {
    // Each kept row becomes one text, and sorting the texts makes the comparison independent of
    // storage order. quote() keeps 3, 3.0 and '3' apart. A name of Kiwi in rec_101 reads
    // name:rec_101:t:'kiwi':'Kiwi':text. An empty table gives an empty string.
    return testing::one(s.db(),
                        "SELECT coalesce(group_concat(x, '|'), '') FROM (SELECT field_id || ':' || "
                        "record_id || ':' || class || ':' || quote(k) || ':' || quote(v) || ':' || "
                        "ty AS x FROM local_sorted_values ORDER BY x)");
}
std::string rebuilt_values(ReadsStore& s) {
    // The class follows the JSON type of the stored value, not the type of the field: a score
    // stored as "5" becomes class t. The sort value k is the lowercased text, 1 or 0 for booleans,
    // or the number as a real, so an integer 3 has k 3.0 and v 3. Null, objects, arrays and empty
    // texts give no row. The text layout must match kept_values character for character.
    return testing::one(
        s.db(),
        "SELECT coalesce(group_concat(x, '|'), '') FROM (SELECT e.field_id || ':' || d.record_id "
        "|| ':' || CASE json_type(d.fields, e.path) WHEN 'text' THEN 't' WHEN 'true' THEN 'b' "
        "WHEN 'false' THEN 'b' ELSE 'n' END || ':' || quote(CASE json_type(d.fields, e.path) "
        "WHEN 'text' THEN lower(json_extract(d.fields, e.path)) WHEN 'true' THEN 1 WHEN 'false' "
        "THEN 0 ELSE CAST(json_extract(d.fields, e.path) AS REAL) END) || ':' || "
        "quote(json_extract(d.fields, e.path)) || ':' || json_type(d.fields, e.path) AS x FROM "
        "local_sorted_value_fields e JOIN local_record_data d ON d.table_id = e.table_id WHERE "
        "json_type(d.fields, e.path) IN ('integer', 'real', 'true', 'false') OR "
        "(json_type(d.fields, e.path) = 'text' AND json_extract(d.fields, e.path) <> '') ORDER "
        "BY x)");
}

// One full ORDER BY of the ordinary query.
std::vector<std::string> full_order(ReadsStore& s, const FilterSpec& filter,
                                    const std::vector<SortKey>& keys,
                                    std::optional<std::span<const model::Field>> fields = {}) {
    // A test that changes a field's type passes its own field list, because s.fields() still holds
    // the types from the table's creation.
    auto q = query::compile_view_query(filter, keys, fields ? *fields : s.fields(),
                                       query::RelativeDateContext{});
    EXPECT_TRUE(q.has_value());
    const std::string sql = "SELECT r.id FROM local_records r " + q->join +
                            " WHERE r.table_id = ? AND (" + q->filter.sql + ") ORDER BY " +
                            q->order_by;
    // The placeholders are numbered by their place in the SQL text, so the values must follow the
    // same order: table id, filter, then sort.
    std::vector<SqlValue> values{s.table_id()};
    push_sql_params(values, q->filter.params);
    push_sql_params(values, q->order_params);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(s.db(), sql.c_str(), -1, &st, nullptr), SQLITE_OK);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // SQLite counts parameters from 1, the vector from 0.
        const int at = static_cast<int>(i + 1);
        if (const auto* t = std::get_if<std::string>(&values[i]))
            sqlite3_bind_text(st, at, t->c_str(), -1, SQLITE_TRANSIENT);
        else if (const auto* d = std::get_if<double>(&values[i]))
            sqlite3_bind_double(st, at, *d);
        else if (const auto* n = std::get_if<std::int64_t>(&values[i]))
            sqlite3_bind_int64(st, at, *n);
    }
    std::vector<std::string> out;
    while (sqlite3_step(st) == SQLITE_ROW)
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return out;
}

// Both lists are in reading order, so each can be compared directly with full_order.
struct Walked {
    std::vector<std::string> forward, backward;
    bool numbered = true;  // every row's query position is its place in the order
};

// Reads forward from the top until no next page is reported, then starts from the last page and
// follows the previous cursors back to the top. No cells are requested, since only the order of
// ids matters.
Walked walk(ReadsStore& s, const FilterSpec& filter, const std::vector<SortKey>& keys,
            std::uint64_t size) {
    Walked w;
    std::vector<RecordPage> pages;
    PageStart start = PageStart::top();
    // The bound stops a walk whose cursors make no progress; 90 records in pages of one need 90
    // rounds.
    for (int guard = 0; guard < 500; ++guard) {
        auto page = query_window(s.reads(), s.table_id(), filter, keys, size, start,
                                 std::vector<std::string>{}, s.fields());
        EXPECT_TRUE(page.has_value()) << page.error();
        if (!page) break;
        for (const auto& row : page->rows) {
            // Compared before the id is added, so the size of the list is the row's own place, 0
            // for the first.
            w.numbered &= row.query_position == static_cast<std::int64_t>(w.forward.size());
            w.forward.push_back(row.record.id);
        }
        pages.push_back(*page);
        if (!page->has_next) break;
        start = PageStart::after(*page->next_cursor);
    }
    if (pages.empty()) return w;
    // The last forward page is the starting point and is not read again, so the backward result
    // begins with its rows.
    std::vector<std::vector<std::string>> back{{}};
    for (const auto& row : pages.back().rows) back.front().push_back(row.record.id);
    std::optional<std::string> previous = pages.back().previous_cursor;
    // Going back, each page must end where the page read before it began. If 90 rows match and
    // pages hold 7, the last page starts at 84, so the page before it must end at 84 and itself
    // starts at 77.
    std::int64_t expected_end = pages.back().first_position;
    for (int guard = 0; previous && guard < 500; ++guard) {
        auto page =
            query_window(s.reads(), s.table_id(), filter, keys, size, PageStart::before(*previous),
                         std::vector<std::string>{}, s.fields());
        EXPECT_TRUE(page.has_value()) << page.error();
        if (!page) break;
        // An empty page has no meaningful end, so its position is not compared.
        w.numbered &= page->rows.empty() || page->end_position == expected_end;
        expected_end = page->first_position;
        std::vector<std::string> ids;
        for (const auto& row : page->rows) ids.push_back(row.record.id);
        // Later reads lie nearer the top, so they go in front; the rows inside a page keep their
        // order.
        back.insert(back.begin(), ids);
        previous = page->previous_cursor;
    }
    for (const auto& ids : back) w.backward.insert(w.backward.end(), ids.begin(), ids.end());
    return w;
}

// Builds a filter with a single condition at the root; operators such as IsEmpty need no value and
// use the default one.
FilterSpec where(const char* field_id, FilterOperator op, FilterValue value = {}) {
    FilterSpec f;
    f.root.conditions.push_back(query::FilterCondition{field_id, op, std::move(value), {}});
    return f;
}

FilterSpec score_at_least(double n) {
    return where("score", FilterOperator::Gte, {FilterValue::Number{n}});
}

// Cells are written before the views exist, so the values for the four sorted fields come from the
// batch build and not from later writes. No view sorts by status, which leaves that field without
// kept values.
class SortedWindow : public ::testing::Test {
protected:
    SortedWindow() : s(sorted_fields()) {
        fill(s, 90);
        for (const char* id : {"name", "score", "due", "done"}) sort_view_by(s, id);
        // Sixteen is well below the 90 records, so a field's build has to continue from one batch
        // to the next.
        build_all(s, 16);
    }
    ReadsStore s;
};

TEST_F(SortedWindow, EveryPageInBothDirectionsMatchesOneFullOrderBy) {
    struct Case {
        const char* name;
        std::vector<SortKey> keys;
        FilterSpec filter;
    };
    // The cases mix directions, second keys and filters on the sorted field or on another one. All
    // records were created at time 0, so _created_at as a second key separates nothing and rows
    // equal in the first key fall through to the final tie order. The status case must give
    // correct pages without any kept values.
    const Case cases[] = {
        {"text ascending", {{"name", {}, Asc}}, {}},
        {"text descending", {{"name", {}, Desc}}, {}},
        {"text then number", {{"name", {}, Asc}, {"score", {}, Desc}}, {}},
        {"number ascending, filtered", {{"score", {}, Asc}}, score_at_least(0)},
        {"number descending then text", {{"score", {}, Desc}, {"name", {}, Asc}}, {}},
        {"date ascending", {{"due", {}, Asc}}, {}},
        {"date descending, filtered", {{"due", {}, Desc}}, score_at_least(1)},
        {"boolean descending", {{"done", {}, Desc}, {"_created_at", {}, Asc}}, {}},
        {"text filtered by number", {{"name", {}, Asc}}, score_at_least(3)},
        {"text containing",
         {{"name", {}, Asc}},
         where("name", FilterOperator::Contains, {FilterValue::Text{"a"}})},
        {"empty texts only",
         {{"name", {}, Desc}, {"score", {}, Asc}},
         where("name", FilterOperator::IsEmpty)},
        {"number between",
         {{"score", {}, Asc}},
         where("score", FilterOperator::Between, {FilterValue::NumberRange{-2, 3}})},
        {"dates before a day",
         {{"due", {}, Asc}},
         where("due", FilterOperator::Before, {FilterValue::Date{"2000-01-01"}})},
        {"booleans true", {{"done", {}, Asc}}, where("done", FilterOperator::IsTrue)},
        {"select, not kept", {{"status", {}, Asc}}, {}},
    };
    for (const auto& c : cases) {
        const auto expected = full_order(s, c.filter, c.keys);
        // Two empty lists would compare as equal, so a case that matches nothing must fail here.
        ASSERT_FALSE(expected.empty()) << c.name;
        // Pages of one row turn each row except the last into a forward cursor, so each tie, each
        // change of value type and the long text falls on a page border. Pages of seven test
        // borders between groups of rows.
        for (std::uint64_t size : {1u, 7u}) {
            const Walked w = walk(s, c.filter, c.keys, size);
            EXPECT_EQ(w.forward, expected) << c.name << ", pages of " << size;
            EXPECT_EQ(w.backward, expected) << c.name << ", back, pages of " << size;
            EXPECT_TRUE(w.numbered) << c.name << ", pages of " << size;
        }
        // Pages At a position number the same rows.
        for (std::size_t at : {std::size_t{0}, expected.size() / 2}) {
            auto page = query_window(s.reads(), s.table_id(), c.filter, c.keys, 5,
                                     PageStart::at(static_cast<std::int64_t>(at)),
                                     std::vector<std::string>{}, s.fields());
            ASSERT_TRUE(page.has_value()) << c.name;
            ASSERT_FALSE(page->rows.empty()) << c.name;
            // A position counts rows of the filtered and sorted result, so position n must give
            // the same row as index n of the full order.
            EXPECT_EQ(page->rows.front().record.id, expected[at]) << c.name << " at " << at;
        }
    }
}

TEST_F(SortedWindow, KeptValuesStayExactThroughEveryWrite) {
    // Makes sure there is something to compare, since two empty texts would also be equal.
    ASSERT_NE(kept_values(s), "");
    EXPECT_EQ(kept_values(s), rebuilt_values(s));
    struct Step {
        const char* name;
        std::string sql;
    };
    const std::string t = "'" + s.table_id() + "'";
    // Each step runs on the state the earlier ones left. In the third, the score becomes the text
    // "high", so its row must move from class n to class t, and done becomes null, so its row must
    // disappear. The deletes reach the values once through the record and once through its data
    // row alone.
    const Step steps[] = {
        {"cell changed",
         "UPDATE local_record_data SET fields = json_set(fields, '$.name', "
         "'Kiwi', '$.score', 11) WHERE record_id IN ('rec_101', 'rec_102')"},
        {"cell cleared",
         "UPDATE local_record_data SET fields = json_remove(fields, '$.name', "
         "'$.due') WHERE record_id IN ('rec_103', 'rec_104', 'rec_105')"},
        {"value of another type",
         "UPDATE local_record_data SET fields = json_set(fields, "
         "'$.score', 'high', '$.done', json('null')) WHERE "
         "record_id IN ('rec_106', 'rec_107')"},
        {"every record rewritten",
         "UPDATE local_record_data SET fields = json_set(fields, "
         "'$.due', 5) WHERE table_id = " +
             t},
        {"record deleted", "DELETE FROM local_records WHERE id IN ('rec_108', 'rec_109')"},
        {"data row deleted", "DELETE FROM local_record_data WHERE record_id = 'rec_110'"},
        {"record added",
         "INSERT INTO local_records (id, table_id, position, created_at_utc_ms, "
         "updated_at_utc_ms) VALUES ('rec_new', " +
             t +
             ", 99, 0, 0); "
             "INSERT INTO local_record_data VALUES ('rec_new', " +
             t +
             ", "
             "'{\"name\":\"Fig\",\"score\":2.25,\"done\":false}', 0)"},
    };
    // The steps write the record tables directly, so the owner row stays in place for the whole
    // loop, as ReadsStore::add keeps it during its own inserts.
    testing::exec(s.db(), "INSERT OR IGNORE INTO local_search_write_owner (id) VALUES (1)");
    for (const auto& step : steps) {
        testing::exec(s.db(), step.sql);
        // Checked after each step so that a later write, such as the one that rewrites all
        // records, cannot hide an error of an earlier one.
        EXPECT_EQ(kept_values(s), rebuilt_values(s)) << step.name;
    }
    testing::exec(s.db(), "DELETE FROM local_search_write_owner");
    const std::vector<SortKey> keys{{"name", {}, Asc}};
    // Exact kept rows are not enough by themselves; the pages read from them must also still match
    // the ordinary query.
    EXPECT_EQ(walk(s, {}, keys, 4).forward, full_order(s, {}, keys));

    // Deleting the table takes its kept values with it.
    testing::exec(s.db(), "DELETE FROM local_tables WHERE id = " + t);
    EXPECT_EQ(testing::one(s.db(), "SELECT count(*) FROM local_sorted_values"), "0");
    // The list of registered fields must be emptied too, not only the values.
    EXPECT_EQ(testing::one(s.db(), "SELECT count(*) FROM local_sorted_value_fields"), "0");
}

// Saving a view sorted by a new field writes none of its values: they come in batches, and until
// the last one the pages are those of the ordinary query. Writes between batches, to records
// already written and to records not reached yet, leave every kept row exact, and the finished
// values equal a full build.
TEST(SortedValues, FieldUnderConstructionIsReadTheOrdinaryWayUntilItsLastBatch) {
    ReadsStore s(sorted_fields());
    fill(s, 90);
    sort_view_by(s, "name");
    // The view alone leaves one field to build, and no value row exists before the first batch.
    EXPECT_EQ(sorted_value_builds_left(s.db()).value(), 1);
    EXPECT_EQ(testing::one(s.db(), "SELECT count(*) FROM local_sorted_values"), "0");

    const std::string t = "'" + s.table_id() + "'";
    const std::string write_cells = "UPDATE local_record_data SET fields = ";
    // One write after each batch of 10 records (ids in order: rec_100 .. rec_189).
    const std::vector<std::pair<const char*, std::string>> writes{
        {"a written record changed",
         write_cells + "json_set(fields, '$.name', 'Quince') WHERE record_id = 'rec_103'"},
        {"a record not reached changed",
         write_cells + "json_set(fields, '$.name', 'Lime') WHERE record_id = 'rec_170'"},
        {"values cleared on both sides",
         write_cells + "json_remove(fields, '$.name') WHERE record_id IN ('rec_104', 'rec_180')"},
        {"records deleted on both sides",
         "DELETE FROM local_records WHERE id IN ('rec_105', 'rec_181')"},
        {"records added before and after the walk",
         "INSERT INTO local_records (id, table_id, position, created_at_utc_ms, "
         "updated_at_utc_ms) VALUES ('rec_0', " +
             t + ", 200, 0, 0), ('rec_9', " + t +
             ", 201, 0, 0); INSERT INTO local_record_data VALUES ('rec_0', " + t +
             ", '{\"name\":\"Date\"}', 0), ('rec_9', " + t + ", '{\"name\":\"Elder\"}', 0)"},
        {"every record rewritten",
         write_cells + "json_set(fields, '$.due', 7) WHERE table_id = " + t},
    };
    // The second order adds a descending first key and a second key, so it goes through different
    // cursor comparisons than the first.
    const std::vector<std::vector<SortKey>> orders{{{"name", {}, Asc}},
                                                   {{"name", {}, Desc}, {"score", {}, Asc}}};
    auto pages_match = [&](const std::string& when) {
        for (const auto& keys : orders) {
            const auto expected = full_order(s, {}, keys);
            const Walked w = walk(s, {}, keys, 7);
            EXPECT_EQ(w.forward, expected) << when;
            EXPECT_EQ(w.backward, expected) << when;
        }
    };
    // Every kept row is one a full build would write now.
    auto kept_rows_exact = [&](const std::string& when) {
        // Splitting at the bar works because none of the names used here contains one.
        auto rows = [](const std::string& joined) {
            std::set<std::string> out;
            std::stringstream in(joined);
            for (std::string row; std::getline(in, row, '|');) out.insert(row);
            return out;
        };
        const auto kept = rows(kept_values(s));
        const auto rebuilt = rows(rebuilt_values(s));
        // During the build the kept rows may only be a subset: records not reached yet have no
        // row, so comparing for equality would fail. std::includes needs sorted input, which the
        // sets provide.
        EXPECT_TRUE(std::includes(rebuilt.begin(), rebuilt.end(), kept.begin(), kept.end()))
            << when;
    };
    testing::exec(s.db(), "INSERT OR IGNORE INTO local_search_write_owner (id) VALUES (1)");
    pages_match("before the first batch");
    std::size_t next = 0;
    // About 90 records in batches of 10 need roughly ten rounds, so 20 leaves room and still ends
    // a build that makes no progress.
    for (int guard = 0; guard < 20; ++guard) {
        auto left = drain_sorted_value_builds(s.store(), 10);
        ASSERT_TRUE(left.has_value()) << left.error();
        // Leaves before the write and the checks, so no write follows the last batch; the finished
        // state is checked after the loop.
        if (*left == 0) break;
        // The name is taken before the next line advances the index; once the writes are used up,
        // the remaining batches are still checked.
        const std::string when = next < writes.size() ? writes[next].first : "a batch";
        if (next < writes.size()) testing::exec(s.db(), writes[next++].second);
        kept_rows_exact(when);
        pages_match(when);
    }
    testing::exec(s.db(), "DELETE FROM local_search_write_owner");
    // If the build ended in fewer batches than there are writes, some of them would not have run
    // and the test would cover less than it lists.
    EXPECT_EQ(next, writes.size());
    EXPECT_EQ(sorted_value_builds_left(s.db()).value(), 0);
    EXPECT_EQ(kept_values(s), rebuilt_values(s));
    pages_match("built");
    // A second view sorted by the same field starts no new build.
    for (const char* sort :
         {R"({"keys":[]})", R"({"keys":[{"field_id":"name","direction":"desc"}]})"})
        testing::exec(s.db(),
                      std::string("UPDATE local_table_views SET sort_json = '") + sort + "'");
    // The sort was emptied and then set to the same field in the other direction. The values do
    // not depend on direction, so they are used as they stand.
    EXPECT_EQ(sorted_value_builds_left(s.db()).value(), 0);
}

TEST(SortedValues, OnlyFirstSortKeysOfPlainFieldsAreKeptThroughImportsAndTypeChanges) {
    ReadsStore s(sorted_fields());
    for (const std::string sort :
         {R"({"keys":[{"field_id":"_created_at","direction":"asc"}]})",
          R"({"keys":[{"field_id":"name","direction":"asc","json_path":"/a"}]})", R"({"keys":[]})",
          R"({"keys":[{"field_id":"score","direction":"desc"}]})"})
        testing::exec(s.db(), "UPDATE local_table_views SET sort_json = '" + sort +
                                  "' WHERE table_id = '" + s.table_id() + "'");
    // The four sorts were saved one after the other, and only the last has a stored field without
    // a JSON path as its first key. A field registered by one of the others would appear in this
    // joined list.
    EXPECT_EQ(testing::one(s.db(), "SELECT group_concat(field_id) FROM local_sorted_value_fields"),
              "score");
    // The table has no records yet, so this only finishes the field's build; the values checked
    // below have to come from the import itself.
    build_all(s);

    ImportRequest request{s.table_id(), {}, {}};
    // i % 7 spreads 30 rows over seven scores, five rows each for 0 and 1 and four for each of the
    // others, so pages of four must split groups of equal scores.
    for (int i = 0; i < 30; ++i)
        request.records.push_back(NewRecord{"rec_i" + std::to_string(i),
                                            s.table_id(),
                                            {{"name", CellValue::text("n" + std::to_string(i))},
                                             {"score", CellValue::number(i % 7)}}});
    CommitScope scope;
    scope.table_ids = {s.table_id()};
    scope.job_id = "job_1";
    CommitSummary summary;
    // The summary is filled in by hand before the import runs, so it has to agree with the number
    // of records in the request.
    summary.rows_added = request.records.size();
    auto commit = prepare_desktop_commit(s.store(), false, "Import", CommitKind::import_applied,
                                         scope, summary, false);
    ASSERT_TRUE(commit.has_value()) << commit.error();
    auto imported =
        import_rows(s.store(), s.store().workspace_id(), request, *commit, std::nullopt, {}, true);
    ASSERT_TRUE(imported.has_value()) << imported.error();
    EXPECT_EQ(kept_values(s), rebuilt_values(s));
    // One row for each imported record: score is kept, while name, also imported, is not a first
    // sort key and adds none.
    EXPECT_EQ(testing::one(s.db(), "SELECT count(*) FROM local_sorted_values"), "30");
    const std::vector<SortKey> keys{{"score", {}, Desc}};
    EXPECT_EQ(walk(s, {}, keys, 4).forward, full_order(s, {}, keys));

    // A field's type changes: its values are read for the new kind.
    auto changed =
        change_field_type(s.store(), s.table_id(), "score", FieldType::text(), false, "Change");
    ASSERT_TRUE(changed.has_value()) << changed.error();
    EXPECT_EQ(kept_values(s), rebuilt_values(s));
    // s.fields() still describes score as a number because the fixture keeps the definition from
    // creation. The list is copied and its type changed here, and the copy goes to both queries
    // below.
    auto fields = s.fields();
    std::vector<model::Field> now(fields.begin(), fields.end());
    for (auto& f : now)
        if (f.id == "score") f.field_type = FieldType::text();
    const std::vector<SortKey> by_score{{"score", {}, Asc}};
    std::vector<std::string> seen;
    // walk() reads with s.fields(), so it cannot be used for the changed type and the pages are
    // followed by hand; 30 rows in pages of six take five rounds.
    PageStart start = PageStart::top();
    for (int guard = 0; guard < 100; ++guard) {
        auto page = query_window(s.reads(), s.table_id(), {}, by_score, 6, start,
                                 std::vector<std::string>{}, std::span<const model::Field>(now));
        ASSERT_TRUE(page.has_value()) << page.error();
        for (const auto& row : page->rows) seen.push_back(row.record.id);
        if (!page->has_next) break;
        start = PageStart::after(*page->next_cursor);
    }
    // As text the scores are compared as strings, and both sides must use the changed field list,
    // or the two orders would follow different types.
    EXPECT_EQ(seen, full_order(s, {}, by_score, std::span<const model::Field>(now)));
}

}  // namespace
}  // namespace zevadev::storage
