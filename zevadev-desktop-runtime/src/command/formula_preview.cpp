/*
 * Tries a formula on the top rows of a table view and gives each row either a value or a
 * diagnostic. preview_formula_with_context loads the table, turns field names into ids, checks the
 * type, parses, checks the references, and only then reads rows and evaluates them in the time
 * zone from the regional settings. A fault in the formula text comes back inside a successful
 * result, as a diagnostic with no rows, while storage failures and a bad row count come back as
 * StorageError. preview_formula does the same run and keeps only the preview.
 */
#include "zevadev/desktop_runtime/command/formula_preview.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "zevadev/formula/checker.hpp"
#include "zevadev/formula/eval.hpp"
#include "zevadev/formula/expr.hpp"
#include "zevadev/formula/parser.hpp"
#include "zevadev/formula/plan.hpp"
#include "zevadev/formula/source.hpp"
#include "zevadev/formula/time_context.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/reads/query_store.hpp"
#include "zevadev/storage/reads/view_window.hpp"
#include "zevadev/storage/regional_settings_store.hpp"
#include "zevadev/storage/tables/views.hpp"

namespace zevadev::desktop_runtime {
namespace {

using formula::FormulaEvalError;
using formula::FormulaParseError;
using model::StorageError;

// Blank has no output type of its own, so it becomes an empty optional, which
// preview_output_type_name prints as "unknown".
PreviewOutputType output_type_of(formula::FormulaType type) {
    switch (type) {
        case formula::FormulaType::Number:
            return formula::FormulaOutputType::Number;
        case formula::FormulaType::Boolean:
            return formula::FormulaOutputType::Boolean;
        case formula::FormulaType::Text:
            return formula::FormulaOutputType::Text;
        case formula::FormulaType::Date:
            return formula::FormulaOutputType::Date;
        case formula::FormulaType::DateTime:
            return formula::FormulaOutputType::DateTime;
        case formula::FormulaType::Blank:
            return std::nullopt;
    }
    return std::nullopt;
}

// Starts from a positioned syntax_error and lets the cases override it, so a kind not listed keeps
// that code. The kinds that concern the whole text, such as empty or too long, drop the position
// because there is no single place to point at. An unknown function with error.a of 4 gives code
// unknown_function at position 4.
FormulaDiagnostic parse_diagnostic(const FormulaParseError& error) {
    using K = FormulaParseError::Kind;
    std::string code = "syntax_error";
    bool positioned = true;
    switch (error.kind) {
        case K::Empty:
            code = "empty_expression";
            positioned = false;
            break;
        case K::TooLong:
        case K::TooDeep:
        case K::TooManyFieldRefs:
            code = "too_large";
            positioned = false;
            break;
        case K::UnknownFunction:
            code = "unknown_function";
            break;
        case K::UnexpectedIdentifier:
            code = "bare_identifier";
            break;
        case K::ArgumentCount:
            code = "wrong_argument_count";
            break;
        case K::MissingRParen:
        case K::UnmatchedRParen:
            code = "mismatched_paren";
            break;
        default:
            break;
    }
    FormulaDiagnostic out;
    if (positioned) out.position = error.a;
    out.message = error.display();
    out.hint = formula::formula_error_hint(error);
    out.code = std::move(code);
    return out;
}

// Evaluation errors carry no position. Several kinds share a code, for example CannotApply and
// IfNotBoolean both give type_error, so the message and hint are what tell them apart.
FormulaDiagnostic eval_diagnostic(const FormulaEvalError& error) {
    using K = FormulaEvalError::Kind;
    FormulaDiagnostic out;
    out.message = error.display();
    switch (error.kind()) {
        case K::MissingField:
            out.code = "missing_field";
            out.hint = "Use a field id from the table profile, in braces.";
            break;
        case K::CannotApply:
            out.code = "type_error";
            out.hint = "Join text with CONCAT(a, b); compare numbers with numbers.";
            break;
        case K::IfNotBoolean:
            out.code = "type_error";
            out.hint = "Make the IF condition a comparison, for example {score} > 50.";
            break;
        case K::UnknownFunction:
            out.code = "unknown_function";
            break;
        case K::ArgumentType:
            out.code = "invalid_argument";
            break;
        case K::InvalidJsonLookup:
            out.code = "invalid_lookup";
            break;
        case K::ResultTooLarge:
            out.code = "too_large";
            break;
        case K::BudgetExceeded:
            out.code = "too_complex";
            break;
        case K::DepthExceeded:
            out.code = "too_large";
            break;
    }
    return out;
}

model::RecordCells record_cells(const storage::CellMap& cells) {
    return model::RecordCells(cells.begin(), cells.end());
}

// Fills in the label, the input values and the outcome for one record. A failure here becomes the
// row's outcome and is not returned as an error, so one bad row does not stop the others.
FormulaPreviewRow evaluate_row(const formula::FormulaExpr& expr,
                               const std::vector<std::string>& refs,
                               const storage::TableDefinition& table,
                               const formula::FormulaPlan& plan,
                               const storage::TableRecord& record) {
    const model::RecordCells cells = record_cells(record.cells);
    FormulaPreviewRow row;
    row.record_id = record.id;
    // The record id is the fallback label. The first field's text replaces it only if that field
    // evaluates and its text is not empty.
    row.label = record.id;
    if (!table.fields.empty()) {
        formula::RowEvalContext context;
        auto first = formula::formula_field_value(plan, cells, table.fields.front().id, context);
        if (first) {
            std::string text = preview_value_text(*first);
            if (!text.empty()) row.label = std::move(text);
        }
    }
    std::optional<FormulaDiagnostic> dependency;
    formula::FormulaValues values;
    for (const auto& id : refs) {
        // A new context for each field, so nothing held in it carries over from one lookup to the
        // next.
        formula::RowEvalContext context;
        auto value = formula::formula_field_value(plan, cells, id, context);
        if (!value) {
            // Only the first failure is kept, but the loop goes on so that inputs still lists the
            // fields that could be read. With refs a, b and c where b fails, inputs holds a and c
            // and the outcome names b.
            if (!dependency) {
                dependency = FormulaDiagnostic{
                    std::nullopt, "referenced formula field '" + id + "' has an error on this row",
                    std::nullopt, "dependency_failed"};
            }
            continue;
        }
        // The copy must come before the move on the next line, which leaves the value unusable.
        row.inputs.emplace(id, *value);
        values.emplace(id, std::move(*value));
    }
    // The formula is not run with an input missing, since that would report a different error from
    // the one that caused it.
    if (dependency) {
        row.outcome = std::move(*dependency);
        return row;
    }
    auto result = formula::eval_formula_root(expr, values);
    if (result) {
        row.outcome = std::move(*result);
    } else {
        row.outcome = eval_diagnostic(result.error());
    }
    return row;
}

}  // namespace

std::string_view preview_output_type_name(const PreviewOutputType& type) noexcept {
    return type ? formula::formula_output_type_name(*type) : std::string_view("unknown");
}

// Null gives empty text, which evaluate_row takes to mean there is no usable label. A date is
// printed as its plain number, not in calendar form.
std::string preview_value_text(const formula::FormulaValue& value) {
    switch (value.kind()) {
        case formula::FormulaValue::Kind::Null:
            return {};
        case formula::FormulaValue::Kind::Text:
        case formula::FormulaValue::Kind::Json:
            return value.as_text();
        case formula::FormulaValue::Kind::Boolean:
            return value.as_boolean() ? "true" : "false";
        case formula::FormulaValue::Kind::Date:
            return std::to_string(value.as_date());
        case formula::FormulaValue::Kind::Number: {
            const double n = value.as_number();
            // NaN and the infinities are handled first, so double_plain_text only receives finite
            // numbers.
            if (std::isnan(n)) return "#ERROR!";
            if (std::isinf(n)) return n > 0 ? "inf" : "-inf";
            return platform::json::double_plain_text(n);
        }
    }
    return {};
}

std::expected<FormulaPreviewWithContext, StorageError> preview_formula_with_context(
    storage::QueryStore& store, std::string_view table_id, std::optional<std::string_view> view_id,
    std::string_view formula_text, std::uint64_t row_count) {
    // A count outside 1 to kMaxPreviewRows is refused, not clamped, and this happens before the
    // store is read.
    if (row_count == 0 || row_count > kMaxPreviewRows) {
        return std::unexpected(StorageError::invalid_value("preview row limit"));
    }
    auto loaded = storage::load_table(store.store(), table_id);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    // There are two layers to test: the outer one fails on a storage error, and the inner one is
    // empty when no table was found.
    if (!*loaded) return std::unexpected(StorageError::invalid_value("table"));
    storage::TableDefinition table = std::move(**loaded);

    FormulaPreviewWithContext out;
    FormulaPreview& preview = out.preview;
    preview.expression = std::string(formula_text);
    // A reference the rewrite cannot place is left for the unknown-field check below.
    const std::string working = formula::rewrite_field_names_to_ids(formula_text, table.fields)
                                    .value_or(std::string(formula_text));
    // A failed check is not reported here. The output type just stays unset, and the parse and
    // reference checks below supply the diagnostic.
    if (auto type =
            formula::check_formula_text(working, table.fields, 0, formula::CheckMode::Grid)) {
        preview.output_type = output_type_of(*type);
    }
    auto expr = formula::parse_formula(working);
    if (!expr) {
        preview.diagnostic = parse_diagnostic(expr.error());
        return out;
    }
    // The set removes duplicates and sorts the ids, so {b} + {a} + {b} gives a, b. That order also
    // decides which unknown field or failed dependency is reported first.
    const std::set<std::string> refs = formula::formula_field_refs(*expr);
    preview.referenced_field_ids.assign(refs.begin(), refs.end());
    std::vector<std::string> field_ids;
    for (const auto& f : table.fields) field_ids.push_back(f.id);
    // Stops at the first id the table does not have, before the view is resolved or any row is
    // read.
    for (const auto& id : preview.referenced_field_ids) {
        if (std::find(field_ids.begin(), field_ids.end(), id) != field_ids.end()) continue;
        formula::FormulaIssue issue = formula::unknown_field_issue(formula_text, id, field_ids);
        preview.diagnostic = FormulaDiagnostic{
            issue.position ? std::optional<std::uint64_t>(*issue.position) : std::nullopt,
            std::move(issue.message), std::move(issue.hint), issue.code};
        return out;
    }

    auto query = storage::resolve_view(store.connection(), table_id, view_id);
    if (!query) return std::unexpected(std::move(query.error()));
    // The view's own filter and sort are applied, so the preview shows the rows at the top of that
    // view in its order.
    auto page = storage::query_window(store, table_id, query->filter, query->sort.keys, row_count,
                                      storage::PageStart::top(), std::nullopt, std::nullopt);
    if (!page) return std::unexpected(std::move(page.error()));
    std::vector<storage::TableRecord> records;
    for (auto& row : page->rows) {
        // Keeps to the limit even if the window holds more rows: with a row_count of 5, a sixth
        // row is dropped.
        if (records.size() >= row_count) break;
        records.push_back(std::move(row.record));
    }
    auto settings = storage::read_regional_settings(store.store());
    if (!settings) return std::unexpected(std::move(settings.error()));

    const formula::FormulaTimeContext zone = formula::lookup_time_zone(settings->time_zone);
    {
        // The scope has to be in place before the plan is built and stay until the last row is
        // evaluated. The zone is declared outside the block, so it outlives the scope.
        formula::FormulaTimeContextScope scope(zone);
        const formula::FormulaPlan plan = formula::build_formula_plan(table.fields);
        for (const auto& record : records) {
            preview.rows.push_back(
                evaluate_row(*expr, preview.referenced_field_ids, table, plan, record));
        }
    }
    // The table and records can be moved only now, because the loop above reads both. The plan
    // built from the table's fields has already gone with its block.
    out.context = PreviewContext{std::move(table), std::move(records)};
    return out;
}

std::expected<FormulaPreview, StorageError> preview_formula(storage::QueryStore& store,
                                                            std::string_view table_id,
                                                            std::optional<std::string_view> view_id,
                                                            std::string_view formula_text,
                                                            std::uint64_t row_count) {
    auto with = preview_formula_with_context(store, table_id, view_id, formula_text, row_count);
    if (!with) return std::unexpected(std::move(with.error()));
    return std::move(with->preview);
}

}  // namespace zevadev::desktop_runtime
