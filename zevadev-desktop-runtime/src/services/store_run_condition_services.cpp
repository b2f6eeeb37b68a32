/*
 * Supplies what a conditional enrichment run needs before it starts: the waterfall groups among
 * the fields, the first rows of a table, and the split of those rows into ones to run and ones to
 * leave out. Rows from select_run_rows have the record type that plan_enrichment_rows takes, so
 * the two can be chained. No state is kept between calls.
 */
#include "zevadev/desktop_runtime/services/store_run_condition_services.hpp"

#include <utility>

#include "zevadev/formula/compute.hpp"
#include "zevadev/storage/integration/run_rows_select.hpp"
#include "zevadev/storage/reads/query_store.hpp"
#include "zevadev/storage/tables/waterfalls.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::StorageError;

class StoreRunConditionServices final : public RunConditionServices {
public:
    std::vector<WaterfallGroup> waterfall_groups(std::span<const model::Field> fields) override {
        std::vector<WaterfallGroup> out;
        for (auto& group : storage::waterfall_groups_of_fields(fields))
            out.push_back({std::move(group.result_field_id), std::move(group.step_field_ids)});
        return out;
    }

    std::expected<std::vector<storage::TableRecord>, StorageError> select_run_rows(
        storage::QueryStore& store, std::string_view table_id, std::uint64_t count) override {
        model::EnrichmentRunOptions options;
        // Asks for the first count rows; the other options keep their defaults.
        options.mode.mode = model::run_mode::First{count};
        auto rows = storage::select_run_rows(store.store(), table_id, options);
        if (!rows) return std::unexpected(std::move(rows.error()));
        std::vector<storage::TableRecord> out;
        out.reserve(rows->size());
        // The rows are local, so ids and cells are moved into the new records instead of being
        // copied.
        for (auto& row : *rows)
            out.push_back({std::move(row.record_id), std::move(row.table_id), row.position,
                           storage::CellMap(std::make_move_iterator(row.cells.begin()),
                                            std::make_move_iterator(row.cells.end()))});
        return out;
    }

    // Goes through the records in order and never returns an error: a condition that cannot be
    // decided costs that one record, not the plan. With records a, b and c giving Met, NotMet and
    // Undecided, a is planned, b is left out as "skipped" and c as "failed".
    std::expected<PlannedRun, StorageError> plan_enrichment_rows(
        std::span<const model::Field> fields, std::span<const storage::TableRecord> records,
        const model::EnrichmentConfig& config) override {
        PlannedRun out;
        for (const auto& record : records) {
            // Without a condition each record is planned and no formula is evaluated.
            if (!config.run_condition) {
                out.planned_record_ids.push_back(record.id);
                continue;
            }
            const model::RecordCells cells(record.cells.begin(), record.cells.end());
            switch (
                formula::evaluate_row_condition(config.run_condition->expression, fields, cells)) {
                case formula::RowConditionOutcome::Met:
                    out.planned_record_ids.push_back(record.id);
                    break;
                case formula::RowConditionOutcome::NotMet:
                    out.left_out.push_back({record.id, "skipped"});
                    break;
                case formula::RowConditionOutcome::Undecided:
                    out.left_out.push_back({record.id, "failed"});
                    break;
            }
        }
        return out;
    }
};

}  // namespace

std::unique_ptr<RunConditionServices> make_store_run_condition_services() {
    return std::make_unique<StoreRunConditionServices>();
}

}  // namespace zevadev::desktop_runtime
