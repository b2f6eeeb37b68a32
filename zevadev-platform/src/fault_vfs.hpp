#pragma once

// The fault layer under the encrypted VFS (zevadev/platform/sqlite_fault_injection.hpp).

struct sqlite3_vfs;

namespace zevadev::platform::detail {

// Sets up the pass-through layer over `unix_vfs` once and returns it (not registered with SQLite).
sqlite3_vfs* fault_vfs_over(sqlite3_vfs* unix_vfs);

}  // namespace zevadev::platform::detail
