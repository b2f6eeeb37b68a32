#pragma once

// Enrichment columns over formulas: the fields a column reads, the columns that must run
// before it, the order of a run, the stored fields behind its inputs, and run conditions.

#include <cstdint>
#include <expected>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/formula/plan.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::formula {

struct RunOrderStep {
    std::string column_id;
    std::vector<std::string> depends_on;  // byte order, only columns of the same run
    friend bool operator==(const RunOrderStep&, const RunOrderStep&) = default;
};

std::set<std::string> enrichment_run_dependencies(std::span<const model::Field> fields,
                                                  std::string_view column_id);
std::vector<std::string> upstream_enrichment_columns(std::span<const model::Field> fields,
                                                     std::string_view column_id);
// Columns in column order, each after the columns it depends on; "run dependency cycle" when
// requested columns depend on each other in a circle.
std::expected<std::vector<RunOrderStep>, model::StorageError> plan_enrichment_run_order(
    std::span<const model::Field> fields, std::span<const std::string> column_ids);
// The stored fields an enrichment configuration reads through its input map (required template
// placeholders only; formula fields replaced by the stored fields behind them), repeats kept.
std::vector<std::string> stored_input_field_ids(const model::EnrichmentConfig& config,
                                                const FormulaPlan& plan);

enum class RowConditionOutcome : std::uint8_t { Met, NotMet, Undecided };
RowConditionOutcome evaluate_row_condition(std::string_view condition_text,
                                           std::span<const model::Field> fields,
                                           const RecordCells& cells);

}  // namespace zevadev::formula
