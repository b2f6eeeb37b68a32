/*
 * Checks that filtered record counts are remembered per table and filter, and are dropped once the
 * data may have changed. The first test counts through one connection and watches how often the
 * field list is loaded, which shows whether a count really ran. The second writes through another
 * connection to the same store. The remaining tests use the cache and its key function directly,
 * without a database.
 */
#include "zevadev/storage/reads/view_counts.hpp"

#include <gtest/gtest.h>

#include "reads_fixture.hpp"
#include "zevadev/query/filter_spec_json.hpp"
#include "zevadev/storage/reads/query_clock.hpp"

namespace zevadev::storage {
namespace {

using model::FieldType;
using model::StorageError;
using query::FilterSpec;
using testing::field;
using testing::ReadsStore;

FilterSpec text_is(const std::string& field_id, const std::string& value) {
    FilterSpec f;
    f.root.conditions.push_back(query::FilterCondition{
        field_id, query::FilterOperator::Is, {query::FilterValue::Text{value}}, std::nullopt});
    return f;
}

// Inserts a record through a bare connection, which lets a test write from a second connection.
// The values are pasted between single quotes in the SQL, so no argument may contain a single
// quote. The row goes into local_records first and its JSON into local_record_data after it.
void add_record(sqlite3* db, const std::string& table_id, const std::string& id, int position,
                const std::string& fields) {
    // The owner row is present only while the two inserts run. OR IGNORE accepts one that is
    // already there, and the final DELETE clears the whole table.
    testing::exec(db, "INSERT OR IGNORE INTO local_search_write_owner (id) VALUES (1)");
    testing::exec(db, "INSERT INTO local_records VALUES ('" + id + "', '" + table_id + "', " +
                          std::to_string(position) + ", 0, 0)");
    testing::exec(db, "INSERT INTO local_record_data VALUES ('" + id + "', '" + table_id + "', '" +
                          fields + "', 0)");
    testing::exec(db, "DELETE FROM local_search_write_owner");
}

TEST(ViewCounts, CountsOnceUntilTheConnectionWrites) {
    ReadsStore s({field("city", FieldType::text())});
    s.add("r_1", 0, R"({"city":"Oslo"})");
    s.add("r_2", 1, R"({"city":"Rome"})");
    s.add("r_3", 2, R"({"city":"Oslo"})");
    const FilterSpec oslo = text_is("city", "Oslo");
    // The count statement loads the fields itself (none are passed), so its runs can be counted.
    EXPECT_EQ(cached_view_count(s.reads(), s.table_id(), oslo, std::nullopt), 2);
    // The repeat gives the same 2 from the cache, so the field list has still been read only once.
    EXPECT_EQ(cached_view_count(s.reads(), s.table_id(), oslo, std::nullopt), 2);
    EXPECT_EQ(s.reads().field_list_reads(), 1u);
    // Any write through the connection, even to another table, empties the cache.
    testing::exec(s.db(), "INSERT INTO storage_metadata (key, value) VALUES ('x', 'y')");
    // The write did not change any city, so the answer is still 2, but a second field list read
    // proves that it was counted again.
    EXPECT_EQ(cached_view_count(s.reads(), s.table_id(), oslo, std::nullopt), 2);
    EXPECT_EQ(s.reads().field_list_reads(), 2u);
    EXPECT_EQ(s.reads().count_cache().size(), 1u);

    // A failing count stores nothing; a blank table fails before anything is read.
    EXPECT_EQ(
        cached_view_count(s.reads(), s.table_id(), text_is("nope", "x"), std::nullopt).error(),
        StorageError::invalid_value("filter field"));
    // The one entry is still the Oslo count: the failed filter neither added an entry nor removed
    // the existing one.
    EXPECT_EQ(s.reads().count_cache().size(), 1u);
    EXPECT_EQ(cached_view_count(s.reads(), " ", oslo, std::nullopt).error(),
              StorageError::empty_value("table"));
    // An empty filter matches every record, so all three are counted.
    EXPECT_EQ(count_filtered_records(s.reads(), s.table_id(), FilterSpec{}, std::nullopt), 3);
}

TEST(ViewCounts, CommitsOfAnotherConnectionEmptyTheCache) {
    testing::EncryptedStore encrypted;
    auto table =
        testing::make_table(encrypted.store(), "Cities", {field("city", FieldType::text())});
    auto other = open_store(encrypted.store());
    ASSERT_TRUE(other.has_value()) << other.error();
    add_record(other->connection(), table.id, "r_1", 0, R"({"city":"Oslo"})");
    QueryStore reads(encrypted.store());
    const FilterSpec oslo = text_is("city", "Oslo");
    EXPECT_EQ(cached_view_count(reads, table.id, oslo, std::nullopt), 1);
    // This connection's own change count does not move; its data version does.
    add_record(other->connection(), table.id, "r_2", 1, R"({"city":"Oslo"})");
    // A stale cache would still answer 1 here.
    EXPECT_EQ(cached_view_count(reads, table.id, oslo, std::nullopt), 2);
}

TEST(ViewCountCache, LimitsEmptyTheWholeCache) {
    ViewCountCache cache;
    const CountStamp stamp{1, 1};
    // store() takes no stamp, so entries belong to the stamp last given to find(). This first
    // lookup misses and also sets the stamp for the entries stored below.
    EXPECT_FALSE(cache.find(stamp, "t", "k"));
    for (int i = 0; i < 256; ++i) cache.store("t", "k" + std::to_string(i), i);
    EXPECT_EQ(cache.size(), 256u);
    EXPECT_EQ(cache.find(stamp, "t", "k7"), 7);
    cache.store("t", "k256", 256);  // the 257th key
    // The cache is emptied as a whole and not trimmed: the 256 older entries go and only the new
    // one remains.
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.find(stamp, "t", "k256"), 256);

    cache.store("t", std::string(kMaxCountCacheKeyBytes, 'x'), 1);  // with "t", one byte over
    EXPECT_EQ(cache.size(), 1u);
    // This key with "t" takes one byte less than the limit, so it fits alone. Together with the 5
    // bytes of "t" and "k256" it would be 4 bytes over, so the older entry is dropped first.
    cache.store("t", std::string(kMaxCountCacheKeyBytes - 2, 'y'), 2);  // over the budget
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_FALSE(cache.find(stamp, "t", "k256"));
    // The key was stored a moment ago, but a different stamp makes the lookup miss and clears the
    // cache.
    EXPECT_FALSE(cache.find(CountStamp{1, 2}, "t", std::string(kMaxCountCacheKeyBytes - 2, 'y')));
    EXPECT_EQ(cache.size(), 0u);
}

TEST(ViewCountKey, RelativeDatesCarryTheLocalDay) {
    model::RegionalSettings settings;
    settings.time_zone = "Europe/Berlin";
    // 21:30 UTC on 1 July is 23:30 in Berlin; 22:30 UTC is already 00:30 on 2 July there.
    const QueryClock before = query_clock_at(1'719'869'400'000, settings);
    const QueryClock after = query_clock_at(1'719'873'000'000, settings);
    FilterSpec relative;
    relative.root.conditions.push_back(query::FilterCondition{
        "when", query::FilterOperator::Is, {query::FilterValue::RelativeDate{"today"}}, {}});
    // The filter text is identical in both calls; only the local day differs. Without the day in
    // the key, yesterday's count for "today" could be returned after midnight.
    EXPECT_NE(view_count_key(relative, &before), view_count_key(relative, &after));
    const FilterSpec fixed = text_is("city", "Oslo");
    EXPECT_EQ(view_count_key(fixed, &before), view_count_key(fixed, &after));
    // A filter without relative dates needs no clock, and its key is simply its JSON.
    EXPECT_EQ(view_count_key(fixed, nullptr), query::filter_spec_to_json(fixed));
}

}  // namespace
}  // namespace zevadev::storage
