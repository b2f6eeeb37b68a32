/*
 * Limits a grouped aggregate to its leading groups and series and folds the rest into "other"
 * rows. ranked_aggregate_sql wraps the grouped query in a chain of CTEs that total, rank, flag and
 * fold, and it puts two flags, for the first and second key, at the end of each row.
 * tag_other_rows reads those flags, removes them and marks the rows. The two must agree on the
 * place and order of the flags.
 */
#include "zevadev/query/aggregate_rank.hpp"

namespace zevadev::query {
namespace {

std::string col(std::string_view prefix, std::size_t i) {
    return std::string(prefix) + std::to_string(i);
}

template <class F>
std::string joined(std::size_t n, F&& piece) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += ", ";
        out += piece(i);
    }
    return out;
}

}  // namespace

// How values of several groups combine into one. Distinct counts and medians cannot be merged from
// their results: two groups with values {x, y} and {y, z} count 2 each, but 3 together.
MetricMerge metric_merge_kind(MetricOperation op) noexcept {
    switch (op) {
        case MetricOperation::Count:
        case MetricOperation::CountNonEmpty:
        case MetricOperation::Sum: return MetricMerge::Sum;
        case MetricOperation::Average: return MetricMerge::WeightedAverage;
        case MetricOperation::Min: return MetricMerge::Min;
        case MetricOperation::Max: return MetricMerge::Max;
        default: return MetricMerge::None;
    }
}

std::string ranked_aggregate_sql(const RankedAggregatePlan& p) {
    const std::size_t k = p.key_count;
    const std::size_t m = p.merges.size();
    // The grouped query names its columns _a0 onwards, keys first and metrics after, so with one
    // key the first metric is _a1.
    const std::string weight = col("_a", k + p.weight_metric);
    const std::string series_total =
        k == 2 ? ", sum(" + weight + ") OVER (PARTITION BY _a1) AS _st" : "";
    // dense_rank gives all rows of a group one rank and leaves no gaps, so the limit counts groups
    // and not rows. The tie-break has to tell groups of equal total apart, or they would share a
    // rank.
    const std::string group_rank =
        p.rank_by_first ? "dense_rank() OVER (ORDER BY _first)"
                        : "dense_rank() OVER (ORDER BY _gt DESC NULLS LAST, " +
                              (p.tie_breaks.empty() ? std::string("_a0") : p.tie_breaks[0]) + ")";
    const std::string series_rank =
        k == 2 && p.tie_breaks.size() >= 2
            ? "dense_rank() OVER (ORDER BY _st DESC NULLS LAST, " + p.tie_breaks[1] + ")"
            : "1";
    // A folded key becomes NULL so that its rows fall together. A real NULL key stays separate,
    // because the flags are grouped on too.
    const std::string folded_keys = joined(k, [](std::size_t i) {
        return "CASE WHEN " + std::string(i == 0 ? "_og" : "_os") + " = 1 THEN NULL ELSE " +
               col("_a", i) + " END AS " + col("_k", i);
    });
    const std::string outputs = joined(k + m, [](std::size_t i) { return col("_o", i); });
    const std::string kept = joined(k + m, [&](std::size_t i) {
        return (i < k ? col("_k", i) : col("_a", i)) + " AS " + col("_o", i);
    });
    const std::string merged = joined(k + m, [&](std::size_t i) -> std::string {
        if (i < k) return col("_k", i);
        const std::size_t j = i - k;
        const std::string a = col("_a", i);
        switch (p.merges[j]) {
            case MetricMerge::Sum: return "sum(" + a + ")";
            case MetricMerge::Min: return "min(" + a + ")";
            case MetricMerge::Max: return "max(" + a + ")";
            case MetricMerge::WeightedAverage:
                // Averages are rebuilt from sums and counts: 10 over one row and 20 over three
                // give 70 / 4 = 17.5, not 15. The factor 1.0 avoids integer division, and a count
                // of zero gives NULL.
                return "sum(" + col("_hs", j) + ") * 1.0 / NULLIF(sum(" + col("_hc", j) + "), 0)";
            case MetricMerge::None: break;
        }
        return "NULL";
    });
    std::string group_keys;
    for (std::size_t i = 0; i < k; ++i) group_keys += ", " + col("_k", i);
    // _k is read by both halves of the union, once for kept rows and once for folded ones, so it
    // is materialized. The final order puts the folded group last, and within a kept group its
    // folded series after the others, since both carry the group's first row number.
    return "WITH _g AS (" + p.grouped_sql + "), _w AS (SELECT _g.*, row_number() OVER (ORDER BY " +
           p.row_order + ") AS _rn, sum(" + weight + ") OVER (PARTITION BY _a0) AS _gt" +
           series_total +
           " FROM _g), _x AS (SELECT _w.*, min(_rn) OVER (PARTITION BY _a0) AS _first FROM _w), _y "
           "AS "
           "(SELECT _x.*, " +
           group_rank + " AS _gr, " + series_rank +
           " AS _sr FROM _x), _z AS (SELECT _y.*, CASE WHEN _gr > " +
           std::to_string(p.group_limit) + " THEN 1 ELSE 0 END AS _og, CASE WHEN _sr > " +
           std::to_string(p.series_limit) +
           " THEN 1 ELSE 0 END AS _os FROM _y), _k AS MATERIALIZED (SELECT _z.*, " + folded_keys +
           " FROM _z) SELECT " + outputs + ", CAST(_og AS " + p.flag_type + "), CAST(_os AS " +
           p.flag_type + ") FROM (SELECT " + kept +
           ", _og, _os, _first AS _at, _rn AS _ord FROM _k WHERE _og = 0 AND _os = 0 "
           "UNION ALL SELECT " +
           merged +
           ", _og, _os, min(_first), min(_rn) FROM _k WHERE _og = 1 OR _os = 1 GROUP BY _og, _os" +
           group_keys + ") AS _u ORDER BY _og, _at, _os, _ord";
}

std::expected<AggregateResult, model::StorageError> tag_other_rows(const AggregateSpec& spec,
                                                                   std::vector<AggregateRow> raw) {
    AggregateResult out;
    // Without keys there are no flags. One row more than the limit is enough to show truncation.
    if (!spec.group_by && !spec.series) {
        out.truncated = raw.size() > spec.limit;
        if (out.truncated) raw.resize(spec.limit);
        out.rows = std::move(raw);
        return out;
    }
    const bool time_bucket = spec.group_by && spec.group_by->time_bucket.has_value();
    for (auto& row : raw) {
        const std::size_t n = row.values.size();
        // Both flags must be present and not NULL before they are read and cut off.
        if (n < 2 || !row.values[n - 2] || !row.values[n - 1])
            return std::unexpected(model::StorageError::invalid_value("aggregate rank"));
        const bool g = *row.values[n - 2] != 0;
        const bool s = *row.values[n - 1] != 0;
        row.values.resize(n - 2);
        if (spec.group_by) {
            out.truncated = out.truncated || g;
            out.series_truncated = out.series_truncated || s;
            if (g && s)
                row.other = OtherKind::Both;
            else if (g)
                row.other = OtherKind::Group;
            else if (s)
                row.other = OtherKind::Series;
            // A folded time bucket has no date to stand at, so the row is dropped, but truncated
            // has already been set.
            if (g && time_bucket) continue;
        } else {
            // The single key is the series.
            if (g) {
                row.other = OtherKind::Series;
                out.series_truncated = true;
            }
        }
        out.rows.push_back(std::move(row));
    }
    return out;
}

}  // namespace zevadev::query
