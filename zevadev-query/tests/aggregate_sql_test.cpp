/*
 * Tests the SQL built for aggregate queries: single metrics, calculated expressions, ordering
 * terms and whole statements. Some checks compare the generated text, while the ratio is also run
 * on a test database to confirm its value. The statement test guards the agreement between
 * placeholders and parameters, which matters because pieces with their own parameters are put
 * together in one text.
 */
#include "zevadev/query/aggregate_sql.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "test_db.hpp"
#include "zevadev/query/view_query.hpp"

namespace zevadev::query {
namespace {

using model::Field;
using model::FieldType;
using model::StorageError;

const std::vector<Field> kFields{
    Field{"city", "city", "City", FieldType::text()},
    Field{"amount", "amount", "Amount", FieldType::number()},
    Field{"doc", "doc", "Doc", FieldType::json()},
};

Metric metric(MetricOperation op, std::optional<std::string> field_id = {}) {
    return Metric{"m", op, std::move(field_id), std::nullopt, std::nullopt};
}

TEST(AggregateSql, MetricsAndCalculatedMetrics) {
    // Without a field there is nothing to sum, so the metric falls back to counting records.
    EXPECT_EQ(metric_sql(MetricOperation::Sum, std::nullopt, std::nullopt, kFields)->sql,
              "COUNT(*)");
    EXPECT_EQ(metric_sql(MetricOperation::Sum, "nope", std::nullopt, kFields).error(),
              StorageError::invalid_value("field"));
    // The field exists, so the error concerns the operation: a calculated metric needs an
    // expression, not a field.
    EXPECT_EQ(metric_sql(MetricOperation::Calculated, "amount", std::nullopt, kFields).error(),
              StorageError::invalid_value("aggregate expression"));
    auto distinct = metric_sql(MetricOperation::CountDistinct, "city", std::nullopt, kFields);
    ASSERT_TRUE(distinct.has_value());
    EXPECT_TRUE(distinct->sql.starts_with("COUNT(DISTINCT NULLIF("));

    // Sum over the count of records: a zero count divides to NULL.
    const auto ratio =
        AggregateExpression::binary(AggregateBinaryOperator::Divide,
                                    AggregateExpression::aggregate(MetricOperation::Sum, "amount"),
                                    AggregateExpression::aggregate(MetricOperation::Count));
    auto e = expression_sql(ratio, kFields);
    ASSERT_TRUE(e.has_value());
    // Both sides are cast to REAL so that the division keeps its fraction; integer division would
    // turn 9 / 2 into 4.
    EXPECT_TRUE(e->sql.starts_with("(CAST(SUM("));
    EXPECT_TRUE(e->sql.ends_with(" / NULLIF(CAST(COUNT(*) AS REAL), 0))"));
    testing::TestDb db;
    SqlFragment none =
        sql_format("SELECT {} FROM local_records r " + std::string(kCellJoin), {&*e});
    // An aggregate without grouping returns one row even for an empty table, and here NULLIF turns
    // the zero count into NULL.
    EXPECT_EQ(db.column(none), std::vector<std::string>{"NULL"});
    db.add_record("r1", 0, R"({"amount":6})");
    db.add_record("r2", 1, R"({"amount":3})");
    // The same statement run again now gives (6 + 3) / 2.
    EXPECT_EQ(db.column(none), std::vector<std::string>{"4.5"});
}

TEST(AggregateSql, OrderTerms) {
    AggregateSpec spec;
    spec.metrics = {metric(MetricOperation::Count), metric(MetricOperation::Sum, "amount")};
    spec.group_by = GroupBy{"city", std::nullopt, false, std::nullopt};
    spec.order = AggregateOrder{AggregateOrder::By::Group, std::nullopt, SortDirection::Descending};
    auto text_desc = aggregate_order_terms(spec, kFields);
    ASSERT_TRUE(text_desc.has_value());
    // _a0 is the group key and the metrics follow from _a1. A text key is ordered by folded text
    // and then exact text, with NULLS LAST keeping empty groups at the end even when descending.
    EXPECT_EQ(text_desc->order_by, "lower(_a0) DESC NULLS LAST, _a0 DESC NULLS LAST");
    spec.group_by->field_id = "amount";
    spec.order = AggregateOrder{AggregateOrder::By::Metric, 1, SortDirection::Descending};
    auto by_metric = aggregate_order_terms(spec, kFields);
    // Metric index 1 is the second metric, hence _a2. The key follows as a tie break, without
    // lower() because amount is a number.
    EXPECT_EQ(by_metric->order_by, "_a2 DESC NULLS LAST, _a0 ASC NULLS LAST");
    EXPECT_EQ(by_metric->ascending, std::vector<std::string>{"_a0 ASC NULLS LAST"});
    // Ordering by metric without saying which one is an error, not a default to the first.
    spec.order->metric_index.reset();
    EXPECT_EQ(aggregate_order_terms(spec, kFields).error(),
              StorageError::invalid_value("aggregate order"));
}

TEST(AggregateSql, ParametersFollowTheText) {
    // A key over a JSON path binds its path before the metric's, the table id after the columns.
    AggregateSpec spec;
    spec.metrics = {metric(MetricOperation::Sum, "amount")};
    spec.group_by = GroupBy{"doc", "/kind", false, std::nullopt};
    AggregateClock clock;
    auto built = build_aggregate_statement(spec, kFields, clock, "tbl_1");
    ASSERT_TRUE(built.has_value()) << built.error();
    ASSERT_FALSE(built->statement.params.empty());
    // The group key stands first in the text, so its parameter must be bound first.
    EXPECT_EQ(built->statement.params.front(), SqlParam{SqlText{"$.\"doc\""}});
    const auto table_at = std::find(built->statement.params.begin(), built->statement.params.end(),
                                    SqlParam{SqlText{"tbl_1"}});
    ASSERT_NE(table_at, built->statement.params.end());
    EXPECT_EQ(table_at + 1, built->statement.params.end());  // the empty filter binds nothing
    EXPECT_TRUE(built->ranked);
    // Each question mark in the text needs exactly one parameter; a mismatch would shift or lose
    // bindings.
    EXPECT_EQ(std::count(built->statement.sql.begin(), built->statement.sql.end(), '?'),
              static_cast<long>(built->statement.params.size()));

    AggregateSpec plain;
    plain.metrics = {metric(MetricOperation::Count)};
    plain.limit = 7;
    auto ungrouped = build_aggregate_statement(plain, kFields, clock, "tbl_1");
    // One row beyond the limit of 7 is fetched, which lets tag_other_rows notice that rows were
    // cut.
    EXPECT_TRUE(ungrouped->statement.sql.ends_with(" LIMIT 8"));
    EXPECT_FALSE(ungrouped->ranked);
}

}  // namespace
}  // namespace zevadev::query
