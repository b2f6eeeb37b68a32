#include "zevadev/storage/tables/sorted_value_build.hpp"

#include <optional>
#include <string>

#include "sql.hpp"
#include "zevadev/platform/assert.hpp"
#include "zevadev/storage/store_handle.hpp"

namespace zevadev::storage {

using detail::Result;
using detail::Statement;
using model::StorageError;

namespace {

// The rows of one field for the records of a table up to ?3 by id (and after ?4 in the form with a
// lower bound): the value classes and keys the value triggers write.
constexpr const char* kInsertHead =
    "INSERT OR REPLACE INTO local_sorted_values (table_id, field_id, class, k, v, ty, record_id) "
    "SELECT c.table_id, c.field_id, "
    "CASE c.ty WHEN 'text' THEN 't' WHEN 'true' THEN 'b' WHEN 'false' THEN 'b' ELSE 'n' END, "
    "CASE c.ty WHEN 'text' THEN lower(c.x) WHEN 'true' THEN c.x WHEN 'false' THEN c.x "
    "ELSE CAST(c.x AS REAL) END, "
    "c.x, c.ty, c.record_id "
    "FROM (SELECT d.table_id, e.field_id, d.record_id, json_type(d.fields, e.path) AS ty, "
    "json_extract(d.fields, e.path) AS x "
    "FROM local_sorted_value_fields AS e "
    "JOIN local_record_data AS d ON d.table_id = e.table_id "
    "WHERE e.table_id = ?1 AND e.field_id = ?2 AND d.record_id <= ?3";
constexpr const char* kInsertTail =
    " LIMIT -1) AS c "
    "WHERE c.ty IN ('integer', 'real', 'true', 'false') OR (c.ty = 'text' AND c.x <> '')";

struct Build {
    std::string table_id;
    std::string field_id;
    std::optional<std::string> after;
};

Result<std::optional<Build>> first_build(sqlite3* db) {
    auto st = Statement::prepare(db,
                                 "SELECT table_id, field_id, after_record_id FROM "
                                 "local_sorted_value_builds ORDER BY table_id, field_id LIMIT 1");
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<Build>{};
    return std::optional<Build>{Build{st->text(0), st->text(1), st->optional_text(2)}};
}

// The id of the last record of the batch and the number of records in it. Two forms so that the
// walk is one range of the table's record index either way.
Result<std::pair<std::optional<std::string>, std::int64_t>> batch_end(sqlite3* db, const Build& b,
                                                                      std::int64_t max_records) {
    auto st = Statement::prepare(
        db, b.after ? "SELECT max(record_id), count(*) FROM (SELECT record_id FROM "
                      "local_record_data WHERE table_id = ?1 AND record_id > ?2 "
                      "ORDER BY record_id LIMIT ?3)"
                    : "SELECT max(record_id), count(*) FROM (SELECT record_id FROM "
                      "local_record_data WHERE table_id = ?1 ORDER BY record_id LIMIT ?3)");
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, b.table_id)) || (b.after && !(ok = st->bind_text(2, *b.after))) ||
        !(ok = st->bind_int64(3, max_records))) {
        return std::unexpected(ok.error());
    }
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(StorageError::storage_failed());
    return std::pair{st->optional_text(0), st->int64(1)};
}

// Runs `sql` over the batch's records: ?1 table, ?2 field, ?3 the last record, ?4 the record
// before the first (named only where `lower` is appended, so that each form is one index range).
Result<void> run_range(sqlite3* db, std::string sql, const char* lower, const char* tail,
                       const Build& b, const std::string& upto) {
    if (b.after) sql += lower;
    sql += tail;
    auto st = Statement::prepare(db, sql);
    if (!st) return std::unexpected(st.error());
    Result<void> ok;
    if (!(ok = st->bind_text(1, b.table_id)) || !(ok = st->bind_text(2, b.field_id)) ||
        !(ok = st->bind_text(3, upto)) || (b.after && !(ok = st->bind_text(4, *b.after)))) {
        return ok;
    }
    return st->run();
}

}  // namespace

std::expected<std::int64_t, StorageError> sorted_value_builds_left(sqlite3* db) {
    return detail::query_int64(db, "SELECT count(*) FROM local_sorted_value_builds");
}

std::expected<std::int64_t, StorageError> build_sorted_values(sqlite3* db,
                                                              std::int64_t max_records) {
    ZV_ASSERT(max_records > 0, "a sorted value batch writes at least one record");
    auto build = first_build(db);
    if (!build) return std::unexpected(build.error());
    if (!*build) return 0;
    const Build& b = **build;
    auto end = batch_end(db, b, max_records);
    if (!end) return std::unexpected(end.error());
    const auto& [upto, count] = *end;
    if (upto) {
        // Rows of these records written before (by the triggers) are replaced whole, so a value
        // that has gone since cannot linger either.
        if (auto ok = run_range(db,
                                "DELETE FROM local_sorted_values WHERE table_id = ?1 AND "
                                "field_id = ?2 AND record_id <= ?3",
                                " AND record_id > ?4", "", b, *upto);
            !ok) {
            return std::unexpected(ok.error());
        }
        if (auto ok = run_range(db, kInsertHead, " AND d.record_id > ?4", kInsertTail, b, *upto);
            !ok) {
            return std::unexpected(ok.error());
        }
    }
    auto mark = Statement::prepare(
        db, count < max_records
                ? "DELETE FROM local_sorted_value_builds WHERE table_id = ?1 AND field_id = ?2"
                : "UPDATE local_sorted_value_builds SET after_record_id = ?3 "
                  "WHERE table_id = ?1 AND field_id = ?2");
    if (!mark) return std::unexpected(mark.error());
    Result<void> ok;
    if (!(ok = mark->bind_text(1, b.table_id)) || !(ok = mark->bind_text(2, b.field_id)) ||
        (count >= max_records && !(ok = mark->bind_optional_text(3, upto))) ||
        !(ok = mark->run())) {
        return std::unexpected(ok.error());
    }
    return sorted_value_builds_left(db);
}

std::expected<std::int64_t, StorageError> drain_sorted_value_builds(const StoreHandle& store,
                                                                    std::int64_t max_records) {
    sqlite3* db = store.connection();
    auto tx = Transaction::begin_or_join(db);
    if (!tx) return std::unexpected(tx.error());
    auto left = build_sorted_values(db, max_records);
    if (!left) return std::unexpected(left.error());
    if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
    return *left;
}

}  // namespace zevadev::storage
