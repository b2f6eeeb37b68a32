/*
 * Deletes moved-aside copies of the legacy database from the projects folder after enough sweeps
 * and enough time. Each sweep lists the copies, raises a count kept beside each one in an .opens
 * file, and removes a copy only if it belongs to the writer's workspace, has been counted often
 * enough, is old enough, and the writer's own database passes a quick check. A copy that misses a
 * condition stays for a later sweep.
 */
#include "zevadev/storage/legacy_copy_sweep.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "zevadev/storage/maintenance.hpp"
#include "zevadev/storage/registry_lock.hpp"
#include "zevadev/storage/tables/identity_reads.hpp"

namespace zevadev::storage {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "local.sqlite3.migrated";
// Counts 1 to 4 only record the sweep; the fifth is the first that may delete.
constexpr std::uint32_t kOpensBeforeDelete = 5;
// Equals 14 days of 86,400 seconds.
constexpr std::int64_t kQuietSeconds = 1'209'600;

// A counter holds a short decimal; anything longer is not a counter and restarts it.
std::string counter_text(const fs::path& path) {
    // A missing file reads zero bytes and gives empty text, which next_count turns into 1.
    std::ifstream in(path, std::ios::binary);
    std::string text(64, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// The stored count plus one (saturating), or 1 for a missing or unreadable counter.
std::uint32_t next_count(const fs::path& counter) {
    std::string text = counter_text(counter);
    auto first = text.find_first_not_of(" \t\r\n\f\v");
    auto last = text.find_last_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return 1;
    std::uint32_t value = 0;
    const char* begin = text.data() + first;
    const char* end = text.data() + last + 1;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    // The whole trimmed text must be a number: "7" with a newline gives 8, while "7x" starts again
    // at 1.
    if (ec != std::errc() || ptr != end) return 1;
    return value == std::numeric_limits<std::uint32_t>::max() ? value : value + 1;
}

bool old_enough(const fs::path& copy, std::timespec now) {
    struct stat st {};
    if (::lstat(copy.c_str(), &st) != 0) return false;
    // A modification time in the future proves no age, so the copy is kept.
    if (st.st_mtim.tv_sec > now.tv_sec) return false;
    return now.tv_sec - st.st_mtim.tv_sec >= kQuietSeconds;
}

}  // namespace

void sweep_migrated_legacy_copies(const fs::path& projects_folder, const StoreHandle& writer,
                                  std::timespec now) {
    std::error_code ec;
    // Collected before any work, because the second loop creates and removes files in the folder
    // being listed.
    std::vector<fs::path> copies;
    for (fs::directory_iterator it(projects_folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < kPrefix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0) continue;
        // The counter files share the prefix; they are never copies themselves.
        if (name.size() >= 6 && name.compare(name.size() - 6, 6, ".opens") == 0) continue;
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
        copies.push_back(it->path());
    }
    for (const auto& copy : copies) {
        if (!same_workspace_at_path(writer, copy)) continue;
        fs::path counter = copy;
        counter += ".opens";
        const std::uint32_t count = next_count(counter);
        if (!write_file_synced(counter, std::to_string(count))) continue;
        if (count < kOpensBeforeDelete) continue;
        if (!old_enough(copy, now)) continue;
        // Tests the database in use, not the copy: the copy goes only while its replacement is
        // readable.
        auto healthy = quick_check_ok(writer);
        if (!healthy || !*healthy) continue;
        fs::path wal = copy;
        wal += "-wal";
        std::error_code ignored;
        fs::remove(copy, ignored);
        fs::remove(wal, ignored);
        fs::remove(counter, ignored);
    }
}

}  // namespace zevadev::storage
