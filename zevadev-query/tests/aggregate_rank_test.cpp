/*
 * Tests the folding of small groups into a single remainder row, first in SQL and then in the step
 * that tags the rows. The fixture fills a real table, ranked_aggregate_sql wraps the grouped
 * query, and tag_other_rows reads the two flag columns that end each row. A last test covers rows
 * with no grouping, where surplus rows are cut.
 */
#include "zevadev/query/aggregate_rank.hpp"

#include <gtest/gtest.h>

#include "test_db.hpp"

namespace zevadev::query {
namespace {

// Twelve groups g01..g12 of weights 1..12 (g12 has 12 rows of 1), with an average and a median.
class Ranking : public ::testing::Test {
protected:
    void SetUp() override {
        db.exec("CREATE TABLE facts (g TEXT, v REAL)");
        // Group g holds the values 1 to g, so its count is g, its maximum g and its average (g +
        // 1) / 2. The zero padding makes text order agree with number order.
        for (int g = 1; g <= 12; ++g)
            for (int i = 0; i < g; ++i)
                db.exec("INSERT INTO facts VALUES ('g" + std::string(g < 10 ? "0" : "") +
                        std::to_string(g) + "', " + std::to_string(i + 1) + ")");
    }

    RankedAggregatePlan plan() {
        RankedAggregatePlan p;
        // The _hs1 and _hc1 columns carry the sum and count behind the average, the metric at
        // index 1 counting from zero. Merging averages correctly needs them.
        p.grouped_sql =
            "SELECT g AS _a0, count(*) AS _a1, avg(v) AS _a2, max(v) AS _a3, sum(v) AS _hs1, "
            "count(v) AS _hc1 "
            "FROM facts GROUP BY g";
        p.key_count = 1;
        // One entry per metric, in column order. None marks the maximum as not merged, which is
        // why the folded row shows NULL for it.
        p.merges = {MetricMerge::Sum, MetricMerge::WeightedAverage, MetricMerge::None};
        p.row_order = "_a1 DESC, _a0";
        p.tie_breaks = {"_a0"};
        p.group_limit = 10;
        return p;
    }

    testing::TestDb db;
};

TEST_F(Ranking, FoldsSmallGroupsIntoOther) {
    auto rows = db.rows(SqlFragment(ranked_aggregate_sql(plan())));
    // Ten kept groups plus the folded row. Ranked by count, g12 down to g03 survive, and g01 and
    // g02 are folded.
    ASSERT_EQ(rows.size(), 11u);
    EXPECT_EQ(rows[0][0], "g12");
    EXPECT_EQ(rows[9][0], "g03");
    const auto& other = rows[10];
    EXPECT_EQ(other[0], "NULL");
    EXPECT_EQ(std::stod(other[1]), 3.0);  // g01 and g02 counted together
    // Weighted: values 1 (g01) and 1, 2 (g02) average to 4/3, not the mean of 1 and 1.5.
    EXPECT_NEAR(std::stod(other[2]), 4.0 / 3.0, 1e-12);
    EXPECT_EQ(other[3], "NULL");
    EXPECT_EQ(other[4], "1.0");  // group flag
    EXPECT_EQ(other[5], "0.0");

    AggregateSpec spec;
    spec.limit = 10;
    spec.group_by = GroupBy{"g", {}, false, {}};
    std::vector<AggregateRow> raw;
    for (const auto& r : rows) {
        // Every column after the key goes into values, so each row holds three metrics and two
        // flags; tagging must bring that back to three.
        AggregateRow row;
        if (r[0] != "NULL") row.group = r[0];
        for (std::size_t i = 1; i < r.size(); ++i)
            row.values.push_back(r[i] == "NULL" ? std::nullopt
                                                : std::optional<double>(std::stod(r[i])));
        raw.push_back(row);
    }
    auto tagged = tag_other_rows(spec, raw);
    ASSERT_TRUE(tagged.has_value());
    EXPECT_TRUE(tagged->truncated);
    EXPECT_FALSE(tagged->series_truncated);
    EXPECT_EQ(tagged->rows.back().other, OtherKind::Group);
    EXPECT_EQ(tagged->rows.back().values.size(), 3u);
    EXPECT_FALSE(tagged->rows.front().other.has_value());

    // With a time bucket the folded buckets are dropped, the result still marked truncated.
    spec.group_by->time_bucket = TimeBucket::Month;
    auto bucketed = tag_other_rows(spec, raw);
    ASSERT_TRUE(bucketed.has_value());
    EXPECT_EQ(bucketed->rows.size(), 10u);
    EXPECT_TRUE(bucketed->truncated);

    // Removes one flag and empties the value now at the end, so the flags can no longer be read
    // and tagging must fail.
    raw.front().values.pop_back();
    raw.front().values.back() = std::nullopt;
    EXPECT_EQ(tag_other_rows(spec, raw).error().label(), "aggregate rank");
}

TEST_F(Ranking, RankByFirstKeepsTheEarliestRows) {
    auto p = plan();
    // Ordered by key instead of size, the three smallest groups are kept and the nine larger ones
    // fold.
    p.row_order = "_a0";
    p.rank_by_first = true;
    p.group_limit = 3;
    auto rows = db.rows(SqlFragment(ranked_aggregate_sql(p)));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0][0], "g01");
    EXPECT_EQ(rows[2][0], "g03");
    EXPECT_EQ(rows[3][0], "NULL");
}

TEST(AggregateRankTags, UngroupedRowsAreCut) {
    AggregateSpec spec;
    spec.limit = 2;
    // One row more than the limit is enough to show that something was cut. These rows carry no
    // values or flags.
    std::vector<AggregateRow> raw(3);
    auto r = tag_other_rows(spec, raw);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->rows.size(), 2u);
    EXPECT_TRUE(r->truncated);
}

}  // namespace
}  // namespace zevadev::query
