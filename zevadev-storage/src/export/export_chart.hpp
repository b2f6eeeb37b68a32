#pragma once

// The rows of a dashboard chart as an export: one row of texts per group of its aggregate.

#include <expected>
#include <optional>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/query/aggregate.hpp"
#include "zevadev/storage/export/export_rows.hpp"

namespace zevadev::storage {

// Fills the plan's columns, rows and count. InvalidValue "export chart" for a chart of another
// table; the filter's and the aggregate's own refusals unchanged.
std::expected<void, model::StorageError> plan_chart_export(
    QueryStore& store, ExportPlan& plan, const query::AggregateSpec& chart,
    const std::optional<query::FilterSpec>& extra_filter);

// Equal definitions, field by field (filters and calculated expressions by their texts).
bool same_chart(const query::AggregateSpec& a, const query::AggregateSpec& b);

}  // namespace zevadev::storage
