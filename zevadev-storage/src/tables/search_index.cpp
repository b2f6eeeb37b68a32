#include "zevadev/storage/tables/search_index.hpp"

#include <sqlite3.h>

#include "bulk_record_writes.hpp"
#include "sql.hpp"
#include "zevadev/model/ids.hpp"
#include "zevadev/platform/assert.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/store_handle.hpp"
#include "zevadev/storage/tables/cells.hpp"

namespace zevadev::storage {

using detail::Result;
using detail::Statement;
using model::StorageError;
namespace json = platform::json;

namespace {

// The from-clause of each kind of source; each ends in a WHERE clause so that conditions append
// with AND. Only cells of fields with a slot take part.
constexpr const char* kPatchesFrom =
    "json_each(?1) AS j CROSS JOIN local_record_data AS d ON d.record_id = j.value ->> 0 "
    "CROSS JOIN json_each(j.value ->> 1) AS k CROSS JOIN local_search_field_slots AS s "
    "ON s.table_id = d.table_id AND s.field_id = k.key WHERE 1";
constexpr const char* kRecordsFrom =
    "json_each(?1) AS j CROSS JOIN local_record_data AS d ON d.record_id = j.value "
    "CROSS JOIN json_each(d.fields) AS k CROSS JOIN local_search_field_slots AS s "
    "ON s.table_id = d.table_id AND s.field_id = k.key WHERE 1";
constexpr const char* kFieldFrom =
    "local_search_field_slots AS s CROSS JOIN local_record_data AS d ON d.table_id = s.table_id "
    "WHERE s.table_id = ?1 AND s.field_id = ?2";
// The cells of a range of queued rows, whatever their tables.
constexpr const char* kRowidRangeCells =
    "SELECT d.rowid * 1024 + s.slot AS id, CAST(json_extract(d.fields, s.path) "
    "AS TEXT) AS t "
    "FROM local_record_data AS d JOIN local_search_field_slots AS s ON "
    "s.table_id = d.table_id "
    "WHERE d.rowid BETWEEN ?1 AND ?2";
// Rows still waiting in the backlog have no entries: cell writes leave them to the backlog's
// indexing, which reads their cells as they are then.
constexpr const char* kNotQueued =
    " AND NOT EXISTS (SELECT 1 FROM local_search_backlog AS b WHERE b.first_rowid <= d.rowid "
    "AND b.last_rowid >= d.rowid)";

// Keeps a subquery from being merged into the statement around it: merged, every use of a
// cell's text in the marking expressions would extract it from the record's JSON again.
constexpr const char* kOnce = " LIMIT -1";

// A large JSON value: no entry.
std::string skipped(const std::string& t) {
    return "length(CAST(" + t + " AS BLOB)) > 512 AND substr(" + t + ", 1, 1) IN ('{', '[') " +
           "AND json_valid(" + t + ")";
}

// The indexed text of a cell under the current rule.
std::string plain_text(const std::string& t) {
    return "CASE WHEN " + skipped(t) + " THEN NULL ELSE substr(" + t + ", 1, 2048) END";
}

// The text a cell's entry was indexed with, exactly as the schema's delete trigger computes it.
std::string marked_text(const std::string& id, const std::string& t) {
    return "CASE WHEN " + id + " IN (SELECT id FROM local_search_uncapped) THEN " + t + " WHEN " +
           id + " IN (SELECT id FROM local_search_unskipped) THEN substr(" + t +
           ", 1, 2048) WHEN " + skipped(t) + " THEN NULL ELSE substr(" + t + ", 1, 2048) END";
}

// Adds the entries of `cells` (a select of id and text) under the current rule.
std::string insert_entries_sql(const std::string& cells) {
    return "INSERT INTO local_search_cells_fts (rowid, v) SELECT x.id, x.v || char(31, 31) FROM "
           "(SELECT e.id, " +
           plain_text("e.t") + " AS v FROM (" + cells + kOnce + ") AS e WHERE e.t IS NOT NULL" +
           kOnce + ") AS x WHERE x.v IS NOT NULL";
}

const char* source_from(const SearchSource& source) {
    switch (source.kind) {
        case SearchSource::Kind::Patches:
            return kPatchesFrom;
        case SearchSource::Kind::Records:
            return kRecordsFrom;
        case SearchSource::Kind::Field:
            return kFieldFrom;
    }
    ZV_ASSERT(false, "a search source of a known kind");
    return kFieldFrom;
}

// (entry id, cell text) of every cell of the source that holds a value.
std::string source_cells(const SearchSource& source) {
    return std::string("SELECT d.rowid * 1024 + s.slot AS id, CAST(d.fields ->> s.path AS TEXT) "
                       "AS t FROM ") +
           source_from(source) + " AND d.fields ->> s.path IS NOT NULL" + kNotQueued;
}

Result<void> bind_source(Statement& st, const SearchSource& source) {
    if (source.kind != SearchSource::Kind::Field) return st.bind_text(1, source.json_text);
    Result<void> ok;
    if (!(ok = st.bind_text(1, source.table_id))) return ok;
    return st.bind_text(2, source.field_id);
}

Result<void> run_with_source(sqlite3* db, const std::string& sql, const SearchSource& source) {
    auto st = Statement::prepare(db, sql);
    if (!st) return std::unexpected(st.error());
    if (auto ok = bind_source(*st, source); !ok) return ok;
    return st->run();
}

// The (table, key) pairs of the source's cells that hold a value but whose field has no slot,
// keys that are no field id left out.
Result<std::vector<std::pair<std::string, std::string>>> unslotted_pairs(
    sqlite3* db, const SearchSource& source) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (source.kind == SearchSource::Kind::Field) {
        pairs.emplace_back(source.table_id, source.field_id);
        return pairs;
    }
    const std::string sql =
        std::string("SELECT DISTINCT d.table_id, k.key FROM json_each(?1) AS j CROSS JOIN "
                    "local_record_data AS d ON d.record_id = ") +
        (source.kind == SearchSource::Kind::Patches
             ? "j.value ->> 0 CROSS JOIN json_each(j.value ->> 1) AS k WHERE 1"
             : "j.value CROSS JOIN json_each(d.fields) AS k WHERE k.type <> 'null'") +
        " AND NOT EXISTS (SELECT 1 FROM local_search_field_slots AS s WHERE s.table_id = "
        "d.table_id AND s.field_id = k.key) ORDER BY 1, 2";
    auto st = Statement::prepare(db, sql);
    if (!st) return std::unexpected(st.error());
    if (auto ok = bind_source(*st, source); !ok) return std::unexpected(ok.error());
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        std::string key = st->text(1);
        if (model::is_valid_identifier(key)) pairs.emplace_back(st->text(0), std::move(key));
    }
    return pairs;
}

}  // namespace

std::expected<std::set<std::string>, StorageError> read_slotted_field_ids(
    sqlite3* db, std::string_view table_id) {
    auto st =
        Statement::prepare(db, "SELECT field_id FROM local_search_field_slots WHERE table_id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, table_id); !ok) return std::unexpected(ok.error());
    std::set<std::string> ids;
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return ids;
        ids.insert(st->text(0));
    }
}

std::expected<void, StorageError> ensure_search_field_slots(
    sqlite3* db, const std::vector<std::pair<std::string, std::string>>& pairs) {
    auto exists = Statement::prepare(db,
                                     "SELECT 1 FROM local_search_field_slots "
                                     "WHERE table_id = ?1 AND field_id = ?2");
    auto free_slot =
        Statement::prepare(db,
                           "SELECT c FROM (SELECT 0 AS c UNION ALL SELECT slot + 1 FROM "
                           "local_search_field_slots "
                           "WHERE table_id = ?1) WHERE c <= 1023 AND c NOT IN (SELECT slot FROM "
                           "local_search_field_slots WHERE table_id = ?1) ORDER BY c LIMIT 1");
    auto insert = Statement::prepare(db,
                                     "INSERT INTO local_search_field_slots (table_id, "
                                     "field_id, slot) VALUES (?1, ?2, ?3)");
    if (!exists) return std::unexpected(exists.error());
    if (!free_slot) return std::unexpected(free_slot.error());
    if (!insert) return std::unexpected(insert.error());
    for (const auto& [table_id, field_id] : pairs) {
        exists->reset();
        Result<void> ok;
        if (!(ok = exists->bind_text(1, table_id)) || !(ok = exists->bind_text(2, field_id)))
            return ok;
        auto found = exists->step();
        if (!found) return std::unexpected(found.error());
        if (*found) continue;
        free_slot->reset();
        if (!(ok = free_slot->bind_text(1, table_id))) return ok;
        auto slot = free_slot->step();
        if (!slot) return std::unexpected(slot.error());
        if (!*slot) return std::unexpected(StorageError::invalid_value("search slots"));
        std::int64_t number = free_slot->int64(0);
        insert->reset();
        if (!(ok = insert->bind_text(1, table_id)) || !(ok = insert->bind_text(2, field_id)) ||
            !(ok = insert->bind_int64(3, number)) || !(ok = insert->run())) {
            return ok;
        }
    }
    return {};
}

std::expected<void, StorageError> index_search_cells(sqlite3* db, const SearchSource& source,
                                                     bool withdraw) {
    const std::string cells = source_cells(source);
    if (!withdraw) return run_with_source(db, insert_entries_sql(cells), source);
    std::string sql =
        "INSERT INTO local_search_cells_fts (local_search_cells_fts, rowid, v) "
        "SELECT 'delete', x.id, x.v || char(31, 31) FROM (SELECT e.id, " +
        marked_text("e.id", "e.t") + " AS v FROM (" + cells + kOnce +
        ") AS e WHERE e.t IS NOT NULL" + kOnce + ") AS x WHERE x.v IS NOT NULL";
    if (auto ok = run_with_source(db, sql, source); !ok) return ok;
    for (const char* marks : {"local_search_uncapped", "local_search_unskipped"}) {
        std::string del = std::string("DELETE FROM ") + marks +
                          " WHERE id IN (SELECT d.rowid * 1024 + s.slot FROM " +
                          source_from(source) + kNotQueued + ")";
        if (auto ok = run_with_source(db, del, source); !ok) return ok;
    }
    return {};
}

std::expected<std::int64_t, StorageError> write_fields_with_search_index(
    sqlite3* db, const SearchSource& target, const RecordFieldsWrite& write) {
    if (auto ok = index_search_cells(db, target, true); !ok) return std::unexpected(ok.error());
    auto owner = SearchWriteOwner::take(db);
    if (!owner) return std::unexpected(owner.error());
    auto written = write();
    Result<void> released = owner->release();
    if (!written) return written;
    if (!released) return std::unexpected(released.error());
    auto pairs = unslotted_pairs(db, target);
    if (!pairs) return std::unexpected(pairs.error());
    if (auto ok = ensure_search_field_slots(db, *pairs); !ok) return std::unexpected(ok.error());
    if (auto ok = index_search_cells(db, target, false); !ok) return std::unexpected(ok.error());
    return written;
}

std::expected<std::int64_t, StorageError> last_record_data_rowid(sqlite3* db) {
    return detail::query_int64(db, "SELECT coalesce(max(rowid), 0) FROM local_record_data");
}

std::expected<void, StorageError> reindex_search_records(sqlite3* db, std::string_view table_id,
                                                         std::string_view field_id) {
    return ensure_search_field_slots(db, {{std::string(table_id), std::string(field_id)}});
}

std::expected<SearchWriteOwner, StorageError> SearchWriteOwner::take(sqlite3* db) {
    if (auto ok = detail::exec(db, "INSERT INTO local_search_write_owner (id) VALUES (1)"); !ok) {
        return std::unexpected(ok.error());
    }
    return SearchWriteOwner(db);
}

SearchWriteOwner::~SearchWriteOwner() { (void)release(); }

std::expected<void, StorageError> SearchWriteOwner::release() {
    if (db_ == nullptr) return {};
    sqlite3* db = db_;
    db_ = nullptr;
    return detail::exec(db, "DELETE FROM local_search_write_owner WHERE id = 1");
}

namespace {

// One row per patched cell of a slot field: its entry id, the text it is indexed with now, and
// the text the patch gives it. An object value merges into the stored one, so its new text is
// read from the merged record; any other value replaces the cell.
std::string patched_cells_cte() {
    return std::string(
               "WITH patched AS (SELECT e.id, ") +
           marked_text("e.id", "e.o") + " AS old, " + plain_text("e.n") +
           " AS new FROM (SELECT d.rowid * 1024 + s.slot AS id, CAST(d.fields ->> s.path AS "
           "TEXT) AS o, CAST(CASE WHEN p.type = 'object' THEN json_patch(d.fields, "
           "j.value ->> 1) ->> s.path WHEN p.type = 'array' THEN json(p.value) ELSE p.value END "
           "AS TEXT) AS n FROM json_each(?1) AS j CROSS JOIN local_record_data AS d ON "
           "d.record_id = j.value ->> 0 CROSS JOIN json_each(j.value ->> 1) AS p CROSS JOIN "
           "local_search_field_slots AS s ON s.table_id = d.table_id AND s.field_id = p.key "
           "WHERE d.table_id = ?2" +
           kNotQueued + kOnce + ") AS e) ";
}

// One keyed update per record, prepared with the triggers off: one UPDATE joined to
// json_each(?1) re-reads the whole patch array for every record of the table, quadratic in the
// size of a paste. Appends the ids of the records it changed, as JSON strings in update order,
// to `changed` and counts them.
Result<void> update_patched_records(sqlite3* db, std::string_view table_id, std::int64_t now_utc_ms,
                                    std::string_view patches_json, std::string& changed,
                                    std::int64_t& count) {
    auto pairs_read = Statement::prepare(db,
                                         "SELECT json_extract(value, '$[0]'), "
                                         "json_extract(value, '$[1]') FROM json_each(?1)");
    if (!pairs_read) return std::unexpected(pairs_read.error());
    auto update =
        Statement::prepare(db,
                           "UPDATE local_record_data SET fields = json_patch(fields, ?2), "
                           "updated_at_utc_ms = ?4 WHERE record_id = ?1 AND +table_id = ?3 "
                           "AND json_patch(fields, ?2) IS NOT fields");
    if (!update) return std::unexpected(update.error());
    Result<void> ok;
    if (!(ok = pairs_read->bind_text(1, patches_json))) return ok;
    for (;;) {
        auto row = pairs_read->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return {};
        const auto record_id = pairs_read->optional_text(0);
        update->reset();
        if (!(ok = update->bind_optional_text(1, record_id)) ||
            !(ok = update->bind_optional_text(2, pairs_read->optional_text(1))) ||
            !(ok = update->bind_text(3, table_id)) || !(ok = update->bind_int64(4, now_utc_ms)) ||
            !(ok = update->run())) {
            return ok;
        }
        if (sqlite3_changes(db) == 0) continue;
        if (count++ > 0) changed += ',';
        json::write_string(*record_id, changed);
    }
}

// What the update triggers of local_record_data write for each changed record, for the records
// of `changed_json` (ids in update order, all of the table; a record listed twice ends as the
// triggers leave it): the dedupe and match dirty marks of tables that keep such keys, the
// ordered values of the sorted fields, and the change clock's numbers, one per record in update
// order. The owner check of the before-update trigger holds by construction (the caller holds
// the owner). The statements are those of the triggers with `new` ranging over the records; a
// test compares the side tables with row-by-row updates.
const std::string kUpdateTriggerRows[] = {
    "INSERT OR IGNORE INTO local_dedupe_dirty (table_id, record_id) "
    "SELECT ?2, j.value FROM json_each(?1) AS j WHERE EXISTS (SELECT 1 FROM local_table_dedupe "
    "WHERE table_id = ?2 AND enabled = 1) ORDER BY j.key",
    "INSERT OR IGNORE INTO local_match_dirty (table_id, record_id) "
    "SELECT ?2, j.value FROM json_each(?1) AS j WHERE EXISTS (SELECT 1 FROM local_match_fields "
    "WHERE table_id = ?2) ORDER BY j.key",
    "DELETE FROM local_sorted_values WHERE table_id = ?2 AND record_id IN (SELECT value FROM "
    "json_each(?1)) AND EXISTS (SELECT 1 FROM local_sorted_value_fields WHERE table_id = ?2)",
    sorted_values_insert_sql("INSERT OR REPLACE",
                             "json_each(?1) AS j CROSS JOIN local_record_data AS d ON "
                             "d.record_id = j.value JOIN local_sorted_value_fields AS e ON "
                             "e.table_id = d.table_id WHERE d.table_id = ?2"),
    "INSERT OR REPLACE INTO local_record_changes (table_id, record_id, seq) "
    "SELECT ?2, j.value, c.seq + j.key + 1 FROM json_each(?1) AS j, local_record_change_clock "
    "AS c WHERE c.id = 1 ORDER BY j.key",
    "UPDATE local_record_change_clock SET seq = seq + ?3 WHERE id = 1",
};

Result<void> write_update_trigger_rows(sqlite3* db, std::string_view table_id,
                                       std::string_view changed_json, std::int64_t count) {
    for (const std::string& sql : kUpdateTriggerRows) {
        auto st = Statement::prepare(db, sql);
        if (!st) return std::unexpected(st.error());
        const int params = sqlite3_bind_parameter_count(st->get());
        Result<void> ok;
        if ((params >= 1 && !(ok = st->bind_text(1, changed_json))) ||
            (params >= 2 && !(ok = st->bind_text(2, table_id))) ||
            (params >= 3 && !(ok = st->bind_int64(3, count))) || !(ok = st->run())) {
            return ok;
        }
    }
    return {};
}

}  // namespace

std::expected<void, StorageError> apply_record_patches(
    sqlite3* db, std::string_view table_id, const std::vector<std::string>& touched_field_ids,
    std::int64_t now_utc_ms, std::string_view patches_json) {
    auto slotted = read_slotted_field_ids(db, table_id);
    if (!slotted) return std::unexpected(slotted.error());
    std::set<std::string> fresh;
    for (const auto& id : touched_field_ids) {
        if (!slotted->contains(id)) fresh.insert(id);
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& id : fresh) pairs.emplace_back(std::string(table_id), id);
    if (auto ok = ensure_search_field_slots(db, pairs); !ok) return ok;

    // Every index statement reads the stored values as old, so all run before the update; only
    // entries whose text changes are rewritten, and every patched cell loses its marks.
    const std::string cte = patched_cells_cte();
    // Marks are rare (rows written under older rules, until the upkeep rewrites them): without
    // any, the two mark statements would only repeat the pass over the patched cells.
    auto marked = detail::query_int64(db,
                                      "SELECT EXISTS (SELECT 1 FROM local_search_uncapped) OR "
                                      "EXISTS (SELECT 1 FROM local_search_unskipped)");
    if (!marked) return std::unexpected(marked.error());
    const std::size_t statements = *marked != 0 ? 4 : 2;
    std::size_t run = 0;
    for (const std::string& tail :
         {std::string("INSERT INTO local_search_cells_fts (local_search_cells_fts, rowid, v) "
                      "SELECT 'delete', id, old || char(31, 31) FROM patched WHERE old IS NOT "
                      "NULL AND old IS NOT new"),
          std::string("INSERT INTO local_search_cells_fts (rowid, v) SELECT id, new || "
                      "char(31, 31) FROM patched WHERE new IS NOT NULL AND old IS NOT new"),
          std::string("DELETE FROM local_search_uncapped WHERE id IN (SELECT id FROM patched)"),
          std::string(
              "DELETE FROM local_search_unskipped WHERE id IN (SELECT id FROM patched)")}) {
        if (run++ == statements) break;
        auto st = Statement::prepare(db, cte + tail);
        if (!st) return std::unexpected(st.error());
        Result<void> ok;
        if (!(ok = st->bind_text(1, patches_json)) || !(ok = st->bind_text(2, table_id)) ||
            !(ok = st->run())) {
            return ok;
        }
    }

    auto owner = SearchWriteOwner::take(db);
    if (!owner) return std::unexpected(owner.error());
    std::string changed = "[";
    std::int64_t count = 0;
    Result<void> written;
    {
        // The update triggers' work costs most of a large patch when run row by row; it is
        // written once for the changed records below.
        auto triggers_off = TriggersOff::take(db);
        if (!triggers_off) return std::unexpected(triggers_off.error());
        written = update_patched_records(db, table_id, now_utc_ms, patches_json, changed, count);
    }
    changed += "]";
    if (written && count > 0) written = write_update_trigger_rows(db, table_id, changed, count);
    Result<void> released = owner->release();
    if (!written) return written;
    return released;
}

std::expected<void, StorageError> queue_search_backlog(sqlite3* db, std::int64_t first_rowid,
                                                       std::int64_t last_rowid) {
    if (last_rowid < first_rowid) return {};
    auto st = Statement::prepare(db,
                                 "INSERT INTO local_search_backlog (first_rowid, last_rowid) "
                                 "VALUES (?1, ?2)");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_int64(1, first_rowid)) || !(ok = st->bind_int64(2, last_rowid))) return ok;
    return st->run();
}

std::expected<std::int64_t, StorageError> search_backlog_rows(sqlite3* db) {
    return detail::query_int64(
        db, "SELECT coalesce(sum(last_rowid - first_rowid + 1), 0) FROM local_search_backlog");
}

std::expected<std::int64_t, StorageError> index_search_backlog(sqlite3* db, std::int64_t max_rows) {
    ZV_ASSERT(max_rows > 0, "a search backlog batch indexes at least one row");
    std::int64_t first = 0;
    std::int64_t last = 0;
    {
        auto head = Statement::prepare(db,
                                       "SELECT first_rowid, last_rowid FROM local_search_backlog "
                                       "ORDER BY first_rowid LIMIT 1");
        if (!head) return std::unexpected(head.error());
        auto row = head->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return 0;
        first = head->int64(0);
        last = head->int64(1);
    }
    const std::int64_t upto = last - first < max_rows ? last : first + max_rows - 1;
    // The range leaves the backlog first: the entries below are those of rows no longer queued.
    auto shrink = Statement::prepare(
        db, upto == last
                ? "DELETE FROM local_search_backlog WHERE first_rowid = ?1"
                : "UPDATE local_search_backlog SET first_rowid = ?2 WHERE first_rowid = ?1");
    if (!shrink) return std::unexpected(shrink.error());
    Result<void> ok;
    if (!(ok = shrink->bind_int64(1, first)) ||
        (upto != last && !(ok = shrink->bind_int64(2, upto + 1))) || !(ok = shrink->run())) {
        return std::unexpected(ok.error());
    }
    auto insert = Statement::prepare(db, insert_entries_sql(kRowidRangeCells));
    if (!insert) return std::unexpected(insert.error());
    if (!(ok = insert->bind_int64(1, first)) || !(ok = insert->bind_int64(2, upto)) ||
        !(ok = insert->run())) {
        return std::unexpected(ok.error());
    }
    return search_backlog_rows(db);
}

std::expected<std::int64_t, StorageError> drain_search_backlog(const StoreHandle& store,
                                                               std::int64_t max_rows) {
    sqlite3* db = store.connection();
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    auto left = index_search_backlog(db, max_rows);
    if (!left) return std::unexpected(left.error());
    if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
    return *left;
}

namespace {

// "$." and the id in double quotes; SQLite's path syntax has no escapes, so ids holding a quote
// or a backslash cannot be named.
std::expected<std::string, StorageError> cell_path(std::string_view field_id) {
    if (field_id.find_first_of("\"\\") != std::string_view::npos)
        return std::unexpected(StorageError::invalid_value("field id"));
    return "$.\"" + std::string(field_id) + "\"";
}

// One cell's write under the search index: exactly one changed row, or none for an unchanged
// value of a record that exists.
std::expected<void, StorageError> write_one_cell(sqlite3* db, std::string_view record_id,
                                                 std::string_view field_id,
                                                 const RecordFieldsWrite& write, bool unchanged_ok) {
    auto changed = write_fields_with_search_index(
        db, SearchSource::patches(touched_cells_json(record_id, field_id)), write);
    if (!changed) return std::unexpected(changed.error());
    if (*changed == 1) return {};
    if (*changed != 0 || !unchanged_ok) return std::unexpected(StorageError::storage_failed());
    auto exists = Statement::prepare(db,
                                     "SELECT 1 FROM local_record_data WHERE record_id = ?1 AND "
                                     "(?2 IS NULL OR table_id = ?2)");
    if (!exists) return std::unexpected(exists.error());
    if (auto ok = exists->bind_text(1, record_id); !ok) return ok;
    if (auto ok = exists->bind_null(2); !ok) return ok;
    auto row = exists->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(StorageError::storage_failed());
    return {};
}

}  // namespace

std::string touched_cells_json(std::string_view record_id, std::string_view field_id) {
    json::Value cells = json::Value::object();
    cells.append(std::string(field_id), json::Value::null());
    json::Value pair = json::Value::array();
    pair.push_back(json::Value::string(std::string(record_id)));
    pair.push_back(json::Value::string(json::to_compact(cells)));
    json::Value list = json::Value::array();
    list.push_back(std::move(pair));
    return json::to_compact(list);
}

std::expected<void, StorageError> write_cell_value(sqlite3* db, const FieldSet& scope,
                                                   std::string_view table_id,
                                                   std::string_view record_id,
                                                   std::string_view field_id,
                                                   std::string_view json_text,
                                                   std::int64_t now_utc_ms) {
    if (scope.table_id != table_id) return std::unexpected(StorageError::invalid_value("field table"));
    if (!scope.field_ids.contains(std::string(field_id)))
        return std::unexpected(StorageError::invalid_value("field"));
    auto path = cell_path(field_id);
    if (!path) return std::unexpected(path.error());
    // json_set, not jsonb_set: the store's SQLite keeps JSON as text.
    return write_one_cell(
        db, record_id, field_id,
        [&]() -> std::expected<std::int64_t, StorageError> {
            auto st = Statement::prepare(db,
                                         "UPDATE local_record_data SET fields = json_set(fields, ?1, "
                                         "json(?2)), updated_at_utc_ms = ?3 WHERE record_id = ?4 AND "
                                         "(fields -> ?1) IS NOT json(?2)");
            if (!st) return std::unexpected(st.error());
            Result<void> ok;
            if (!(ok = st->bind_text(1, *path)) || !(ok = st->bind_text(2, json_text)) ||
                !(ok = st->bind_int64(3, now_utc_ms)) || !(ok = st->bind_text(4, record_id)) ||
                !(ok = st->run())) {
                return std::unexpected(ok.error());
            }
            return sqlite3_changes64(db);
        },
        true);
}

std::expected<void, StorageError> clear_cell_value(sqlite3* db, std::string_view record_id,
                                                   std::string_view field_id) {
    auto path = cell_path(field_id);
    if (!path) return std::unexpected(path.error());
    auto now = model::now_utc_ms();
    if (!now) return std::unexpected(now.error());
    return write_one_cell(
        db, record_id, field_id,
        [&]() -> std::expected<std::int64_t, StorageError> {
            auto st = Statement::prepare(db,
                                         "UPDATE local_record_data SET fields = json_remove(fields, "
                                         "?1), updated_at_utc_ms = ?2 WHERE record_id = ?3");
            if (!st) return std::unexpected(st.error());
            Result<void> ok;
            if (!(ok = st->bind_text(1, *path)) || !(ok = st->bind_int64(2, *now)) ||
                !(ok = st->bind_text(3, record_id)) || !(ok = st->run())) {
                return std::unexpected(ok.error());
            }
            return sqlite3_changes64(db);
        },
        false);
}

}  // namespace zevadev::storage
