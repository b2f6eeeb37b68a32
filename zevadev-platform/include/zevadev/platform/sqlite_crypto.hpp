#pragma once

// Encrypted SQLite databases: the page-encrypting VFS, keying a connection without SQL text, the
// program's SQL functions (`median`, `sqlcipher_export`) and the check of what this build offers.
//
// This interface is final: callers may code against every declaration here.
//
// Typical writer open:
//   register_encrypted_vfs(true);                 // once per process, before the first open
//   sqlite3_open_v2(path, &db, flags, nullptr);   // goes through the encrypted VFS
//   key_database(db, "main", key);                // before the first statement touches the file
//   register_program_functions(db);               // every connection, writers and readers
//   check_cipher_build(db, true);
// Converting a plaintext file: open it, `allow_plaintext_database(db, "main")`, then
// "ATTACH DATABASE '<target>' AS encrypted" (the KEY clause of ATTACH is ignored by SQLite),
// `key_database(db, "encrypted", key)`, "SELECT sqlcipher_export('encrypted')". Only a new
// (empty) file can be attached this way: ATTACH reads an existing file's schema before any key
// can reach it, and the VFS refuses that read.
//
// "PRAGMA key = \"x'<64 hex>'\"" (answered "ok") and "PRAGMA cipher_version" are answered too, but
// the pragma cannot reserve the nonce and tag bytes: a new file keyed only by the pragma refuses
// its first write. Use key_database(). VACUUM INTO and other files opened without a key refuse
// to write pages.
//
// The on-disk format is described in docs/encrypted-database-format.md.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "zevadev/platform/bytes.hpp"

struct sqlite3;

namespace zevadev::platform {

// Name under which the VFS is registered with SQLite.
inline constexpr const char* kEncryptedVfsName = "zevadev-aes256gcm";
// What "PRAGMA cipher_version" answers on a file opened through the VFS.
inline constexpr std::string_view kCipherVersion = "zevadev-aes256gcm 1";
// Bytes SQLite keeps free at the end of every page: a 12-byte nonce and a 16-byte GCM tag.
inline constexpr int kEncryptedReserveBytes = 28;
// The workspace data key is used as raw key material of exactly this size.
inline constexpr std::size_t kDatabaseKeySize = 32;

// A failure of this layer: an SQLite result code (SQLITE_* from sqlite3.h) and a readable text.
// The text never contains key material.
struct SqliteCryptoError {
    int code = 0;
    std::string message;
};

// Registers the encrypted VFS on top of SQLite's "unix" VFS. Idempotent and thread-safe. With
// `make_default`, every later open that names no VFS (including ATTACH and VACUUM INTO targets)
// goes through it; files it opens refuse to read or write pages until keyed or explicitly marked
// plaintext, and temporary files never reach the disk.
std::expected<void, SqliteCryptoError> register_encrypted_vfs(bool make_default);

// Keys the file behind `schema` ("main" or the name of an attached database) with a 32-byte key
// through the VFS's own file control, then asks SQLite to reserve the nonce and tag bytes on every
// page. Fails when the schema is not open through the encrypted VFS (for example ":memory:" or a
// connection on another VFS), when the key is not 32 bytes, or when the file already holds a
// different key. A wrong key is detected at the first page read ("file is not a database").
std::expected<void, SqliteCryptoError> key_database(sqlite3* db, const char* schema, ByteView key);

// Marks the file behind `schema` as an ordinary plaintext database, read and written unchanged.
// Only for the source of a plaintext conversion; must come before the first read.
std::expected<void, SqliteCryptoError> allow_plaintext_database(sqlite3* db, const char* schema);

// True when the file behind `schema` is opened through the encrypted VFS and holds a key.
bool database_is_keyed(sqlite3* db, const char* schema);

// Why the VFS last refused the file behind `schema`: a key that the header does not verify
// under, or damage (a file shorter than its header, a header or page that fails its MAC or tag,
// a WAL whose recovery would drop intact commits). `reason` is a short text for the log.
enum class DatabaseFault { None, WrongKey, Damaged };
struct DatabaseFaultReport {
    DatabaseFault fault = DatabaseFault::None;
    std::string reason;
};
DatabaseFaultReport database_fault(sqlite3* db, const char* schema);

// Registers the aggregate "median" and the scalar "sqlcipher_export" on `db`, and sets
// "PRAGMA temp_store = MEMORY". Call on every connection, writers and readers alike.
//   median(x): NULLs ignored; a text, blob or infinite value is an error; REAL result, the mean of
//     the two middle values for an even count; NULL for no rows.
//   sqlcipher_export(target): copies the whole schema (tables, indexes, triggers, views, virtual
//     tables and their shadow tables, sqlite_sequence) and every row of "main" into the attached
//     schema `target`, which must be empty. Rowids are kept. The caller sets user_version.
std::expected<void, SqliteCryptoError> register_program_functions(sqlite3* db);

// Checks that this build has what the store needs: SQLite 3.40.1 or newer, math functions, FTS5,
// dbstat, the encrypted VFS registered and `median` registered on `db`. With `file_database`,
// "PRAGMA cipher_version" must also answer (it reaches the VFS only for a file database).
std::expected<void, SqliteCryptoError> check_cipher_build(sqlite3* db, bool file_database);

}  // namespace zevadev::platform
