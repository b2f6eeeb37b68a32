#pragma once

// Top groups and series of an aggregate with everything beyond folded into "Other" rows, in one
// SQLite statement around the grouped query, and the tagging of its result rows.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/query/aggregate.hpp"

namespace zevadev::query {

// How an Other row re-aggregates a metric column.
enum class MetricMerge : std::uint8_t { Sum, Min, Max, WeightedAverage, None };
MetricMerge metric_merge_kind(MetricOperation op) noexcept;

// The grouped query names its columns _a0.. (keys, then metrics) and, per average metric j,
// the partial sum _hs{j} and count _hc{j}.
struct RankedAggregatePlan {
    std::string grouped_sql;
    std::size_t key_count = 1;        // 1 or 2
    std::vector<MetricMerge> merges;  // one per metric
    std::string row_order;
    std::vector<std::string> tie_breaks;  // one per key, may be fewer
    std::size_t weight_metric = 0;
    std::uint32_t group_limit = 10;
    std::uint32_t series_limit = 1;
    bool rank_by_first = false;
    std::string flag_type = "REAL";
};

// The statement; it has no parameters of its own (the grouped query's bind in place).
std::string ranked_aggregate_sql(const RankedAggregatePlan& plan);

enum class OtherKind : std::uint8_t { Group, Series, Both };

struct AggregateRow {
    std::vector<std::optional<double>> values;
    std::optional<std::string> group;
    std::optional<std::string> series;
    std::optional<OtherKind> other;
    std::optional<std::uint8_t> slot;
    friend bool operator==(const AggregateRow&, const AggregateRow&) = default;
};

struct AggregateResult {
    std::vector<AggregateRow> rows;
    bool truncated = false;
    bool series_truncated = false;
};

// Rows as the statement returns them: labels, then the metric values followed by the group and
// series flags. InvalidValue "aggregate rank" for a row without both flags.
std::expected<AggregateResult, model::StorageError> tag_other_rows(const AggregateSpec& spec,
                                                                   std::vector<AggregateRow> raw);

}  // namespace zevadev::query
