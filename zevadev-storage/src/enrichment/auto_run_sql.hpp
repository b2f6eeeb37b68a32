#pragma once

// What the auto-run statements share: their errors, a statement prepared with its leading text
// parameters bound, and the reader of a stored JSON array of ids. Private to the store.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commit_forms.hpp"
#include "sql.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::storage::detail::auto_run {

inline std::unexpected<model::StorageError> invalid(const char* label) {
    return std::unexpected(model::StorageError::invalid_value(label));
}
inline std::unexpected<model::StorageError> failed() {
    return std::unexpected(model::StorageError::storage_failed());
}

// Prepared, with `texts` bound from ?1 on; every failure is StorageFailed.
template <class... Texts>
std::expected<Statement, model::StorageError> prepare_bound(sqlite3* db, std::string_view sql,
                                                            Texts... texts) {
    auto st = Statement::prepare(db, sql);
    if (!st) return failed();
    int index = 1;
    bool ok = true;
    ((ok = ok && st->bind_text(index++, texts).has_value()), ...);
    if (!ok) return failed();
    return st;
}

inline std::expected<void, model::StorageError> run(Statement& st) {
    if (!st.run()) return failed();
    return {};
}

}  // namespace zevadev::storage::detail::auto_run
