/*
 * Provides the SQL function sqlcipher_export(target), which copies the main database into an empty
 * attached one. export_function passes the target's name to an Exporter, whose run() checks the
 * target, carries over the page settings and then calls copy_all() inside a savepoint, so that a
 * failed copy is rolled back. The helpers share error_: they store a message there and return
 * false or an empty optional, and run() hands that text on as the SQL error. The page settings
 * must come before the first write to the target, and rows before indexes and triggers.
 */
#include <sqlite3.h>

#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sqlite_functions.hpp"

namespace zevadev::platform::detail {
namespace {

// The copy runs as SQL on the calling connection, so that the target's pages go through the
// target's own VFS file (and key). VACUUM INTO cannot be used: it opens the target afresh
// through a file handle of its own that holds no key.

std::string quote_identifier(std::string_view name) {
    // A double quote inside the name is doubled, so a"b becomes "a""b" and cannot end the
    // identifier early.
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    out += '"';
    return out;
}

std::string quote_text(std::string_view text) {
    // Same scheme with single quotes for string literals: it's becomes 'it''s'.
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    out += '\'';
    return out;
}

// Only the text is folded to upper case, so the prefix must be given in upper case or it will not
// match.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

class Exporter {
public:
    Exporter(sqlite3* db, std::string target) : db_(db), target_(std::move(target)) {
        // The quoted form is pasted into SQL; the raw form serves for comparing, binding and
        // messages.
        qtarget_ = quote_identifier(target_);
    }

    // Empty on success, else the error text.
    std::optional<std::string> run() {
        // main is the source of the copy and temp is not an attached file. SQLite ignores case in
        // schema names, so "MAIN" is refused too.
        if (target_.empty() || sqlite3_stricmp(target_.c_str(), "main") == 0 ||
            sqlite3_stricmp(target_.c_str(), "temp") == 0) {
            return "sqlcipher_export() needs the name of an attached database";
        }
        if (!attached()) return "sqlcipher_export(): no attached database named " + target_;
        // Counts tables, indexes, views and triggers alike; a single one is enough to refuse the
        // target.
        auto count = query_int("SELECT count(*) FROM " + qtarget_ + ".sqlite_schema");
        if (!count) return error_;
        if (*count != 0) return "sqlcipher_export(): the target database is not empty";
        // SQLite takes these settings over only while the database has no pages yet, so they are
        // set before the savepoint and the first CREATE TABLE.
        for (const char* setting : {"page_size", "auto_vacuum"}) {
            auto value = query_int(std::string("PRAGMA main.") + setting);
            if (!value) return error_;
            if (!exec("PRAGMA " + qtarget_ + "." + setting + " = " + std::to_string(*value))) {
                return error_;
            }
        }
        // A savepoint works inside a transaction the caller already opened, where BEGIN would
        // fail.
        if (!exec("SAVEPOINT zevadev_export")) return error_;
        bool ok = copy_all();
        if (ok) ok = exec("RELEASE zevadev_export");
        if (!ok) {
            std::string failure = error_;
            // This is a flag of the connection and no rollback resets it, so it is switched off by
            // hand. The cleanup calls sqlite3_exec directly and so does not replace the message of
            // the first failure.
            sqlite3_exec(db_, "PRAGMA writable_schema = OFF", nullptr, nullptr, nullptr);
            // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE then removes
            // it.
            sqlite3_exec(db_, "ROLLBACK TO zevadev_export; RELEASE zevadev_export", nullptr,
                         nullptr, nullptr);
            return failure;
        }
        return std::nullopt;
    }

private:
    // In the first query rootpage > 0 leaves out virtual tables, which have no pages of their own.
    // The escaped underscore skips sqlite_sequence and its like but keeps a table named sqlitex,
    // which a plain underscore wildcard would also drop.
    bool copy_all() {
        // Ordinary tables, shadow tables of virtual tables included, then their rows; indexes
        // after the rows; views, triggers and virtual tables last, so that no trigger fires.
        auto tables = query_pairs(
            "SELECT name, sql FROM main.sqlite_schema WHERE type = 'table' AND rootpage > 0 "
            "AND sql IS NOT NULL AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY rowid");
        if (!tables) return false;
        for (const auto& [name, sql] : *tables) {
            if (!starts_with_nocase(sql, "CREATE TABLE "))
                return fail("unexpected schema: " + name);
            // 13 is the length of "CREATE TABLE ". The rest starts with the table's name, so
            // CREATE TABLE t(a) becomes CREATE TABLE "x".t(a) for a target x.
            if (!exec("CREATE TABLE " + qtarget_ + "." + sql.substr(13))) return false;
        }
        for (const auto& [name, sql] : *tables) {
            if (!copy_rows(name)) return false;
        }
        auto has_sequence = query_int(
            "SELECT count(*) FROM main.sqlite_schema WHERE type = 'table' AND name = "
            "'sqlite_sequence'");
        if (!has_sequence) return false;
        // Copying the rows has already put counters into the target, so they are deleted before
        // the source's are inserted. The source's may be higher: if row 10 of 10 was deleted, its
        // counter is still 10, while the copied rows give 9.
        if (*has_sequence != 0 &&
            !exec("DELETE FROM " + qtarget_ + ".sqlite_sequence; INSERT INTO " + qtarget_ +
                  ".sqlite_sequence(name, seq) SELECT name, seq FROM main.sqlite_sequence")) {
            return false;
        }
        // Indexes without SQL text are those SQLite makes for UNIQUE and PRIMARY KEY; CREATE TABLE
        // has already made them in the target.
        auto indexes = query_pairs(
            "SELECT name, sql FROM main.sqlite_schema WHERE type = 'index' AND sql IS NOT NULL "
            "ORDER BY rowid");
        if (!indexes) return false;
        for (const auto& [name, sql] : *indexes) {
            // The schema name has to go between the keywords and the index name, so the prefix's
            // length tells where to cut. SQL that fits neither form is refused by the check that
            // follows.
            std::string_view prefix = starts_with_nocase(sql, "CREATE UNIQUE INDEX ")
                                          ? "CREATE UNIQUE INDEX "
                                          : "CREATE INDEX ";
            if (!starts_with_nocase(sql, prefix)) return fail("unexpected schema: " + name);
            if (!exec(std::string(prefix) + qtarget_ + "." + sql.substr(prefix.size()))) {
                return false;
            }
        }
        // Read after the tables and indexes are created, because each of those raises it. Direct
        // inserts into the schema table do not, so it is raised by hand at the end: 12 read here
        // is written back as 13.
        auto cookie = query_int("PRAGMA " + qtarget_ + ".schema_version");
        auto application_id = query_int("PRAGMA main.application_id");
        if (!cookie || !application_id) return false;
        // Views, triggers and virtual tables go in as schema rows with their exact text; a
        // virtual table created anew would make fresh shadow tables beside the copied ones.
        if (!exec("PRAGMA writable_schema = ON")) return false;
        // These objects have rootpage 0, so the copied number does not point at a page of the
        // target.
        bool ok = exec("INSERT INTO " + qtarget_ +
                       ".sqlite_schema(type, name, tbl_name, rootpage, sql) "
                       "SELECT type, name, tbl_name, rootpage, sql FROM main.sqlite_schema "
                       "WHERE type IN ('view', 'trigger') OR "
                       "(type = 'table' AND rootpage = 0 AND sql IS NOT NULL) ORDER BY rowid");
        // Switched off even if the insert failed; a failure here also fails the copy.
        if (!exec("PRAGMA writable_schema = OFF")) ok = false;
        if (!ok) return false;
        // Other connections, and this one, must read the new schema rows.
        return exec("PRAGMA " + qtarget_ + ".schema_version = " + std::to_string(*cookie + 1)) &&
               exec("PRAGMA " + qtarget_ + ".application_id = " + std::to_string(*application_id));
    }

    // One column list serves both INSERT and SELECT, so values pair up by name even if it leaves
    // columns out.
    bool copy_rows(const std::string& table) {
        // table_xinfo also lists generated columns, which table_info would hide.
        auto columns = query_pairs("SELECT name, hidden FROM pragma_table_xinfo(" +
                                   quote_text(table) + ", 'main')");
        if (!columns) return false;
        auto without_rowid =
            query_int("SELECT wr FROM pragma_table_list WHERE schema = 'main' AND name = " +
                      quote_text(table));
        if (!without_rowid) return false;
        std::string list;
        bool rowid_taken[3] = {false, false, false};
        const char* rowid_names[3] = {"rowid", "_rowid_", "oid"};
        for (const auto& [name, hidden] : *columns) {
            // Checked before generated columns are skipped, because a column of any kind named
            // rowid hides that alias of the real row number.
            for (int i = 0; i < 3; ++i) {
                if (sqlite3_stricmp(name.c_str(), rowid_names[i]) == 0) rowid_taken[i] = true;
            }
            // Generated columns (hidden 2 and 3) are computed again by the target.
            if (hidden != "0") continue;
            if (!list.empty()) list += ", ";
            list += quote_identifier(name);
        }
        if (*without_rowid == 0) {
            // Keep rowids: other rows and outside references may name them.
            for (int i = 0; i < 3; ++i) {
                // Takes the first alias not used as a column name. For columns rowid and x the
                // list becomes _rowid_, "rowid", "x". If all three are taken, the row number
                // cannot be named and the target assigns its own.
                if (!rowid_taken[i]) {
                    list = std::string(rowid_names[i]) + (list.empty() ? "" : ", ") + list;
                    break;
                }
            }
        }
        if (list.empty()) return true;
        std::string qtable = quote_identifier(table);
        return exec("INSERT INTO " + qtarget_ + "." + qtable + "(" + list + ") SELECT " + list +
                    " FROM main." + qtable);
    }

    // The name is compared exactly, so it must be spelled as in ATTACH, case included. A query
    // that cannot be prepared also counts as not attached.
    bool attached() {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, "SELECT 1 FROM pragma_database_list WHERE name = ?1", -1, &stmt,
                               nullptr) != SQLITE_OK) {
            return false;
        }
        sqlite3_bind_text(stmt, 1, target_.c_str(), -1, SQLITE_TRANSIENT);
        bool found = sqlite3_step(stmt) == SQLITE_ROW;
        sqlite3_finalize(stmt);
        return found;
    }

    // Returns false so that a caller can store the message and leave in one statement.
    bool fail(std::string message) {
        error_ = "sqlcipher_export(): " + std::move(message);
        return false;
    }

    // Runs several statements separated by semicolons and stops at the first that fails; the
    // sequence copy relies on this.
    bool exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
        error_ = std::string("sqlcipher_export(): ") + (message ? message : sqlite3_errmsg(db_));
        // SQLite allocated the message, so it must be released with sqlite3_free, which accepts
        // null.
        sqlite3_free(message);
        return false;
    }

    // An empty optional means an error. A query without a row gives 0, as does a NULL value, so
    // callers cannot tell these apart.
    std::optional<std::int64_t> query_int(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            fail(sqlite3_errmsg(db_));
            return std::nullopt;
        }
        int rc = sqlite3_step(stmt);
        std::optional<std::int64_t> out;
        if (rc == SQLITE_ROW)
            out = sqlite3_column_int64(stmt, 0);
        else if (rc == SQLITE_DONE)
            out = 0;
        else
            fail(sqlite3_errmsg(db_));
        sqlite3_finalize(stmt);
        return out;
    }

    // Reads all rows into memory and finalizes the statement before returning, so that callers can
    // change the schema while looping over the result. NULL becomes an empty string.
    std::optional<std::vector<std::pair<std::string, std::string>>> query_pairs(
        const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            fail(sqlite3_errmsg(db_));
            return std::nullopt;
        }
        std::vector<std::pair<std::string, std::string>> rows;
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            auto text = [&](int i) {
                const auto* p = sqlite3_column_text(stmt, i);
                return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
            };
            rows.emplace_back(text(0), text(1));
        }
        if (rc != SQLITE_DONE) fail(sqlite3_errmsg(db_));
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE) return std::nullopt;
        return rows;
    }

    // Borrowed: the connection that is running the SQL function. It is not closed here.
    sqlite3* db_;
    std::string target_;
    std::string qtarget_;
    // Meaningful only after a helper has reported failure; success does not clear it.
    std::string error_;
};

void export_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const auto* target = sqlite3_value_text(argv[0]);
    // An SQL NULL argument arrives as a null pointer, which must not reach the std::string
    // parameter.
    if (target == nullptr) {
        sqlite3_result_error(ctx, "sqlcipher_export() needs the name of an attached database", -1);
        return;
    }
    Exporter exporter(sqlite3_context_db_handle(ctx), reinterpret_cast<const char*>(target));
    if (auto failure = exporter.run()) {
        // SQLite makes its own copy of the message, so failure may go out of scope afterwards.
        sqlite3_result_error(ctx, failure->c_str(), -1);
        return;
    }
    sqlite3_result_null(ctx);
}

}  // namespace

// The argument count of 1 lets export_function read argv[0] unchecked, and SQLITE_DIRECTONLY bars
// calls from views and triggers.
int register_sqlcipher_export(sqlite3* db) {
    // Not deterministic and not innocuous: it writes a whole database.
    return sqlite3_create_function_v2(db, "sqlcipher_export", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                      nullptr, export_function, nullptr, nullptr, nullptr);
}

}  // namespace zevadev::platform::detail
