#pragma once

// The one reader of stored view rows. Every view lookup selects, in this order: id, table_id,
// name, is_default, filter_json, sort_json, created_at_utc_ms, updated_at_utc_ms; the texts are
// taken as stored (the filter and sort are read later by their own readers).

#include <expected>
#include <span>
#include <string_view>

#include "zevadev/storage/tables/views.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace zevadev::storage {

using ViewRow = TableView;

// What went wrong, as the driver reports it: no row, or a driver code (SQLITE_MISMATCH for a
// column of the wrong type or text that is not UTF-8).
struct ViewRowError {
    enum class Kind : std::uint8_t { NoRows, Driver };
    Kind kind = Kind::Driver;
    int code = 0;
    bool no_rows() const noexcept { return kind == Kind::NoRows; }
};

// Runs the statement with ?1, ?2 ... bound to the texts and maps its first row.
std::expected<ViewRow, ViewRowError> query_view_row(sqlite3* db, std::string_view sql,
                                                    std::span<const std::string_view> params);

// The current row of a running statement, columns read in order; the first column whose stored
// type does not fit stops the read.
std::expected<ViewRow, ViewRowError> read_view_row(sqlite3_stmt* stmt);

}  // namespace zevadev::storage
