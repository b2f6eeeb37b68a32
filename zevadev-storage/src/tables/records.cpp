/*
 * Adds records to a table, queues the auto-run events they cause, and checks or copies records
 * before they are written. insert_record keeps three tables in step: the record, its data row and
 * the table's stats, whose next_position decides where a new record may go. It then calls
 * raise_auto_run_events unless told to skip; raise_auto_run_events_for_rows does the same work for
 * a whole range of data rows. NewRecordCheck and copy_records_from_snapshot do not touch the
 * database.
 */
#include "zevadev/storage/tables/records.hpp"

#include <cmath>

#include "sql.hpp"
#include "zevadev/model/cell_coercion.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/model/json_cell_check.hpp"
#include "zevadev/model/text.hpp"

namespace zevadev::storage {

using detail::Result;
using detail::Statement;
using model::StorageError;

std::expected<std::int64_t, StorageError> read_next_position(sqlite3* db,
                                                             std::string_view table_id) {
    auto st =
        Statement::prepare(db, "SELECT next_position FROM local_table_stats WHERE table_id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    // A table without a stats row is treated as damaged storage, not as an empty table starting at
    // 0.
    if (!*row) return std::unexpected(StorageError::storage_failed());
    return st->int64(0);
}

// Positions are handed out without gaps: with next_position at 5, a new record must come with 5,
// and 4 or 6 is refused. Repeating a call with the same id, table and position is allowed and just
// renews the update time. No transaction is opened here, so after an error partway the earlier
// writes remain unless the caller rolls them back.
std::expected<void, StorageError> insert_record(sqlite3* db, std::string_view record_id,
                                                std::string_view table_id, std::int64_t position,
                                                std::int64_t now_utc_ms, bool skip_auto_run) {
    if (position < 0) return std::unexpected(StorageError::invalid_value("record position"));
    auto existing =
        Statement::prepare(db, "SELECT table_id, position FROM local_records WHERE id = ?1");
    if (!existing) return std::unexpected(existing.error());
    if (auto ok = existing->bind_text(1, record_id); !ok) return ok;
    auto row = existing->step();
    if (!row) return std::unexpected(row.error());
    // The statement chains below assign to this inside their conditions; || stops at the first
    // failure, so `ok` then holds the error of the step that failed.
    Result<void> ok;
    if (*row) {
        // An existing id cannot be moved to another table or position through an insert.
        if (existing->text(0) != table_id || existing->int64(1) != position) {
            return std::unexpected(StorageError::invalid_value("record position"));
        }
        auto touch =
            Statement::prepare(db, "UPDATE local_records SET updated_at_utc_ms = ?2 WHERE id = ?1");
        if (!touch) return std::unexpected(touch.error());
        if (!(ok = touch->bind_text(1, record_id)) || !(ok = touch->bind_int64(2, now_utc_ms)))
            return ok;
        // Returning here keeps a repeated insert from counting the record twice or raising its
        // events again.
        return touch->run();
    }
    auto next = read_next_position(db, table_id);
    if (!next) return std::unexpected(next.error());
    if (*next != position) return std::unexpected(StorageError::invalid_value("record position"));

    // ?4 is bound once and fills both times, so a new record starts with equal creation and update
    // times.
    auto record =
        Statement::prepare(db,
                           "INSERT INTO local_records (id, table_id, position, created_at_utc_ms, "
                           "updated_at_utc_ms) VALUES (?1, ?2, ?3, ?4, ?4)");
    if (!record) return std::unexpected(record.error());
    if (!(ok = record->bind_text(1, record_id)) || !(ok = record->bind_text(2, table_id)) ||
        !(ok = record->bind_int64(3, position)) || !(ok = record->bind_int64(4, now_utc_ms)) ||
        !(ok = record->run())) {
        return ok;
    }
    // Cells are JSON text; the empty object needs no search index owner.
    auto data = Statement::prepare(db,
                                   "INSERT INTO local_record_data (record_id, "
                                   "table_id, fields, updated_at_utc_ms) "
                                   "VALUES (?1, ?2, '{}', ?3)");
    if (!data) return std::unexpected(data.error());
    if (!(ok = data->bind_text(1, record_id)) || !(ok = data->bind_text(2, table_id)) ||
        !(ok = data->bind_int64(3, now_utc_ms)) || !(ok = data->run())) {
        return ok;
    }
    // Count and next position go up together, after both inserts, so the next call expects
    // position + 1.
    auto stats =
        Statement::prepare(db,
                           "UPDATE local_table_stats SET record_count = record_count + 1, "
                           "next_position = "
                           "next_position + 1, updated_at_utc_ms = ?2 WHERE table_id = ?1");
    if (!stats) return std::unexpected(stats.error());
    if (!(ok = stats->bind_text(1, table_id)) || !(ok = stats->bind_int64(2, now_utc_ms)) ||
        !(ok = stats->run())) {
        return ok;
    }
    // An UPDATE that matches no row still succeeds in SQLite, so the change count is what shows
    // that the stats row was there.
    if (sqlite3_changes(db) != 1) return std::unexpected(StorageError::storage_failed());
    if (!skip_auto_run) return raise_auto_run_events(db, table_id, record_id, now_utc_ms);
    return {};
}

namespace {

// Every grant of the table counts `inserted` more pending events, up to the cap.
std::expected<void, StorageError> count_pending_auto_run_events(sqlite3* db,
                                                                std::string_view table_id,
                                                                int inserted) {
    // No new events means no change to the counts, so the write is spared.
    if (inserted == 0) return {};
    // min() stops the count at the cap: two below it, five more events bring it to the cap and no
    // further.
    auto count = Statement::prepare(db,
                                    "UPDATE table_auto_run_grants SET pending_event_count = "
                                    "min(pending_event_count + ?2, "
                                    "?3) WHERE table_id = ?1");
    if (!count) return std::unexpected(count.error());
    Result<void> ok;
    if (!(ok = count->bind_text(1, table_id)) || !(ok = count->bind_int64(2, inserted)) ||
        !(ok = count->bind_int64(3, kMaxPendingAutoRunEvents))) {
        return ok;
    }
    return count->run();
}

}  // namespace

// Queues one event for each field id listed in a grant of the table, for grants that are active or
// paused until reset. A grant listing three fields gives three events for the record.
std::expected<void, StorageError> raise_auto_run_events(sqlite3* db, std::string_view table_id,
                                                        std::string_view record_id,
                                                        std::int64_t now_utc_ms) {
    auto st =
        Statement::prepare(db,
                           "INSERT OR IGNORE INTO table_auto_run_events (table_id, field_id, "
                           "record_id, generation, "
                           "source, created_at_utc_ms) SELECT g.table_id, j.value, ?2, "
                           "g.generation, 'grant', ?3 "
                           "FROM table_auto_run_grants AS g, json_each(g.field_ids_json) AS j "
                           "WHERE g.table_id = ?1 "
                           "AND g.state IN ('active', 'paused_until_reset')");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, table_id)) || !(ok = st->bind_text(2, record_id)) ||
        !(ok = st->bind_int64(3, now_utc_ms)) || !(ok = st->run())) {
        return ok;
    }
    // OR IGNORE drops events that would break a uniqueness rule, and sqlite3_changes leaves those
    // out. If one of three events is already there, the pending counts rise by 2. The change count
    // must be read before another write on this connection replaces it.
    return count_pending_auto_run_events(db, table_id, sqlite3_changes(db));
}

// Does in one statement what raise_auto_run_events does per record, for data rows whose rowid lies
// in the range, both ends included. Rows 11 to 13 with a grant of two fields give up to six
// events. The query does not compare the rows' own table_id, so the range must hold rows of this
// table alone.
std::expected<void, StorageError> raise_auto_run_events_for_rows(sqlite3* db,
                                                                 std::string_view table_id,
                                                                 std::int64_t first_rowid,
                                                                 std::int64_t last_rowid,
                                                                 std::int64_t now_utc_ms) {
    // A last rowid below the first stands for an empty batch, which succeeds without an event.
    if (last_rowid < first_rowid) return {};
    auto st = Statement::prepare(
        db,
        "INSERT OR IGNORE INTO table_auto_run_events (table_id, field_id, record_id, generation, "
        "source, created_at_utc_ms) SELECT g.table_id, j.value, d.record_id, g.generation, "
        "'grant', ?4 FROM local_record_data AS d, table_auto_run_grants AS g, "
        "json_each(g.field_ids_json) AS j WHERE d.rowid BETWEEN ?2 AND ?3 AND g.table_id = ?1 "
        "AND g.state IN ('active', 'paused_until_reset')");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, table_id)) || !(ok = st->bind_int64(2, first_rowid)) ||
        !(ok = st->bind_int64(3, last_rowid)) || !(ok = st->bind_int64(4, now_utc_ms)) ||
        !(ok = st->run())) {
        return ok;
    }
    // Row by row each record's events raise the counts in turn; the capped sum is the same.
    return count_pending_auto_run_events(db, table_id, sqlite3_changes(db));
}

// The index stores pointers into `fields`, so that vector must outlive the check and must not be
// changed while it is in use. Building the index once lets a bulk caller check many records
// without searching the fields again.
NewRecordCheck::NewRecordCheck(const std::vector<Field>& fields) {
    by_id_.reserve(fields.size());
    for (const auto& field : fields) by_id_.emplace(field.id, &field);
}

// Stops at the first problem, and the error names the part that failed. A record without cells
// passes once both ids are valid, and cells may be given for some of the fields only.
std::expected<void, StorageError> NewRecordCheck::operator()(const NewRecord& record) const {
    if (!model::is_valid_identifier(record.id))
        return std::unexpected(StorageError::invalid_value("record"));
    if (!model::is_valid_identifier(record.table_id)) {
        return std::unexpected(StorageError::invalid_value("table"));
    }
    for (const auto& [field_id, value] : record.cells) {
        // Every field id of a table is an identifier: an id it does not hold is "field" below.
        // Text that is not UTF-8 would be stored as a cells object no reader can decode.
        if (value.is_text() && (value.as_text().size() > model::kMaxCellTextBytes ||
                                !model::is_valid_utf8(value.as_text()))) {
            return std::unexpected(StorageError::invalid_value("cell value"));
        }
        // The limit counts bytes, not characters, and comes before check_json_cell_text so that an
        // oversized text is not examined at all.
        if (value.is_json() && value.as_text().size() > model::kMaxCellTextBytes) {
            return std::unexpected(StorageError::invalid_value("cell value"));
        }
        // NaN and infinity must stop here, since write_fields_json cannot write them.
        if (value.is_number() && !std::isfinite(value.as_number())) {
            return std::unexpected(StorageError::invalid_value("number"));
        }
        auto it = by_id_.find(field_id);
        if (it == by_id_.end()) return std::unexpected(StorageError::invalid_value("field"));
        const model::FieldType& type = it->second->field_type;
        // A JSON value in a Json field is judged by its text alone. Other pairings, such as a JSON
        // value in a field of another kind, go to check_cell_fits_field.
        if (type.kind() == model::FieldType::Kind::Json && value.is_json()) {
            auto checked = model::check_json_cell_text(value.as_text());
            if (!checked) return std::unexpected(checked.error());
        } else if (auto ok = model::check_cell_fits_field(value, type); !ok) {
            return ok;
        }
    }
    return {};
}

// Builds the field index for a single record; for many records, keep one NewRecordCheck and call
// it repeatedly.
std::expected<void, StorageError> validate_new_record(const NewRecord& record,
                                                      const std::vector<Field>& fields) {
    return NewRecordCheck(fields)(record);
}

// Returns pairs of new record id and fields text, in the order of `source_record_ids`; writing
// them is left to the caller. A source listed twice gives two copies with different ids.
std::expected<std::vector<std::pair<std::string, std::string>>, StorageError>
copy_records_from_snapshot(
    const std::vector<std::string>& source_record_ids,
    const std::map<std::string, std::vector<std::pair<std::string, platform::json::Value>>>&
        records,
    const std::map<std::string, std::string>& field_id_map) {
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(source_record_ids.size());
    auto new_ids = model::new_sorted_prefixed_ids("record", source_record_ids.size());
    for (const auto& source : source_record_ids) {
        auto record = records.find(source);
        // A source missing from the snapshot fails the whole copy, so no shorter list comes back.
        if (record == records.end()) return std::unexpected(StorageError::storage_failed());
        platform::json::Value cells = platform::json::Value::object();
        for (const auto& [field_id, value] : record->second) {
            // A field id without an entry in the map is kept unchanged, so an empty map copies the
            // cells under their old ids.
            auto mapped = field_id_map.find(field_id);
            cells.append(mapped != field_id_map.end() ? mapped->second : field_id, value);
        }
        std::string text;
        text.reserve(128);
        platform::json::write_compact(cells, text);
        // out.size() is read before the new element is added, so it is the index of the current
        // source, and the first source takes new_ids[0].
        out.emplace_back(std::move(new_ids[out.size()]), std::move(text));
    }
    return out;
}

}  // namespace zevadev::storage
