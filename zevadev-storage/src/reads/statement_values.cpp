/*
 * Carries SqlValues into SQLite statements and back out of result columns. Preparing a statement
 * also binds its values, so callers get one that is ready to step, or the first error met. The
 * same variant serves both directions, with monostate standing for NULL.
 */
#include "statement_values.hpp"

namespace zevadev::storage::detail {

Result<void> bind_values(Statement& st, const std::vector<SqlValue>& values) {
    // SQLite reports the highest parameter number, not the number of uses, so a query that repeats
    // ?2 still needs a single value for it.
    if (sqlite3_bind_parameter_count(st.get()) != static_cast<int>(values.size()))
        return sql_failure(SQLITE_RANGE);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // SQLite numbers parameters from 1, the vector from 0.
        const int index = static_cast<int>(i) + 1;
        const SqlValue& v = values[i];
        Result<void> ok;
        if (std::holds_alternative<std::monostate>(v))
            ok = st.bind_null(index);
        else if (const auto* n = std::get_if<std::int64_t>(&v))
            ok = st.bind_int64(index, *n);
        else if (const auto* r = std::get_if<double>(&v)) {
            const int rc = sqlite3_bind_double(st.get(), index, *r);
            if (rc != SQLITE_OK) return sql_failure(rc);
        } else if (const auto* t = std::get_if<std::string>(&v))
            ok = st.bind_text(index, *t);
        else {
            const auto& b = std::get<SqlBlob>(v).bytes;
            ok = st.bind_blob(index, b.data(), b.size());
        }
        if (!ok) return ok;
    }
    return {};
}

Result<Statement> prepare_bound(sqlite3* db, std::string_view sql,
                                const std::vector<SqlValue>& values) {
    auto st = Statement::prepare(db, sql);
    if (!st) return std::unexpected(st.error());
    if (auto ok = bind_values(*st, values); !ok) return std::unexpected(ok.error());
    return st;
}

// Chooses by the type of the value in the current row, not by the column's declared type, so one
// column can yield different alternatives from row to row.
SqlValue column_value(const Statement& st, int column) {
    sqlite3_stmt* s = st.get();
    switch (sqlite3_column_type(s, column)) {
        case SQLITE_INTEGER:
            return static_cast<std::int64_t>(sqlite3_column_int64(s, column));
        case SQLITE_FLOAT:
            return sqlite3_column_double(s, column);
        case SQLITE_TEXT:
            return st.text(column);
        case SQLITE_BLOB: {
            const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, column));
            const int size = sqlite3_column_bytes(s, column);
            // Copies the bytes, because SQLite's pointer lasts only until the statement is
            // stepped, reset or finalized.
            return SqlBlob{std::vector<std::uint8_t>(data, data + size)};
        }
        default:
            return std::monostate{};
    }
}

}  // namespace zevadev::storage::detail
