#pragma once

// Bulk writers of the record tables turn the connection's triggers off for their statements and
// write what the triggers would have written set-wise afterwards, with the triggers' own
// statements where they share them.

#include <sqlite3.h>

#include <expected>
#include <string>
#include <string_view>

#include "sql.hpp"
#include "zevadev/model/storage_error.hpp"

namespace zevadev::storage {

struct ImportRequest;

// Turns the connection's triggers off and on again when it goes. SQLite expires the
// connection's prepared statements at both changes, so each is compiled again, with or without
// the trigger programs, when next used.
class TriggersOff {
public:
    static std::expected<TriggersOff, model::StorageError> take(sqlite3* db) {
        int was = 0;
        if (int rc = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, -1, &was);
            rc != SQLITE_OK) {
            return detail::sql_failure(rc);
        }
        if (int rc = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
            rc != SQLITE_OK) {
            return detail::sql_failure(rc);
        }
        return TriggersOff(db, was);
    }
    TriggersOff(TriggersOff&& other) noexcept : db_(other.db_), was_(other.was_) {
        other.db_ = nullptr;
    }
    TriggersOff(const TriggersOff&) = delete;
    TriggersOff& operator=(const TriggersOff&) = delete;
    TriggersOff& operator=(TriggersOff&&) = delete;
    ~TriggersOff() {
        if (db_ != nullptr) sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, was_, nullptr);
    }

private:
    TriggersOff(sqlite3* db, int was) : db_(db), was_(was) {}
    sqlite3* db_;
    int was_;
};

// The insert of the ordered values of the sorted fields that the record data triggers write for
// `new`, for the rows that `rows` (a FROM clause naming the record data `d`, then its WHERE)
// picks; `verb` is "INSERT" or "INSERT OR REPLACE".
inline std::string sorted_values_insert_sql(std::string_view verb, std::string_view rows) {
    return std::string(verb) +
           " INTO local_sorted_values (table_id, field_id, class, k, v, ty, record_id) "
           "SELECT c.table_id, c.field_id, "
           "CASE c.ty WHEN 'text' THEN 't' WHEN 'true' THEN 'b' WHEN 'false' THEN 'b' ELSE 'n' "
           "END, CASE c.ty WHEN 'text' THEN lower(c.x) WHEN 'true' THEN c.x WHEN 'false' THEN "
           "c.x ELSE CAST(c.x AS REAL) END, c.x, c.ty, c.record_id "
           "FROM (SELECT d.table_id, d.record_id, e.field_id, json_type(d.fields, e.path) AS ty, "
           "json_extract(d.fields, e.path) AS x FROM " +
           std::string(rows) +
           " LIMIT -1) AS c "
           "WHERE c.ty IN ('integer', 'real', 'true', 'false') OR (c.ty = 'text' AND c.x <> '')";
}

// The records of `request` (none of them stored yet) and their cells, with statements prepared
// once and the triggers off, then the rows the insert triggers would have written, the auto-run
// events (unless `skip_auto_run`) and the table's statistics. The records take the positions from
// `first_position` and the record data rowids from `first_rowid` on; the caller holds the search
// owner and queues or writes their search entries. InvalidValue "record" for an id already
// stored.
std::expected<void, model::StorageError> insert_import_records(sqlite3* db,
                                                               const ImportRequest& request,
                                                               std::int64_t first_position,
                                                               std::int64_t first_rowid,
                                                               std::int64_t now,
                                                               bool skip_auto_run);

}  // namespace zevadev::storage
