// The ordered values of a newly sorted field are written in batches that survive the process
// ending between or inside them.

#include "zevadev/storage/tables/sorted_value_build.hpp"

#include <gtest/gtest.h>

#include "table_store_fixture.hpp"

namespace zevadev::storage {
namespace {

using testing::EncryptedStore;
using testing::exec;
using testing::one;

// The rows of field f1 as kept, and as a full build over the cells would write them now.
constexpr const char* kKept =
    "SELECT coalesce(group_concat(x, '|'), '') FROM (SELECT record_id || ':' || class || ':' || "
    "quote(k) || ':' || quote(v) AS x FROM local_sorted_values ORDER BY x)";
// Recomputes the expected rows straight from the cells, in the same text form as kKept, so two
// strings can be compared. Text gets class t and a lower-cased key, numbers class n and a REAL
// key, and the value itself stays as stored: r0003 gives r0003:t:'name 3':'Name 3'. Empty text and
// missing values yield no row.
constexpr const char* kRebuilt =
    "SELECT coalesce(group_concat(x, '|'), '') FROM (SELECT record_id || ':' || CASE "
    "json_type(fields, '$.f1') WHEN 'text' THEN 't' ELSE 'n' END || ':' || "
    "quote(CASE json_type(fields, '$.f1') WHEN 'text' THEN lower(json_extract(fields, '$.f1')) "
    "ELSE CAST(json_extract(fields, '$.f1') AS REAL) END) || ':' || "
    "quote(json_extract(fields, '$.f1')) AS x FROM local_record_data "
    "WHERE json_type(fields, '$.f1') IN ('integer', 'real') OR (json_type(fields, '$.f1') = "
    "'text' AND json_extract(fields, '$.f1') <> '') ORDER BY x)";

// Batch size is 150 over 500 records, so the build takes four batches ending at r0150, r0300,
// r0450 and r0500. The third is first lost and then repeated.
TEST(SortedValueBuild, BatchesResumeAfterTheProcessEndsMidBuild) {
    EncryptedStore s;
    auto table = testing::make_table(s.store(), "Leads");
    const std::string t = "'" + table.id + "'";
    // The zero-padded ids make text order match numeric order, which keeps the r0300 check
    // meaningful. Of the 500 records, 166 hold text, 167 hold numbers and the rest hold an empty
    // object. The view sorting on f1 is inserted last, when the cells already exist.
    exec(s.db(),
         "INSERT INTO local_search_write_owner (id) VALUES (1);"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
         "INSERT INTO local_records (id, table_id, position, created_at_utc_ms, "
         "updated_at_utc_ms) SELECT printf('r%04d', i), " +
             t +
             ", i, 0, 0 FROM n;"
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
             "INSERT INTO local_record_data (record_id, table_id, fields, updated_at_utc_ms) "
             "SELECT printf('r%04d', i), " +
             t +
             ", CASE i % 3 WHEN 0 THEN json_object('f1', "
             "'Name ' || (i % 17)) WHEN 1 THEN json_object('f1', i * 0.5) ELSE '{}' END, 0 FROM n;"
             "DELETE FROM local_search_write_owner;"
             "INSERT INTO local_table_views (id, table_id, name, is_default, filter_json, "
             "sort_json, "
             "created_at_utc_ms, updated_at_utc_ms) VALUES ('view_f1', " +
             t +
             ", 'By f1', 0, "
             "'{\"root\":{\"combinator\":\"and\",\"items\":[]}}', "
             "'{\"keys\":[{\"field_id\":\"f1\",\"direction\":\"asc\"}]}', 0, 0)");
    // No call asked for a build: inserting a view that sorts on f1 is enough for one to be left.
    ASSERT_EQ(sorted_value_builds_left(s.db()).value(), 1);

    // Two committed batches, then a third whose transaction never commits.
    ASSERT_EQ(drain_sorted_value_builds(s.store(), 150).value(), 1);
    // The result is the number of builds still unfinished, not the number of rows written, so it
    // stays 1 until the last batch.
    ASSERT_EQ(drain_sorted_value_builds(s.store(), 150).value(), 1);
    const std::string after_two = one(s.db(), kKept);
    // The position counts records read, not values written: two batches of 150 end at r0300,
    // although a third of those records have no value.
    EXPECT_EQ(one(s.db(), "SELECT after_record_id FROM local_sorted_value_builds"), "r0300");
    // build_sorted_values works inside the caller's transaction, whereas drain_sorted_value_builds
    // commits its own. Leaving this transaction open and reopening the store makes SQLite roll it
    // back, as when the process dies.
    exec(s.db(), "BEGIN IMMEDIATE");
    ASSERT_EQ(build_sorted_values(s.db(), 150).value(), 1);
    s.reopen();

    // Values and position must roll back together. If only the position survived, r0301 to r0450
    // would be skipped on resuming.
    EXPECT_EQ(one(s.db(), kKept), after_two);
    EXPECT_EQ(one(s.db(), "SELECT after_record_id FROM local_sorted_value_builds"), "r0300");
    EXPECT_EQ(drain_sorted_value_builds(s.store(), 150).value(), 1);
    // The last batch has just the 50 records after r0450, and finishing it ends the build.
    EXPECT_EQ(drain_sorted_value_builds(s.store(), 150).value(), 0);
    EXPECT_EQ(one(s.db(), kKept), one(s.db(), kRebuilt));
    // 166 texts plus 167 numbers; the repeated third batch has left no duplicates.
    EXPECT_EQ(one(s.db(), "SELECT count(*) FROM local_sorted_values"), "333");
    // Nothing left: a further drain writes nothing.
    EXPECT_EQ(drain_sorted_value_builds(s.store(), 150).value(), 0);
    EXPECT_EQ(one(s.db(), kKept), one(s.db(), kRebuilt));
}

// Deleting the table while its field is under construction takes the build with it.
TEST(SortedValueBuild, DeletedTableEndsItsBuild) {
    // The test inserts no records of its own; the view alone is what leaves a build waiting.
    EncryptedStore s;
    auto table = testing::make_table(s.store(), "Leads");
    exec(s.db(),
         "INSERT INTO local_table_views (id, table_id, name, is_default, filter_json, sort_json, "
         "created_at_utc_ms, updated_at_utc_ms) VALUES ('view_f1', '" +
             table.id +
             "', 'By f1', 0, '{\"root\":{\"combinator\":\"and\",\"items\":[]}}', "
             "'{\"keys\":[{\"field_id\":\"f1\",\"direction\":\"asc\"}]}', 0, 0)");
    ASSERT_EQ(sorted_value_builds_left(s.db()).value(), 1);
    // Plain SQL instead of remove_table, so ending the build can't depend on that command's code.
    exec(s.db(), "DELETE FROM local_tables WHERE id = '" + table.id + "'");
    EXPECT_EQ(sorted_value_builds_left(s.db()).value(), 0);
    // Draining with no build left is not an error; it simply reports 0.
    EXPECT_EQ(drain_sorted_value_builds(s.store(), 10).value(), 0);
}

}  // namespace
}  // namespace zevadev::storage
