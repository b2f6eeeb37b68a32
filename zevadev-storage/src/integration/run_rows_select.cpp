/*
 * Picks the rows an enrichment run covers and sorts them into inputs to send and outcomes already
 * known. select_run_rows turns the run options into rows, by id or by paging through positions.
 * plan_enrichment_rows then sets aside rows that a waterfall has settled, applies the run
 * condition, and builds inputs along either the catalog or the custom HTTP path. Rows that drop
 * out on the way are reported as skipped or failed.
 */
#include "zevadev/storage/integration/run_rows_select.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "zevadev/formula/compute.hpp"
#include "zevadev/formula/plan.hpp"
#include "zevadev/model/run_mode_json.hpp"
#include "zevadev/storage/catalog_view.hpp"
#include "zevadev/storage/integration/local_record.hpp"
#include "zevadev/storage/integration/run_inputs.hpp"
#include "zevadev/storage/reads/query_store.hpp"
#include "zevadev/storage/reads/record_paging.hpp"
#include "zevadev/storage/tables/waterfalls.hpp"

namespace zevadev::storage {

namespace json = platform::json;
namespace rm = model::run_mode;
using model::StorageError;

// Options given by the caller win untouched. Otherwise the run takes the smaller of the two
// counts, so 10 and 3 give the first 3.
model::EnrichmentRunOptions run_options_or_default(
    const std::optional<model::EnrichmentRunOptions>& options, std::uint32_t count_a,
    std::uint32_t count_b) {
    if (options) return *options;
    model::EnrichmentRunOptions out;
    out.mode = {rm::First{std::min(count_a, count_b)}};
    return out;
}

// The mode is written as text by the model's own writer and parsed back, so its JSON form is
// defined in one place. A missing predicate_id appears as an explicit null, and record_ids are not
// written.
json::Value run_options_json(const model::EnrichmentRunOptions& options) {
    std::string mode_text;
    model::write_enrichment_run_mode(options.mode, mode_text);
    json::Value value = json::Value::object();
    value.append("mode", json::parse(mode_text).value_or(json::Value::null()));
    value.append("force", json::Value::boolean(options.force));
    value.append("predicate_id", options.predicate_id ? json::Value::string(*options.predicate_id)
                                                      : json::Value::null());
    return value;
}

namespace {

RunRow run_row_of(std::string id, std::string table_id, std::int64_t position,
                  const CellMap& cells) {
    RunRow row{std::move(id), std::move(table_id), position, {}};
    for (const auto& [field, value] : cells) row.cells.emplace(field, value);
    return row;
}

// The record as a row of the table, or none for no record or one of another table.
std::expected<std::optional<RunRow>, StorageError> table_row(const StoreHandle& store,
                                                            std::string_view table_id,
                                                            std::string_view record_id) {
    auto found = find_local_record(store, record_id);
    if (!found) return std::unexpected(found.error());
    // A record of another table is treated like a missing one, so an id cannot pull a foreign row
    // into the run.
    if (!*found || (*found)->table_id != table_id) return std::optional<RunRow>{};
    return std::optional<RunRow>(
        run_row_of((*found)->id, (*found)->table_id, (*found)->position, (*found)->cells));
}

constexpr std::uint64_t kSelectPage = 200;

// Pages in (position, id) order from `start`, taking records while `below` holds for their
// position; stops at the first that does not.
std::expected<std::vector<RunRow>, StorageError> page_rows(const StoreHandle& store,
                                                          std::string_view table_id,
                                                          PageStart start,
                                                          std::optional<std::uint64_t> below) {
    // The bound is a position and not a number of rows: with `below` at 3 and rows at positions 0,
    // 2 and 5, two rows are returned.
    QueryStore query(store);
    std::vector<RunRow> rows;
    for (;;) {
        auto page = page_records_by_position(query, table_id, kSelectPage, start, std::nullopt,
                                             std::nullopt);
        if (!page) return std::unexpected(page.error());
        for (const auto& entry : page->rows) {
            const TableRecord& record = entry.record;
            // Tested before the cast below, because -1 as an unsigned value is
            // 18446744073709551615 and would pass for a position past any bound.
            if (record.position < 0)
                return std::unexpected(StorageError::invalid_value("record position"));
            if (below && static_cast<std::uint64_t>(record.position) >= *below) return rows;
            rows.push_back(run_row_of(record.id, record.table_id, record.position, record.cells));
        }
        // An empty page ends the loop even if it claims a successor, so paging cannot go round
        // without progress.
        if (!page->has_next || !page->next_cursor || page->rows.empty()) return rows;
        start = PageStart::after(*page->next_cursor);
    }
}

}  // namespace

// An explicit list of ids takes precedence over the mode. Listed rows come back in the order of
// the list, repeats included, and ids not found in the table are left out silently.
std::expected<std::vector<RunRow>, StorageError> select_run_rows(
    const StoreHandle& store, std::string_view table_id, const model::EnrichmentRunOptions& options) {
    if (auto ok = model::validate_enrichment_run_mode(options); !ok)
        return std::unexpected(ok.error());
    if (options.record_ids) {
        std::vector<RunRow> rows;
        for (const auto& id : *options.record_ids) {
            auto row = table_row(store, table_id, id);
            if (!row) return std::unexpected(row.error());
            if (*row) rows.push_back(std::move(**row));
        }
        return rows;
    }
    if (const auto* record = std::get_if<rm::Record>(&options.mode.mode)) {
        auto row = table_row(store, table_id, record->record_id);
        if (!row) return std::unexpected(row.error());
        std::vector<RunRow> rows;
        if (*row) rows.push_back(std::move(**row));
        return rows;
    }
    // Positions count from 0, so the first n rows are those at positions below n.
    if (const auto* first = std::get_if<rm::First>(&options.mode.mode))
        return page_rows(store, table_id, PageStart::top(), first->count);
    if (const auto* range = std::get_if<rm::Range>(&options.mode.mode)) {
        // Range numbers count from 1 and include both ends. The range 3 to 5 starts at position 2
        // with the bound 5, which covers positions 2, 3 and 4. A start of 0 would wrap in the
        // subtraction, so it is refused first.
        if (range->start == 0)
            return std::unexpected(StorageError::invalid_value("enrichment run range"));
        return page_rows(store, table_id,
                         PageStart::at(static_cast<std::int64_t>(range->start - 1)), range->end);
    }
    return page_rows(store, table_id, PageStart::top(), std::nullopt);
}

namespace {

// A row the waterfall already answered, through any step, or that this step answered itself
// (accepted or not): asking again would pay for an answer the table holds. Rows nobody answered
// stay candidates, so a step added, moved up or failed before is tried; an unreadable trace
// keeps the row too.
bool waterfall_row_settled(std::span<const model::Field> fields, const WaterfallGroup& group,
                           std::string_view field_id, const model::RecordCells& cells) {
    auto trace = trace_waterfall_row(fields, group, cells);
    if (!trace) return false;
    if (trace->answered) return true;
    // The row as a whole has no answer, so this field's own step is looked up. A step that is
    // absent from the trace, or has no answer, leaves the row a candidate.
    const auto own = std::ranges::find(trace->steps, field_id, &StepTrace::field_id);
    return own != trace->steps.end() && own->has_answer;
}

PlannedOutcome skipped(std::string record_id) { return {std::move(record_id), "skipped", {}}; }

// The cells the bindings read, formula fields computed with a fresh plan and step budget.
std::expected<void, StorageError> compute_binding_fields(std::span<const model::Field> fields,
                                                         const model::CustomHttpMethodConfig& method,
                                                         RunRow& row) {
    // Results are written back into the row, so a formula for a later binding sees the values
    // computed for earlier ones.
    const formula::FormulaPlan plan = formula::build_formula_plan(fields);
    formula::RowEvalContext context;
    for (const auto& binding : method.bindings) {
        std::string field_id;
        if (const auto* column = binding.source.if_column()) field_id = column->field_id;
        else if (const auto* path = binding.source.if_json()) field_id = path->field_id;
        else continue;
        auto value = formula::formula_field_value(plan, row.cells, field_id, context);
        // A failed formula ends the whole planning with an error, whereas the catalog path drops
        // just the record concerned.
        if (!value) return std::unexpected(StorageError::invalid_value("formula input"));
        row.cells.insert_or_assign(field_id, std::move(*value));
    }
    return {};
}

}  // namespace

// Consumes the rows and returns inputs and outcomes. On success, each row passed in ends up as one
// or the other, provided record ids are distinct.
std::expected<RowPlan, StorageError> plan_enrichment_rows(std::span<const model::Field> fields,
                                                          std::vector<RunRow> rows,
                                                          std::string_view field_id,
                                                          const model::EnrichmentConfig& config,
                                                          bool force) {
    RowPlan plan;
    std::vector<RunRow> candidates;
    std::vector<std::string> waterfall_skipped;
    // force lifts the waterfall check alone; the run condition below still applies to a forced
    // run.
    const auto group = force ? std::nullopt : find_waterfall_of_field(fields, field_id);
    for (auto& row : rows) {
        if (group && waterfall_row_settled(fields, *group, field_id, row.cells)) {
            waterfall_skipped.push_back(row.record_id);
        } else {
            candidates.push_back(std::move(row));
        }
    }
    // Evaluated for the remaining candidates, so a settled row is skipped whatever its condition
    // would say. An undecided condition counts as failed and not as skipped, which keeps an
    // evaluation problem visible.
    if (config.run_condition) {
        std::vector<RunRow> met;
        for (auto& row : candidates) {
            switch (formula::evaluate_row_condition(config.run_condition->expression, fields, row.cells)) {
            case formula::RowConditionOutcome::Met: met.push_back(std::move(row)); break;
            case formula::RowConditionOutcome::NotMet: plan.outcomes.push_back(skipped(row.record_id)); break;
            case formula::RowConditionOutcome::Undecided:
                plan.outcomes.push_back({row.record_id, "failed", "condition_evaluation"});
                break;
            }
        }
        candidates = std::move(met);
    }
    // Added after the condition's outcomes, so the outcomes do not follow the order of the rows.
    for (auto& id : waterfall_skipped) plan.outcomes.push_back(skipped(std::move(id)));

    if (!config.custom_http) {
        // Stays empty when no catalog view is installed or the view gives no shape for the method.
        // build_row_inputs then treats every binding as mandatory.
        std::optional<CatalogMethodShape> shape;
        if (const CatalogView* view = installed_catalog_view())
            shape = view->method_shape(config.provider_id, config.method_id);
        std::vector<RowRecord> records;
        records.reserve(candidates.size());
        // The cells are moved out and the candidates are not read again on this path.
        for (auto& row : candidates) records.push_back({row.record_id, std::move(row.cells)});
        plan.inputs = build_row_inputs(fields, records, config.input_map, shape ? &*shape : nullptr);
        // The set holds views into plan.inputs, so that vector must not change while the set is in
        // use. It serves to find the records build_row_inputs left out, which become skipped
        // outcomes.
        std::set<std::string_view> planned;
        for (const auto& input : plan.inputs) planned.insert(input.record_id);
        for (const auto& record : records)
            if (!planned.contains(record.record_id)) plan.outcomes.push_back(skipped(record.record_id));
        return plan;
    }
    // Formula fields have to be computed before the inputs are built, since
    // build_custom_http_inputs is given the rows and bindings but no field definitions.
    for (auto& row : candidates)
        if (auto ok = compute_binding_fields(fields, *config.custom_http, row); !ok)
            return std::unexpected(ok.error());
    for (auto& item : build_custom_http_inputs(candidates, config.custom_http->bindings)) {
        if (item.input) plan.inputs.push_back({std::move(item.record_id), std::move(*item.input)});
        else plan.outcomes.push_back(skipped(std::move(item.record_id)));
    }
    return plan;
}

}  // namespace zevadev::storage
