#pragma once

// The query of a chart, a KPI or an agent's aggregate tool, and its validation against the
// live fields of its table before any SQL is built.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/query/filter_spec.hpp"
#include "zevadev/query/sort.hpp"
#include "zevadev/query/time_bucket.hpp"

namespace zevadev::query {

enum class MetricOperation : std::uint8_t {
    Count,
    CountNonEmpty,
    CountDistinct,
    Sum,
    Average,
    Min,
    Max,
    Median,
    Calculated,
};
// "count", "count_non_empty", ...; and "COUNT", "COUNT_NON_EMPTY", ...
std::string_view metric_operation_name(MetricOperation op) noexcept;
std::string_view metric_operation_upper_name(MetricOperation op) noexcept;

enum class AggregateBinaryOperator : std::uint8_t { Plus, Minus, Times, Divide };

// A calculated metric: numbers and aggregates combined by the four operators.
struct AggregateExpression {
    enum class Kind : std::uint8_t { Number, Binary, Aggregate };
    Kind kind = Kind::Number;
    double value = 0;                                            // Number
    AggregateBinaryOperator op = AggregateBinaryOperator::Plus;  // Binary
    std::vector<AggregateExpression> operands;                   // Binary: left, right
    MetricOperation operation = MetricOperation::Count;          // Aggregate
    std::optional<std::string> field_id;                         // Aggregate
    std::optional<std::string> json_path;                        // Aggregate

    static AggregateExpression number(double v);
    static AggregateExpression binary(AggregateBinaryOperator op, AggregateExpression left,
                                      AggregateExpression right);
    static AggregateExpression aggregate(MetricOperation op,
                                         std::optional<std::string> field_id = {},
                                         std::optional<std::string> json_path = {});
};

struct Metric {
    std::string label;
    MetricOperation operation = MetricOperation::Count;
    std::optional<std::string> field_id;
    std::optional<std::string> json_path;
    std::optional<AggregateExpression> expression;
};

struct GroupBy {
    std::string field_id;
    std::optional<std::string> json_path;
    bool found_by = false;
    std::optional<TimeBucket> time_bucket;
};

struct AggregateSeries {
    std::string field_id;
    std::optional<std::string> json_path;
    std::optional<std::uint32_t> limit;
};

struct AggregateOrder {
    enum class By : std::uint8_t { Group, Metric };
    By by = By::Metric;
    // 64 bits as on the wire, so an oversized index is refused rather than wrapped.
    std::optional<std::uint64_t> metric_index;
    SortDirection direction = SortDirection::Descending;
};

// The rows an aggregate reads: today always all records of one table.
struct AggregateSource {
    std::string table_id;
};

struct AggregateSpec {
    AggregateSource source;
    // 64 bits as on the wire: a stored 4,294,967,297 must fail validation, not run as 1.
    std::uint64_t limit = 10;
    std::vector<Metric> metrics;
    std::optional<GroupBy> group_by;
    std::optional<AggregateSeries> series;
    std::optional<AggregateOrder> order;
    // Not set and an empty filter select the same rows; the definition keeps which it was.
    std::optional<FilterSpec> filter;
};

inline constexpr std::uint32_t kMaxAggregateLimit = 1000;
inline constexpr std::size_t kMaxAggregateMetrics = 8;
inline constexpr std::uint32_t kDefaultSeriesLimit = 6;
inline constexpr std::uint64_t kMaxAggregateCells = 10'000;

std::expected<void, model::StorageError> validate_aggregate_spec(const AggregateSpec& spec,
                                                                 FieldList fields);
std::expected<void, model::StorageError> validate_metric(const Metric& metric, FieldList fields);
std::expected<void, model::StorageError> validate_aggregate_json_path(
    const std::optional<std::string>& pointer, const model::FieldType& type, bool unnest_allowed);
std::expected<std::size_t, model::StorageError> count_unnest_markers(std::string_view pointer);
std::expected<void, model::StorageError> validate_aggregate_expression(
    const AggregateExpression& node, FieldList fields, std::uint32_t depth, std::size_t& leaves,
    bool& aggregate_seen);

// No cycle, no chain of 13 formulas, every expression parses; the sets are shared by the calls
// of one aggregate.
std::expected<void, model::StorageError> check_formula_dependencies(
    std::string_view field_id, FieldList fields, std::set<std::string, std::less<>>& done,
    std::set<std::string, std::less<>>& visiting, std::uint32_t depth);

// A refused aggregate explained for agents: the member's camelCase path, one sentence and the
// values accepted there.
struct AggregateProblem {
    std::string path;
    std::string message;
    std::vector<std::string> choices;
    friend bool operator==(const AggregateProblem&, const AggregateProblem&) = default;
};
std::optional<AggregateProblem> aggregate_problem(const AggregateSpec& spec, FieldList fields);
// "a number field", "a datetime field", "a formula with text output", ...
std::string field_kind_description(const model::Field& field, FieldList fields);
// The wire names of the operations (count to median) the metric's field and pointer allow.
std::vector<std::string> valid_operations_for(const Metric& metric, FieldList fields);

// Both filters must hold; nothing when both are absent or empty.
std::optional<FilterGroup> merge_filter_groups(const std::optional<FilterGroup>& first,
                                               const std::optional<FilterGroup>& second);
// A copy of the aggregate whose filter also requires the extra group (a page or control filter).
AggregateSpec aggregate_with_filter(const AggregateSpec& spec, const FilterGroup& extra);

// The fields of the expression's aggregate leaves, left to right.
std::vector<std::string> aggregate_leaf_field_ids(const AggregateExpression& expression);

}  // namespace zevadev::query
