#pragma once

// Registration of the program's own SQL functions, private to the platform library; callers use
// register_program_functions() from zevadev/platform/sqlite_crypto.hpp.

struct sqlite3;

namespace zevadev::platform::detail {

// The "median" aggregate (also usable as a window function). Returns an SQLite result code.
int register_median(sqlite3* db);
// The "sqlcipher_export(target)" scalar. Returns an SQLite result code.
int register_sqlcipher_export(sqlite3* db);

}  // namespace zevadev::platform::detail
