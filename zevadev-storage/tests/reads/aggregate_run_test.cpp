/*
 * Runs aggregates over small stores with known records and compares the groups and numbers with
 * values that can be worked out by hand. The helpers build a spec and flatten the result into
 * pairs; execute_aggregate then finds the fields by itself, while the time bucket tests pass them
 * to run_aggregate. Further tests cover the pieces below that: the SQL function that shifts a time
 * into a zone, the conversion of SQL values to keys and numbers, and median on a read-only
 * connection. The time zone and first day of the week come from settings written to the store, so
 * they must be saved before a bucket is computed.
 */
#include "zevadev/storage/reads/aggregate_run.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "reads_fixture.hpp"
#include "zevadev/storage/regional_settings_store.hpp"

namespace zevadev::storage {
namespace {

using model::FieldType;
using model::StorageError;
using query::AggregateResult;
using query::AggregateSpec;
using query::Metric;
using query::MetricOperation;
using testing::field;
using testing::ReadsStore;

// Without a field id the metric has no column to read, which is how Count is used here.
Metric metric(MetricOperation op, std::optional<std::string> field_id = {}) {
    Metric m;
    m.label = "m";
    m.operation = op;
    m.field_id = std::move(field_id);
    return m;
}

// Leaves the optional parts of the grouping unset; tests that need a JSON path or a time bucket
// set it on the returned spec.
AggregateSpec grouped_by(std::string field_id, std::vector<Metric> metrics) {
    AggregateSpec spec;
    spec.metrics = std::move(metrics);
    spec.group_by = query::GroupBy{std::move(field_id), std::nullopt, false, std::nullopt};
    return spec;
}

std::vector<std::pair<std::string, double>> group_values(const AggregateResult& r) {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& row : r.rows)
        out.emplace_back(row.group.value_or("<none>"), row.values.at(0).value_or(-1));
    return out;
}

class Aggregates : public ::testing::Test {
protected:
    Aggregates()
        : s({field("city", FieldType::text()), field("amount", FieldType::number()),
             field("paid", FieldType::boolean()), field("tags", FieldType::json())}) {
        // The tags are JSON text inside a JSON string, hence the doubled quoting. The gaps are
        // deliberate: one blank city, two records without paid, one without tags and one with an
        // empty array.
        const char* rows[] = {
            R"({"city":"Oslo","amount":10,"paid":true,"tags":"[\"a\",\"b\"]"})",
            R"({"city":"Oslo","amount":30,"paid":false,"tags":"[\"b\"]"})",
            R"({"city":"Rome","amount":5,"paid":true,"tags":"[]"})",
            R"({"city":"","amount":1,"tags":"[\"c\",\"a\",\"b\"]"})",
            R"({"city":"Lima","amount":2})",
        };
        int i = 0;
        // The comma operator raises i after the record is added, so ids run from r_0 to r_4.
        for (const char* r : rows) s.add("r_" + std::to_string(i), i, r), ++i;
    }
    ReadsStore s;
};

TEST_F(Aggregates, UngroupedMetricsInOneRow) {
    AggregateSpec spec;
    // Five records; 10 + 30 + 5 + 1 + 2 = 48; the middle of 1, 2, 5, 10, 30 is 5; and the three
    // cities are Oslo, Rome and Lima.
    spec.metrics = {metric(MetricOperation::Count), metric(MetricOperation::Sum, "amount"),
                    metric(MetricOperation::Median, "amount"),
                    metric(MetricOperation::CountDistinct, "city")};
    auto r = execute_aggregate(s.reads(), s.table_id(), spec);
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->rows.size(), 1u);
    // The empty city is no distinct value.
    const std::vector<std::optional<double>> expected{5, 48, 5, 3};
    EXPECT_EQ(r->rows[0].values, expected);
}

TEST_F(Aggregates, GroupsOrderedByMetricWithTheRestFoldedIntoOther) {
    AggregateSpec spec = grouped_by("city", {metric(MetricOperation::Sum, "amount")});
    spec.order = query::AggregateOrder{query::AggregateOrder::By::Metric, 0,
                                       query::SortDirection::Descending};
    // The limit counts real groups. The folded row comes on top of it, so the result has three
    // rows.
    spec.limit = 2;
    auto r = execute_aggregate(s.reads(), s.table_id(), spec);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->truncated);
    // Oslo 40, Rome 5, then Other: Lima 2 and the blank city 1.
    EXPECT_EQ(group_values(*r), (std::vector<std::pair<std::string, double>>{
                                    {"Oslo", 40}, {"Rome", 5}, {"<none>", 3}}));
    // The folded row has no group name, just like a group of records without a value. This marker
    // tells the two apart.
    EXPECT_EQ(r->rows.back().other, query::OtherKind::Group);

    // Without an explicit order, false comes before true, and the two records that lack the field
    // follow in a group of their own.
    auto paid = execute_aggregate(s.reads(), s.table_id(),
                                  grouped_by("paid", {metric(MetricOperation::Count)}));
    ASSERT_TRUE(paid.has_value()) << paid.error();
    EXPECT_EQ(group_values(*paid),
              (std::vector<std::pair<std::string, double>>{{"f", 1}, {"t", 2}, {"<none>", 2}}));
}

TEST_F(Aggregates, UnnestedArraysCountEachElementUpTo256PerRecord) {
    AggregateSpec spec = grouped_by("tags", {metric(MetricOperation::Count)});
    // This path takes the elements of the array one by one. Tag a occurs in r_0 and r_3, b in r_0,
    // r_1 and r_3, and c in r_3. The empty array and the missing field add no group.
    spec.group_by->json_path = "/-";
    auto r = execute_aggregate(s.reads(), s.table_id(), spec);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(group_values(*r),
              (std::vector<std::pair<std::string, double>>{{"a", 2}, {"b", 3}, {"c", 1}}));

    // Builds an array of n distinct strings with escaped quotes, because it is placed inside a
    // JSON string. For n = 2 the text is [\"x0\",\"x1\"].
    auto array_of = [](int n) {
        std::string a = "[";
        for (int i = 0; i < n; ++i) a += (i ? ",\\\"x" : "\\\"x") + std::to_string(i) + "\\\"";
        return a + "]";
    };
    // Exactly 256 elements are still accepted, so the limit is inclusive.
    s.add("r_big", 100, R"({"tags":")" + array_of(256) + R"("})");
    EXPECT_TRUE(execute_aggregate(s.reads(), s.table_id(), spec).has_value());
    // One record with 257 elements fails the whole aggregate; it is not cut down to the first 256.
    s.add("r_bigger", 101, R"({"tags":")" + array_of(257) + R"("})");
    EXPECT_EQ(execute_aggregate(s.reads(), s.table_id(), spec).error(),
              StorageError::invalid_value("json path unnest overflow"));
}

TEST_F(Aggregates, PathMemberNamesWithQuotesOrBackslashesAreRefused) {
    // After C++ unescaping, the paths hold one double quote and one backslash. Both are refused
    // with an error before any result is produced.
    for (const char* path : {"/a\"b", "/a\\b"}) {
        AggregateSpec spec = grouped_by("tags", {metric(MetricOperation::Count)});
        spec.group_by->json_path = path;
        auto r = execute_aggregate(s.reads(), s.table_id(), spec);
        ASSERT_FALSE(r.has_value()) << path;
        EXPECT_EQ(r.error(), StorageError::invalid_value("json path")) << path;
    }
}

TEST_F(Aggregates, MissingTableAndFields) {
    EXPECT_EQ(execute_aggregate(s.reads(), "tbl_none",
                                grouped_by("city", {metric(MetricOperation::Count)}))
                  .error(),
              StorageError::invalid_value("table"));
    // The table exists here, so the error names the field instead.
    EXPECT_EQ(execute_aggregate(s.reads(), s.table_id(),
                                grouped_by("nope", {metric(MetricOperation::Count)}))
                  .error(),
              StorageError::invalid_value("field"));
}

TEST(MultiSelectAggregate, EachChoiceOfARecordCountsInItsGroup) {
    model::SelectConfig choices;
    choices.choices = {model::SelectChoice{{}, "c_1", "One"}, model::SelectChoice{{}, "c_2", "Two"},
                       model::SelectChoice{{}, "c_3", "Three"}};
    ReadsStore s({field("pick", FieldType::multi_select(choices))});
    // This record counts once in each of its three groups, so the counts add up to 4 although
    // there are 2 records.
    s.add("r_0", 0, R"({"pick":"[\"c_1\",\"c_2\",\"c_3\"]"})");
    s.add("r_1", 1, R"({"pick":"[\"c_2\"]"})");
    auto r = execute_aggregate(s.reads(), s.table_id(),
                               grouped_by("pick", {metric(MetricOperation::Count)}));
    // Sorting by name would put Three before Two, and sorting by count would put Two first, so the
    // expected order can only be that of the choices.
    ASSERT_TRUE(r.has_value()) << r.error();
    // In the order of the choices, with their names.
    EXPECT_EQ(group_values(*r),
              (std::vector<std::pair<std::string, double>>{{"One", 1}, {"Two", 2}, {"Three", 1}}));
}

// Each record stores the same instant in both fields. A difference between their buckets therefore
// comes from the field type: one has a time part and the other is a plain date.
class Buckets : public ::testing::Test {
protected:
    Buckets() : s({field("at", FieldType::date(with_time())), field("day", FieldType::date())}) {
        model::RegionalOverrides regional;
        regional.time_zone = "Europe/Berlin";
        regional.week_start = model::WeekStart::Sunday;
        // The queries receive no zone or week start as arguments, so these settings have to be in
        // the store before they run.
        EXPECT_TRUE(write_regional_settings(s.store(), regional).has_value());
        // 2024-07-01T22:30Z is already 2 July in Berlin; 2024-05-17 is a Friday.
        s.add("r_0", 0, R"({"at":1719873000000,"day":1719873000000})");
        // This instant is midnight UTC, which is 02:00 in Berlin, so both fields fall on the same
        // day. The same holds for the next record.
        s.add("r_1", 1, R"({"at":1715904000000,"day":1715904000000})");
        s.add("r_2", 2, R"({"at":1720915200000,"day":1720915200000})");  // Sunday 14 July
    }
    // Static because the constructor calls it while building the store, before the fixture's
    // members exist.
    static model::DateOptions with_time() {
        model::DateOptions o;
        o.include_time = true;
        return o;
    }
    // Returns the bucket keys in ascending order. The keys are written as year, month, day and
    // time, so this is also the order in time.
    std::vector<std::string> keys(const std::string& field_id, query::TimeBucket bucket) {
        AggregateSpec spec = grouped_by(field_id, {metric(MetricOperation::Count)});
        spec.group_by->time_bucket = bucket;
        spec.order = query::AggregateOrder{query::AggregateOrder::By::Group, std::nullopt,
                                           query::SortDirection::Ascending};
        std::vector<model::Field> fields(s.fields().begin(), s.fields().end());
        auto r = run_aggregate(s.reads(), s.table_id(), spec, fields);
        // A failed run is reported here and then yields an empty list, so the caller's comparison
        // fails too.
        EXPECT_TRUE(r.has_value()) << r.error();
        std::vector<std::string> out;
        if (r)
            for (const auto& row : r->rows) out.push_back(row.group.value_or("<none>"));
        return out;
    }
    ReadsStore s;
};

TEST_F(Buckets, DaysWeeksAndQuartersInTheWorkspaceZone) {
    using B = query::TimeBucket;
    // 22:30 UTC on 1 July plus two hours of summer time is 00:30 on 2 July. For the weeks further
    // down, Tuesday 2 July goes back to Sunday 30 June, and Friday 17 May to Sunday 12 May.
    EXPECT_EQ(keys("at", B::Day),
              (std::vector<std::string>{"2024-05-17 00:00:00", "2024-07-02 00:00:00",
                                        "2024-07-14 00:00:00"}));
    // A date without a time part is a UTC calendar day.
    EXPECT_EQ(keys("day", B::Day),
              (std::vector<std::string>{"2024-05-17 00:00:00", "2024-07-01 00:00:00",
                                        "2024-07-14 00:00:00"}));
    // Weeks start on Sunday: a Sunday opens its own week.
    EXPECT_EQ(keys("at", B::Week),
              (std::vector<std::string>{"2024-05-12 00:00:00", "2024-06-30 00:00:00",
                                        "2024-07-14 00:00:00"}));
    // Both July records share the quarter that begins on 1 July, so three records give two keys.
    EXPECT_EQ(keys("at", B::Quarter),
              (std::vector<std::string>{"2024-04-01 00:00:00", "2024-07-01 00:00:00"}));
}

TEST(WallMs, ValuesAndTypeErrors) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_TRUE(register_wall_ms_function(db).has_value());
    struct Case {
        const char* call;
        const char* result;  // "error" when the statement fails
    };
    // The function adds the zone's offset at that instant: one hour in January 1970, and 7200000
    // ms in July 2024. A null time, an unknown zone or a time past the upper bound gives NULL,
    // whereas an argument of the wrong type makes the statement fail.
    const Case cases[] = {
        {"zevadev_wall_ms(NULL, 'Europe/Berlin')", "NULL"},
        {"zevadev_wall_ms(0, 'Europe/Berlin')", "3600000"},
        {"zevadev_wall_ms(0, 'UTC')", "0"},
        {"zevadev_wall_ms(1719873000000, 'Europe/Berlin')", "1719880200000"},
        {"zevadev_wall_ms(0, 'Not/AZone')", "NULL"},
        {"zevadev_wall_ms(253402207200000, 'UTC')", "253402207200000"},
        {"zevadev_wall_ms(253402207200001, 'UTC')", "NULL"},
        {"zevadev_wall_ms(1.5, 'UTC')", "error"},
        {"zevadev_wall_ms('1', 'UTC')", "error"},
        {"zevadev_wall_ms(0, 5)", "error"},
    };
    for (const auto& c : cases) {
        sqlite3_stmt* st = nullptr;
        // Preparing must succeed even for the error rows, because the arguments are not checked
        // until the function runs in the step below.
        ASSERT_EQ(
            sqlite3_prepare_v2(db, (std::string("SELECT ") + c.call).c_str(), -1, &st, nullptr),
            SQLITE_OK);
        const int rc = sqlite3_step(st);
        // Stays in place when the step returns no row, which is how a failing call is recognised.
        std::string got = "error";
        // The text belongs to the statement, so it is copied into the string before the statement
        // is finalized.
        if (rc == SQLITE_ROW)
            got = sqlite3_column_type(st, 0) == SQLITE_NULL
                      ? "NULL"
                      : reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        EXPECT_EQ(got, c.result) << c.call;
    }
    sqlite3_close(db);
}

TEST_F(Buckets, TheFunctionIsRegisteredOncePerConnection) {
    // A statement left running on the connection: registering a function now would fail with
    // SQLITE_BUSY and expire it.
    sqlite3_stmt* running = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(s.db(), "SELECT id FROM local_records ORDER BY position", -1,
                                 &running, nullptr),
              SQLITE_OK);
    // Stopping on the first row keeps the statement active during the aggregates below.
    ASSERT_EQ(sqlite3_step(running), SQLITE_ROW);
    // May and July give two months in one year. These runs succeed beside the active statement, so
    // they do not register the function again.
    EXPECT_EQ(keys("at", query::TimeBucket::Month).size(), 2u);
    EXPECT_EQ(keys("at", query::TimeBucket::Year).size(), 1u);
    // The statement can still move to its next row, so the aggregates have not expired it.
    EXPECT_EQ(sqlite3_step(running), SQLITE_ROW);
    // Confirms the premise of the test: registering while a statement is active really does fail.
    EXPECT_FALSE(register_wall_ms_function(s.db()).has_value());
    sqlite3_finalize(running);
}

TEST(ReaderAggregates, MedianRunsOnAReadOnlyConnection) {
    testing::EncryptedStore encrypted;
    auto table =
        testing::make_table(encrypted.store(), "Scores", {field("n", FieldType::number())});
    testing::exec(encrypted.db(), "INSERT INTO local_search_write_owner (id) VALUES (1)");
    // Writes the values 0, 10, 20 and 30.
    for (int i = 0; i < 4; ++i)
        testing::exec(encrypted.db(), "INSERT INTO local_records VALUES ('r_" + std::to_string(i) +
                                          "', '" + table.id + "', " + std::to_string(i) +
                                          ", 0, 0); INSERT INTO local_record_data VALUES ('r_" +
                                          std::to_string(i) + "', '" + table.id +
                                          "', '{\"n\":" + std::to_string(i * 10) + "}', 0)");
    testing::exec(encrypted.db(), "DELETE FROM local_search_write_owner");
    // The reader is a separate connection, so median has to be available on it as well as on the
    // writing one.
    auto reader = open_read_only(encrypted.store());
    ASSERT_TRUE(reader.has_value()) << reader.error();
    QueryStore reads(*reader);
    AggregateSpec spec;
    spec.metrics = {metric(MetricOperation::Median, "n")};
    auto r = execute_aggregate(reads, table.id, spec);
    ASSERT_TRUE(r.has_value()) << r.error();
    // With an even number of values, the median is the mean of the middle two: (10 + 20) / 2 = 15.
    EXPECT_EQ(r->rows.at(0).values.at(0), 15.0);
}

TEST(KeyText, SqlValuesAsKeys) {
    // The second argument marks a boolean column, where 1 and 0 become t and f; otherwise an
    // integer keeps its digits.
    EXPECT_EQ(key_text(SqlValue{std::int64_t{1}}, true), "t");
    EXPECT_EQ(key_text(SqlValue{std::int64_t{0}}, true), "f");
    EXPECT_EQ(key_text(SqlValue{std::int64_t{7}}, false), "7");
    // A whole floating-point number loses its decimal part, so it has the same key as the equal
    // integer.
    EXPECT_EQ(key_text(SqlValue{3.0}, false), "3");
    EXPECT_EQ(key_text(SqlValue{2.5}, false), "2.5");
    EXPECT_EQ(key_text(SqlValue{std::string("x")}, false), "x");
    // Null and blob values have no key, and grouping shows such a row as one without a name.
    EXPECT_EQ(key_text(SqlValue{}, false), std::nullopt);
    EXPECT_EQ(key_text(SqlValue{SqlBlob{{1}}}, false), std::nullopt);
    const std::vector<SqlValue> values{SqlValue{}, SqlValue{std::int64_t{2}}, SqlValue{0.5},
                                       SqlValue{std::string("1")}};
    // Numbers are not parsed from text: the string 1 gives no value, just as null does. Each input
    // keeps its position in the output.
    EXPECT_EQ(metric_numbers(values),
              (std::vector<std::optional<double>>{std::nullopt, 2.0, 0.5, std::nullopt}));
}

}  // namespace
}  // namespace zevadev::storage
