/*
 * Creates, updates and reformats columns whose values come from a formula. Creating and updating
 * both parse the expression, settle its result type against what the checker computes over the
 * table's fields, and apply the regional defaults. An update also turns down a formula that leads
 * back to its own column. Formatting skips those steps and swaps just the format. All three end in
 * save_formula_field, which saves the field together with a commit.
 */
#include "zevadev/storage/tables/formula_columns.hpp"

#include <algorithm>

#include "zevadev/formula/checker.hpp"
#include "zevadev/formula/definition.hpp"
#include "zevadev/formula/parser.hpp"
#include "zevadev/model/cell_coercion.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/regional_settings_store.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/column_commands.hpp"
#include "zevadev/storage/tables/field_command_support.hpp"
#include "zevadev/storage/tables/field_removal.hpp"
#include "zevadev/storage/tables/field_save.hpp"
#include "zevadev/storage/tables/table_commit.hpp"

namespace zevadev::storage {

using model::FieldType;
using model::FormulaResultType;
using model::StorageError;

namespace {

// The expression parsed, with the references the caller gave.
std::expected<model::FormulaDefinition, StorageError> prepare_definition(
    std::string_view expression, const std::vector<std::string>& referenced_field_ids) {
    // The tree serves only to find syntax errors. What is kept is the expression's text, which
    // later steps read again.
    auto tree = formula::parse_formula(expression);
    if (!tree) {
        return std::unexpected(
            StorageError::invalid_formula_expression(formula::formula_error_message(tree.error())));
    }
    model::FormulaDefinition definition;
    definition.expression = std::string(expression);
    definition.language_version = 1;
    // The references are stored as the caller gave them, not taken from the tree.
    definition.referenced_field_ids = referenced_field_ids;
    if (auto ok = formula::validate_formula_definition(definition); !ok) {
        return std::unexpected(ok.error());
    }
    return definition;
}

// Reads the settings at the time of the call, so a failed read ends the command before the field
// is saved.
std::expected<FieldType, StorageError> regional_formula_type(const StoreHandle& store,
                                                             model::FormulaDefinition definition) {
    auto settings = read_regional_settings(store);
    if (!settings) return std::unexpected(settings.error());
    return model::apply_regional_defaults(FieldType::formula(std::move(definition)), *settings);
}

// `added` picks both the commit kind and the summary: a new field is counted as added and noted by
// its label and kind, an edit only counts as one field updated. `position` is passed on to the
// save as it is.
std::expected<FieldChangeResult, StorageError> save_formula_field(const StoreHandle& store,
                                                                  std::string_view table_id,
                                                                  const Field& field,
                                                                  std::int64_t position,
                                                                  std::string message, bool added) {
    CommitScope scope;
    scope.table_ids = {std::string(table_id)};
    scope.field_ids = {field.id};
    CommitSummary summary;
    if (added) {
        summary.fields_added = 1;
        summary.note = clip_commit_text(field.label, field.field_type.kind());
    } else {
        summary.fields_updated = 1;
    }
    auto commit =
        prepare_desktop_commit(store, false, std::move(message),
                               added ? CommitKind::field_added : CommitKind::manual_edit_batch,
                               std::move(scope), std::move(summary), true);
    if (!commit) return std::unexpected(commit.error());
    if (auto ok =
            save_field_with_commit(store, store.workspace_id(), table_id, field, position, *commit);
        !ok) {
        return std::unexpected(ok.error());
    }
    return FieldChangeResult{field.id, commit->id};
}

// Gives a copy of the field with its zero-based place in the table's list: for fields A, B and C,
// B comes with 1. Callers change the copy and save it at that same place, so an edit doesn't move
// the column.
std::expected<std::pair<Field, std::int64_t>, StorageError> load_formula_for_edit(
    const StoreHandle& store, std::string_view table_id, std::string_view field_id) {
    auto table = load_table_for_field_edit(store, table_id, field_id);
    if (!table) return std::unexpected(table.error());
    auto it = std::find_if(table->fields.begin(), table->fields.end(),
                           [&](const Field& f) { return f.id == field_id; });
    if (it == table->fields.end()) return std::unexpected(StorageError::invalid_value("field"));
    if (it->field_type.kind() != FieldType::Kind::Formula) {
        return std::unexpected(StorageError::invalid_value("formula field"));
    }
    return std::make_pair(*it, static_cast<std::int64_t>(it - table->fields.begin()));
}

}  // namespace

// The checker's type decides, and a requested type must agree with it: asking for text when the
// formula computes a number fails with "formula result type". An automatic request leaves the
// result type unset and keeps the given format. Any other request fixes the type and keeps the
// format only where it fits.
std::expected<model::FormulaDefinition, StorageError> settle_formula_result(
    model::FormulaDefinition definition, StoredKind requested,
    const std::optional<model::FormulaFormat>& format, const std::vector<Field>& fields) {
    // This runs for automatic requests too, so a formula the checker rejects gets no further
    // whatever type was asked for.
    auto computed =
        formula::check_formula_text(definition.expression, fields, 0, formula::CheckMode::Grid);
    if (!computed) return std::unexpected(computed.error());
    const bool number_format = format && format->if_number();
    const bool date_format = format && format->if_date();
    // Cleared first so that each case below sets a format only when it fits. Otherwise a date
    // format already in the definition could stay on a text result.
    definition.format.reset();
    if (requested == kStoredAutomatic) {
        definition.result_type.reset();
        definition.format = format;
        return definition;
    }
    // A formula that computes only blank has no type to agree with, so it passes only as
    // automatic, which has already returned above.
    if (*computed == formula::FormulaType::Blank) {
        return std::unexpected(StorageError::invalid_value("formula blank"));
    }
    auto expect = [&](bool agrees) -> std::expected<void, StorageError> {
        if (!agrees) return std::unexpected(StorageError::invalid_value("formula result type"));
        return {};
    };
    // Both kinds share the one Date result type. Whether the time is shown is carried by the
    // format's include_time.
    const bool is_date =
        *computed == formula::FormulaType::Date || *computed == formula::FormulaType::DateTime;
    std::expected<void, StorageError> agrees;
    switch (requested) {
        case kStoredText:
            definition.result_type = FormulaResultType::Text;
            agrees = expect(*computed == formula::FormulaType::Text);
            break;
        case kStoredBoolean:
            definition.result_type = FormulaResultType::Boolean;
            agrees = expect(*computed == formula::FormulaType::Boolean);
            break;
        case kStoredDate:
        case kStoredDateTime: {
            definition.result_type = FormulaResultType::Date;
            agrees = expect(is_date);
            // Earlier date options are kept apart from include_time, which follows the request. A
            // format with time on, saved as kStoredDate, keeps its other options and turns the
            // time off.
            model::DateOptions options = date_format ? *format->if_date() : model::DateOptions{};
            options.include_time = requested == kStoredDateTime;
            // A plain date with no earlier date format gets no format at all, while a date with
            // time needs one to carry include_time.
            if (date_format || requested == kStoredDateTime) {
                definition.format = model::FormulaFormat{options};
            }
            break;
        }
        // Every other requested kind is handled as a number. A number format is carried over and a
        // date format is dropped.
        default:
            definition.result_type = FormulaResultType::Number;
            agrees = expect(*computed == formula::FormulaType::Number);
            if (number_format) definition.format = format;
            break;
    }
    if (!agrees) return std::unexpected(agrees.error());
    return definition;
}

// Follows the references of the new expression through the table's other formulas and fails if
// they lead back to this field. The error names the columns along the way, so the user can see
// where the loop runs.
std::expected<void, StorageError> check_formula_self_reference(std::string_view field_id,
                                                               const std::vector<Field>& fields,
                                                               std::string_view expression) {
    formula::FormulaRefGraph graph;
    for (const auto& field : fields) {
        // The field's stored formula is about to be replaced, so its old references must not
        // count. The new ones are passed to the search separately.
        if (field.id == field_id) continue;
        if (const auto* definition = field.field_type.if_formula()) {
            // References are read from the formula's text, not from the stored
            // referenced_field_ids.
            graph[field.id] = formula::formula_text_field_refs(definition->expression);
        }
    }
    auto cycle =
        formula::find_formula_cycle(field_id, formula::formula_text_field_refs(expression), graph);
    if (!cycle) return {};
    std::vector<std::string> chain = cycle->second;
    // Makes the chain start and end with the field itself. For field A, a chain of just B becomes
    // A, B, A and reads "{A} -> {B} -> {A}". A chain of just A becomes A, A, which shows a formula
    // that reads itself directly.
    if (chain.empty() || chain.front() != field_id)
        chain.insert(chain.begin(), std::string(field_id));
    if (chain.size() < 2 || chain.back() != field_id) chain.emplace_back(field_id);
    std::string text = "the formula would read itself: ";
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (i > 0) text += " -> ";
        const Field* field = find_field_by_id(fields, chain[i]);
        // An id that isn't among the fields is shown as it is, without braces.
        text += field ? "{" + field->label + "}" : chain[i];
    }
    return std::unexpected(StorageError::invalid_formula_expression(std::move(text)));
}

std::expected<FieldChangeResult, StorageError> create_formula_column(
    const StoreHandle& store, std::string_view table_id, std::string_view label,
    std::string_view expression, const std::vector<std::string>& referenced_field_ids,
    StoredKind requested) {
    if (auto ok = check_field_label(label); !ok) return std::unexpected(ok.error());
    // The field list that comes back from the repair is the one used for the type check, the label
    // and key, and the position, so the steps below must not use an older list.
    auto table = repair_duplicate_field_labels(store, table_id);
    if (!table) return std::unexpected(table.error());
    auto definition = prepare_definition(expression, referenced_field_ids);
    if (!definition) return std::unexpected(definition.error());
    auto settled =
        settle_formula_result(std::move(*definition), requested, std::nullopt, table->fields);
    if (!settled) return std::unexpected(settled.error());
    auto type = regional_formula_type(store, std::move(*settled));
    if (!type) return std::unexpected(type.error());
    auto field = plan_field_label_and_key(table->fields, std::string(label), std::move(*type));
    if (!field) return std::unexpected(field.error());
    // The number of fields is the index after the last one: with three fields the new column is
    // saved at 3.
    return save_formula_field(store, table_id, *field,
                              static_cast<std::int64_t>(table->fields.size()),
                              "Create formula column", true);
}

std::expected<FieldChangeResult, StorageError> update_formula_column(
    const StoreHandle& store, std::string_view table_id, std::string_view field_id,
    std::string_view expression, const std::vector<std::string>& referenced_field_ids,
    StoredKind requested) {
    // The settings read here aren't used. The call makes a settings failure come back before any
    // table or formula error, and regional_formula_type reads them again later.
    if (auto settings = read_regional_settings(store); !settings) {
        return std::unexpected(settings.error());
    }
    auto table = load_table_for_field_edit(store, table_id, field_id);
    if (!table) return std::unexpected(table.error());
    auto found = load_formula_for_edit(store, table_id, field_id);
    if (!found) return std::unexpected(found.error());
    // These names refer into `found`, so the new type set below lands in the copy that is saved.
    // `table->fields` still holds the old formula.
    auto& [field, position] = *found;
    // Refers into the field's present type, so that type must not be replaced until
    // `current.format` has been used.
    const model::FormulaDefinition& current = field.field_type.formula_definition();
    auto definition = prepare_definition(expression, referenced_field_ids);
    if (!definition) return std::unexpected(definition.error());
    // The present format is offered again, so a number format survives while the result is still
    // fixed as a number and is dropped when it becomes text.
    auto settled =
        settle_formula_result(std::move(*definition), requested, current.format, table->fields);
    if (!settled) return std::unexpected(settled.error());
    if (auto ok = check_formula_self_reference(field_id, table->fields, expression); !ok) {
        return std::unexpected(ok.error());
    }
    auto type = regional_formula_type(store, std::move(*settled));
    if (!type) return std::unexpected(type.error());
    field.field_type = std::move(*type);
    return save_formula_field(store, table_id, field, position, "Update formula column", false);
}

// An empty `format` removes the one the column has. The expression, references and result type
// stay as they were, and the changed definition is validated before it is saved.
std::expected<FieldChangeResult, StorageError> format_formula_column(
    const StoreHandle& store, std::string_view table_id, std::string_view field_id,
    std::optional<model::FormulaFormat> format) {
    auto found = load_formula_for_edit(store, table_id, field_id);
    if (!found) return std::unexpected(found.error());
    auto& [field, position] = *found;
    model::FormulaDefinition definition = field.field_type.formula_definition();
    definition.format = std::move(format);
    if (auto ok = formula::validate_formula_definition(definition); !ok) {
        return std::unexpected(ok.error());
    }
    // Regional defaults aren't applied here, so the format is saved as the caller gave it.
    field.field_type = FieldType::formula(std::move(definition));
    return save_formula_field(store, table_id, field, position, "Format formula column", false);
}

}  // namespace zevadev::storage
