/*
 * Lets a user replace a formula field's value in one record, and removes such overrides once the
 * formula's own value has moved on. An edit stores a wrapper made from the typed text and the
 * value computed without it; clear_stale_overrides later recomputes that value and clears the cell
 * when the fingerprints differ. Both paths read the cells and write them through write_cells
 * inside one transaction, which they commit last.
 */
#include "zevadev/storage/tables/cell_overrides.hpp"

#include <algorithm>
#include <set>

#include "sql.hpp"
#include "zevadev/formula/plan.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/model/cell_override.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/multi_cell_writer.hpp"
#include "zevadev/storage/tables/record_scan.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::storage {

using detail::Statement;
using model::CellValue;
using model::StorageError;

namespace {

std::expected<model::RecordCells, StorageError> read_record_cells(
    sqlite3* db, std::string_view record_id, const std::vector<Field>& fields) {
    // json() renders the stored column as text and COALESCE turns a null column into '{}', so a
    // record without cells decodes to an empty map. A record with no row at all is a different
    // case: it gives invalid_value("record"), the exact error clear_stale_overrides looks for when
    // it skips missing records.
    auto st = Statement::prepare(
        db, "SELECT COALESCE(json(fields), '{}') FROM local_record_data WHERE record_id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, record_id); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(StorageError::invalid_value("record"));
    auto cells = decode_record_fields_json(st->text(0), fields);
    if (!cells) return std::unexpected(cells.error());
    return model::RecordCells(cells->begin(), cells->end());
}

// The formula's value for the record; an evaluation error shows as an empty cell.
CellValue computed_value(const std::vector<Field>& fields, const model::RecordCells& cells,
                         std::string_view field_id) {
    auto value = formula::evaluate_formula_field(fields, cells, field_id);
    return value ? *value : CellValue::null();
}

}  // namespace

std::expected<ComputedCellEdit, StorageError> edit_computed_cell(
    const StoreHandle& store, std::string_view record_id, std::string_view field_id,
    std::optional<std::string_view> override_text) {
    if (!model::is_valid_identifier(record_id)) {
        return std::unexpected(StorageError::invalid_value("record"));
    }
    if (!model::is_valid_identifier(field_id)) {
        return std::unexpected(StorageError::invalid_value("field"));
    }
    sqlite3* db = store.connection();
    // The table is derived from the record, so the field is looked up in the record's own table
    // and a field of another table is refused.
    auto table_id = record_table_id(db, record_id);
    if (!table_id) return std::unexpected(table_id.error());
    auto table = load_table(store, *table_id);
    if (!table) return std::unexpected(table.error());
    if (!*table) return std::unexpected(StorageError::invalid_value("table"));
    const auto& fields = (*table)->fields;
    auto field = std::find_if(fields.begin(), fields.end(), [&](const Field& f) {
        return f.id == field_id && f.field_type.kind() == model::FieldType::Kind::Formula;
    });
    if (field == fields.end())
        return std::unexpected(StorageError::invalid_value("computed field"));

    CommitSummary summary;
    summary.rows_updated = 1;
    summary.cells_updated = 1;
    auto commit =
        prepare_desktop_commit(store, false, "Edit computed cell", CommitKind::manual_edit_batch,
                               commit_scope_for_field(*table_id, field_id), summary, true);
    if (!commit) return std::unexpected(commit.error());

    // Missing, empty and white-space text all become an empty string here, which leaves value null
    // below, so the write clears the stored override.
    const std::string trimmed(model::trim_white_space(override_text.value_or("")));
    // write_cells joins this transaction, so the source is computed from the cells it writes
    // next to.
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    CellValue value = CellValue::null();
    if (!trimmed.empty()) {
        auto cells = read_record_cells(db, record_id, fields);
        if (!cells) return std::unexpected(cells.error());
        // The old override must not take part, as the wrapper has to describe the formula's own
        // value. If a cell computes to 10 and is overridden with 12, a later edit to 15 is still
        // recorded against 10.
        cells->erase(std::string(field_id));
        auto wrapper = model::make_cell_override(CellValue::text(trimmed),
                                                 computed_value(fields, *cells, field_id));
        if (!wrapper) return std::unexpected(wrapper.error());
        value = std::move(*wrapper);
    }
    auto written =
        write_cells(store, store.workspace_id(), *table_id,
                    {CellWriteItem{std::string(record_id), std::string(field_id), value}}, *commit,
                    std::nullopt, true);
    if (!written) return std::unexpected(written.error());
    // Read again after the write, so the returned value is computed from what was stored. This
    // comes before the commit, so a failed read returns without reaching it.
    auto after = read_record_cells(db, record_id, fields);
    if (!after) return std::unexpected(after.error());
    if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
    return ComputedCellEdit{*table_id, commit->id, computed_value(fields, *after, field_id)};
}

std::expected<std::optional<std::string>, StorageError> clear_stale_overrides(
    const StoreHandle& store, std::string_view table_id,
    const std::vector<std::string>& record_ids) {
    auto table = load_table(store, table_id);
    if (!table) return std::unexpected(table.error());
    if (!*table) return std::unexpected(StorageError::invalid_value("table"));
    const auto& fields = (*table)->fields;
    sqlite3* db = store.connection();
    // Cells are read and compared inside the transaction that clears them, so an edit made in
    // between is judged by what it left.
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    std::vector<CellWriteItem> stale;
    // At most kMaxStaleOverrideRecords ids are handled in one call; ids after that are not looked
    // at, so a longer list needs several calls.
    const std::size_t count = std::min(record_ids.size(), kMaxStaleOverrideRecords);
    for (std::size_t i = 0; i < count; ++i) {
        auto cells = read_record_cells(db, record_ids[i], fields);
        if (!cells) {
            // A record without a data row is skipped so that it can't block the rest; other errors
            // end the call.
            if (cells.error() == StorageError::invalid_value("record")) continue;
            return std::unexpected(cells.error());
        }
        if (cells->empty()) continue;
        for (const auto& field : fields) {
            if (field.field_type.kind() != model::FieldType::Kind::Formula) continue;
            auto stored = cells->find(field.id);
            if (stored == cells->end()) continue;
            // The wrapper is stored as JSON text, which a formula field's decoder hands back as
            // text.
            const CellValue& held = stored->second;
            auto wrapper =
                model::read_cell_override(held.is_text() ? CellValue::json(held.as_text()) : held);
            if (!wrapper) continue;
            // Only this field's own override is taken out. Overrides on other formula fields stay
            // among the cells handed to the evaluation.
            model::RecordCells without = *cells;
            without.erase(field.id);
            const CellValue now = computed_value(fields, without, field.id);
            // An override made when the formula gave 10 stays while it still gives 10 and is
            // cleared once it gives 11, whatever the typed text was.
            if (wrapper->source != model::cell_value_fingerprint(now)) {
                stale.push_back(CellWriteItem{record_ids[i], field.id, CellValue::null()});
            }
        }
    }
    // Returning before a commit is prepared means that an empty result stands for no write at all.
    if (stale.empty()) return std::optional<std::string>{};
    CommitScope scope;
    scope.table_ids = {std::string(table_id)};
    CommitSummary summary;
    // The real number of records changed, not a fixed 1.
    std::set<std::string> stale_records;
    // One record with two stale fields counts as 1 row and 2 cells.
    for (const auto& item : stale) stale_records.insert(item.record_id);
    summary.rows_updated = stale_records.size();
    summary.cells_updated = stale.size();
    auto commit =
        prepare_desktop_commit(store, false, "Source updated, your edit replaced",
                               CommitKind::manual_edit_batch, std::move(scope), summary, true);
    if (!commit) return std::unexpected(commit.error());
    auto written =
        write_cells(store, store.workspace_id(), table_id, stale, *commit, std::nullopt, true);
    if (!written) return std::unexpected(written.error());
    if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
    return std::optional<std::string>{commit->id};
}

}  // namespace zevadev::storage
