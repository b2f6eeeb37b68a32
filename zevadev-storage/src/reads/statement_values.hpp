#pragma once

// Binding SqlValues to the store's statements and reading columns back as SqlValues.

#include <vector>

#include "../sql.hpp"
#include "zevadev/storage/reads/query_clock.hpp"

namespace zevadev::storage::detail {

// Binds ?1..?n in order; the statement must have exactly as many parameters as values.
Result<void> bind_values(Statement& st, const std::vector<SqlValue>& values);
// Prepares and binds.
Result<Statement> prepare_bound(sqlite3* db, std::string_view sql,
                                const std::vector<SqlValue>& values);
SqlValue column_value(const Statement& st, int column);

}  // namespace zevadev::storage::detail
