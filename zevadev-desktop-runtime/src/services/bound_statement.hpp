/*
 * Wraps a SQLite statement from preparation to finalization, so command code can bind values, step
 * through rows and read text without handling result codes. Errors from preparing or binding are
 * stored and surface at the first step, which means construction itself reports nothing.
 */
#pragma once

// One statement of a command body run with its bound values, and single-value reads. Failures
// become StorageFailed; the driver's code is kept only in the error's own field.

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevadev/model/storage_error.hpp"

namespace zevadev::desktop_runtime::detail {

using Bound = std::variant<std::string_view, std::int64_t, std::nullptr_t>;

// Owns the statement handle, and copying is disabled because two owners would finalize it twice.
class BoundStatement {
public:
    BoundStatement(sqlite3* db, const char* sql, std::initializer_list<Bound> values) {
        rc_ = sqlite3_prepare_v2(db, sql, -1, &st_, nullptr);
        // SQLite numbers parameters from 1, so the values bind in list order to the first, second
        // and later placeholders. The loop stops at the first failure and keeps its code.
        int index = 1;
        for (const auto& value : values) {
            if (rc_ != SQLITE_OK) break;
            if (const auto* text = std::get_if<std::string_view>(&value)) {
                // SQLITE_TRANSIENT makes SQLite take its own copy, so the text only has to live
                // through the constructor.
                rc_ = sqlite3_bind_text(st_, index, text->data(), static_cast<int>(text->size()),
                                        SQLITE_TRANSIENT);
            } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
                rc_ = sqlite3_bind_int64(st_, index, *number);
            } else {
                rc_ = sqlite3_bind_null(st_, index);
            }
            ++index;
        }
    }
    // Finalizing a null handle does nothing, so this also holds after a failed prepare.
    ~BoundStatement() { sqlite3_finalize(st_); }
    BoundStatement(const BoundStatement&) = delete;
    BoundStatement& operator=(const BoundStatement&) = delete;

    // True for a row, false when done.
    std::expected<bool, model::StorageError> step() {
        if (rc_ != SQLITE_OK) return std::unexpected(model::storage_failed_from_sqlite(rc_));
        int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        // The failure is remembered, so another step returns the same error instead of running the
        // statement again.
        rc_ = rc;
        return std::unexpected(model::storage_failed_from_sqlite(rc));
    }
    // SQL NULL and an empty string both come back empty. The byte count is read after the text, as
    // SQLite advises, and keeps embedded zero bytes.
    std::string text(int column) const {
        const auto* t = sqlite3_column_text(st_, column);
        return t ? std::string(reinterpret_cast<const char*>(t),
                               static_cast<std::size_t>(sqlite3_column_bytes(st_, column)))
                 : std::string();
    }

private:
    sqlite3_stmt* st_ = nullptr;
    int rc_ = SQLITE_OK;
};

// Runs a statement that returns no rows.
inline std::expected<void, model::StorageError> run_sql(sqlite3* db, const char* sql,
                                                        std::initializer_list<Bound> values) {
    BoundStatement st(db, sql, values);
    // A single step runs a statement without rows to its end.
    auto row = st.step();
    if (!row) return std::unexpected(row.error());
    return {};
}

}  // namespace zevadev::desktop_runtime::detail
