#pragma once

// Which records an enrichment run covers and what it does with each: the rows chosen by the run's
// options, then the plan that gives every row a provider input or settles it at once (skipped by
// the waterfall, the run condition or a missing input; failed when the condition cannot be
// evaluated). The plan reads no database: it works on the fields, rows and configuration it is
// given.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/cell_value.hpp"
#include "zevadev/model/enrichment_config.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/input_binding.hpp"
#include "zevadev/model/run_mode.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/integration/run_rows.hpp"

namespace zevadev::storage {

class StoreHandle;

// One record as chosen for a run; a field without an entry is an empty cell.
struct RunRow {
    std::string record_id;
    std::string table_id;
    std::int64_t position = 0;
    model::RecordCells cells;
    friend bool operator==(const RunRow&, const RunRow&) = default;
};

// A row the plan settles without a provider call.
struct PlannedOutcome {
    std::string record_id;
    std::string status;                     // "skipped" or "failed"
    std::optional<std::string> error_code;  // "condition_evaluation" with "failed"
    friend bool operator==(const PlannedOutcome&, const PlannedOutcome&) = default;
};

struct RowPlan {
    std::vector<RowInput> inputs;           // rows to call, in calling order
    std::vector<PlannedOutcome> outcomes;   // condition, then waterfall, then no-input rows
};

// The options given, else the column's default: the first min(a, b) rows, no force.
model::EnrichmentRunOptions run_options_or_default(
    const std::optional<model::EnrichmentRunOptions>& options, std::uint32_t count_a,
    std::uint32_t count_b);

// {"force", "mode", "predicate_id"}; the record list is never written.
platform::json::Value run_options_json(const model::EnrichmentRunOptions& options);

// The rows of the table the options cover, in position order (a record list: in list order).
// Ids of no record or of another table are left out. The options' validation errors as they
// are; InvalidValue "record position" for a stored negative position.
std::expected<std::vector<RunRow>, model::StorageError> select_run_rows(
    const StoreHandle& store, std::string_view table_id, const model::EnrichmentRunOptions& options);

// Plans the rows for the enrichment field. Unless forced, a step of a waterfall skips the rows the
// waterfall already answered and those its own cell answered. InvalidValue "formula input" when a custom HTTP
// binding's formula field cannot be evaluated for a row; nothing else fails.
std::expected<RowPlan, model::StorageError> plan_enrichment_rows(
    std::span<const model::Field> fields, std::vector<RunRow> rows, std::string_view field_id,
    const model::EnrichmentConfig& config, bool force);

}  // namespace zevadev::storage
