#include "zevadev/storage/tables/search_index.hpp"

#include "sql.hpp"
#include "zevadev/platform/assert.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/storage/store_handle.hpp"

namespace zevadev::storage {

namespace json = platform::json;
using detail::Result;
using detail::Statement;
using model::StorageError;

namespace {

// The cells a source covers: (entry id, cell text) of every non-null cell of a
// slot field.
constexpr const char* kRecordCells =
    "SELECT d.rowid * 1024 + s.slot AS id, CAST(json_extract(d.fields, s.path) "
    "AS TEXT) AS t "
    "FROM local_record_data AS d JOIN local_search_field_slots AS s ON "
    "s.table_id = d.table_id "
    "WHERE d.record_id IN (SELECT value FROM json_each(?1)) "
    "AND (?2 IS NULL OR s.field_id IN (SELECT value FROM json_each(?2)))";
constexpr const char* kFieldCells =
    "SELECT d.rowid * 1024 + s.slot AS id, CAST(json_extract(d.fields, s.path) "
    "AS TEXT) AS t "
    "FROM local_record_data AS d JOIN local_search_field_slots AS s ON "
    "s.table_id = d.table_id "
    "WHERE d.table_id = ?1 AND s.field_id = ?2";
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

// The indexed text of a cell, exactly as the schema's delete trigger computes
// it.
constexpr const char* kMarkedText =
    "CASE WHEN e.id IN (SELECT id FROM local_search_uncapped) THEN e.t "
    "WHEN e.id IN (SELECT id FROM local_search_unskipped) THEN substr(e.t, 1, "
    "2048) "
    "WHEN length(CAST(e.t AS BLOB)) > 512 AND substr(e.t, 1, 1) IN ('{', '[') "
    "AND json_valid(e.t) THEN NULL ELSE substr(e.t, 1, 2048) END";
// A fresh entry carries no marks.
constexpr const char* kPlainText =
    "CASE WHEN length(CAST(e.t AS BLOB)) > 512 AND substr(e.t, 1, 1) IN ('{', "
    "'[') "
    "AND json_valid(e.t) THEN NULL ELSE substr(e.t, 1, 2048) END";

// Adds the entries of `cells` (a select of id and text) under the current rule.
std::string insert_entries_sql(const std::string& cells) {
    return "INSERT INTO local_search_cells_fts (rowid, v) SELECT x.id, x.v || char(31, 31) FROM "
           "(SELECT e.id, " +
           std::string(kPlainText) + " AS v FROM (" + cells + kOnce +
           ") AS e WHERE e.t IS NOT NULL" + kOnce + ") AS x WHERE x.v IS NOT NULL";
}

Result<void> bind_source(Statement& st, const SearchSource& source) {
    Result<void> ok;
    if (source.kind == SearchSource::Kind::Records) {
        if (!(ok = st.bind_text(1, source.record_ids_json))) return ok;
        return source.field_ids_json.empty() ? st.bind_null(2)
                                             : st.bind_text(2, source.field_ids_json);
    }
    if (!(ok = st.bind_text(1, source.table_id))) return ok;
    return st.bind_text(2, source.field_id);
}

Result<void> run_with_source(sqlite3* db, const std::string& sql, const SearchSource& source) {
    auto st = Statement::prepare(db, sql);
    if (!st) return std::unexpected(st.error());
    if (auto ok = bind_source(*st, source); !ok) return ok;
    return st->run();
}

}  // namespace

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
    std::string cells =
        std::string(source.kind == SearchSource::Kind::Records ? kRecordCells : kFieldCells) +
        kNotQueued;
    if (withdraw) {
        std::string sql =
            "INSERT INTO local_search_cells_fts (local_search_cells_fts, rowid, v) "
            "SELECT 'delete', x.id, x.v || char(31, 31) FROM (SELECT e.id, " +
            std::string(kMarkedText) + " AS v FROM (" + cells + kOnce +
            ") AS e WHERE e.t IS NOT NULL" + kOnce + ") AS x WHERE x.v IS NOT NULL";
        if (auto ok = run_with_source(db, sql, source); !ok) return ok;
        for (const char* marks : {"local_search_uncapped", "local_search_unskipped"}) {
            std::string del = std::string("DELETE FROM ") + marks +
                              " WHERE id IN (SELECT e.id FROM (" + cells + ") AS e)";
            if (auto ok = run_with_source(db, del, source); !ok) return ok;
        }
        return {};
    }
    return run_with_source(db, insert_entries_sql(cells), source);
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

std::expected<void, StorageError> apply_record_patches(
    sqlite3* db, std::string_view table_id, const std::vector<std::string>& touched_field_ids,
    std::int64_t now_utc_ms, std::string_view patches_json) {
    std::vector<std::pair<std::string, std::string>> pairs;
    json::Value touched = json::Value::array();
    for (const auto& id : touched_field_ids) {
        pairs.emplace_back(std::string(table_id), id);
        touched.push_back(json::Value::string(id));
    }
    if (auto ok = ensure_search_field_slots(db, pairs); !ok) return ok;
    auto ids = Statement::prepare(db,
                                  "SELECT json_group_array(json_extract(value, "
                                  "'$[0]')) FROM json_each(?1)");
    if (!ids) return std::unexpected(ids.error());
    if (auto ok = ids->bind_text(1, patches_json); !ok) return ok;
    if (auto row = ids->step(); !row) return std::unexpected(row.error());
    SearchSource source = SearchSource::records(ids->text(0), json::to_compact(touched));

    if (auto ok = index_search_cells(db, source, true); !ok) return ok;
    auto owner = SearchWriteOwner::take(db);
    if (!owner) return std::unexpected(owner.error());
    // One keyed update per record: one UPDATE joined to json_each(?1) re-reads the whole patch
    // array for every record of the table, quadratic in the size of a paste.
    auto pairs_read = Statement::prepare(db,
                                         "SELECT json_extract(value, '$[0]'), "
                                         "json_extract(value, '$[1]') FROM json_each(?1)");
    if (!pairs_read) return std::unexpected(pairs_read.error());
    auto update =
        Statement::prepare(db,
                           "UPDATE local_record_data SET fields = json_patch(fields, ?2), "
                           "updated_at_utc_ms = ?4 WHERE record_id = ?1 AND table_id = ?3 "
                           "AND json_patch(fields, ?2) IS NOT fields");
    if (!update) return std::unexpected(update.error());
    if (auto ok = pairs_read->bind_text(1, patches_json); !ok) return ok;
    Result<void> written;
    while (written) {
        auto row = pairs_read->step();
        if (!row) {
            written = std::unexpected(row.error());
            break;
        }
        if (!*row) break;
        update->reset();
        if (!(written = update->bind_optional_text(1, pairs_read->optional_text(0))) ||
            !(written = update->bind_optional_text(2, pairs_read->optional_text(1))) ||
            !(written = update->bind_text(3, table_id)) ||
            !(written = update->bind_int64(4, now_utc_ms))) {
            break;
        }
        written = update->run();
    }
    Result<void> released = owner->release();
    if (!written) return written;
    if (!released) return released;
    return index_search_cells(db, source, false);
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

}  // namespace zevadev::storage
