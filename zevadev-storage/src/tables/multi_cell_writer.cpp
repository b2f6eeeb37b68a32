/*
 * Writes a batch of cell values into the records of one table and records the batch as one commit.
 * The central path checks the items against the table's fields, groups them by record, and then
 * inside one transaction writes the cells, the commit row, an optional audit event and the sync
 * operations. Clearing cells takes the same path with null values and a commit prepared first. The
 * remaining functions are lookups and small helpers, such as finding a record's table or spotting
 * pasted text that is JSON. Item checks finish before the transaction begins, while record
 * ownership is checked inside it.
 */
#include "zevadev/storage/tables/multi_cell_writer.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "sql.hpp"
#include "zevadev/model/cell_coercion.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/json_cell_check.hpp"
#include "zevadev/model/model/cell_override.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/cells.hpp"
#include "zevadev/storage/tables/schema_change.hpp"
#include "zevadev/storage/tables/sync_queue.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using detail::Result;
using detail::Statement;
using model::CellValue;
using model::FieldType;
using model::StorageError;

namespace {

using model::is_blank;

// Testing the first character keeps bare scalars such as 12 or true from counting, though they
// parse as JSON, and spares ordinary text a parse. The text must arrive trimmed, since a leading
// space fails the test.
bool looks_like_json(std::string_view text) {
    if (text.empty() || (text.front() != '[' && text.front() != '{')) return false;
    return json::parse(text).has_value();
}

// Packs the ids into one JSON text so a query can bind a list of any length to a single parameter
// and unpack it with json_each. Going through json::Value leaves the quoting of ids to the JSON
// writer.
std::string ids_json_array(const std::vector<std::string>& ids) {
    json::Value array = json::Value::array();
    for (const auto& id : ids) array.push_back(json::Value::string(id));
    return json::to_compact(array);
}

// The size and finiteness limits every stored value keeps.
std::expected<void, StorageError> check_value_limits(const CellValue& value) {
    // The limit counts bytes, not characters, and a value of exactly the maximum size passes.
    if ((value.is_text() || value.is_json()) && value.as_text().size() > model::kMaxCellTextBytes) {
        return std::unexpected(StorageError::invalid_value("cell value"));
    }
    if (value.is_number() && !std::isfinite(value.as_number())) {
        return std::unexpected(StorageError::invalid_value("number"));
    }
    return {};
}

// Decides by field kind before looking at the value. Enrichment fields refuse everything, even
// null. Formula fields need the caller's permission and then take only null or an override
// wrapper. Other kinds pass the general limits first and then a check against the field type.
std::expected<void, StorageError> check_item_value(const Field& field, const CellValue& value,
                                                   bool formula_fields_allowed) {
    const auto kind = field.field_type.kind();
    if (kind == FieldType::Kind::Enrichment) {
        return std::unexpected(StorageError::invalid_value("computed field"));
    }
    if (kind == FieldType::Kind::Formula) {
        if (!formula_fields_allowed) {
            return std::unexpected(StorageError::invalid_value("computed field"));
        }
        // Null has no wrapper to read, so it has to be accepted before read_cell_override is
        // tried.
        if (value.is_null()) return {};
        auto wrapper = model::read_cell_override(value);
        if (!wrapper) return std::unexpected(StorageError::invalid_value("computed field"));
        // This branch returns before check_value_limits is reached, so the size limit is applied
        // here as well.
        if (value.as_text().size() > model::kMaxCellTextBytes) {
            return std::unexpected(StorageError::invalid_value("cell value"));
        }
        return {};
    }
    if (auto ok = check_value_limits(value); !ok) return ok;
    // Only JSON values get the JSON text check. A null or plain text aimed at a Json field falls
    // through to the general fit check below.
    if (kind == FieldType::Kind::Json && value.is_json()) {
        auto checked = model::check_json_cell_text(value.as_text());
        if (!checked) return std::unexpected(checked.error());
        return {};
    }
    return model::check_cell_fits_field(value, field.field_type);
}

}  // namespace

// An unknown record is an error and not an empty string, so a caller that gets an id knows the row
// was found.
std::expected<std::string, StorageError> record_table_id(sqlite3* db, std::string_view record_id) {
    auto st = Statement::prepare(db, "SELECT table_id FROM local_records WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, record_id); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(StorageError::invalid_value("record"));
    return st->text(0);
}

// Finds the table through the record and looks for the field only among that table's fields, so a
// field of another table fails with the same "field" error as one that does not exist.
std::expected<CellTarget, StorageError> load_cell_target(sqlite3* db, std::string_view record_id,
                                                        std::string_view field_id) {
    if (!model::is_valid_identifier(record_id)) {
        return std::unexpected(StorageError::invalid_value("record"));
    }
    if (!model::is_valid_identifier(field_id)) {
        return std::unexpected(StorageError::invalid_value("field"));
    }
    auto table_id = record_table_id(db, record_id);
    if (!table_id) return std::unexpected(table_id.error());
    auto fields = load_table_fields(db, *table_id);
    if (!fields) return std::unexpected(fields.error());
    auto it = std::find_if(fields->begin(), fields->end(),
                           [&](const Field& f) { return f.id == field_id; });
    if (it == fields->end()) return std::unexpected(StorageError::invalid_value("field"));
    // The position is worked out before the vector is moved into the result, and it still fits the
    // moved vector: the third field gives 2.
    const auto index = static_cast<std::size_t>(it - fields->begin());
    return CellTarget{std::move(*table_id), std::move(*fields), index};
}

CommitScope commit_scope_for_field(std::string_view table_id, std::string_view field_id) {
    CommitScope scope;
    scope.table_ids = {std::string(table_id)};
    scope.field_ids = {std::string(field_id)};
    return scope;
}

std::set<std::string> distinct_record_ids(const std::vector<CellWriteItem>& items) {
    std::set<std::string> out;
    for (const auto& item : items) out.insert(item.record_id);
    return out;
}

// The set is sorted, so this returns the n lowest ids in string order, the same ones for the same
// input. Fewer than n ids are returned whole.
std::vector<std::string> first_ids(const std::set<std::string>& ids, std::size_t n) {
    std::vector<std::string> out;
    for (const auto& id : ids) {
        if (out.size() >= n) break;
        out.push_back(id);
    }
    return out;
}

// Returns the Text fields whose pasted cells are at least 90 percent JSON arrays or objects,
// judged on up to 50 filled cells per field. Fields with no filled cell are left out.
std::vector<std::string> json_text_fields(
    const std::vector<Field>& fields,
    const std::vector<std::pair<std::string, std::string>>& pasted_cells) {
    constexpr std::size_t kSamplesPerField = 50;
    std::set<std::string> text_fields;
    for (const auto& field : fields) {
        if (field.field_type.kind() == FieldType::Kind::Text) text_fields.insert(field.id);
    }
    struct Tally {
        std::size_t samples = 0;
        std::size_t json = 0;
    };
    std::map<std::string, Tally> tallies;
    for (const auto& [field_id, text] : pasted_cells) {
        // Blank cells are no samples, so a sparse column is judged by its filled cells alone.
        if (!text_fields.contains(field_id) || is_blank(text)) continue;
        Tally& tally = tallies[field_id];
        if (tally.samples >= kSamplesPerField) continue;
        ++tally.samples;
        if (looks_like_json(model::trim_white_space(text))) ++tally.json;
    }
    std::vector<std::string> out;
    for (const auto& [field_id, tally] : tallies) {
        // Whole-number arithmetic avoids rounding at the limit: 45 of 50 gives 4500 against 4500
        // and passes, while 44 of 50 gives 4400 and fails.
        if (tally.samples > 0 && tally.json * 100 >= tally.samples * 90) out.push_back(field_id);
    }
    return out;
}

// Checks that all the ids are records of this table. One count settles the normal case, and the
// ids are looked up singly only when the count is off, to choose the right error.
std::expected<void, StorageError> check_batch_records(sqlite3* db, std::string_view table_id,
                                                      const std::vector<std::string>& record_ids) {
    std::vector<std::string> sorted = record_ids;
    std::sort(sorted.begin(), sorted.end());
    // The query counts a record row once however often its id is listed, so a repeated id would
    // make the size 2 against a count of 1.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    auto st = Statement::prepare(db,
                                 "SELECT COUNT(*) FROM local_records WHERE table_id = ?1 AND id IN "
                                 "(SELECT value FROM json_each(?2))");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, table_id)) || !(ok = st->bind_text(2, ids_json_array(sorted)))) {
        return ok;
    }
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (*row && st->int64(0) == static_cast<std::int64_t>(sorted.size())) return {};
    for (const auto& id : sorted) {
        auto owner = record_table_id(db, id);
        if (!owner) return std::unexpected(owner.error());
        if (*owner != table_id) return std::unexpected(StorageError::invalid_value("record table"));
    }
    // Reached when the single lookups find each id in this table although the count disagreed, so
    // no id can be blamed.
    return std::unexpected(StorageError::storage_failed());
}

// Turns the record groups into pending sync operations tied to the commit. A workspace without a
// data mode, or in local_only mode, queues nothing and still counts as success.
std::expected<void, StorageError> queue_cells_operations(
    sqlite3* db, const CommitRow& commit, std::string_view table_id,
    const std::vector<RecordCellGroup>& groups) {
    auto mode = read_workspace_data_mode(db);
    if (!mode) return std::unexpected(mode.error());
    if (!*mode || (*mode)->mode == DataMode::local_only) return {};
    model::SyncChangeContext context{(*mode)->workspace_id, sync_commit_of(commit),
                                     std::string(table_id)};
    std::vector<PendingOperation> operations;
    for (const auto& group : groups) {
        model::sync_payload::RecordCells change;
        change.record_id = group.record_id;
        for (const auto& [field_id, value] : group.cells) {
            change.cells.push_back({field_id, value});
        }
        for (auto& op : model::build_record_cells_operation(context, change)) {
            operations.emplace_back(std::move(op));
        }
    }
    return queue_commit_operations(db, commit, std::move(operations));
}

// Takes the batch whole or refuses it whole: the first bad item ends the call before anything is
// written. On success it returns the number of items, which equals the number of cells because
// duplicates are refused.
std::expected<std::size_t, StorageError> write_cells(
    const StoreHandle& store, std::string_view workspace_id, std::string_view table_id,
    const std::vector<CellWriteItem>& items, const CommitRow& commit,
    const std::optional<AuditEvent>& audit_event, bool formula_fields_allowed) {
    if (is_blank(workspace_id)) return std::unexpected(StorageError::empty_value("project"));
    if (is_blank(table_id)) return std::unexpected(StorageError::empty_value("table"));
    if (items.empty() || items.size() > kMaxCellBatchItems) {
        return std::unexpected(StorageError::invalid_value("cells"));
    }
    sqlite3* db = store.connection();
    auto owner = table_workspace_id(db, table_id);
    if (!owner) return std::unexpected(owner.error());
    // A missing table and a table of another workspace give the same error.
    if (!*owner || **owner != workspace_id) {
        return std::unexpected(StorageError::invalid_value("table"));
    }
    if (commit.kind != CommitKind::manual_edit_batch) {
        return std::unexpected(StorageError::invalid_value("commit kind"));
    }
    const auto& scoped = commit.scope.table_ids;
    // The commit has to name the table it changes, or its scope would not cover the cells written
    // here.
    if (std::find(scoped.begin(), scoped.end(), table_id) == scoped.end()) {
        return std::unexpected(StorageError::invalid_value("commit scope"));
    }
    auto fields = load_table_fields(db, table_id);
    if (!fields) return std::unexpected(fields.error());
    // The map points into fields, so that vector must stay unchanged while the map is in use.
    std::map<std::string, const Field*> by_id;
    for (const auto& field : *fields) by_id.emplace(field.id, &field);

    // The nested ordered maps put records and their fields in id order, whatever the order of the
    // items.
    std::map<std::string, std::map<std::string, CellValue>> grouped;
    for (const auto& item : items) {
        if (!model::is_valid_identifier(item.record_id)) {
            return std::unexpected(StorageError::invalid_value("record"));
        }
        auto found = by_id.find(item.field_id);
        if (!model::is_valid_identifier(item.field_id) || found == by_id.end()) {
            return std::unexpected(StorageError::invalid_value("field"));
        }
        if (auto ok = check_item_value(*found->second, item.value, formula_fields_allowed); !ok) {
            return std::unexpected(ok.error());
        }
        // emplace does not replace, so a second value for the same record and field is refused
        // instead of one of the two winning silently.
        if (!grouped[item.record_id].emplace(item.field_id, item.value).second) {
            return std::unexpected(StorageError::invalid_value("cell"));
        }
    }

    FieldSet field_set{std::string(table_id), {}};
    for (const auto& field : *fields) field_set.field_ids.insert(field.id);
    std::vector<RecordCellGroup> groups;
    std::vector<RecordCellWrites> writes;
    std::vector<std::string> record_ids;
    for (auto& [record_id, cells] : grouped) {
        // The same cells are kept in two forms: groups feed the sync queue and writes feed the
        // cell storage.
        RecordCellGroup group{record_id, {cells.begin(), cells.end()}};
        auto cell_writes = cell_writes_from_cells(cells);
        if (!cell_writes) return std::unexpected(cell_writes.error());
        writes.push_back(RecordCellWrites{record_id, std::move(*cell_writes)});
        record_ids.push_back(record_id);
        groups.push_back(std::move(group));
    }
    // One time is read for the whole batch, before the transaction, so a failure here has nothing
    // to undo.
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());

    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    Result<void> ok;
    // The steps run left to right and the first failure stops the chain, leaving its error in ok
    // and tx->commit() uncalled. Records are checked first so that no cell is written for a
    // foreign one, and the commit comes last so that cells, commit row and queued operations stand
    // together.
    if (!(ok = check_batch_records(db, table_id, record_ids)) ||
        !(ok = write_record_cells(db, field_set, table_id, writes, *now)) ||
        !(ok = write_commit(db, workspace_id, commit)) ||
        (audit_event && !(ok = append_audit_event(db, *audit_event))) ||
        !(ok = queue_cells_operations(db, commit, table_id, groups)) || !(ok = tx->commit())) {
        return std::unexpected(ok.error());
    }
    return items.size();
}

// Writes null to the given record and field pairs under a new commit. A pair listed twice makes
// write_cells refuse the batch.
std::expected<ClearCellsResult, StorageError> clear_cells(
    const StoreHandle& store, std::string_view table_id,
    const std::vector<std::pair<std::string, std::string>>& cells) {
    std::set<std::string> record_ids;
    std::set<std::string> field_ids;
    for (const auto& [record_id, field_id] : cells) {
        record_ids.insert(record_id);
        field_ids.insert(field_id);
    }
    CommitScope scope;
    scope.table_ids = {std::string(table_id)};
    // The id lists in the scope are capped, but the summary keeps full counts: two fields in three
    // records give 3 rows and 6 cells.
    scope.field_ids = first_ids(field_ids, kMaxScopeFieldIds);
    scope.record_sample_ids = first_ids(record_ids, kMaxScopeRecordSamples);
    CommitSummary summary;
    summary.rows_updated = record_ids.size();
    summary.cells_updated = cells.size();
    auto commit = prepare_desktop_commit(store, false, "Clear cells", CommitKind::manual_edit_batch,
                                         std::move(scope), summary, true);
    if (!commit) return std::unexpected(commit.error());
    // Errors from preparing the commit come before these. The order here matches write_cells:
    // workspace, table, then cells.
    if (cells.empty()) {
        if (is_blank(store.workspace_id())) {
            return std::unexpected(StorageError::empty_value("project"));
        }
        if (is_blank(table_id)) return std::unexpected(StorageError::empty_value("table"));
        return std::unexpected(StorageError::invalid_value("cells"));
    }
    std::vector<CellWriteItem> items;
    items.reserve(cells.size());
    for (const auto& [record_id, field_id] : cells) {
        items.push_back(CellWriteItem{record_id, field_id, CellValue::null()});
    }
    // Passing false refuses formula cells, for which write_cells would otherwise accept null.
    auto written =
        write_cells(store, store.workspace_id(), table_id, items, *commit, std::nullopt, false);
    if (!written) return std::unexpected(written.error());
    return ClearCellsResult{commit->id, *written};
}

}  // namespace zevadev::storage
