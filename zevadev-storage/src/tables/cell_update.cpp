/*
 * Stores one edited cell, together with its commit row and queued operation. update_cell looks up
 * the target, turns the entered input into a typed CellValue and prepares the commit; an edit to a
 * formula field leaves this path early through edit_computed_cell. write_cell_update then checks
 * workspace, field and type, and does the three writes in one transaction, so they stand or fall
 * together. It takes a ready value and a prepared CommitRow, so callers that already hold a typed
 * value can use it without the conversion step.
 */
#include "zevadev/storage/tables/cell_update.hpp"

#include <algorithm>
#include <cmath>

#include "sql.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/json_cell_check.hpp"
#include "zevadev/storage/regional_settings_store.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/cell_overrides.hpp"
#include "zevadev/storage/tables/cells.hpp"
#include "zevadev/storage/tables/multi_cell_writer.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::storage {

using detail::Result;
using model::CellValue;
using model::FieldType;
using model::StorageError;

namespace {

// The result points into the caller's vector, so it is usable only while that vector lives and is
// not changed; null means no field has this id.
const Field* find_field(const std::vector<Field>& fields, std::string_view field_id) {
    auto it = std::find_if(fields.begin(), fields.end(),
                           [&](const Field& f) { return f.id == field_id; });
    return it == fields.end() ? nullptr : &*it;
}

}  // namespace

std::expected<CellUpdateResult, StorageError> update_cell(const StoreHandle& store,
                                                          std::string_view record_id,
                                                          std::string_view field_id,
                                                          model::CellInput input) {
    auto target = load_cell_target(store.connection(), record_id, field_id);
    if (!target) return std::unexpected(target.error());
    const auto& table_id = target->table_id;
    const auto& fields = target->fields;
    // table_id, fields and field all refer into target, so target has to stay alive and unmoved
    // until the function returns.
    const Field* field = &target->field();
    if (field->field_type.kind() == FieldType::Kind::Formula) {
        // A formula cell keeps only an override of what the user typed over it.
        std::optional<std::string_view> text;
        if (input.kind == model::CellInput::Kind::RawText ||
            input.kind == model::CellInput::Kind::Text) {
            // A view into input.text, which stays valid because input is not moved from on this
            // branch. Null input leaves text empty, and any kind other than the two text kinds and
            // Null is refused.
            text = input.text;
        } else if (input.kind != model::CellInput::Kind::Null) {
            return std::unexpected(StorageError::invalid_value("computed field"));
        }
        auto edited = edit_computed_cell(store, record_id, field_id, text);
        if (!edited) return std::unexpected(edited.error());
        return CellUpdateResult{std::move(edited->table_id), std::move(edited->commit_id),
                                std::move(edited->value)};
    }

    // Separators and zones matter only for texts that can hold them; other edits
    // never depend on the regional settings being readable.
    FieldType convert_type = field->field_type;
    if (input.kind == model::CellInput::Kind::RawText &&
        input.text.find(',') != std::string::npos) {
        auto settings = read_regional_settings(store);
        if (!settings) return std::unexpected(settings.error());
        // The regional defaults affect the conversion only. write_cell_update receives the loaded
        // fields, so the converted value is still checked against the field's own type.
        convert_type = model::apply_regional_defaults(field->field_type, *settings);
    }
    // input is moved from here, so each test of its kind or text has to come earlier.
    auto value = model::coerce_typed_input(std::move(input), convert_type);
    if (!value) return std::unexpected(value.error());

    CommitSummary summary;
    summary.rows_updated = 1;
    summary.cells_updated = 1;
    // The row is built here but stored by write_commit inside write_cell_update, next to the cell
    // it describes.
    auto commit = prepare_desktop_commit(store, false, "Update cell", CommitKind::manual_edit_batch,
                                         commit_scope_for_field(table_id, field_id), summary, true);
    if (!commit) return std::unexpected(commit.error());
    // The limit counts bytes, not characters, and a text of exactly kMaxCellTextBytes still
    // passes.
    if ((value->is_text() || value->is_json()) &&
        value->as_text().size() > model::kMaxCellTextBytes) {
        return std::unexpected(StorageError::invalid_value("cell value"));
    }
    // Infinity and NaN have no JSON notation, and cells are stored as JSON.
    if (value->is_number() && !std::isfinite(value->as_number())) {
        return std::unexpected(StorageError::invalid_value("number"));
    }
    if (auto ok = write_cell_update(store, store.workspace_id(), table_id, fields, record_id,
                                    field_id, *value, *commit);
        !ok) {
        return std::unexpected(ok.error());
    }
    // The value is moved out last because write_cell_update still needed it for both the stored
    // text and the queued operation.
    return CellUpdateResult{table_id, commit->id, std::move(*value)};
}

std::expected<void, StorageError> write_cell_update(
    const StoreHandle& store, std::string_view workspace_id, std::string_view table_id,
    const std::vector<Field>& fields, std::string_view record_id, std::string_view field_id,
    const CellValue& value, const CommitRow& commit) {
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    sqlite3* db = store.connection();
    // An empty owner and an owner other than workspace_id give the same error, so a caller cannot
    // tell the two cases apart.
    auto owner = table_workspace_id(db, table_id);
    if (!owner) return std::unexpected(owner.error());
    if (!*owner || **owner != workspace_id) {
        return std::unexpected(StorageError::invalid_value("table"));
    }
    const Field* field = find_field(fields, field_id);
    if (!field) return std::unexpected(StorageError::invalid_value("field"));
    // Only a JSON value in a JSON field is checked by its text. Other pairs, such as plain text in
    // a JSON field or a JSON value in a number field, go to check_cell_fits_field.
    if (field->field_type.kind() == FieldType::Kind::Json && value.is_json()) {
        if (auto checked = model::check_json_cell_text(value.as_text()); !checked) {
            return std::unexpected(checked.error());
        }
    } else if (auto fits = model::check_cell_fits_field(value, field->field_type); !fits) {
        return fits;
    }
    // An empty optional here is a null cell, not a failure; it travels on as a CellWrite without
    // text.
    auto text = validate_cell_value(value);
    if (!text) return std::unexpected(text.error());

    // Holds the ids of all the given fields, not just the edited one, because write_record_cells
    // tests each write against this set.
    FieldSet field_set{std::string(table_id), {}};
    for (const auto& f : fields) field_set.field_ids.insert(f.id);
    std::vector<RecordCellWrites> writes{
        RecordCellWrites{std::string(record_id), {CellWrite{std::string(field_id), *text}}}};

    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    // The chain stops at the first failing step and returns before tx->commit(). The queued
    // operation belongs to the commit row, so both have to be written in this one transaction.
    Result<void> ok;
    // Inside the transaction, so a record deleted since the lookup is refused,
    // not recreated.
    if (!(ok = check_batch_records(db, table_id, {std::string(record_id)})) ||
        !(ok = write_record_cells(db, field_set, table_id, writes, *now)) ||
        !(ok = write_commit(db, workspace_id, commit)) ||
        !(ok = queue_cell_update_operation(db, commit, record_id, table_id, field_id, value)) ||
        !(ok = tx->commit())) {
        return ok;
    }
    return {};
}

// A single cell is queued as a batch of one record with one field, so it goes through the same
// queue_cells_operations call as larger edits. It opens no transaction; write_cell_update calls it
// inside its own.
std::expected<void, StorageError> queue_cell_update_operation(sqlite3* db, const CommitRow& commit,
                                                              std::string_view record_id,
                                                              std::string_view table_id,
                                                              std::string_view field_id,
                                                              const CellValue& value) {
    RecordCellGroup group{std::string(record_id), {{std::string(field_id), value}}};
    return queue_cells_operations(db, commit, table_id, {group});
}

}  // namespace zevadev::storage
