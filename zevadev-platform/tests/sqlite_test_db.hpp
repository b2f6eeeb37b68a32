#pragma once

// Small helpers for tests of the encrypted database layer: an owned connection, statements run
// to completion with their rows as text, and whole-file scans.

#include <sqlite3.h>
#include <sys/wait.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/sqlite_crypto.hpp"

namespace zevadev::platform::testing {

inline constexpr int kWriterFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

inline std::array<std::uint8_t, 32> test_key(std::uint8_t seed) {
    std::array<std::uint8_t, 32> key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = std::uint8_t(seed + i * 7);
    return key;
}

struct ExecResult {
    int rc = SQLITE_OK;
    std::string error;
    std::vector<std::vector<std::string>> rows;
    bool ok() const { return rc == SQLITE_OK; }
    std::string first() const { return rows.empty() || rows[0].empty() ? "" : rows[0][0]; }
};

class Db {
public:
    explicit Db(const std::filesystem::path& path, int flags = kWriterFlags,
                const char* vfs = nullptr) {
        open_rc_ = sqlite3_open_v2(path.c_str(), &db_, flags, vfs);
    }
    ~Db() { sqlite3_close_v2(db_); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    sqlite3* get() const { return db_; }
    int open_rc() const { return open_rc_; }

    // Runs every statement of `sql`, collecting the rows of all of them.
    ExecResult exec(const std::string& sql) const {
        ExecResult result;
        const char* tail = sql.c_str();
        while (tail && *tail) {
            sqlite3_stmt* stmt = nullptr;
            result.rc = sqlite3_prepare_v2(db_, tail, -1, &stmt, &tail);
            if (result.rc != SQLITE_OK) break;
            if (stmt == nullptr) continue;
            int rc;
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
                std::vector<std::string> row;
                for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                    const auto* text = sqlite3_column_text(stmt, i);
                    row.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
                }
                result.rows.push_back(std::move(row));
            }
            sqlite3_finalize(stmt);
            if (rc != SQLITE_DONE) {
                result.rc = rc;
                break;
            }
        }
        if (result.rc != SQLITE_OK) result.error = sqlite3_errmsg(db_);
        return result;
    }

    // Keys main, registers the program's functions and sets the store's journal settings.
    bool open_keyed(ByteView key) const {
        return key_database(db_, "main", key).has_value() &&
               register_program_functions(db_).has_value() &&
               exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;").ok();
    }

private:
    sqlite3* db_ = nullptr;
    int open_rc_ = SQLITE_OK;
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Files under `folder` (recursively) that start with the SQLite header or contain `needle`.
inline std::vector<std::string> files_in_the_clear(const std::filesystem::path& folder,
                                                   const std::string& needle) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec || !it->is_regular_file(ec)) continue;
        std::string bytes = read_file(it->path());
        if (bytes.rfind(std::string("SQLite format 3\0", 16), 0) == 0 ||
            bytes.find(needle) != std::string::npos) {
            found.push_back(it->path().string());
        }
    }
    return found;
}

struct CommandResult {
    int status = -1;     // exit status; -1 when the command did not exit normally
    std::string output;  // stdout and stderr
};

// Runs a shell command line; callers put `timeout` in front so that nothing can hang a test.
inline CommandResult run_command(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) result.output += buffer;
    int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace zevadev::platform::testing
