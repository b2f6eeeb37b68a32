/*
 * Works out what an enrichment's run condition would do before it is used. One path builds an
 * enrichment config carrying a new condition from a field id. The other takes such a config,
 * previews the condition as a formula, insists that it is boolean, and asks the enrichment planner
 * which rows would run. The planner is asked twice, for the previewed records and for a larger
 * counted set, and the counts end up in a summary that can be turned into a sentence.
 */
#include "zevadev/desktop_runtime/command/run_condition_checks.hpp"

#include <algorithm>
#include <set>

#include "zevadev/formula/expr.hpp"
#include "zevadev/formula/parser.hpp"
#include "zevadev/formula/source.hpp"
#include "zevadev/storage/reads/query_store.hpp"
#include "zevadev/storage/reads/table_block_page.hpp"
#include "zevadev/storage/tables/fields.hpp"

namespace zevadev::desktop_runtime {
namespace {

using model::StorageError;

// Shown both for a condition that doesn't parse after its field names were rewritten and for one
// whose result isn't boolean.
constexpr std::string_view kNotBooleanMessage =
    "a run condition must be true or false, e.g. ISBLANK({Email}) or {Score} > 5";

// Replaces the whole predicate, not just its text, so nothing from an earlier condition survives.
// The config is taken by value, which leaves the caller's copy as it was.
model::EnrichmentConfig with_condition(model::EnrichmentConfig config, std::string expression) {
    model::RecordPredicate predicate;
    predicate.expression = std::move(expression);
    config.run_condition = std::move(predicate);
    return config;
}

}  // namespace

// A comma goes in front of a digit when the number of digits still to come, that one included, is
// a multiple of three. For 1234567 this holds at index 1 (6 left) and index 4 (3 left), giving
// 1,234,567; index 0 is excluded so 123 gets no leading comma.
std::string group_thousands(std::uint64_t count) {
    const std::string digits = std::to_string(count);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

// Names the table size only when the count stopped short of it: 120 hits in 10000 of 25000 rows
// reads "Would run on 120 of the first 10,000 rows (25,000 in the table)". With equal numbers the
// shorter sentence is used.
std::string run_condition_summary_text(const RunConditionSummary& s) {
    if (s.rows_considered < s.table_rows) {
        return "Would run on " + group_thousands(s.would_run) + " of the first " +
               group_thousands(s.rows_considered) + " rows (" + group_thousands(s.table_rows) +
               " in the table)";
    }
    return "Would run on " + group_thousands(s.would_run) + " of " +
           group_thousands(s.rows_considered) + " rows";
}

// The condition of a waterfall sits on its first step, so a field id naming the result or a later
// step is redirected there before the config is read. The condition text is put in unchecked;
// preview_run_condition is where it gets parsed.
std::expected<model::EnrichmentConfig, StorageError> enrichment_config_with_run_condition(
    storage::QueryStore& store, RunConditionServices& services, std::string_view table_id,
    std::string_view field_id, std::string_view condition) {
    store.note_field_list_read();
    auto fields = storage::load_table_fields(store.connection(), table_id);
    if (!fields) return std::unexpected(std::move(fields.error()));
    std::string target(field_id);
    for (const auto& group : services.waterfall_groups(*fields)) {
        const bool member = group.result_field_id == field_id ||
                            std::find(group.step_field_ids.begin(), group.step_field_ids.end(),
                                      field_id) != group.step_field_ids.end();
        if (!member) continue;
        // A group without steps leaves the target on the field that was asked for. The first group
        // containing the field decides, as the loop stops there.
        if (!group.step_field_ids.empty()) target = group.step_field_ids.front();
        break;
    }
    auto it = std::find_if(fields->begin(), fields->end(),
                           [&](const model::Field& f) { return f.id == target; });
    if (it == fields->end()) return std::unexpected(StorageError::invalid_value("field"));
    // enrichment_config() is read just below, so other kinds of field have to be turned away
    // first.
    if (it->field_type.kind() != model::FieldType::Kind::Enrichment) {
        return std::unexpected(StorageError::invalid_value("field is not an enrichment"));
    }
    return with_condition(it->field_type.enrichment_config(), std::string(condition));
}

// Returns one outcome per record in the order of `records`, so callers can pair the two by index.
std::expected<std::vector<RunOutcome>, StorageError> run_condition_outcomes(
    RunConditionServices& services, const storage::TableDefinition& table,
    std::span<const storage::TableRecord> records, const model::EnrichmentConfig& config) {
    auto plan = services.plan_enrichment_rows(table.fields, records, config);
    if (!plan) return std::unexpected(std::move(plan.error()));
    // These views point into the ids owned by `plan`, which therefore has to outlive both sets.
    const std::set<std::string_view> planned(plan->planned_record_ids.begin(),
                                             plan->planned_record_ids.end());
    std::set<std::string_view> failed;
    for (const auto& left : plan->left_out) {
        // Left-out rows with another status are not collected here and come out as Skipped below.
        if (left.status == "failed") failed.insert(left.record_id);
    }
    std::vector<RunOutcome> out;
    out.reserve(records.size());
    for (const auto& record : records) {
        // The planned set is asked first, so a record found in both sets counts as WouldRun.
        if (planned.contains(record.id)) {
            out.push_back(RunOutcome::WouldRun);
        } else if (failed.contains(record.id)) {
            out.push_back(RunOutcome::Failed);
        } else {
            out.push_back(RunOutcome::Skipped);
        }
    }
    return out;
}

std::expected<RunConditionPreview, StorageError> preview_run_condition(
    storage::QueryStore& store, RunConditionServices& services, std::string_view table_id,
    std::optional<std::string_view> view_id, const model::EnrichmentConfig& config,
    std::uint64_t row_count) {
    if (!config.run_condition) return std::unexpected(StorageError::invalid_value("run condition"));
    auto previewed = preview_formula_with_context(store, table_id, view_id,
                                                  config.run_condition->expression, row_count);
    if (!previewed) return std::unexpected(std::move(previewed.error()));
    RunConditionPreview out;
    out.preview = std::move(previewed->preview);
    // Without a context there are no table fields or records to plan with, so the formula preview
    // goes back alone, without row outcomes or counts.
    if (!previewed->context) return out;
    const PreviewContext& context = *previewed->context;

    auto rewritten =
        formula::rewrite_field_names_to_ids(config.run_condition->expression, context.table.fields);
    if (!rewritten) return std::unexpected(std::move(rewritten.error()));
    auto expr = formula::parse_formula(*rewritten);
    // The parse is tested first because formula_is_boolean needs an expression to look at. A
    // condition failing here is a normal result with a diagnostic, not an error.
    if (!expr || !formula::formula_is_boolean(*expr)) {
        out.preview.diagnostic = FormulaDiagnostic{std::nullopt, std::string(kNotBooleanMessage),
                                                   std::nullopt, "not_boolean"};
        // The formula may have produced values for its rows; they are dropped so that they don't
        // appear beside the diagnostic.
        out.preview.rows.clear();
        return out;
    }
    // The planner gets the condition with field ids in place of names, while the caller's config
    // keeps the text as typed.
    const model::EnrichmentConfig copy = with_condition(config, std::move(*rewritten));

    auto outcomes = run_condition_outcomes(services, context.table, context.records, copy);
    if (!outcomes) return std::unexpected(std::move(outcomes.error()));
    out.row_outcomes = std::move(*outcomes);

    // The summary is counted on its own selection of rows, made from the table id without the
    // view, so its numbers need not match row_outcomes.
    auto counted = services.select_run_rows(store, table_id, kRunConditionCountedRows);
    if (!counted) return std::unexpected(std::move(counted.error()));
    auto total = storage::table_record_count(store.connection(), table_id);
    if (!total) return std::unexpected(std::move(total.error()));
    auto counted_outcomes = run_condition_outcomes(services, context.table, *counted, copy);
    if (!counted_outcomes) return std::unexpected(std::move(counted_outcomes.error()));
    for (RunOutcome outcome : *counted_outcomes) {
        switch (outcome) {
            case RunOutcome::WouldRun:
                ++out.summary.would_run;
                break;
            case RunOutcome::Skipped:
                ++out.summary.skipped;
                break;
            case RunOutcome::Failed:
                ++out.summary.failed;
                break;
        }
    }
    out.summary.rows_considered = counted->size();
    // A negative total is raised to 0 before the cast; -1 would otherwise turn into
    // 18446744073709551615 rows.
    out.summary.table_rows = static_cast<std::uint64_t>(std::max<std::int64_t>(*total, 0));
    return out;
}

}  // namespace zevadev::desktop_runtime
