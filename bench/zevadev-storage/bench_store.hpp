#pragma once

// What the store's benchmarks share: a stop on a failed setup step, the commit count of the
// history benchmarks and the file of a workspace made for one run in its own temporary folder.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace zevadev::bench {

// Ends the run with `what` on stderr: a benchmark whose setup failed measures nothing.
inline void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s failed\n", what);
        std::exit(1);
    }
}

// How many commits a history benchmark writes: ZEVADEV_BENCH_COMMITS, else 100,000.
inline std::int64_t bench_commit_count() {
    const char* env = std::getenv("ZEVADEV_BENCH_COMMITS");
    return env ? std::atoll(env) : 100000;
}

// A fresh temporary folder named after the run; whatever an earlier run left there is removed.
inline std::filesystem::path fresh_bench_folder(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(dir);
    return dir;
}

// The workspace database inside such a folder, where the store expects a workspace's file.
inline std::filesystem::path bench_workspace_file(const std::filesystem::path& dir) {
    return dir / "projects" / "ws_0123456789abcdef0123456789abcdef.sqlite3";
}

}  // namespace zevadev::bench
