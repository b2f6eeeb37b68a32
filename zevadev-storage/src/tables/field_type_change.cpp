/*
 * Changes the type of a field and converts its stored cells, previews such a change, and edits the
 * options of select fields. A change is planned inside the transaction that writes it: a planner
 * gets the field as just read, settles the target type and computes an outcome for each cell. The
 * commit step then saves the field, writes the cells, the commit row and the sync operations. The
 * preview uses the same steps for target and conversion but only tallies the outcomes. Option
 * edits are type changes to the same select kind with other choices.
 */
#include "zevadev/storage/tables/field_type_change.hpp"

#include <set>

#include "sql.hpp"
#include "zevadev/model/cell_json.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/sync_operation.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/assert.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/cells.hpp"
#include "zevadev/storage/tables/field_command_support.hpp"
#include "zevadev/storage/tables/field_insertion.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/sync_queue.hpp"
#include "zevadev/storage/tables/table_commit.hpp"
#include "zevadev/storage/workspace_row.hpp"

namespace zevadev::storage {

using detail::Result;
using detail::Statement;
using model::CellValue;
using model::ConversionOutcome;
using model::FieldType;
using model::StorageError;
namespace json = platform::json;

namespace {

// Compared with the size of a string, so it limits bytes and not characters.
constexpr std::size_t kMaxChoiceNameBytes = 255;

bool is_select(FieldType::Kind kind) {
    return kind == FieldType::Kind::SingleSelect || kind == FieldType::Kind::MultiSelect;
}

// A user's type change may neither start from nor lead to these kinds. The commit step itself does
// accept a formula field as its source, with a planner that supports it.
bool is_computed(FieldType::Kind kind) {
    return kind == FieldType::Kind::Formula || kind == FieldType::Kind::Enrichment;
}

// A change of display options only: the stored values already fit the target.
bool is_format_only(const FieldType& current, const FieldType& target) {
    if (current.kind() == FieldType::Kind::Number && target.kind() == FieldType::Kind::Number) {
        return true;
    }
    if (current.kind() == FieldType::Kind::Date && target.kind() == FieldType::Kind::Date) {
        // Showing a time on a date column, or leaving the option alone, keeps the cells. Only
        // turning the time off, from true to false, gives false here, and the cells are then
        // converted.
        return target.date_options().include_time || !current.date_options().include_time;
    }
    return false;
}

// The typed value of a stored cell for the field's type; none for JSON null or a value with
// no typed form.
std::optional<CellValue> typed_cell_from_json(FieldType::Kind kind, const json::Value& value) {
    if (value.is_null()) return std::nullopt;
    // A stored integer would otherwise pass for a plain number, so the field kind decides that it
    // is a date in milliseconds. A date cell that is not an integer falls through to the general
    // reading.
    if (kind == FieldType::Kind::Date) {
        if (auto ms = value.as_i64()) return CellValue::date(*ms);
    }
    // A string in a JSON field is wrapped as JSON text here, so that it is not taken for a text
    // value.
    if (kind == FieldType::Kind::Json && value.is_string()) {
        return CellValue::json(value.as_string());
    }
    return model::cell_value_from_json(value);
}

// Calls `visit` with each present typed cell of the field, in record id order.
Result<void> read_field_cells(
    sqlite3* db, std::string_view table_id, const Field& field,
    const std::function<Result<void>(std::string record_id, CellValue value)>& visit) {
    auto path = field_json_path(field.id);
    if (!path) return std::unexpected(path.error());
    // A fields text that is not JSON is reported as such instead of failing the statement.
    auto st = Statement::prepare(db,
                                 "SELECT record_id, CASE WHEN json_valid(fields) THEN fields -> ?1 "
                                 "END FROM local_record_data WHERE table_id = ?2 AND CASE WHEN "
                                 "json_valid(fields) THEN fields -> ?1 IS NOT NULL ELSE 1 END "
                                 "ORDER BY record_id");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, *path)) || !(ok = st->bind_text(2, table_id))) return ok;
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return {};
        // A record whose fields text is not JSON passes the filter on purpose and comes out as SQL
        // NULL here, which stops the read with an error. A JSON null in the cell is not caught by
        // this: the arrow operator returns it as the text null.
        if (st->is_null(1)) return std::unexpected(StorageError::invalid_value("record fields"));
        auto value = json::parse(st->text(1));
        if (!value) return std::unexpected(StorageError::invalid_value("record fields"));
        auto typed = typed_cell_from_json(field.field_type.kind(), *value);
        // Cells without a typed value are passed over, so they get no conversion and are not
        // rewritten.
        if (!typed) continue;
        // The select is still open during this call. The visitors in use only collect in memory,
        // and writing starts after the read has ended; a visitor's error ends the read at once.
        if (auto visited = visit(st->text(0), std::move(*typed)); !visited) return visited;
    }
}

// Choices made from the column's values in order of first appearance.
Result<std::vector<model::SelectChoice>> choices_from_values(sqlite3* db, std::string_view table_id,
                                                             const Field& field, bool multi) {
    // One more than the allowed number is collected. That is enough to tell a full list from one
    // that is too long, without gathering every distinct value of a large column.
    constexpr std::size_t kCollectLimit = model::kMaxSelectChoices + 1;
    std::vector<std::string> candidates;
    std::set<std::string> seen;
    auto add = [&](std::string_view text) {
        const std::string_view trimmed = model::trim_white_space(text);
        if (trimmed.empty() || candidates.size() >= kCollectLimit) return;
        // Names are compared in lower case but kept as first written: Red followed by red gives
        // the single choice Red.
        if (seen.insert(model::unicode_lower(trimmed)).second) {
            candidates.emplace_back(trimmed);
        }
    };
    auto read =
        read_field_cells(db, table_id, field, [&](std::string, CellValue value) -> Result<void> {
            // Values are brought to text with the same conversion that a change to a text field
            // would use, so the choice names match what the user would see there.
            auto text =
                model::convert_cell_for_type_change(value, field.field_type, FieldType::text());
            if (!text) return std::unexpected(text.error());
            // A value that has no text form adds no choice but does not stop the change; only an
            // error of the conversion does.
            if (text->kind != ConversionOutcome::Kind::Converted || !text->value.is_text()) {
                return {};
            }
            const std::string& whole = text->value.as_text();
            // For a single select the whole text is one choice, commas included, as a cell can
            // hold only one.
            if (!multi) {
                add(whole);
                return {};
            }
            std::size_t start = 0;
            for (;;) {
                const std::size_t comma = whole.find(',', start);
                // For "Red, blue,red" the parts are Red, blue and red, which leaves the choices
                // Red and blue. At the last part comma is npos, and substr cuts the huge length to
                // the end of the text. A comma at the very end makes start equal to the size,
                // which substr allows, and the empty part is ignored.
                add(std::string_view(whole).substr(start, comma - start));
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
            return {};
        });
    if (!read) return std::unexpected(read.error());
    // Too many distinct values refuse the change, since cutting the list would leave values
    // without a choice.
    if (candidates.size() > model::kMaxSelectChoices) {
        return std::unexpected(StorageError::invalid_value("select choices"));
    }
    std::vector<model::SelectChoice> choices;
    for (auto& name : candidates) {
        // A name that is too long also refuses the change and is not shortened, because a
        // shortened choice would no longer match its cells.
        if (name.size() > kMaxChoiceNameBytes) {
            return std::unexpected(StorageError::invalid_value("select choices"));
        }
        model::SelectChoice choice;
        choice.id = model::new_prefixed_id("choice");
        // Colours repeat in the order of the choices: the choice at index 9 gets 9, the one at
        // index 10 starts again at 0.
        choice.color = static_cast<model::ChoiceColor>(choices.size() % 10);
        choice.name = std::move(name);
        choices.push_back(std::move(choice));
    }
    if (auto ok = model::validate_select_choices(choices); !ok) return std::unexpected(ok.error());
    return choices;
}

// The checks that need only the field: a stored, changeable field and a new type.
Result<void> check_type_change(const Field& field, const FieldType& new_type) {
    if (is_computed(field.field_type.kind())) {
        return std::unexpected(StorageError::invalid_value("field type"));
    }
    // The type as requested is compared, before any choices are derived for it.
    if (field.field_type == new_type) {
        return std::unexpected(StorageError::invalid_value("field type"));
    }
    return {};
}

// Settles what a change will do, without writing: it repeats the check on the field as read in the
// transaction, resolves and validates the target, then computes the conversions. The order
// matters, since the cells must be converted against the final choices and not against an empty
// request.
Result<TypeChangePlan> plan_type_change(sqlite3* db, std::string_view table_id, const Field& field,
                                        const FieldType& requested) {
    if (auto ok = check_type_change(field, requested); !ok) return std::unexpected(ok.error());
    auto target = resolve_target_field_type(db, table_id, field, requested);
    if (!target) return std::unexpected(target.error());
    // The target is validated on a copy of the field, so a definition that is not allowed fails
    // before any cell is read.
    Field changed = field;
    changed.field_type = *target;
    if (auto ok = validate_field_definition(changed); !ok) return std::unexpected(ok.error());
    TypeChangePlan plan;
    plan.target = std::move(*target);
    // The plan goes back without conversions here, so the commit step changes the field row and
    // leaves the cells alone. A select field with new choices does not count as format only, and
    // its cells are checked against those choices.
    if (is_format_only(field.field_type, plan.target)) return plan;
    auto conversions = compute_type_change_conversions(db, table_id, field, plan.target);
    if (!conversions) return std::unexpected(conversions.error());
    plan.conversions = std::move(*conversions);
    plan.values_converted = true;
    return plan;
}

Result<Field> load_field(sqlite3* db, std::string_view table_id, std::string_view field_id) {
    auto fields = load_table_fields(db, table_id);
    if (!fields) return std::unexpected(fields.error());
    const Field* field = find_field_by_id(*fields, field_id);
    if (!field) return std::unexpected(StorageError::invalid_value("field"));
    // A copy is returned because field points into the list that ends with this function.
    return *field;
}

// The "convert_field" form of a field's operation: its "upsert_field" payload renamed, with
// the converter version the receiving side converts the cells by.
PendingOperation convert_field_operation(model::SyncOperation op) {
    // The payload is taken from the written form of the operation, so it has the same fields as an
    // ordinary upsert and only the kind and the version differ.
    auto written = json::parse(model::sync_operation_to_json_text(op));
    ZV_ASSERT(written.has_value(), "the operation writer gives JSON");
    const json::Value* found = written->find("payload");
    ZV_ASSERT(found != nullptr, "an operation carries its payload");
    json::Value payload = *found;
    payload.set("kind", json::Value::string("convert_field"));
    payload.append("converter_version", json::Value::from_u64(kConverterVersion));
    // The operation is moved last, after its text has been made and the payload copied out of it.
    return PendingOperation(std::move(op), std::move(payload));
}

Result<void> queue_type_change_operations(sqlite3* db, const CommitRow& commit,
                                          std::string_view table_id, const Field& field,
                                          std::int64_t position, bool values_converted,
                                          const std::vector<CellConversion>& written) {
    auto mode = read_workspace_data_mode(db);
    if (!mode) return std::unexpected(mode.error());
    if (!*mode || (*mode)->mode == DataMode::local_only) return {};
    std::vector<PendingOperation> operations;
    model::SyncOperation field_op = field_upsert_operation(commit, table_id, field, position);
    // field_upsert_operation is not given a workspace, so it is filled in from the mode row, as
    // for the cell operations below.
    field_op.workspace_id = (*mode)->workspace_id;
    // The receiver is told to convert only when this side converted cells. A change of format goes
    // out as a plain field upsert.
    if (values_converted) {
        operations.push_back(convert_field_operation(std::move(field_op)));
    } else {
        operations.emplace_back(std::move(field_op));
    }
    model::SyncChangeContext context{(*mode)->workspace_id, sync_commit_of(commit),
                                     std::string(table_id)};
    // The cells follow the field operation in the list, so the new type comes before the values
    // that belong to it.
    for (const auto& conversion : written) {
        model::sync_payload::RecordCells change;
        change.record_id = conversion.record_id;
        // A cell that could not be converted is sent as an explicit null, so the other side clears
        // it instead of keeping the old value.
        change.cells.push_back(
            {field.id, conversion.outcome.kind == ConversionOutcome::Kind::Converted
                           ? conversion.outcome.value
                           : CellValue::null()});
        for (auto& op : model::build_record_cells_operation(context, change)) {
            operations.emplace_back(std::move(op));
        }
    }
    return queue_commit_operations(db, commit, std::move(operations));
}

}  // namespace

// Fills in the choices of a select target that was requested without any. Other requests come back
// unchanged.
std::expected<FieldType, StorageError> resolve_target_field_type(sqlite3* db,
                                                                 std::string_view table_id,
                                                                 const Field& field,
                                                                 const FieldType& requested) {
    const FieldType::Kind kind = requested.kind();
    // A select field that stays the same kind is also taken as requested, even with no choices. An
    // option edit that removes the last choice is thus not undone by choices made from the cells.
    if (!is_select(kind) || !requested.select_config().choices.empty() ||
        field.field_type.kind() == kind) {
        return requested;
    }
    model::SelectConfig config;
    // Between single and multi select the existing choices are carried over with their ids, so
    // there is no need to read the cells.
    if (is_select(field.field_type.kind())) {
        config.choices = field.field_type.select_config().choices;
    } else {
        auto choices =
            choices_from_values(db, table_id, field, kind == FieldType::Kind::MultiSelect);
        if (!choices) return std::unexpected(choices.error());
        config.choices = std::move(*choices);
    }
    return kind == FieldType::Kind::SingleSelect ? FieldType::single_select(std::move(config))
                                                 : FieldType::multi_select(std::move(config));
}

// Gives one entry for each typed cell in record id order, with the old value kept beside the
// outcome because the preview reports from both. An error on one cell fails the whole computation,
// while a value that does not convert is an ordinary outcome.
std::expected<std::vector<CellConversion>, StorageError> compute_type_change_conversions(
    sqlite3* db, std::string_view table_id, const Field& field, const FieldType& target) {
    std::vector<CellConversion> conversions;
    auto read = read_field_cells(
        db, table_id, field, [&](std::string record_id, CellValue value) -> Result<void> {
            auto outcome = model::convert_cell_for_type_change(value, field.field_type, target);
            if (!outcome) return std::unexpected(outcome.error());
            conversions.push_back({std::move(record_id), std::move(value), std::move(*outcome)});
            return {};
        });
    if (!read) return std::unexpected(read.error());
    return conversions;
}

// Carries out a planned type change in one transaction. The caller passes the field as it saw it
// and the kind it expects; the planner runs only after the field has been read again and found to
// have the same type. It returns the field id and the commit id.
std::expected<FieldChangeResult, StorageError> commit_field_type_change(
    const StoreHandle& store, std::string_view table_id, const Field& field,
    FieldType::Kind new_kind, const TypeChangePlanner& planner, bool agent_change,
    std::string summary) {
    sqlite3* db = store.connection();
    if (auto ok = guard_kit_field(db, field.id); !ok) return std::unexpected(ok.error());
    CommitScope scope;
    scope.table_ids = {std::string(table_id)};
    scope.field_ids = {field.id};
    CommitSummary counters;
    counters.fields_updated = 1;
    // The note joins the label, the old type word and the new type word with a bar. It is made
    // before the plan exists, which is one reason why the plan must yield new_kind below.
    counters.note = field.label + "|" + std::string(field_type_word(field.field_type.kind())) +
                    "|" + std::string(field_type_word(new_kind));
    auto commit = prepare_desktop_commit(store, agent_change, std::move(summary),
                                         CommitKind::field_type_changed, std::move(scope),
                                         std::move(counters), true);
    if (!commit) return std::unexpected(commit.error());
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());

    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    auto fields = load_table_fields(db, table_id);
    if (!fields) return std::unexpected(fields.error());
    // current points into fields, so that list must stay alive and unchanged until the field has
    // been copied.
    const Field* current = find_field_by_id(*fields, field.id);
    if (!current) return std::unexpected(StorageError::invalid_value("field"));
    // Converting from a type the caller did not check would write cells it never planned.
    if (!(current->field_type == field.field_type)) {
        return std::unexpected(StorageError::invalid_value("field type"));
    }
    auto plan = planner(db, *current);
    if (!plan) return std::unexpected(plan.error());
    // Scope, note and counters were prepared for new_kind; a plan that ends in another kind would
    // make the commit describe a different change.
    if (plan->target.kind() != new_kind) {
        return std::unexpected(StorageError::invalid_value("field type"));
    }

    // A formula field stores no cells, so only its typed results are written.
    const bool had_cells = current->field_type.kind() != FieldType::Kind::Formula;
    std::vector<RecordCellWrites> writes;
    std::vector<CellConversion> written;
    // Sorts the outcomes into writes and counters. For a text field with two cells that convert
    // and one that is dropped, cells_updated grows by 2, outcomes_empty by 1, and three cells are
    // written. For a formula field with the same outcomes only the two converted cells are
    // written.
    for (auto& conversion : plan->conversions) {
        std::optional<std::string> text;
        if (conversion.outcome.kind == ConversionOutcome::Kind::Converted) {
            ++commit->summary.cells_updated;
            // Each converted value is validated and turned into its stored text before the first
            // write, so a bad value ends the change while the table is still untouched.
            auto stored = validate_cell_value(conversion.outcome.value);
            if (!stored) return std::unexpected(stored.error());
            text = std::move(*stored);
        } else {
            if (conversion.outcome.kind == ConversionOutcome::Kind::Dropped) {
                ++commit->summary.outcomes_empty;
            }
            // The other outcomes normally go on with no text, to replace the old value. A formula
            // field has no stored value to replace, so nothing is written or queued for it.
            if (!had_cells) continue;
        }
        // The record id is copied here because the whole conversion is moved into written on the
        // next line.
        writes.push_back({conversion.record_id, {CellWrite{field.id, std::move(text)}}});
        written.push_back(std::move(conversion));
    }
    auto positions = field_view_position(db, table_id, field.id);
    if (!positions) return std::unexpected(positions.error());
    Field changed = *current;
    changed.field_type = std::move(plan->target);
    FieldSet field_set{std::string(table_id), {}};
    // The cell writer gets the ids of all the table's fields, taken from the list read in this
    // transaction.
    for (const auto& f : *fields) field_set.field_ids.insert(f.id);

    Result<void> ok;
    // The field keeps its position; only its type differs from the row that was read.
    if (!(ok = save_table_field(db, table_id, changed, positions->first, *now))) {
        return std::unexpected(ok.error());
    }
    // A change of format, or a column without cells, has no writes and skips this step.
    if (!writes.empty() && !(ok = write_record_cells(db, field_set, table_id, writes, *now))) {
        return std::unexpected(ok.error());
    }
    // The commit row is written only now because the loop above was still adding to the counters
    // in its summary.
    if (!(ok = write_commit(db, store.workspace_id(), *commit)) ||
        !(ok = queue_type_change_operations(db, *commit, table_id, changed, positions->first,
                                            plan->values_converted, written)) ||
        !(ok = tx->commit())) {
        return std::unexpected(ok.error());
    }
    return FieldChangeResult{field.id, commit->id};
}

// Changes a stored field to another stored type. The checks here reject a hopeless request early,
// before a commit is prepared; plan_type_change repeats the ones on the field inside the
// transaction, where they count.
std::expected<FieldChangeResult, StorageError> change_field_type(
    const StoreHandle& store, std::string_view table_id, std::string_view field_id,
    const FieldType& new_type, bool agent_change, std::string summary) {
    if (model::trim_white_space(table_id).empty()) {
        return std::unexpected(StorageError::empty_value("table"));
    }
    sqlite3* db = store.connection();
    if (auto ok = guard_kit_field(db, field_id); !ok) return std::unexpected(ok.error());
    if (is_computed(new_type.kind())) {
        return std::unexpected(StorageError::invalid_value("field type"));
    }
    auto field = load_field(db, table_id, field_id);
    if (!field) return std::unexpected(field.error());
    if (auto ok = check_type_change(*field, new_type); !ok) return std::unexpected(ok.error());
    // The planner needs a table id it can capture and pass on. It also refers to new_type, which
    // is sound because commit_field_type_change calls it before returning and does not keep it.
    const std::string table(table_id);
    return commit_field_type_change(
        store, table_id, *field, new_type.kind(),
        [&](sqlite3* tx_db, const Field& current) {
            return plan_type_change(tx_db, table, current, new_type);
        },
        agent_change, std::move(summary));
}

// Reports what a type change would do to the cells, without a transaction or a write. Target,
// validation and conversions come from the same functions as in the real change, so a new rule
// belongs in those functions and not here.
std::expected<TypeChangePreview, StorageError> preview_field_type_change(
    const StoreHandle& store, std::string_view table_id, std::string_view field_id,
    const FieldType& new_type) {
    if (model::trim_white_space(table_id).empty()) {
        return std::unexpected(StorageError::empty_value("table"));
    }
    if (is_computed(new_type.kind())) {
        return std::unexpected(StorageError::invalid_value("field type"));
    }
    sqlite3* db = store.connection();
    auto field = load_field(db, table_id, field_id);
    if (!field) return std::unexpected(field.error());
    if (is_computed(field->field_type.kind())) {
        return std::unexpected(StorageError::invalid_value("field type"));
    }
    // Choices derived from the cells get fresh ids on each call. Those made here serve only this
    // tally, and a later change makes its own.
    auto target = resolve_target_field_type(db, table_id, *field, new_type);
    if (!target) return std::unexpected(target.error());
    Field changed = *field;
    changed.field_type = *target;
    if (auto ok = validate_field_definition(changed); !ok) return std::unexpected(ok.error());
    model::ConversionTally tally;
    // For a change of format no cell is read and the tally stays as it was created, just as the
    // real change would convert nothing.
    if (!is_format_only(field->field_type, *target)) {
        auto conversions = compute_type_change_conversions(db, table_id, *field, *target);
        if (!conversions) return std::unexpected(conversions.error());
        for (auto& c : *conversions) {
            model::record_conversion(tally, std::move(c.record_id), std::move(c.old_value),
                                     std::move(c.outcome));
        }
    }
    return model::finish_conversion_tally(std::move(tally));
}

// Works out the select type that the edits would give, without storing it. The single or multi
// kind stays the same; only the choices differ.
std::expected<FieldType, StorageError> plan_select_options_edit(
    const StoreHandle& store, std::string_view table_id, std::string_view field_id,
    std::vector<SelectOptionEdit> edits) {
    auto field = load_field(store.connection(), table_id, field_id);
    if (!field) return std::unexpected(field.error());
    const FieldType::Kind kind = field->field_type.kind();
    if (!is_select(kind)) return std::unexpected(StorageError::invalid_value("field type"));
    auto choices =
        model::build_select_choices(field->field_type.select_config().choices, std::move(edits));
    if (!choices) return std::unexpected(choices.error());
    model::SelectConfig config{std::move(*choices)};
    return kind == FieldType::Kind::SingleSelect ? FieldType::single_select(std::move(config))
                                                 : FieldType::multi_select(std::move(config));
}

// Applies option edits as a type change, so that cells are converted against the new choices in
// the same commit. An empty optional means that the edits changed nothing.
std::expected<std::optional<FieldChangeResult>, StorageError> edit_select_options(
    const StoreHandle& store, std::string_view table_id, std::string_view field_id,
    std::vector<SelectOptionEdit> edits) {
    auto planned = plan_select_options_edit(store, table_id, field_id, std::move(edits));
    if (!planned) return std::unexpected(planned.error());
    auto field = load_field(store.connection(), table_id, field_id);
    if (!field) return std::unexpected(field.error());
    // This test must come before the change, because change_field_type reports a type equal to the
    // current one as an error, while here it is a normal result without a commit.
    if (field->field_type == *planned) return std::optional<FieldChangeResult>{};
    auto changed = change_field_type(store, table_id, field_id, *planned, false, "Edit options");
    if (!changed) return std::unexpected(changed.error());
    return std::optional<FieldChangeResult>{std::move(*changed)};
}

}  // namespace zevadev::storage
