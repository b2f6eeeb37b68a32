#pragma once

// The diagnostics report a user attaches to a support request ("zevadev-diagnostics.json").
// Every text in it is a fixed word, a number, or a text that passed a character whitelist and a
// length limit; nothing else enters it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zevadev::desktop_runtime::diagnostics {

struct StorageHealth {
    std::uint32_t schema_version = 0;
    std::uint32_t target_schema_version = 0;
    std::map<std::string, std::uint64_t> enrichment_runs{};  // ordered by key bytes
    std::map<std::string, std::uint64_t> sync_outbox{};
};

struct CrashSummary {
    std::string release{};
    std::string location{};
    std::uint64_t unix_time = 0;
};

struct AgentPin {
    std::string name{};
    std::string pin{};
    bool installed = false;
};

struct DiagnosticsReport {
    std::uint32_t format = 3;
    std::string version{};
    std::optional<std::string> commit{};
    std::string os = "linux";
    std::string arch = "x86_64";
    std::optional<std::string> locale{};
    std::string edition = "none";
    std::optional<StorageHealth> storage{};
    std::optional<CrashSummary> last_crash{};
    std::vector<AgentPin> agents{};
    std::vector<std::string> log_tail{};
};

// What the open workspace's store tells the report; supplied by the caller that holds the store.
struct OpenWorkspace {
    std::string edition{};                  // "local", "cloud" or "unknown"
    std::optional<StorageHealth> storage{};  // none when any step of its collection failed
};

struct DiagnosticsInputs {
    std::string version{};
    std::optional<std::string> commit{};
    std::optional<std::filesystem::path> data_folder{};
    std::optional<OpenWorkspace> workspace{};
    std::optional<std::string> agent_runtime_fingerprint{};
    std::optional<std::filesystem::path> agent_runtime_dir{};
};

// Trimmed text of 1 to `limit` bytes of ASCII letters, digits and "+-./:_@"; none otherwise.
std::optional<std::string> sanitize_report_token(std::string_view text, std::size_t limit);
// The last `limit` bytes of a file as UTF-8 (invalid sequences replaced), without a cut first
// line; empty on any failure.
std::string read_file_tail(const std::filesystem::path& path, std::size_t limit);
bool is_shareable_log_line(std::string_view line);
// The accepted lines of two tails, newest first, within a budget of 32,768 bytes.
std::vector<std::string> tail_lines(std::string_view first, std::string_view second,
                                    std::size_t budget = 32768);
// Only the lines of run statuses that are words of lowercase letters and "_" (at most 32).
void add_run_status(StorageHealth& health, std::string_view status, std::int64_t count);

std::filesystem::path pnpm_tool_dir(const std::filesystem::path& data_folder);

DiagnosticsReport collect_diagnostics_report(const DiagnosticsInputs& inputs);
// The document: pretty JSON with two-space indentation, no final line feed.
std::string render_diagnostics_document(const DiagnosticsReport& report);

}  // namespace zevadev::desktop_runtime::diagnostics
