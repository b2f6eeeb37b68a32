/*
 * Moves a table from one version of its fields and records to another and records the move as a
 * single commit. A version is loaded as fields, ordered record ids and parsed cells; two versions
 * are then compared in memory, and just the differences are written. The writes run in a fixed
 * order: removed fields, target fields, view references, removed records, added records, changed
 * cells, positions. Sync operations are collected along the way and queued after the commit row
 * they belong to, all before the transaction is committed.
 */
#include "zevadev/storage/tables/schema_change.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <tuple>

#include "sql.hpp"
#include "zevadev/model/cell_json.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/sync_operation.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/cells.hpp"
#include "zevadev/storage/tables/field_values.hpp"
#include "zevadev/storage/tables/records.hpp"
#include "zevadev/storage/tables/search_index.hpp"
#include "zevadev/storage/tables/sync_queue.hpp"
#include "zevadev/storage/tables/tables.hpp"
#include "zevadev/storage/tables/view_columns.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using detail::Result;
using detail::Statement;
using model::StorageError;

namespace {

// Splits the deleted ids over several sync operations: 250 ids become batches of 100, 100 and 50.
constexpr std::size_t kRecordIdsPerDeleteOperation = 100;

// Compares the definition alone. Position is not part of it; the caller notices moved fields by
// comparing the two lists index by index.
bool fields_unchanged(const Field& a, const Field& b) {
    return a.id == b.id && a.key == b.key && a.label == b.label && a.field_type == b.field_type;
}

// The pointer refers into the given vector, so it is valid only as long as that vector is neither
// changed nor destroyed.
const Field* find_field(const std::vector<Field>& fields, std::string_view id) {
    for (const auto& field : fields) {
        if (field.id == id) return &field;
    }
    return nullptr;
}

// The cell of a record, or null when the key is missing or holds JSON null.
const json::Value* cell_of(const VersionRecord& record, std::string_view field_id) {
    for (const auto& [id, value] : record.cells) {
        // Treating JSON null like a missing key keeps the comparison from reporting a change
        // between {"a": null} and {}.
        if (id == field_id) return value.is_null() ? nullptr : &value;
    }
    return nullptr;
}

// Splits a record's fields text into field id and value pairs, keeping the order of the object's
// members. Text that does not parse, or parses to something other than an object, is an error.
std::expected<std::vector<std::pair<std::string, json::Value>>, StorageError> read_cells(
    std::string_view text) {
    auto value = json::parse(text);
    if (!value || !value->is_object())
        return std::unexpected(StorageError::invalid_value("record fields"));
    std::vector<std::pair<std::string, json::Value>> cells;
    for (auto& member : value->members()) cells.emplace_back(member.key, std::move(member.value));
    return cells;
}

// The cells of a record as typed values for its sync operation.
model::sync_payload::RecordCells typed_cells(
    std::string_view record_id, const std::vector<std::pair<std::string, json::Value>>& cells) {
    model::sync_payload::RecordCells out{std::string(record_id), {}};
    for (const auto& [field_id, value] : cells) {
        auto cell = model::cell_value_from_json(value);
        // A value that has no typed form is sent as null; it does not stop the whole change.
        out.cells.push_back({field_id, cell ? std::move(*cell) : model::CellValue::null()});
    }
    return out;
}

// Copies author, commit id and time from the commit, so the operation carries the same identity as
// the commit row written later. The position is the field's index in the target list.
model::SyncOperation field_upsert_operation(std::string_view workspace_id, const CommitRow& commit,
                                            std::string_view table_id, const Field& field,
                                            std::size_t position) {
    model::SyncOperation op;
    op.workspace_id = std::string(workspace_id);
    op.table_id = std::string(table_id);
    op.actor_id = commit.actor_id;
    op.commit_id = commit.id;
    op.created_at_utc_ms = commit.created_at_utc_ms;
    op.payload.payload = model::sync_payload::UpsertField{
        std::string(table_id), field.id, field.key, field.label, field.field_type, position};
    return op;
}

// Writes a re-inserted record's fields text through the search index owner.
Result<void> store_record_fields(sqlite3* db, std::string_view table_id, std::string_view record_id,
                                 std::string_view fields_text, std::int64_t now_utc_ms) {
    // The index writer is told which records are affected through a JSON array, here holding the
    // one id.
    json::Value ids = json::Value::array();
    ids.push_back(json::Value::string(std::string(record_id)));
    auto written = write_fields_with_search_index(
        db, SearchSource::records(json::to_compact(ids)), [&]() -> Result<std::int64_t> {
            // SQLite's json() rejects malformed text and stores the rest in minified form. The
            // update needs the record's data row to exist already, so this runs after
            // insert_record.
            auto st = Statement::prepare(db,
                                         "UPDATE local_record_data SET fields = "
                                         "json(?3), updated_at_utc_ms = ?4 WHERE "
                                         "record_id = ?1 AND table_id = ?2");
            if (!st) return std::unexpected(st.error());
            Result<void> ok;
            if (!(ok = st->bind_text(1, record_id)) || !(ok = st->bind_text(2, table_id)) ||
                !(ok = st->bind_text(3, fields_text)) || !(ok = st->bind_int64(4, now_utc_ms)) ||
                !(ok = st->run())) {
                return std::unexpected(ok.error());
            }
            // SQLite reports the count of the latest finished write on the connection, so it has
            // to be read right after the update, before any other write.
            return sqlite3_changes64(db);
        });
    if (!written) return std::unexpected(written.error());
    return {};
}

}  // namespace

// Reads the table as it stands now, in the form apply_table_schema_change compares. An unknown
// table is an error rather than an empty version.
std::expected<TableVersion, StorageError> load_table_version(const StoreHandle& store,
                                                             std::string_view table_id) {
    auto table = load_table(store, table_id);
    if (!table) return std::unexpected(table.error());
    if (!*table) return std::unexpected(StorageError::invalid_value("table"));
    TableVersion version;
    version.fields = std::move((*table)->fields);
    // The inner join leaves out records without a data row. The id breaks ties between equal
    // positions, so the order is stable.
    auto st = Statement::prepare(store.connection(),
                                 "SELECT r.id, CAST(d.fields AS TEXT) FROM "
                                 "local_records AS r JOIN local_record_data AS d "
                                 "ON d.record_id = r.id AND d.table_id = "
                                 "r.table_id WHERE r.table_id = ?1 ORDER BY "
                                 "r.position, r.id");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        std::string id = st->text(0);
        std::string text = st->text(1);
        auto cells = read_cells(text);
        if (!cells) return std::unexpected(cells.error());
        // The id is copied here first because the next line moves it into the map. The raw text is
        // kept beside the parsed cells, so a record inserted again later can be written from that
        // text.
        version.record_ids.push_back(id);
        version.records.emplace(std::move(id), VersionRecord{std::move(*cells), std::move(text)});
    }
    return version;
}

// Gives the table's records the positions 0 to n-1 in target order. Records the target does not
// name follow at the end in their present order. With a, b, c at 0, 1, 2 and the target c, a, the
// result is c 0, a 1, b 2.
std::expected<void, StorageError> renumber_record_positions(
    sqlite3* db, std::string_view table_id, const std::vector<std::string>& target_record_ids) {
    // The keys are views into target_record_ids, which outlives the map. If an id is listed twice,
    // its first place counts.
    std::map<std::string_view, std::int64_t> index;
    for (std::size_t i = 0; i < target_record_ids.size(); ++i) {
        index.emplace(target_record_ids[i], static_cast<std::int64_t>(i));
    }
    auto st = Statement::prepare(db, "SELECT id, position FROM local_records WHERE table_id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, table_id); !ok) return ok;
    std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> rows;
    // Starting at -1 makes the shift below 0 for an empty table.
    std::int64_t largest = -1;
    while (true) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        std::string id = st->text(0);
        std::int64_t position = st->int64(1);
        largest = std::max(largest, position);
        auto it = index.find(id);
        // The largest integer as rank sorts unnamed records behind all named ones; the old
        // position, second in the tuple, then decides among them.
        rows.emplace_back(it != index.end() ? it->second : std::numeric_limits<std::int64_t>::max(),
                          position, std::move(id));
    }
    std::sort(rows.begin(), rows.end());
    Result<void> ok;
    // Moving every row past the largest position first keeps (table, position)
    // unique while the final positions are written one by one.
    auto shift = Statement::prepare(
        db, "UPDATE local_records SET position = position + ?2 WHERE table_id = ?1");
    if (!shift) return std::unexpected(shift.error());
    // With positions 0, 1, 2 the shift is 3, giving 3, 4, 5. Each row lands beyond the old
    // maximum, so even the rows moved midway through this single update cannot collide.
    if (!(ok = shift->bind_text(1, table_id)) || !(ok = shift->bind_int64(2, largest + 1)) ||
        !(ok = shift->run())) {
        return ok;
    }
    auto set = Statement::prepare(db, "UPDATE local_records SET position = ?2 WHERE id = ?1");
    if (!set) return std::unexpected(set.error());
    for (std::size_t k = 0; k < rows.size(); ++k) {
        set->reset();
        if (!(ok = set->bind_text(1, std::get<2>(rows[k]))) ||
            !(ok = set->bind_int64(2, static_cast<std::int64_t>(k))) || !(ok = set->run())) {
            return ok;
        }
    }
    // Positions now end at n-1, so n is the next free one for later inserts.
    auto next = Statement::prepare(
        db, "UPDATE local_table_stats SET next_position = ?2 WHERE table_id = ?1");
    if (!next) return std::unexpected(next.error());
    if (!(ok = next->bind_text(1, table_id)) ||
        !(ok = next->bind_int64(2, static_cast<std::int64_t>(rows.size())))) {
        return ok;
    }
    return next->run();
}

// Brings the table from `current` to `target` and returns the new commit's id. The differences
// come from these two arguments alone, so `current` must match what the table holds; a stale one
// would produce wrong writes and a wrong record count.
std::expected<std::string, StorageError> apply_table_schema_change(
    const StoreHandle& store, std::string_view table_id, std::string_view reference_commit_id,
    std::string message, CommitKind kind, const TableVersion& current, const TableVersion& target) {
    const std::string workspace_id = store.workspace_id();
    sqlite3* db = store.connection();

    // Part one: the comparison of the two versions.
    std::vector<std::string> deleted_fields;
    for (const auto& field : current.fields) {
        if (!find_field(target.fields, field.id)) deleted_fields.push_back(field.id);
    }
    // Compares by index, so swapping two otherwise equal fields counts as a change. Equal sizes
    // are required first, which keeps target.fields[i] in range.
    bool unchanged_fields = current.fields.size() == target.fields.size();
    for (std::size_t i = 0; unchanged_fields && i < current.fields.size(); ++i) {
        unchanged_fields = fields_unchanged(current.fields[i], target.fields[i]);
    }
    std::vector<std::string> deleted_records;
    for (const auto& id : current.record_ids) {
        if (!target.records.contains(id)) deleted_records.push_back(id);
    }
    std::vector<std::string> added_records;
    for (const auto& id : target.record_ids) {
        // An id that the target lists without holding its record is skipped, since there is
        // nothing to insert.
        if (!current.records.contains(id) && target.records.contains(id))
            added_records.push_back(id);
    }
    // The differing cells of one record: a value means set the cell, nullopt means clear it.
    struct Changed {
        std::string record_id;
        std::map<std::string, std::optional<json::Value>> changes;  // ascending field id
    };
    std::vector<Changed> changed_records;
    std::uint64_t cells_changed = 0;
    for (const auto& id : target.record_ids) {
        auto t = target.records.find(id);
        auto c = current.records.find(id);
        if (t == target.records.end() || c == current.records.end()) continue;
        Changed changed{id, {}};
        // Only target fields are compared, because the values of removed fields go away with the
        // field. From {a:1, b:2} to {a:1, c:3}, with all three in the target, b is cleared, c is
        // set, and two cells are counted.
        for (const auto& field : target.fields) {
            const json::Value* want = cell_of(t->second, field.id);
            const json::Value* have = cell_of(c->second, field.id);
            if (want == nullptr && have == nullptr) continue;
            if (want != nullptr && (have == nullptr || !(*want == *have))) {
                changed.changes[field.id] = *want;
            } else if (want == nullptr) {
                changed.changes[field.id] = std::nullopt;
            }
        }
        if (!changed.changes.empty()) {
            cells_changed += changed.changes.size();
            changed_records.push_back(std::move(changed));
        }
    }
    CommitScope scope;
    scope.table_ids = {std::string(table_id)};
    // Samples are gathered as deleted, added, then changed records, so when the cap cuts the list,
    // changed records are dropped first.
    for (const auto* list : {&deleted_records, &added_records}) {
        for (const auto& id : *list) scope.record_sample_ids.push_back(id);
    }
    for (const auto& changed : changed_records)
        scope.record_sample_ids.push_back(changed.record_id);
    if (scope.record_sample_ids.size() > kMaxScopeRecordSamples) {
        scope.record_sample_ids.resize(kMaxScopeRecordSamples);
    }
    std::uint64_t fields_added = 0;
    for (const auto& field : target.fields) {
        const Field* now = find_field(current.fields, field.id);
        if (now == nullptr) ++fields_added;
        if (now == nullptr || !fields_unchanged(*now, field)) scope.field_ids.push_back(field.id);
    }
    for (const auto& id : deleted_fields) scope.field_ids.push_back(id);
    if (scope.field_ids.size() > kMaxScopeFieldIds) scope.field_ids.resize(kMaxScopeFieldIds);
    scope.job_id = std::string(reference_commit_id);
    CommitSummary summary;
    // Row counts use the full lists, not the capped samples.
    summary.rows_added = added_records.size();
    summary.rows_updated = changed_records.size();
    summary.rows_deleted = deleted_records.size();
    summary.fields_added = fields_added;
    summary.fields_updated = scope.field_ids.size();
    summary.cells_updated = cells_changed;

    auto commit = prepare_desktop_commit(store, false, std::move(message), kind, std::move(scope),
                                         summary, true);
    if (!commit) return std::unexpected(commit.error());
    // One timestamp is taken up front and shared by all the writes, so everything changed here
    // carries the same time.
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());

    // Part two: the writes.
    std::vector<PendingOperation> operations;
    // A set, because one view can be touched by several removed fields and again by a restored
    // one, yet should be queued once.
    std::set<std::string> changed_views;
    model::SyncChangeContext context{workspace_id, sync_commit_of(*commit), std::string(table_id)};
    Result<void> ok;

    for (const auto& field_id : deleted_fields) {
        auto views = rewrite_views_for_removed_field(db, table_id, field_id, *now);
        if (!views) return std::unexpected(views.error());
        changed_views.insert(views->begin(), views->end());
        // Whether the field stores values is asked while its row still exists; the answer is used
        // after the row has been deleted.
        auto stores = field_stores_values(db, table_id, field_id);
        if (!stores) return std::unexpected(stores.error());
        auto del =
            Statement::prepare(db, "DELETE FROM local_fields WHERE table_id = ?1 AND id = ?2");
        if (!del) return std::unexpected(del.error());
        if (!(ok = del->bind_text(1, table_id)) || !(ok = del->bind_text(2, field_id)) ||
            !(ok = del->run())) {
            return std::unexpected(ok.error());
        }
        if (*stores && !(ok = remove_field_values(db, table_id, field_id, *now))) {
            return std::unexpected(ok.error());
        }
    }
    for (auto& op : model::build_delete_field_operations(workspace_id, context.commit, table_id,
                                                         deleted_fields)) {
        operations.emplace_back(std::move(op));
    }

    // If any field differs or moved, all target fields are written again, so that each one's index
    // becomes its position. Removed fields are already gone by then.
    if (!target.fields.empty() && !unchanged_fields) {
        for (std::size_t i = 0; i < target.fields.size(); ++i) {
            const Field& field = target.fields[i];
            // The || chain stops at the first failure, so an invalid field is never written and
            // `ok` holds the error that ended the chain.
            if (!(ok = validate_field_definition(field)) ||
                !(ok = check_table_fields(db, table_id, {field})) ||
                !(ok = upsert_field(db, table_id, field, static_cast<std::int64_t>(i), *now))) {
                return std::unexpected(ok.error());
            }
            const Field* before = find_field(current.fields, field.id);
            // Rewriting a field does not by itself queue an operation; only a new or redefined
            // field gets one.
            if (before == nullptr || !fields_unchanged(*before, field)) {
                operations.emplace_back(
                    field_upsert_operation(workspace_id, *commit, table_id, field, i));
            }
        }
    }

    std::vector<std::string> recreated;
    for (const auto& field : target.fields) {
        if (!find_field(current.fields, field.id)) recreated.push_back(field.id);
    }
    // Runs after the field writes, so the fields that came back are in the table again before
    // views refer to them, guided by the views saved in the target version.
    auto restored = restore_view_field_references(db, table_id, recreated, target.views, *now);
    if (!restored) return std::unexpected(restored.error());
    changed_views.insert(restored->begin(), restored->end());

    if (!deleted_records.empty()) {
        auto del =
            Statement::prepare(db, "DELETE FROM local_records WHERE id = ?1 AND table_id = ?2");
        if (!del) return std::unexpected(del.error());
        for (const auto& id : deleted_records) {
            del->reset();
            if (!(ok = del->bind_text(1, id)) || !(ok = del->bind_text(2, table_id)) ||
                !(ok = del->run())) {
                return std::unexpected(ok.error());
            }
        }
        // The stored count is lowered by the number of ids in the list, not by rows actually
        // removed, which is why those ids must still be in the table.
        auto stats = Statement::prepare(db,
                                        "UPDATE local_table_stats SET record_count = "
                                        "record_count - ?2, updated_at_utc_ms = ?3 "
                                        "WHERE table_id = ?1");
        if (!stats) return std::unexpected(stats.error());
        if (!(ok = stats->bind_text(1, table_id)) ||
            !(ok = stats->bind_int64(2, static_cast<std::int64_t>(deleted_records.size()))) ||
            !(ok = stats->bind_int64(3, *now)) || !(ok = stats->run())) {
            return std::unexpected(ok.error());
        }
        for (std::size_t start = 0; start < deleted_records.size();
             start += kRecordIdsPerDeleteOperation) {
            json::Value payload = json::Value::object();
            payload.append("kind", json::Value::string("delete_records"));
            payload.append("table_id", json::Value::string(std::string(table_id)));
            json::Value ids = json::Value::array();
            for (std::size_t i = start;
                 i < std::min(deleted_records.size(), start + kRecordIdsPerDeleteOperation); ++i) {
                ids.push_back(json::Value::string(deleted_records[i]));
            }
            payload.append("record_ids", std::move(ids));
            operations.push_back(
                raw_commit_operation(context.commit, workspace_id, table_id, std::move(payload)));
        }
    }

    for (const auto& id : added_records) {
        const VersionRecord& record = target.records.at(id);
        // Read anew for each record, because the insert before it may have used up the last
        // position. These positions are provisional; the renumbering below sets the target order.
        auto position = read_next_position(db, table_id);
        if (!position) return std::unexpected(position.error());
        if (!model::is_valid_identifier(table_id)) {
            return std::unexpected(StorageError::invalid_value("table"));
        }
        if (!model::is_valid_identifier(id))
            return std::unexpected(StorageError::invalid_value("record"));
        if (!(ok = insert_record(db, id, table_id, *position, *now, true))) {
            return std::unexpected(ok.error());
        }
        std::string text;
        // Saved text is preferred; without it, an object is built from the cells in their stored
        // order.
        if (record.fields_text) {
            text = *record.fields_text;
        } else {
            json::Value object = json::Value::object();
            for (const auto& [field_id, value] : record.cells) object.append(field_id, value);
            text = json::to_compact(object);
        }
        if (!(ok = store_record_fields(db, table_id, id, text, *now)))
            return std::unexpected(ok.error());
        // The cells are parsed back from the very text passed to storage, so the sync operation
        // describes the same content whichever way the text was obtained.
        auto cells = read_cells(text);
        if (!cells) return std::unexpected(cells.error());
        for (auto& op : model::build_record_cells_operation(context, typed_cells(id, *cells))) {
            operations.emplace_back(std::move(op));
        }
    }

    FieldSet field_set{std::string(table_id), {}};
    for (const auto& field : target.fields) field_set.field_ids.insert(field.id);
    for (const auto& changed : changed_records) {
        std::vector<RecordCellWrites> writes{
            {changed.record_id, cell_writes_from_json(changed.changes)}};
        if (!(ok = write_record_cells(db, field_set, table_id, writes, *now))) {
            return std::unexpected(ok.error());
        }
        std::vector<std::pair<std::string, json::Value>> values;
        for (const auto& [field_id, value] : changed.changes) {
            // A cleared cell goes out as JSON null, so the operation names it explicitly. Changes
            // of b to nullopt and c to 3 are sent as b null and c 3; untouched cells are left out.
            values.emplace_back(field_id, value ? *value : json::Value::null());
        }
        for (auto& op :
             model::build_record_cells_operation(context, typed_cells(changed.record_id, values))) {
            operations.emplace_back(std::move(op));
        }
    }

    // Deletes leave gaps and inserts go to the end, so both call for renumbering. When only cells
    // or fields changed, positions are left alone.
    if (!added_records.empty() || !deleted_records.empty()) {
        if (!(ok = renumber_record_positions(db, table_id, target.record_ids))) {
            return std::unexpected(ok.error());
        }
    }
    // The commit row is written first, then the operations that carry its id.
    if (!(ok = write_commit(db, workspace_id, *commit)) ||
        !(ok = queue_commit_operations(db, *commit, std::move(operations)))) {
        return std::unexpected(ok.error());
    }
    for (const auto& view_id : changed_views) {
        if (!(ok = queue_view_update(db, table_id, view_id))) return std::unexpected(ok.error());
    }
    // Any error above returns before this point, so the transaction is committed only when all the
    // writes and queue entries have succeeded.
    if (!(ok = tx->commit())) return std::unexpected(ok.error());
    return commit->id;
}

}  // namespace zevadev::storage
