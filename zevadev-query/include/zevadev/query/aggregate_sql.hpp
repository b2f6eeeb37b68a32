#pragma once

// The one statement of an aggregate: its keys (plain, at a JSON path, unnested from an array, a
// date bucket), its metrics, the filter, the grouping, and the Top-N ranking with Other rows
// around it. Columns are named _a0.. (keys, then metrics) and _hs{i}/_hc{i} for the partial sums
// and counts of average metrics. Every value from the aggregate request is a bound parameter;
// the text holds only aliases, operators and the integer limits.
//
// Date buckets read the wall clock of the workspace's zone through the SQL function
// zevadev_wall_ms(ms, zone), which the connection must provide.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/query/aggregate.hpp"
#include "zevadev/query/sql_fragment.hpp"

namespace zevadev::query {

inline constexpr std::string_view kWallMsFunction = "zevadev_wall_ms";
inline constexpr std::int64_t kMaxUnnestElements = 256;

// The clock the buckets and relative-date filters of one aggregate use.
struct AggregateClock {
    RelativeDateContext dates;
    std::string zone_name = "UTC";  // the IANA name of dates.zone
};

// A metric's column. COUNT(*) without a field whatever the operation; InvalidValue "field" for
// a missing field, "formula blank" for counting a formula without a result type, "aggregate
// expression" for a calculated operation.
std::expected<SqlFragment, model::StorageError> metric_sql(
    MetricOperation op, const std::optional<std::string>& field_id,
    const std::optional<std::string>& json_path, FieldList fields);
std::expected<SqlFragment, model::StorageError> expression_sql(const AggregateExpression& e,
                                                               FieldList fields);

// A key value at a JSON pointer inside a field, JSON true and false as the texts 'true' and
// 'false'. The pointer's member names may not hold '"' or '\' (InvalidValue "json path").
std::expected<SqlFragment, model::StorageError> json_path_key_sql(const model::Field& field,
                                                                  std::string_view pointer);

// Empty texts of text-like, JSON and text formula keys become NULL (the group without a key).
std::expected<SqlFragment, model::StorageError> blank_text_as_null(SqlFragment key,
                                                                   const model::Field& field,
                                                                   FieldList fields);
// A Boolean field or a formula with a boolean result.
std::expected<bool, model::StorageError> is_boolean_key(const model::Field& field,
                                                        FieldList fields);

struct AggregateOrderTerms {
    std::string order_by;
    std::vector<std::string> ascending;  // one per key
};
std::expected<AggregateOrderTerms, model::StorageError> aggregate_order_terms(
    const AggregateSpec& spec, FieldList fields);

// The date bucket key of a value in the clock's zone (UTC for dates without a time part).
std::expected<SqlFragment, model::StorageError> date_bucket_key_sql(const model::Field& field,
                                                                    TimeBucket bucket,
                                                                    FieldList fields,
                                                                    const AggregateClock& clock);

struct AggregateStatement {
    SqlFragment statement;             // parameters in text order
    std::optional<SqlFragment> guard;  // the most unnested elements of one record, when unnesting
    std::vector<bool> key_is_boolean;  // one per key: group key first, then series key
    std::size_t metric_count = 0;
    bool ranked = false;  // rows end with the group and series Other flags
};

// The statement of a spec already validated against the fields.
std::expected<AggregateStatement, model::StorageError> build_aggregate_statement(
    const AggregateSpec& spec, FieldList fields, const AggregateClock& clock,
    std::string_view table_id);

}  // namespace zevadev::query
