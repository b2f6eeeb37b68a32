/*
 * Wraps SQLite statements with error results and an optional cache of parsed statements per
 * connection. Once enable_statement_cache has run for a connection, prepare takes a parked
 * statement with identical SQL if there is one, and release puts it back rather than finalizing
 * it. The caches are shared by the whole process behind one mutex. release_statement_cache must
 * run before the connection is closed, since parked statements would keep it from closing properly
 * and its address may later belong to another connection.
 */
#include "sql.hpp"

#include <deque>
#include <iterator>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace zevadev::storage {

using detail::Result;

Result<void> exec(sqlite3* db, const char* sql) {
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return sql_failure(sqlite3_extended_errcode(db));
    return {};
}

namespace {

struct ParkedStatement {
    std::string sql;
    sqlite3_stmt* stmt;
};

// Enough for every statement of a column run or an import page to stay parsed; statements built
// with variable text (IN lists) push the oldest out.
constexpr std::size_t kMaxParkedPerConnection = 192;

// A connection has a key here only between enabling and releasing its cache, so the presence of
// the key is what switches caching on.
struct StatementCaches {
    std::mutex mutex;
    std::unordered_map<sqlite3*, std::deque<ParkedStatement>> parked;
};

StatementCaches& caches() {
    static auto* instance = new StatementCaches;  // outlives every static store handle
    return *instance;
}

}  // namespace

void enable_statement_cache(sqlite3* db) {
    if (db == nullptr) return;
    auto& c = caches();
    std::lock_guard lock(c.mutex);
    // Enabling twice keeps the statements already parked.
    c.parked.try_emplace(db);
}

void release_statement_cache(sqlite3* db) noexcept {
    std::deque<ParkedStatement> parked;
    {
        auto& c = caches();
        std::lock_guard lock(c.mutex);
        auto it = c.parked.find(db);
        if (it == c.parked.end()) return;
        // The list is moved out under the lock and finalized after it, so other connections do not
        // wait. Statements still in use are not in the list; when released later they find no key
        // and are finalized.
        parked = std::move(it->second);
        c.parked.erase(it);
    }
    for (auto& p : parked) sqlite3_finalize(p.stmt);
}

void Statement::release() noexcept {
    if (stmt_ == nullptr) return;
    // Clearing the member first makes a second release do nothing.
    sqlite3_stmt* stmt = std::exchange(stmt_, nullptr);
    if (!cached_) {
        sqlite3_finalize(stmt);
        return;
    }
    // Has to happen before parking: an unfinished statement would keep its read transaction open,
    // and old bindings would leak into the next use.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    sqlite3_stmt* evicted = nullptr;
    {
        auto& c = caches();
        std::lock_guard lock(c.mutex);
        auto it = c.parked.find(sqlite3_db_handle(stmt));
        if (it != c.parked.end()) {
            auto& list = it->second;
            if (list.size() >= kMaxParkedPerConnection) {
                evicted = list.front().stmt;
                list.pop_front();
            }
            // Copying the text or growing the list can throw, which must not leave a noexcept
            // function. In that case stmt stays set and is finalized below instead of being
            // parked.
            try {
                list.push_back({sqlite3_sql(stmt), stmt});
                stmt = nullptr;
            } catch (...) {
            }
        }
    }
    // Finalizing a null pointer is a harmless no-op, so both calls can run in every case, outside
    // the lock.
    sqlite3_finalize(evicted);
    sqlite3_finalize(stmt);
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
    bool cached = false;
    {
        auto& c = caches();
        std::lock_guard lock(c.mutex);
        if (auto it = c.parked.find(db); it != c.parked.end()) {
            cached = true;
            auto& list = it->second;
            // Newest first: a statement just used is the likeliest to be asked for again.
            for (auto p = list.rbegin(); p != list.rend(); ++p) {
                if (p->sql == sql) {
                    sqlite3_stmt* stmt = p->stmt;
                    // Taking the statement off the list gives it a single user; asking for the
                    // same SQL while it is in use parses a second one. next(p).base() is the
                    // forward iterator to the element p refers to.
                    list.erase(std::next(p).base());
                    return Statement(stmt, true);
                }
            }
        }
    }
    sqlite3_stmt* stmt = nullptr;
    // The persistent flag tells SQLite that the statement will be kept for long, so it avoids its
    // limited lookaside memory.
    int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                cached ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return sql_failure(sqlite3_extended_errcode(db));
    }
    // Found again by its text: text past the first statement would never match.
    if (cached && std::string_view(sqlite3_sql(stmt)) != sql) cached = false;
    return Statement(stmt, cached);
}

Result<void> Statement::bind_text(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go away before the
    // statement runs.
    int rc =
        sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) return sql_failure(rc);
    return {};
}

Result<void> Statement::bind_blob(int index, const void* data, std::size_t size) {
    int rc = sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) return sql_failure(rc);
    return {};
}

Result<void> Statement::bind_int64(int index, std::int64_t value) {
    int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK) return sql_failure(rc);
    return {};
}

Result<void> Statement::bind_null(int index) {
    int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK) return sql_failure(rc);
    return {};
}

// True means a row is ready to read, false that the statement has finished.
Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return sql_failure(sqlite3_extended_errcode(sqlite3_db_handle(stmt_)));
}

// Steps to the end and drops any rows, so a writing statement is carried out completely.
Result<void> Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return {};
    }
}

std::string Statement::text(int column) const {
    const auto* data = sqlite3_column_text(stmt_, column);
    // Asked after sqlite3_column_text, because that call may convert the value and change its
    // length. Using the size keeps embedded zero bytes; NULL comes back as an empty string, so
    // callers who need the difference must test is_null.
    int size = sqlite3_column_bytes(stmt_, column);
    if (data == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
}

Result<std::int64_t> query_int64(sqlite3* db, std::string_view sql) {
    auto stmt = Statement::prepare(db, sql);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    // The query is expected to yield a row; getting none is an error rather than zero.
    if (!*row) return sql_failure(SQLITE_ERROR);
    return stmt->int64(0);
}

namespace detail {

// Builds an SQL string literal by doubling single quotes: it's becomes 'it''s'.
std::string sql_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('\'');
    for (char c : text) {
        if (c == '\'') out.push_back('\'');
        out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

}  // namespace detail

}  // namespace zevadev::storage
