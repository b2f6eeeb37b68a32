/*
 * Answers questions about which workspace a database belongs to. The comparison by path opens a
 * second database read-only with this store's key, then reads the first workspace id from both
 * connections and compares them.
 */
#include "zevadev/storage/tables/identity_reads.hpp"

#include "sql.hpp"
#include "zevadev/storage/database_key.hpp"
#include "zevadev/storage/store_handle.hpp"

namespace zevadev::storage {

using detail::Statement;
using model::StorageError;

// The oldest workspace wins, with the id breaking ties so the answer is stable. An empty table
// gives an empty optional, not an error.
std::expected<std::optional<std::string>, StorageError> first_workspace_id(sqlite3* db) {
    auto st =
        Statement::prepare(db, "SELECT id FROM workspaces ORDER BY created_at_utc_ms, id LIMIT 1");
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::string>{};
    return std::optional<std::string>{st->text(0)};
}

std::expected<bool, StorageError> has_kept_local_marker(const StoreHandle& store) {
    auto st = Statement::prepare(store.connection(),
                                 "SELECT EXISTS(SELECT 1 FROM storage_metadata WHERE key = ?1)");
    if (!st) return std::unexpected(st.error());
    if (auto ok = st->bind_text(1, kKeptLocalMarkerKey); !ok) return std::unexpected(ok.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    return *row && st->int64(0) != 0;
}

// Escapes the characters that have a meaning in a SQLite URI, so "/a b?.db" gives
// "file:/a%20b%3F.db?immutable=1".
std::string immutable_database_uri(const std::filesystem::path& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file:";
    for (unsigned char c : path.native()) {
        if (c == ' ' || c == '#' || c == '%' || c == '?') {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out += "?immutable=1";
    return out;
}

bool same_workspace_at_path(const StoreHandle& store, const std::filesystem::path& path) {
    if (!store.key()) return false;
    sqlite3* other = nullptr;
    const std::string uri = immutable_database_uri(path);
    const int rc =
        sqlite3_open_v2(uri.c_str(), &other, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    // Declared before the result check because sqlite3_open_v2 can hand back a handle even when it
    // fails, and that handle must still be closed.
    struct Closer {
        sqlite3* db;
        ~Closer() { sqlite3_close_v2(db); }
    } closer{other};
    // Failure to open, unlock or read either side counts as "not the same" and is not reported as
    // an error.
    if (rc != SQLITE_OK) return false;
    if (!apply_database_key(other, store.key()->view())) return false;
    auto theirs = first_workspace_id(other);
    auto ours = first_workspace_id(store.connection());
    if (!theirs || !ours) return false;
    return *theirs == *ours;
}

}  // namespace zevadev::storage
