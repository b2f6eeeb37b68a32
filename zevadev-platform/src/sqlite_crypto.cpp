/*
 * Gives the program its interface to the encrypted VFS and its SQL functions. Keying, allowing
 * plaintext and the state queries are sent to the file behind a schema by sqlite3_file_control, so
 * their state lives in the VFS and not here. The VFS has to be registered before a database is
 * opened through it, and the key set before the first page is made. check_cipher_build runs
 * median(), so it belongs after register_program_functions on the same connection.
 */
#include "zevadev/platform/sqlite_crypto.hpp"

#include <sqlite3.h>

#include <string>

#include "encrypted_vfs.hpp"
#include "sqlite_functions.hpp"

namespace zevadev::platform {
namespace {

SqliteCryptoError make_error(int code, std::string message) {
    return SqliteCryptoError{code, std::move(message)};
}

// For messages: SQLite takes a null schema in sqlite3_file_control to mean main, and the text says
// the same.
std::string schema_text(const char* schema) {
    return schema ? schema : "main";
}

// Reads the first column of the first row as text; nullopt when there is no row or on error.
std::optional<std::string> first_text(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return std::nullopt;
    std::optional<std::string> out;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(stmt, 0);
        // A NULL value gives an empty string, which stays distinct from the nullopt of a missing
        // row.
        out = text ? reinterpret_cast<const char*>(text) : "";
    }
    sqlite3_finalize(stmt);
    return out;
}

}  // namespace

std::expected<void, SqliteCryptoError> register_encrypted_vfs(bool make_default) {
    if (detail::encrypted_vfs(make_default) == nullptr) {
        return std::unexpected(make_error(SQLITE_ERROR, "SQLite has no \"unix\" VFS to wrap"));
    }
    return {};
}

std::expected<void, SqliteCryptoError> key_database(sqlite3* db, const char* schema, ByteView key) {
    // Checked before the VFS sees the request, so a key of the wrong length leaves the database as
    // it was.
    if (key.size() != kDatabaseKeySize) {
        return std::unexpected(make_error(SQLITE_MISUSE, "a database key must be 32 bytes"));
    }
    detail::KeyRequest request{key.data(), key.size(), 0};
    int rc = sqlite3_file_control(db, schema, detail::kFcntlSetKey, &request);
    if (rc == SQLITE_MISUSE) {
        return std::unexpected(make_error(rc, "database \"" + schema_text(schema) +
                                                  "\" already holds a different key or is "
                                                  "open as plaintext"));
    }
    // SQLITE_OK alone is not enough: another VFS might accept an unknown control code without
    // acting on it. The acknowledgement shows that this VFS handled the key. In that case the code
    // becomes SQLITE_ERROR, so that a failure does not carry a success code.
    if (rc != SQLITE_OK || request.ack != detail::kKeyAcknowledged) {
        // SQLITE_NOTFOUND: no file of this VFS behind the schema (":memory:", another VFS).
        return std::unexpected(make_error(
            rc == SQLITE_OK ? SQLITE_ERROR : rc,
            "database \"" + schema_text(schema) + "\" is not open through the encrypted VFS"));
    }
    // Reserve the nonce and tag bytes before the first page is made. An existing file keeps the
    // reserve it was created with (SQLite answers SQLITE_READONLY), which page 1 is checked for.
    int reserve = kEncryptedReserveBytes;
    // SQLite writes the former reserve back into its argument, so a local variable is passed. The
    // result is dropped because a refusal is expected for an existing file.
    sqlite3_file_control(db, schema, SQLITE_FCNTL_RESERVE_BYTES, &reserve);
    return {};
}

// The counterpart of key_database: a file that holds a key is refused here, and one open as
// plaintext is refused there.
std::expected<void, SqliteCryptoError> allow_plaintext_database(sqlite3* db, const char* schema) {
    int ignored = 0;
    int rc = sqlite3_file_control(db, schema, detail::kFcntlAllowPlaintext, &ignored);
    if (rc == SQLITE_OK) return {};
    if (rc == SQLITE_MISUSE) {
        return std::unexpected(
            make_error(rc, "database \"" + schema_text(schema) + "\" already holds a key"));
    }
    return std::unexpected(make_error(
        rc, "database \"" + schema_text(schema) + "\" is not open through the encrypted VFS"));
}

// False also covers a schema that is not behind this VFS, since the control call then fails.
bool database_is_keyed(sqlite3* db, const char* schema) {
    int keyed = 0;
    return sqlite3_file_control(db, schema, detail::kFcntlIsKeyed, &keyed) == SQLITE_OK &&
           keyed == 1;
}

DatabaseFaultReport database_fault(sqlite3* db, const char* schema) {
    detail::FaultReport report;
    if (sqlite3_file_control(db, schema, detail::kFcntlFault, &report) != SQLITE_OK) return {};
    // The cast needs the numbers of both kinds to agree, so change the two enumerations together.
    return DatabaseFaultReport{static_cast<DatabaseFault>(report.kind), std::move(report.reason)};
}

// Functions and temp_store belong to one connection, so call this for each one opened. It stops at
// the first failure and leaves the earlier steps in effect.
std::expected<void, SqliteCryptoError> register_program_functions(sqlite3* db) {
    // Sorts, temporary tables and statement journals stay in memory; the VFS would keep any
    // temporary file in memory as well.
    if (int rc = sqlite3_exec(db, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr);
        rc != SQLITE_OK) {
        return std::unexpected(make_error(rc, sqlite3_errmsg(db)));
    }
    if (int rc = detail::register_median(db); rc != SQLITE_OK) {
        return std::unexpected(make_error(rc, "cannot register median()"));
    }
    if (int rc = detail::register_sqlcipher_export(db); rc != SQLITE_OK) {
        return std::unexpected(make_error(rc, "cannot register sqlcipher_export()"));
    }
    return {};
}

std::expected<void, SqliteCryptoError> check_cipher_build(sqlite3* db, bool file_database) {
    auto missing = [](std::string what) {
        return std::unexpected(make_error(SQLITE_ERROR, "this SQLite build lacks " + what));
    };
    // SQLite numbers versions as major * 1000000 + minor * 1000 + patch, so 3.40.1 is 3 * 1000000
    // + 40 * 1000 + 1 = 3040001.
    if (sqlite3_libversion_number() < 3040001) return missing("version 3.40.1 or newer");
    for (const char* option : {"ENABLE_MATH_FUNCTIONS", "ENABLE_FTS5", "ENABLE_DBSTAT_VTAB"}) {
        if (sqlite3_compileoption_used(option) == 0) return missing(option);
    }
    if (sqlite3_vfs_find(kEncryptedVfsName) == nullptr) return missing("the encrypted VFS");
    // The median of 1 and 2 is 1.5, the mean of the middle pair; a function that merely picked one
    // of the two values would not pass.
    auto median = first_text(db,
                             "SELECT median(value) FROM (SELECT 1 AS value UNION ALL "
                             "SELECT 2)");
    if (!median || *median != "1.5") return missing("the median() function on this connection");
    if (file_database) {
        auto version = first_text(db, "PRAGMA cipher_version");
        if (!version || version->empty()) return missing("an answer to PRAGMA cipher_version");
    }
    return {};
}

}  // namespace zevadev::platform
