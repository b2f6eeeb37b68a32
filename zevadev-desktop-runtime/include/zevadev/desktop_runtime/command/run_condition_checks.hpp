#pragma once

// Trying out an enrichment column's run condition before it is set: the configuration the
// condition lands in (a waterfall's first step, whichever of its fields was chosen), a preview
// of the condition over the first records of a view with what the run would do to each, and how
// many of the table's first 10,000 records it would run on. Nothing is written.
//
// The waterfalls of a table, the rows a run covers and the run's plan come from the enrichment
// run services, reached through RunConditionServices.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/desktop_runtime/command/formula_preview.hpp"
#include "zevadev/model/enrichment_config.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::desktop_runtime {

inline constexpr std::uint64_t kRunConditionCountedRows = 10'000;

struct WaterfallGroup {
    std::string result_field_id;
    std::vector<std::string> step_field_ids;  // in run order
};

struct LeftOutRecord {
    std::string record_id;
    std::string status;  // "failed" when the condition could not be evaluated, "skipped", ...
};

struct PlannedRun {
    std::vector<std::string> planned_record_ids;
    std::vector<LeftOutRecord> left_out;
};

class RunConditionServices {
public:
    virtual ~RunConditionServices() = default;
    virtual std::vector<WaterfallGroup> waterfall_groups(std::span<const model::Field> fields) = 0;
    // The first `count` records of the table in the order a run takes them.
    virtual std::expected<std::vector<storage::TableRecord>, model::StorageError> select_run_rows(
        storage::QueryStore& store, std::string_view table_id, std::uint64_t count) = 0;
    // The run condition of the configuration is evaluated per record there.
    virtual std::expected<PlannedRun, model::StorageError> plan_enrichment_rows(
        std::span<const model::Field> fields, std::span<const storage::TableRecord> records,
        const model::EnrichmentConfig& config) = 0;
};

enum class RunOutcome : std::uint8_t { WouldRun = 0, Skipped = 1, Failed = 2 };

struct RunConditionSummary {
    std::uint64_t would_run = 0;
    std::uint64_t skipped = 0;
    std::uint64_t failed = 0;
    std::uint64_t rows_considered = 0;
    std::uint64_t table_rows = 0;
    friend bool operator==(const RunConditionSummary&, const RunConditionSummary&) = default;
};

struct RunConditionPreview {
    FormulaPreview preview;
    std::vector<RunOutcome> row_outcomes;  // one per preview row
    RunConditionSummary summary;
};

// A copy of the target enrichment's configuration with `condition` as its run condition.
// InvalidValue "field" for no such field, "field is not an enrichment" for another type.
std::expected<model::EnrichmentConfig, model::StorageError> enrichment_config_with_run_condition(
    storage::QueryStore& store, RunConditionServices& services, std::string_view table_id,
    std::string_view field_id, std::string_view condition);

// InvalidValue "run condition" without one; a condition that is not true or false gives the
// "not_boolean" diagnostic with no rows.
std::expected<RunConditionPreview, model::StorageError> preview_run_condition(
    storage::QueryStore& store, RunConditionServices& services, std::string_view table_id,
    std::optional<std::string_view> view_id, const model::EnrichmentConfig& config,
    std::uint64_t row_count);

std::expected<std::vector<RunOutcome>, model::StorageError> run_condition_outcomes(
    RunConditionServices& services, const storage::TableDefinition& table,
    std::span<const storage::TableRecord> records, const model::EnrichmentConfig& config);

// "Would run on 3 of the first 10,000 rows (25,000 in the table)" or "Would run on 2 of 3 rows".
std::string run_condition_summary_text(const RunConditionSummary& summary);
// Digits with a comma before every group of three from the right.
std::string group_thousands(std::uint64_t count);

}  // namespace zevadev::desktop_runtime
