/*
 * Sets the choices of one select cell and, when a choice name is given that the field does not
 * have yet, adds that choice to the field along with it. plan_select_cell works out the field
 * definition and the cell value from plain data, with no database handle. update_select_cell runs
 * it on the fields as first read and hands over to update_cell if the definition stays the same.
 * Otherwise it reads the fields again inside a transaction, redoes the plan if the field's type
 * has changed, and writes the field, the cell, the commit and the sync operations before the one
 * tx->commit().
 */
#include "zevadev/storage/tables/select_cell_update.hpp"

#include <algorithm>

#include "sql.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/select_choices.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/cells.hpp"
#include "zevadev/storage/tables/field_command_support.hpp"
#include "zevadev/storage/tables/field_insertion.hpp"
#include "zevadev/storage/tables/multi_cell_writer.hpp"
#include "zevadev/storage/tables/sync_queue.hpp"
#include "zevadev/storage/workspace_row.hpp"

namespace zevadev::storage {

using detail::Result;
using model::CellValue;
using model::FieldType;
using model::StorageError;
namespace json = platform::json;

namespace {

// The outcome of planning one edit. field_changed decides whether the definition must be saved and
// queued too; value stays null when no choice is selected.
struct SelectCellPlan {
    Field field;  // with the new choice when one was made
    bool field_changed = false;
    CellValue value;
};

// Single and multi selects differ in two ways: a named choice replaces the selection in a single
// select but joins it in a multi select, and the value is the bare id in the first and a compact
// JSON array of ids in the second. Other field kinds are refused before select_config() is read.
// The caller passes ids without duplicates.
Result<SelectCellPlan> plan_select_cell(const Field& field, std::vector<std::string> ids,
                                        const std::optional<std::string>& new_choice_name) {
    const FieldType::Kind kind = field.field_type.kind();
    if (kind != FieldType::Kind::SingleSelect && kind != FieldType::Kind::MultiSelect) {
        return std::unexpected(StorageError::invalid_value("field type"));
    }
    SelectCellPlan plan{field, false, CellValue::null()};
    std::vector<model::SelectChoice> choices = field.field_type.select_config().choices;
    // A name made up of white space counts as no name, so just the given ids are used.
    if (new_choice_name && !model::trim_white_space(*new_choice_name).empty()) {
        std::string id;
        // A name that matches an existing choice reuses its id, which leaves field_changed false
        // and adds no second choice.
        if (auto found = model::choice_id_by_name(choices, *new_choice_name)) {
            id = std::string(*found);
        } else {
            model::SelectChoice choice;
            choice.id = model::new_prefixed_id("choice");
            choice.name = std::string(model::trim_white_space(*new_choice_name));
            // The color follows from the number of choices before the new one and wraps after ten:
            // the first choice gets 0, the eleventh (size 10) gets 0 again, the thirteenth gets 2.
            choice.color = static_cast<model::ChoiceColor>(choices.size() % 10);
            id = choice.id;
            choices.push_back(std::move(choice));
            plan.field_changed = true;
        }
        if (kind == FieldType::Kind::SingleSelect) {
            ids = {id};
        } else if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
            ids.push_back(id);
        }
    }
    // Runs after the new choice was added to the list, so its fresh id passes as well. An id that
    // the field does not have fails the whole edit.
    for (const auto& id : ids) {
        if (std::none_of(choices.begin(), choices.end(),
                         [&](const model::SelectChoice& c) { return c.id == id; })) {
            return std::unexpected(StorageError::invalid_value("select choice"));
        }
    }
    if (kind == FieldType::Kind::MultiSelect) {
        // An empty selection keeps the null value instead of storing an empty array; ids a and b
        // become ["a","b"], in that order.
        if (!ids.empty()) {
            json::Value array = json::Value::array();
            for (const auto& id : ids) array.push_back(json::Value::string(id));
            plan.value = CellValue::json(json::to_compact(array));
        }
        // The list is moved out here, so the id check above has to come first. The type is rebuilt
        // even if no choice was added; field_changed alone tells the caller whether to save it.
        plan.field.field_type = FieldType::multi_select({std::move(choices)});
    } else {
        if (ids.size() > 1) return std::unexpected(StorageError::invalid_value("select choice"));
        if (!ids.empty()) plan.value = CellValue::text(ids[0]);
        plan.field.field_type = FieldType::single_select({std::move(choices)});
    }
    return plan;
}

// Queues the field definition ahead of the cell. queue_commit_operations chains operations in
// vector order, so the cell operation that uses a new choice id follows the one that introduces
// it.
Result<void> queue_select_cell_operations(sqlite3* db, const CommitRow& commit,
                                          std::string_view table_id, const Field& field,
                                          std::int64_t position, std::string_view record_id,
                                          const CellValue& value) {
    auto mode = read_workspace_data_mode(db);
    if (!mode) return std::unexpected(mode.error());
    // With no workspace mode or a local-only one there is nothing to sync, and this counts as
    // success.
    if (!*mode || (*mode)->mode == DataMode::local_only) return {};
    std::vector<PendingOperation> operations;
    model::SyncOperation field_op = field_upsert_operation(commit, table_id, field, position);
    field_op.workspace_id = (*mode)->workspace_id;
    operations.emplace_back(std::move(field_op));
    model::SyncChangeContext context{(*mode)->workspace_id, sync_commit_of(commit),
                                     std::string(table_id)};
    model::sync_payload::RecordCells change;
    change.record_id = std::string(record_id);
    change.cells.push_back({field.id, value});
    for (auto& op : model::build_record_cells_operation(context, change)) {
        operations.emplace_back(std::move(op));
    }
    return queue_commit_operations(db, commit, std::move(operations));
}

}  // namespace

std::expected<CellUpdateResult, StorageError> update_select_cell(
    const StoreHandle& store, std::string_view record_id, std::string_view field_id,
    const std::vector<std::string>& choice_ids, const std::optional<std::string>& new_choice_name) {
    if (!model::is_valid_identifier(record_id)) {
        return std::unexpected(StorageError::invalid_value("record"));
    }
    if (!model::is_valid_identifier(field_id)) {
        return std::unexpected(StorageError::invalid_value("field"));
    }
    sqlite3* db = store.connection();
    auto table_id = record_table_id(db, record_id);
    if (!table_id) return std::unexpected(table_id.error());
    auto fields = load_table_fields(db, *table_id);
    if (!fields) return std::unexpected(fields.error());
    const Field* field = find_field_by_id(*fields, field_id);
    if (!field) return std::unexpected(StorageError::invalid_value("field"));
    std::vector<std::string> ids;
    for (const auto& id : choice_ids) {
        // Drops repeats but keeps the first occurrence in place: a, b, a becomes a, b. A repeated
        // id would otherwise trip the limit of one choice in a single select.
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    auto plan = plan_select_cell(*field, ids, new_choice_name);
    if (!plan) return std::unexpected(plan.error());
    // No new choice means an ordinary cell edit. The plan is turned into a CellInput, null when
    // nothing is selected, and update_cell does the rest; everything below handles a changed
    // field.
    if (!plan->field_changed) {
        model::CellInput input = model::CellInput::null();
        if (plan->value.is_text()) input = model::CellInput::text_value(plan->value.as_text());
        if (plan->value.is_json()) input = model::CellInput::json_text(plan->value.as_text());
        return update_cell(store, record_id, field_id, std::move(input));
    }
    if (auto ok = validate_field_definition(plan->field); !ok) return std::unexpected(ok.error());
    if ((plan->value.is_text() || plan->value.is_json()) &&
        plan->value.as_text().size() > model::kMaxCellTextBytes) {
        return std::unexpected(StorageError::invalid_value("cell value"));
    }
    CommitSummary summary;
    summary.rows_updated = 1;
    summary.fields_updated = 1;
    summary.cells_updated = 1;
    auto commit =
        prepare_desktop_commit(store, false, "Update cell", CommitKind::manual_edit_batch,
                               commit_scope_for_field(*table_id, field_id), summary, true);
    if (!commit) return std::unexpected(commit.error());
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());

    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    auto current_fields = load_table_fields(db, *table_id);
    if (!current_fields) return std::unexpected(current_fields.error());
    const Field* current = find_field_by_id(*current_fields, field_id);
    if (!current) return std::unexpected(StorageError::invalid_value("field"));
    // The first plan came from a read outside the transaction. Since plan->field carries the whole
    // choice list, saving it over a changed definition would undo that change. Planning again
    // starts from the current list, and fails if a selected id has gone from it.
    if (!(current->field_type == field->field_type)) {
        plan = plan_select_cell(*current, ids, new_choice_name);
        if (!plan) return std::unexpected(plan.error());
    }
    auto positions = field_view_position(db, *table_id, field_id);
    if (!positions) return std::unexpected(positions.error());
    // Tested again because a redone plan may need no new choice: if the same name was added in the
    // meantime, its id is reused and just the cell is written.
    if (plan->field_changed) {
        if (auto ok = save_table_field(db, *table_id, plan->field, positions->first, *now); !ok) {
            return std::unexpected(ok.error());
        }
    }
    auto stored = validate_cell_value(plan->value);
    if (!stored) return std::unexpected(stored.error());
    FieldSet field_set{*table_id, {}};
    for (const auto& f : *current_fields) field_set.field_ids.insert(f.id);
    Result<void> ok;
    // The steps run in order and stop at the first failure, whose error is left in ok. The queue
    // step picks field plus cell or the cell alone, again by field_changed, and tx->commit() is
    // reached only when the rest succeeded.
    if (!(ok = check_batch_records(db, *table_id, {std::string(record_id)})) ||
        !(ok = write_record_cells(db, field_set, *table_id,
                                  {RecordCellWrites{std::string(record_id),
                                                    {CellWrite{std::string(field_id), *stored}}}},
                                  *now)) ||
        !(ok = write_commit(db, store.workspace_id(), *commit)) ||
        !(ok = plan->field_changed
                   ? queue_select_cell_operations(db, *commit, *table_id, plan->field,
                                                  positions->first, record_id, plan->value)
                   : queue_cell_update_operation(db, *commit, record_id, *table_id, field_id,
                                                 plan->value)) ||
        !(ok = tx->commit())) {
        return std::unexpected(ok.error());
    }
    return CellUpdateResult{*table_id, commit->id, std::move(plan->value)};
}

}  // namespace zevadev::storage
