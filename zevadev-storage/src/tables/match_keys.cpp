/*
 * Keeps an index from normalised cell values to records, and answers lookups against it.
 * local_match_fields holds the indexed fields with the type their keys were built for,
 * local_match_dirty the records whose keys must be rebuilt, and local_match_keys the keys
 * themselves. find_rows_by_match_key first calls refresh_match_keys, which rebuilds what is out of
 * date, then looks up each value and fetches the matching cells through read_records_by_ids.
 * build_find_rows_answers turns the results into JSON, pairing them with records by position.
 */
#include "zevadev/storage/tables/match_keys.hpp"

#include <algorithm>
#include <unordered_map>

#include "sql.hpp"
#include "zevadev/formula/dedupe.hpp"
#include "zevadev/model/text.hpp"
#include "zevadev/storage/reads/record_cells.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/fields.hpp"
#include "zevadev/storage/tables/record_scan.hpp"
#include "zevadev/storage/tables/tables.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using detail::Result;
using detail::Statement;
using model::StorageError;

namespace {

// Binds the texts in list order to ?1, ?2 and so on, so the order at each call must match the SQL.
// The reset at the start lets one prepared statement be run again and again.
Result<void> run(Statement& st, std::initializer_list<std::string_view> texts) {
    st.reset();
    int i = 1;
    for (auto text : texts) {
        if (auto ok = st.bind_text(i++, text); !ok) return ok;
    }
    return st.run();
}

// Every dirty record of the table, batch by batch: its keys for every indexed field.
Result<std::size_t> recompute_dirty(sqlite3* db, std::string_view table_id) {
    auto fields = load_table_fields(db, table_id);
    if (!fields) return std::unexpected(fields.error());
    auto indexed_ids = Statement::prepare(db, "SELECT field_id FROM local_match_fields WHERE "
                                              "table_id = ?1");
    if (!indexed_ids) return std::unexpected(indexed_ids.error());
    if (auto ok = indexed_ids->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
    std::vector<std::string> ids;
    for (;;) {
        auto row = indexed_ids->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        ids.push_back(indexed_ids->text(0));
    }
    std::vector<Field> indexed;
    // An indexed id whose field is no longer in the table drops out here, so no new keys are
    // written for it.
    for (const auto& f : *fields) {
        if (std::find(ids.begin(), ids.end(), f.id) != ids.end()) indexed.push_back(f);
    }
    // The left join keeps dirty records that have no data row and gives them an empty object. They
    // end up with no keys and lose their mark; an inner join would skip them and leave the mark in
    // place.
    auto batch = Statement::prepare(
        db, "SELECT m.record_id, coalesce(d.fields, '{}') FROM local_match_dirty AS m LEFT JOIN "
            "local_record_data AS d ON d.record_id = m.record_id WHERE m.table_id = ?1 LIMIT ?2");
    auto clear = Statement::prepare(
        db, "DELETE FROM local_match_keys WHERE table_id = ?1 AND record_id = ?2");
    auto insert = Statement::prepare(db, "INSERT OR IGNORE INTO local_match_keys (table_id, "
                                         "field_id, match_key, record_id) VALUES (?1, ?2, ?3, ?4)");
    auto clean = Statement::prepare(
        db, "DELETE FROM local_match_dirty WHERE table_id = ?1 AND record_id = ?2");
    if (!batch) return std::unexpected(batch.error());
    if (!clear) return std::unexpected(clear.error());
    if (!insert) return std::unexpected(insert.error());
    if (!clean) return std::unexpected(clean.error());
    std::size_t done = 0;
    // There is no offset because each pass deletes the marks it has handled, which brings the next
    // ones forward. With a batch size of 2 and 5 dirty records, the passes take 2, 2 and 1, and a
    // fourth, empty one returns 5. Leaving a mark behind would make this loop run forever.
    for (;;) {
        batch->reset();
        if (auto ok = batch->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
        if (auto ok = batch->bind_int64(2, static_cast<std::int64_t>(kMatchKeyBatch)); !ok) {
            return std::unexpected(ok.error());
        }
        std::vector<std::pair<std::string, std::string>> records;
        for (;;) {
            auto row = batch->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            records.emplace_back(batch->text(0), batch->text(1));
        }
        if (records.empty()) return done;
        batch->reset();  // its read must end before the rows it reads change
        for (const auto& [record_id, fields_json] : records) {
            // Decoding gets the full field list, not just the indexed fields, because the stored
            // JSON covers the whole record.
            auto cells = decode_record_fields_json(fields_json, *fields);
            if (!cells) return std::unexpected(cells.error());
            // Removes the keys of this record for all fields first. The loop below adds keys only
            // where a cell yields one, so a cell that was emptied would otherwise still be found
            // under its old value.
            if (auto ok = run(*clear, {table_id, record_id}); !ok) return std::unexpected(ok.error());
            for (const auto& field : indexed) {
                auto cell = cells->find(field.id);
                if (cell == cells->end()) continue;
                auto key = formula::cell_match_key(field.field_type, cell->second);
                if (!key) continue;
                if (auto ok = run(*insert, {table_id, field.id, *key, record_id}); !ok) {
                    return std::unexpected(ok.error());
                }
            }
            // The mark goes last, once the new keys are in place.
            if (auto ok = run(*clean, {table_id, record_id}); !ok) return std::unexpected(ok.error());
        }
        done += records.size();
    }
}

}  // namespace

// Brings the index up to date for one field and returns how many records were recomputed. The type
// is only compared and stored as a stamp; the keys are computed with the types loaded from the
// table, so callers should pass the field's stored type, as find_rows_by_match_key does.
std::expected<std::size_t, StorageError> refresh_match_keys(const StoreHandle& store,
                                                            std::string_view table_id,
                                                            std::string_view field_id,
                                                            const model::FieldType& type) {
    const std::string type_text = field_type_json_text(type);
    if (type_text.empty()) return std::unexpected(StorageError::invalid_value("field type"));
    sqlite3* db = store.connection();
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    auto stored = Statement::prepare(
        db, "SELECT indexed_type FROM local_match_fields WHERE table_id = ?1 AND field_id = ?2");
    if (!stored) return std::unexpected(stored.error());
    if (auto ok = stored->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
    if (auto ok = stored->bind_text(2, field_id); !ok) return std::unexpected(ok.error());
    auto row = stored->step();
    if (!row) return std::unexpected(row.error());
    // False in three cases: the field was never indexed, its stamp is null, or the stamp differs
    // from the present type. It must be worked out before the reset, which ends access to the row.
    const bool current = *row && !stored->is_null(0) && stored->text(0) == type_text;
    stored->reset();
    if (!current) {
        auto upsert = Statement::prepare(
            db, "INSERT INTO local_match_fields (table_id, field_id, indexed_type) VALUES (?1, ?2, "
                "?3) ON CONFLICT (table_id, field_id) DO UPDATE SET indexed_type = "
                "excluded.indexed_type");
        auto drop = Statement::prepare(
            db, "DELETE FROM local_match_keys WHERE table_id = ?1 AND field_id = ?2");
        // Marks every record that has data, since each may hold a value for this field. Records
        // already marked are ignored by the insert and so keep a single mark.
        auto mark = Statement::prepare(
            db, "INSERT OR IGNORE INTO local_match_dirty (table_id, record_id) SELECT table_id, "
                "record_id FROM local_record_data WHERE table_id = ?1");
        if (!upsert) return std::unexpected(upsert.error());
        if (!drop) return std::unexpected(drop.error());
        if (!mark) return std::unexpected(mark.error());
        // The chain stops at the first statement that fails, and ok then holds that failure. The
        // stamp is written in the same transaction as the marks, so the new type is not recorded
        // without the work it calls for.
        Result<void> ok;
        if (!(ok = run(*upsert, {table_id, field_id, type_text})) ||
            !(ok = run(*drop, {table_id, field_id})) || !(ok = run(*mark, {table_id}))) {
            return std::unexpected(ok.error());
        }
    }
    // Runs even when the stamp is current, because records may have been marked dirty for other
    // reasons. It covers the dirty records of the whole table and all of its indexed fields, not
    // just the requested one.
    auto done = recompute_dirty(db, table_id);
    if (!done) return std::unexpected(done.error());
    if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
    return *done;
}

// The result follows the order of record_ids. An id given twice appears twice, and an id not found
// in the table is left out, so the result can be shorter than the request and must be matched by
// id, not by position.
std::expected<std::vector<RecordById>, StorageError> read_records_by_ids(
    const StoreHandle& store, std::string_view table_id, const std::vector<std::string>& record_ids,
    const std::vector<std::string>& field_ids) {
    if (model::is_blank(table_id)) return std::unexpected(StorageError::empty_value("table"));
    for (const auto& id : record_ids) {
        if (model::is_blank(id)) return std::unexpected(StorageError::empty_value("record"));
    }
    if (record_ids.empty()) return std::vector<RecordById>{};
    sqlite3* db = store.connection();
    auto fields = load_table_fields(db, table_id);
    if (!fields) return std::unexpected(fields.error());
    std::map<std::string, std::int64_t> positions;
    // The ids go in batches because SQLite limits the number of parameters in one statement.
    for (std::size_t from = 0; from < record_ids.size(); from += kRecordIdBatch) {
        const std::size_t to = std::min(record_ids.size(), from + kRecordIdBatch);
        std::string sql = "SELECT id, position FROM local_records WHERE table_id = ? AND id IN (";
        // Adds one placeholder per id, so three ids give "?, ?, ?". The last batch may be shorter,
        // which is why the text is built anew each time.
        for (std::size_t i = from; i < to; ++i) sql += i == from ? "?" : ", ?";
        sql += ")";
        auto st = Statement::prepare(db, sql);
        if (!st) return std::unexpected(st.error());
        if (auto ok = st->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
        for (std::size_t i = from; i < to; ++i) {
            // Parameter 1 is the table, so the ids of each batch start at 2. With from at 100, the
            // id at index 102 is bound to parameter 4.
            if (auto ok = st->bind_text(static_cast<int>(i - from + 2), record_ids[i]); !ok) {
                return std::unexpected(ok.error());
            }
        }
        for (;;) {
            auto row = st->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            positions.emplace(st->text(0), st->int64(1));
        }
    }
    // Cells are loaded only for ids that the query above confirmed as belonging to this table.
    std::vector<std::string> found;
    for (const auto& [id, position] : positions) found.push_back(id);
    auto cells = load_record_cells(db, table_id, found, field_type_map(*fields), field_ids);
    if (!cells) return std::unexpected(cells.error());
    std::vector<RecordById> out;
    for (const auto& id : record_ids) {
        auto at = positions.find(id);
        if (at == positions.end()) continue;
        RecordById record{id, at->second, {}};
        if (auto c = cells->find(id); c != cells->end()) {
            for (const auto& [field_id, value] : c->second) {
                // Null cells are dropped, so a requested field without a value is simply absent
                // from the record.
                if (!value.is_null()) record.cells.emplace(field_id, value);
            }
        }
        out.push_back(std::move(record));
    }
    return out;
}

// Returns one result per value, in the order of values, including those that cannot match. All
// checks on the inputs come before the index is touched, so a rejected request does not trigger a
// rebuild.
std::expected<std::vector<FindRowsResult>, StorageError> find_rows_by_match_key(
    const StoreHandle& store, std::string_view workspace_id, const FindRowsInputs& inputs,
    const std::vector<model::CellValue>& values) {
    if (inputs.limit < 1 || inputs.limit > kMaxFindRowsLimit) {
        return std::unexpected(StorageError::invalid_value("inputs.limit"));
    }
    if (model::is_blank(inputs.target_table_id)) {
        return std::unexpected(StorageError::empty_value("table"));
    }
    sqlite3* db = store.connection();
    auto owner = table_workspace_id(db, inputs.target_table_id);
    if (!owner) return std::unexpected(owner.error());
    // An unknown table and one owned by another workspace give the same error.
    if (!*owner || **owner != workspace_id) {
        return std::unexpected(StorageError::invalid_value("table"));
    }
    auto fields = load_table_fields(db, inputs.target_table_id);
    if (!fields) return std::unexpected(fields.error());
    auto target = std::find_if(fields->begin(), fields->end(),
                               [&](const Field& f) { return f.id == inputs.target_field_id; });
    using Kind = model::FieldType::Kind;
    // Only text, URL and email fields can be searched; a missing field gets the same error as one
    // of another kind.
    if (target == fields->end() ||
        (target->field_type.kind() != Kind::Text && target->field_type.kind() != Kind::Url &&
         target->field_type.kind() != Kind::Email)) {
        return std::unexpected(StorageError::invalid_value("inputs.target_field"));
    }
    for (const auto& id : inputs.return_field_ids) {
        if (std::none_of(fields->begin(), fields->end(), [&](const Field& f) { return f.id == id; })) {
            return std::unexpected(StorageError::invalid_value("inputs.return_fields"));
        }
    }
    // Has to run before the two lookups below, which read the stored keys as they are and would
    // otherwise miss recent changes.
    if (auto ok = refresh_match_keys(store, inputs.target_table_id, target->id, target->field_type);
        !ok) {
        return std::unexpected(ok.error());
    }
    auto count = Statement::prepare(db, "SELECT count(*) FROM local_match_keys WHERE table_id = "
                                        "?1 AND field_id = ?2 AND match_key = ?3");
    auto ids = Statement::prepare(db, "SELECT record_id FROM local_match_keys WHERE table_id = ?1 "
                                      "AND field_id = ?2 AND match_key = ?3 ORDER BY record_id "
                                      "LIMIT ?4");
    if (!count) return std::unexpected(count.error());
    if (!ids) return std::unexpected(ids.error());
    // count is the full number of matches, while ids stops at the limit. With 12 matching records
    // and a limit of 5, count is 12 and ids holds 5.
    struct Found {
        std::uint64_t count = 0;
        std::vector<std::string> ids;
    };
    // Equal keys are looked up once per call.
    std::unordered_map<std::string, Found> memo;
    // These pointers refer to entries inside memo. They stay valid as it grows because
    // unordered_map does not move its elements when rehashing; a container that does would leave
    // them dangling.
    std::vector<const Found*> per_value;
    static const Found kNone;
    for (const auto& value : values) {
        auto key = formula::cell_match_key(target->field_type, value);
        // A value that yields no key cannot match anything, so it shares one empty result and
        // costs no query.
        if (!key) {
            per_value.push_back(&kNone);
            continue;
        }
        // fresh is true only for the first value with this key. Later ones reuse the entry, so
        // different inputs that normalise to the same key share one lookup.
        auto [at, fresh] = memo.try_emplace(*key);
        if (fresh) {
            count->reset();
            Result<void> ok;
            if (!(ok = count->bind_text(1, inputs.target_table_id)) ||
                !(ok = count->bind_text(2, target->id)) || !(ok = count->bind_text(3, *key))) {
                return std::unexpected(ok.error());
            }
            auto row = count->step();
            if (!row) return std::unexpected(row.error());
            // count(*) without grouping yields exactly one row, even when nothing matches, so the
            // column can be read without testing for a row.
            at->second.count = static_cast<std::uint64_t>(std::max<std::int64_t>(count->int64(0), 0));
            ids->reset();
            if (!(ok = ids->bind_text(1, inputs.target_table_id)) ||
                !(ok = ids->bind_text(2, target->id)) || !(ok = ids->bind_text(3, *key)) ||
                !(ok = ids->bind_int64(4, inputs.limit))) {
                return std::unexpected(ok.error());
            }
            for (;;) {
                auto next = ids->step();
                if (!next) return std::unexpected(next.error());
                if (!*next) break;
                at->second.ids.push_back(ids->text(0));
            }
        }
        per_value.push_back(&at->second);
    }
    std::vector<std::string> matched;
    for (const auto& [key, found] : memo) {
        matched.insert(matched.end(), found.ids.begin(), found.ids.end());
    }
    // The map is walked in no defined order, and unique only removes neighbours that are equal, so
    // sorting has to come first. Each record is then requested once.
    std::sort(matched.begin(), matched.end());
    matched.erase(std::unique(matched.begin(), matched.end()), matched.end());
    auto records =
        read_records_by_ids(store, inputs.target_table_id, matched, inputs.return_field_ids);
    if (!records) return std::unexpected(records.error());
    // Holds pointers into records, which must therefore not change until the results are built.
    std::map<std::string, const RecordById*> by_id;
    for (const auto& r : *records) by_id.emplace(r.id, &r);
    std::vector<FindRowsResult> out;
    for (const Found* found : per_value) {
        // Built from the full count, so found does not depend on how many ids the limit let
        // through.
        FindRowsResult result{found->count, found->count > 0, {}};
        for (const auto& id : found->ids) {
            auto r = by_id.find(id);
            // An id that has a key but came back without a record is still listed, with no cells.
            // The matches keep the order of the query, which is by record id and not by position
            // in the table.
            result.matches.push_back(
                FindRowsMatch{id, r != by_id.end() ? r->second->cells : decltype(FindRowsMatch::cells){}});
        }
        out.push_back(std::move(result));
    }
    return out;
}

// Record i is paired with result i, so both lists must be in the same order and records must be
// the rows whose values were looked up. If the lengths differ, the surplus of the longer list is
// ignored.
std::vector<std::pair<std::string, json::Value>> build_find_rows_answers(
    const std::vector<RecordById>& records, const std::vector<FindRowsResult>& results) {
    std::vector<std::pair<std::string, json::Value>> out;
    for (std::size_t i = 0; i < records.size() && i < results.size(); ++i) {
        const FindRowsResult& r = results[i];
        json::Value answer = json::Value::object();
        answer.set("found", json::Value::boolean(r.found));
        answer.set("count", json::Value::from_u64(r.count));
        json::Value matches = json::Value::array();
        for (const auto& m : r.matches) {
            json::Value match = json::Value::object();
            match.set("record_id", json::Value::string(m.record_id));
            json::Value cells = json::Value::object();
            for (const auto& [field_id, value] : m.cells) {
                // Each cell is written as plain text whatever its type, so a cell holding a number
                // also arrives as a JSON string.
                cells.set(field_id, json::Value::string(model::cell_value_to_plain_text(value)));
            }
            match.set("fields", std::move(cells));
            matches.push_back(std::move(match));
        }
        answer.set("matches", std::move(matches));
        out.emplace_back(records[i].id, std::move(answer));
    }
    return out;
}

}  // namespace zevadev::storage
