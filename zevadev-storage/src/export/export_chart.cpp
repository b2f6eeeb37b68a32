/*
 * Turns a chart definition into finished text rows for an export, and compares two such
 * definitions. Planning checks the table and the extra filter, runs the aggregate at once, then
 * fills the plan's columns, rows and count, so the later writing step only has texts to copy out.
 * Columns and row texts are built in one order, group, series, metrics, and must stay in step
 * because a text is tied to its column by position alone. The comparison needs no store: it works
 * on plain members and on the printed texts of filters and expressions.
 */
#include "export/export_chart.hpp"

#include <algorithm>

#include "zevadev/model/cell_display.hpp"
#include "zevadev/query/filter.hpp"
#include "zevadev/query/filter_spec_json.hpp"
#include "zevadev/query/metric_text.hpp"
#include "zevadev/query/time_bucket.hpp"
#include "zevadev/storage/reads/aggregate_run.hpp"
#include "zevadev/storage/reads/query_store.hpp"

namespace zevadev::storage {

namespace {

using model::StorageError;
using query::MetricOperation;

// The kind is Text whatever the field's own type, because group and series cells are written as
// labels such as "Other" or the name of a time bucket.
ExportColumn header_column(std::span<const model::Field> fields, std::string_view field_id) {
    ExportFieldHeader header = export_field_header(fields, field_id);
    return ExportColumn{std::move(header.id), std::move(header.key), std::move(header.label),
                        query::ColumnValueKind::Text};
}

// The metric's field format for value-preserving operations on a plain Number field; the
// chart default (no currency, percent or grouping, "." before the decimals) otherwise.
model::NumberFormat metric_format(const query::Metric& metric,
                                  std::span<const model::Field> fields) {
    model::NumberFormat plain;
    plain.separators = model::NumberSeparators::CommaPeriod;
    const bool keeps_unit =
        metric.operation == MetricOperation::Sum || metric.operation == MetricOperation::Average ||
        metric.operation == MetricOperation::Median || metric.operation == MetricOperation::Min ||
        metric.operation == MetricOperation::Max;
    // Other operations do not yield a value in the field's unit, and a value reached through
    // json_path is not the field's own, so both keep the plain format. A Sum over a currency field
    // goes on and takes the field's format.
    if (!keeps_unit || !metric.field_id || metric.json_path) return plain;
    auto field = std::ranges::find(fields, *metric.field_id, &model::Field::id);
    if (field == fields.end()) return plain;
    const model::NumberFormat* format = field->field_type.if_number();
    return format != nullptr ? *format : plain;
}

std::string expression_text(const std::optional<query::AggregateExpression>& expression) {
    return expression ? query::print_metric_expression(*expression) : std::string();
}

// Any difference counts, the label included; an absent expression compares as empty text.
bool same_metric(const query::Metric& a, const query::Metric& b) {
    return a.label == b.label && a.operation == b.operation && a.field_id == b.field_id &&
           a.json_path == b.json_path && expression_text(a.expression) == expression_text(b.expression);
}

std::string filter_text(const std::optional<query::FilterSpec>& filter) {
    return filter ? query::filter_spec_to_json(*filter) : std::string();
}

}  // namespace

bool same_chart(const query::AggregateSpec& a, const query::AggregateSpec& b) {
    auto same_group = [](const query::GroupBy& x, const query::GroupBy& y) {
        return x.field_id == y.field_id && x.json_path == y.json_path &&
               x.found_by == y.found_by && x.time_bucket == y.time_bucket;
    };
    auto same_series = [](const query::AggregateSeries& x, const query::AggregateSeries& y) {
        return x.field_id == y.field_id && x.json_path == y.json_path && x.limit == y.limit;
    };
    auto same_order = [](const query::AggregateOrder& x, const query::AggregateOrder& y) {
        return x.by == y.by && x.metric_index == y.metric_index && x.direction == y.direction;
    };
    // Two absent parts are equal, and one absent against one present is not. The presence test
    // comes first, so both sides hold a value when they are dereferenced.
    auto same_optional = [](const auto& x, const auto& y, auto same) {
        return x.has_value() == y.has_value() && (!x || same(*x, *y));
    };
    return a.source.table_id == b.source.table_id && a.limit == b.limit &&
           std::ranges::equal(a.metrics, b.metrics, same_metric) &&
           same_optional(a.group_by, b.group_by, same_group) &&
           same_optional(a.series, b.series, same_series) &&
           same_optional(a.order, b.order, same_order) && filter_text(a.filter) == filter_text(b.filter);
}

std::expected<void, StorageError> plan_chart_export(QueryStore& store, ExportPlan& plan,
                                                    const query::AggregateSpec& chart,
                                                    const std::optional<query::FilterSpec>& extra_filter) {
    const std::span<const model::Field> fields = plan.table.fields;
    if (chart.source.table_id != plan.table.id)
        return std::unexpected(StorageError::invalid_value("export chart"));
    // Checked by itself before the merge, so a refusal here concerns the extra filter and not the
    // chart's own.
    if (extra_filter) {
        if (auto ok = query::validate_filter_spec(*extra_filter, fields); !ok)
            return std::unexpected(ok.error());
    }
    query::AggregateSpec spec = chart;
    // Merged into the copy; the caller's chart stays as it was.
    if (extra_filter) spec.filter = merge_filter_specs(chart.filter, extra_filter);
    auto result = execute_aggregate(store, plan.table.id, spec);
    if (!result) return std::unexpected(result.error());

    if (chart.group_by) plan.columns.push_back(header_column(fields, chart.group_by->field_id));
    if (chart.series) plan.columns.push_back(header_column(fields, chart.series->field_id));
    // Holds one format per metric at the metric's index, which the row loop below relies on.
    std::vector<model::NumberFormat> formats;
    for (const auto& metric : chart.metrics) {
        plan.columns.push_back(ExportColumn{metric.field_id.value_or(""), "", metric.label,
                                            query::ColumnValueKind::Number});
        formats.push_back(metric_format(metric, fields));
    }

    ChartRows rows;
    using query::OtherKind;
    for (const auto& row : result->rows) {
        std::vector<std::string> texts;
        if (chart.group_by) {
            const bool other = row.other == OtherKind::Group || row.other == OtherKind::Both;
            // The folded row is tested first, so it reads "Other" even when it carries no group
            // value; an ordinary row without a value reads "Empty".
            if (other) {
                texts.emplace_back("Other");
            } else if (!row.group) {
                texts.emplace_back("Empty");
            } else if (chart.group_by->time_bucket) {
                texts.push_back(query::time_bucket_label(*row.group, *chart.group_by->time_bucket));
            } else {
                texts.push_back(*row.group);
            }
        }
        if (chart.series) {
            const bool other = row.other == OtherKind::Series || row.other == OtherKind::Both;
            texts.emplace_back(other ? "Other" : row.series.value_or("Empty"));
        }
        for (std::size_t i = 0; i < chart.metrics.size(); ++i) {
            // A result row with fewer values than metrics still gets its full width: with 3
            // metrics and 2 values, the third text is empty.
            const std::optional<double> value = i < row.values.size() ? row.values[i] : std::nullopt;
            texts.push_back(value ? model::format_number_cell(*value, formats[i]) : std::string());
        }
        rows.rows.push_back(std::move(texts));
    }
    // Taken before the move on the next line empties the rows.
    plan.row_count = rows.rows.size();
    plan.rows = std::move(rows);
    return {};
}

}  // namespace zevadev::storage
