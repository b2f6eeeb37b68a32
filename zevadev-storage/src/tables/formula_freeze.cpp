/*
 * Replaces a computed formula column with stored values, either in place or as a new field next to
 * the formula. Both entry points first pick a storable type from the formula definition, then
 * evaluate the formula for each row and sort the results into converted, emptied or dropped.
 * In-place conversion hands that evaluation to the shared type-change commit as a callback.
 * Duplication runs its own transaction: it reads the fields again, evaluates the rows, makes room
 * for the new field, writes the cells, and records the commit and its sync operations before
 * committing.
 */
#include "zevadev/storage/tables/formula_freeze.hpp"

#include <algorithm>

#include "sql.hpp"
#include "zevadev/formula/checker.hpp"
#include "zevadev/formula/plan.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/import/aliases.hpp"
#include "zevadev/model/sync_operation.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/model/validation.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/cells.hpp"
#include "zevadev/storage/tables/column_commands.hpp"
#include "zevadev/storage/tables/field_command_support.hpp"
#include "zevadev/storage/tables/field_insertion.hpp"
#include "zevadev/storage/tables/row_selections.hpp"
#include "zevadev/storage/tables/sync_queue.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/tables/view_columns.hpp"
#include "zevadev/storage/workspace_row.hpp"

namespace zevadev::storage {

using detail::Result;
using detail::Statement;
using model::CellValue;
using model::ConversionOutcome;
using model::FieldType;
using model::StorageError;

namespace {

// The formula's own number format carries over to the stored field. A definition with no format,
// or with a format of another kind, gets the default one.
FieldType number_type(const model::FormulaDefinition& definition) {
    const model::NumberFormat* format =
        definition.format ? definition.format->if_number() : nullptr;
    return FieldType::number(format ? *format : model::NumberFormat{});
}

// Date options set on the formula win outright, so with_time counts only when there are none. A
// date-time request on a formula whose format is date-only therefore stays date-only.
FieldType date_type(const model::FormulaDefinition& definition, bool with_time) {
    if (const model::DateOptions* options =
            definition.format ? definition.format->if_date() : nullptr) {
        return FieldType::date(*options);
    }
    model::DateOptions options;
    options.include_time = with_time;
    return FieldType::date(options);
}

// Decides whether a result can be stored unchanged. Target kinds not listed give false, which
// sends the value through the text conversion in evaluate_formula_column.
bool has_target_kind(const CellValue& value, FieldType::Kind target) {
    switch (target) {
        case FieldType::Kind::Text:
            return value.is_text();
        case FieldType::Kind::Number:
            return value.is_number();
        case FieldType::Kind::Boolean:
            return value.is_boolean();
        case FieldType::Kind::Date:
            return value.is_date();
        default:
            return false;
    }
}

// Returns a copy, so the result outlives the field list it came from. The error tells the two
// failures apart: "field" for an unknown id, "formula field" for a field of another kind.
Result<Field> load_formula_field(const std::vector<Field>& fields, std::string_view field_id) {
    const Field* field = find_field_by_id(fields, field_id);
    if (!field) return std::unexpected(StorageError::invalid_value("field"));
    if (field->field_type.kind() != FieldType::Kind::Formula) {
        return std::unexpected(StorageError::invalid_value("formula field"));
    }
    return *field;
}

// Reads the field list through db at the time of the call, so the evaluation follows the table's
// current fields and not a list the caller loaded earlier.
Result<std::vector<CellConversion>> freeze_rows(const StoreHandle& store, sqlite3* db,
                                                std::string_view table_id,
                                                std::string_view field_id,
                                                const FieldType& target) {
    auto fields = load_table_fields(db, table_id);
    if (!fields) return std::unexpected(fields.error());
    auto records = read_all_table_rows(store, table_id);
    if (!records) return std::unexpected(records.error());
    return evaluate_formula_column(*fields, field_id, target, *records);
}

Result<void> queue_duplicate_operations(sqlite3* db, const CommitRow& commit,
                                        std::string_view table_id, const Field& added,
                                        std::int64_t position,
                                        const std::vector<std::pair<Field, std::int64_t>>& moved,
                                        const std::vector<CellConversion>& written) {
    auto mode = read_workspace_data_mode(db);
    if (!mode) return std::unexpected(mode.error());
    // With no workspace row, or in local-only mode, nothing is queued and that counts as success.
    if (!*mode || (*mode)->mode == DataMode::local_only) return {};
    std::vector<PendingOperation> operations;
    // The new field's upsert is queued first, because the cell operations further down refer to
    // its id.
    operations.emplace_back(field_upsert_operation(commit, table_id, added, position));
    for (const auto& [field, at] : moved) {
        operations.emplace_back(field_upsert_operation(commit, table_id, field, at));
    }
    // Stamps the field operations only; the cell operations appended later are built from a
    // context that already carries the workspace id.
    for (auto& op : operations) op.operation.workspace_id = (*mode)->workspace_id;
    model::SyncChangeContext context{(*mode)->workspace_id, sync_commit_of(commit),
                                     std::string(table_id)};
    for (const auto& conversion : written) {
        model::sync_payload::RecordCells change;
        change.record_id = conversion.record_id;
        change.cells.push_back({added.id, conversion.outcome.value});
        for (auto& op : model::build_record_cells_operation(context, change)) {
            operations.emplace_back(std::move(op));
        }
    }
    return queue_commit_operations(db, commit, std::move(operations));
}

}  // namespace

// Tries three sources in order: the kind the caller asked for, the result type declared on the
// formula, and last the type the checker infers from the expression. With kStoredAutomatic and no
// declared type, an expression the checker finds numeric becomes a number field with the formula's
// number format.
FieldType stored_type_for_formula(const model::FormulaDefinition& definition,
                                  const std::vector<Field>& fields, StoredKind kind) {
    if (kind != kStoredAutomatic) {
        switch (kind) {
            case kStoredDate:
                return date_type(definition, false);
            case kStoredDateTime:
                return date_type(definition, true);
            case kStoredText:
                return FieldType::text();
            case kStoredBoolean:
                return FieldType::boolean();
            // Any requested kind not named above becomes a number.
            default:
                return number_type(definition);
        }
    }
    if (definition.result_type) {
        switch (*definition.result_type) {
            case model::FormulaResultType::Number:
                return number_type(definition);
            case model::FormulaResultType::Boolean:
                return FieldType::boolean();
            case model::FormulaResultType::Text:
                return FieldType::text();
            case model::FormulaResultType::Date:
                return date_type(definition, false);
        }
    }
    auto inferred =
        formula::check_formula_text(definition.expression, fields, 0, formula::CheckMode::Grid);
    // An expression that fails the check still needs a type, and falls back to text.
    if (!inferred) return FieldType::text();
    switch (*inferred) {
        case formula::FormulaType::Boolean:
            return FieldType::boolean();
        case formula::FormulaType::Number:
            return number_type(definition);
        case formula::FormulaType::Date:
            return FieldType::date();
        case formula::FormulaType::DateTime: {
            model::DateOptions options;
            options.include_time = true;
            return FieldType::date(options);
        }
        case formula::FormulaType::Text:
        case formula::FormulaType::Blank:
            return FieldType::text();
    }
    return FieldType::text();
}

// Gives one conversion per record, in the order of the records, each holding the computed value
// and its outcome. The plan is built once and reused for all rows. A conversion error on a single
// row fails the whole column, whereas a formula that fails to evaluate only empties its own row.
std::expected<std::vector<CellConversion>, StorageError> evaluate_formula_column(
    const std::vector<Field>& fields, std::string_view field_id, const FieldType& target,
    const std::vector<ScannedRecord>& records) {
    const formula::FormulaPlan plan = formula::build_formula_plan(fields);
    std::vector<CellConversion> conversions;
    conversions.reserve(records.size());
    for (const auto& record : records) {
        formula::RecordCells cells(record.cells.begin(), record.cells.end());
        auto result = formula::evaluate_formula_field_in_plan(plan, cells, field_id);
        // Failed evaluation, null and empty text all end as emptied; a failed evaluation records
        // null as its computed value.
        if (!result || result->is_null() || (result->is_text() && result->as_text().empty())) {
            conversions.push_back(
                {record.id, result ? *result : CellValue::null(), ConversionOutcome::emptied()});
            continue;
        }
        // A result already of the target kind skips the trip through text, so a number such as
        // 12.5 reaches a number field as computed.
        if (has_target_kind(*result, target.kind())) {
            conversions.push_back({record.id, *result, ConversionOutcome::converted(*result)});
            continue;
        }
        auto converted = model::convert_cell_via_text(*result, target);
        if (!converted) return std::unexpected(converted.error());
        conversions.push_back({record.id, std::move(*result), std::move(*converted)});
    }
    return conversions;
}

// Settles the target type up front from the table as loaded here, while the row values are
// computed later, when the commit runs the callback.
std::expected<FieldChangeResult, StorageError> convert_formula_to_stored(
    const StoreHandle& store, std::string_view table_id, std::string_view field_id) {
    if (model::trim_white_space(table_id).empty()) {
        return std::unexpected(StorageError::empty_value("table"));
    }
    auto table = load_table(store, table_id);
    if (!table) return std::unexpected(table.error());
    // A missing table is treated as one without fields, so it is reported as an unknown field.
    // Once the lookup succeeds the table must exist, which is what makes the dereference below
    // valid.
    const std::vector<Field> no_fields;
    auto field = load_formula_field(*table ? (*table)->fields : no_fields, field_id);
    if (!field) return std::unexpected(field.error());
    FieldType target = stored_type_for_formula(field->field_type.formula_definition(),
                                               (*table)->fields, kStoredAutomatic);
    const std::string table_text(table_id);
    return commit_field_type_change(
        store, table_id, *field, target.kind(),
        [&](sqlite3* db, const Field& current) -> Result<TypeChangePlan> {
            auto conversions = freeze_rows(store, db, table_text, current.id, target);
            if (!conversions) return std::unexpected(conversions.error());
            return TypeChangePlan{target, std::move(*conversions), false};
        },
        false, "Convert to stored field");
}

// Adds a stored copy and leaves the formula field as it is. Type, label, key and position are
// planned before the transaction starts; the formula is then read again inside it, since the plan
// depends on its definition. An early return after that point leaves the transaction uncommitted.
std::expected<FieldChangeResult, StorageError> duplicate_formula_as_stored(
    const StoreHandle& store, std::string_view table_id, std::string_view field_id,
    StoredKind kind) {
    if (model::trim_white_space(table_id).empty()) {
        return std::unexpected(StorageError::empty_value("table"));
    }
    auto table = load_table(store, table_id);
    if (!table) return std::unexpected(table.error());
    if (!*table) return std::unexpected(StorageError::invalid_value("table"));
    auto formula = load_formula_field((*table)->fields, field_id);
    if (!formula) return std::unexpected(formula.error());
    sqlite3* db = store.connection();
    FieldType target =
        stored_type_for_formula(formula->field_type.formula_definition(), (*table)->fields, kind);
    auto planned = plan_field_label_and_key((*table)->fields, formula->label, target);
    if (!planned) return std::unexpected(planned.error());
    Field added = std::move(*planned);
    if (auto ok = validate_field_definition(added); !ok) return std::unexpected(ok.error());
    auto position = plan_new_field(db, **table, formula->id, true);
    if (!position) return std::unexpected(position.error());

    CommitScope scope;
    scope.table_ids = {std::string(table_id)};
    scope.field_ids = {added.id};
    CommitSummary summary;
    summary.fields_added = 1;
    summary.note = clip_commit_text(added.label, added.field_type.kind());
    // Prepared before the rows are evaluated, so the outcome counts are filled in on
    // commit->summary below, ahead of write_commit.
    auto commit =
        prepare_desktop_commit(store, false, "Duplicate as stored field", CommitKind::field_added,
                               std::move(scope), std::move(summary), true);
    if (!commit) return std::unexpected(commit.error());
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());

    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    auto fields = load_table_fields(db, table_id);
    if (!fields) return std::unexpected(fields.error());
    auto current = load_formula_field(*fields, field_id);
    if (!current) return std::unexpected(current.error());
    // The target type was derived from the formula as first read. If its definition has changed
    // since, that type may no longer fit, so the command stops.
    if (!(current->field_type == formula->field_type)) {
        return std::unexpected(StorageError::invalid_value("formula field"));
    }
    if (auto ok = check_table_fields(db, table_id, {added}); !ok) {
        return std::unexpected(ok.error());
    }
    // Evaluation comes before the new field is saved, so the plan is built from the fields without
    // it.
    auto conversions = freeze_rows(store, db, table_id, field_id, target);
    if (!conversions) return std::unexpected(conversions.error());
    std::vector<RecordCellWrites> writes;
    std::vector<CellConversion> written;
    for (auto& conversion : *conversions) {
        // Only converted rows are written. Of 10 rows with 7 converted, 2 emptied and 1 dropped,
        // cells_updated becomes 7 and outcomes_empty becomes 1; the emptied rows are not counted.
        if (conversion.outcome.kind == ConversionOutcome::Kind::Dropped) {
            ++commit->summary.outcomes_empty;
        }
        if (conversion.outcome.kind != ConversionOutcome::Kind::Converted) continue;
        auto stored = validate_cell_value(conversion.outcome.value);
        if (!stored) return std::unexpected(stored.error());
        // The record id is copied here because the next line moves the whole conversion into the
        // list used for sync.
        writes.push_back({conversion.record_id, {CellWrite{added.id, std::move(*stored)}}});
        written.push_back(std::move(conversion));
    }
    commit->summary.cells_updated = written.size();

    Result<void> ok;
    // Existing fields are shifted first to free the position the new field is saved at. The chain
    // stops at the first failure, and ok then holds its error.
    if (!(ok = shift_field_positions(db, table_id, *position, 1, *now)) ||
        !(ok = save_table_field(db, table_id, added, *position, *now)) ||
        !(ok = place_view_columns_beside(db, table_id, field_id, added.id, true, *now))) {
        return std::unexpected(ok.error());
    }
    // Loaded again after the save so that the field set given to write_record_cells includes the
    // new id.
    auto after = load_table_fields(db, table_id);
    if (!after) return std::unexpected(after.error());
    FieldSet field_set{std::string(table_id), {}};
    for (const auto& f : *after) field_set.field_ids.insert(f.id);
    if (!writes.empty() && !(ok = write_record_cells(db, field_set, table_id, writes, *now))) {
        return std::unexpected(ok.error());
    }
    std::vector<std::pair<Field, std::int64_t>> moved;
    for (const auto& f : *after) {
        auto at = field_view_position(db, table_id, f.id);
        if (!at) return std::unexpected(at.error());
        // Finds the fields displaced by the shift. With the new field at position 3, the one
        // formerly at 3 now sits at 4 and is sent again, while a field at 2 is not.
        if (f.id != added.id && at->first > *position) moved.emplace_back(f, at->first);
    }
    // The commit row and its queued operations go into the same transaction as the data, so they
    // become durable together.
    if (!(ok = write_commit(db, store.workspace_id(), *commit)) ||
        !(ok = queue_duplicate_operations(db, *commit, table_id, added, *position, moved,
                                          written)) ||
        !(ok = tx->commit())) {
        return std::unexpected(ok.error());
    }
    return FieldChangeResult{added.id, commit->id};
}

}  // namespace zevadev::storage
