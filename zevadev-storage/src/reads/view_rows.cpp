/*
 * Reads a single view row through the raw SQLite interface. query_view_row prepares, binds and
 * steps a statement, then read_view_row copies the columns into a ViewRow. An empty result has its
 * own error kind, and other failures carry an SQLite result code.
 */
#include "zevadev/storage/reads/view_rows.hpp"

#include <sqlite3.h>

#include "zevadev/platform/json.hpp"

namespace zevadev::storage {
namespace {

std::unexpected<ViewRowError> driver(int code) {
    return std::unexpected(ViewRowError{ViewRowError::Kind::Driver, code});
}

// Demands a stored TEXT value, because SQLite would otherwise convert numbers silently. The text
// is fetched before its byte count, as a conversion could change the length, and is copied since
// the pointer dies with the statement.
bool read_text(sqlite3_stmt* stmt, int column, std::string& out) {
    if (sqlite3_column_type(stmt, column) != SQLITE_TEXT) return false;
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
    const std::string_view text(data == nullptr ? "" : data, data == nullptr ? 0 : size);
    if (!platform::json::is_valid_utf8(text)) return false;
    out.assign(text);
    return true;
}

bool read_integer(sqlite3_stmt* stmt, int column, std::int64_t& out) {
    if (sqlite3_column_type(stmt, column) != SQLITE_INTEGER) return false;
    out = sqlite3_column_int64(stmt, column);
    return true;
}

}  // namespace

// Expects the statement to stand on a row whose eight columns come in exactly this order. One
// wrong type or invalid UTF-8 fails the whole row with SQLITE_MISMATCH.
std::expected<ViewRow, ViewRowError> read_view_row(sqlite3_stmt* stmt) {
    ViewRow row;
    std::int64_t is_default = 0;
    if (!read_text(stmt, 0, row.id) || !read_text(stmt, 1, row.table_id) ||
        !read_text(stmt, 2, row.name) || !read_integer(stmt, 3, is_default) ||
        !read_text(stmt, 4, row.filter_json) || !read_text(stmt, 5, row.sort_json) ||
        !read_integer(stmt, 6, row.created_at_utc_ms) ||
        !read_integer(stmt, 7, row.updated_at_utc_ms))
        return driver(SQLITE_MISMATCH);
    // Only 1 means default; 0 and other integers read as false.
    row.is_default = is_default == 1;
    return row;
}

// Returns the first row and ignores later ones. The SQL length is passed explicitly, so the view
// needs no terminating null.
std::expected<ViewRow, ViewRowError> query_view_row(sqlite3* db, std::string_view sql,
                                                    std::span<const std::string_view> params) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    // Releases the statement on every return path. After a failed prepare the pointer is null,
    // which sqlite3_finalize accepts.
    struct Finalize {
        sqlite3_stmt*& s;
        ~Finalize() { sqlite3_finalize(s); }
    } finalize{stmt};
    if (rc != SQLITE_OK) return driver(rc);
    for (std::size_t i = 0; i < params.size(); ++i) {
        // SQLite numbers parameters from 1, so params[0] goes to index 1.
        rc = sqlite3_bind_text64(stmt, static_cast<int>(i) + 1, params[i].data(), params[i].size(),
                                 SQLITE_TRANSIENT, SQLITE_UTF8);
        if (rc != SQLITE_OK) return driver(rc);
    }
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return std::unexpected(ViewRowError{ViewRowError::Kind::NoRows, rc});
    if (rc != SQLITE_ROW) return driver(rc);
    return read_view_row(stmt);
}

}  // namespace zevadev::storage
