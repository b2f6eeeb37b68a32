#pragma once

// The latest internal failure, "last-crash.json" in the data folder:
// {"release":…,"os":"linux","location":…,"unix_time":…}. Only the failure's source location is
// kept, never its message.
//
// The fatal hook runs inside a failing process, so it only makes async-signal-safe calls: no
// allocation, no locks, no threads. It writes the record (and, when crash reporting is enabled,
// the same record as "crash-pending.json"), prints "zevadev: panicked at <location>" and aborts.
// The pending record is sent by the next start (send_pending_crash_report).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zevadev::desktop_runtime::crash_reporting {

class CrashReporter;

inline constexpr std::string_view kLastCrashFileName = "last-crash.json";
inline constexpr std::string_view kPendingCrashFileName = "crash-pending.json";

struct CrashRecord {
    std::string release;
    std::string os = "linux";
    std::string location;
    std::uint64_t unix_time = 0;
    friend bool operator==(const CrashRecord&, const CrashRecord&) = default;
};

// The last three pieces of `file` split at "/" and "\", joined by "/", then ":line:column".
// Writes at most `capacity` bytes (no terminator) and returns the length; never allocates.
std::size_t format_short_location(std::string_view file, std::uint32_t line, std::uint32_t column,
                                  char* out, std::size_t capacity) noexcept;
std::string short_location(std::string_view file, std::uint32_t line, std::uint32_t column);

// The record's compact JSON, and its strict reading (none for anything else).
std::string encode_crash_record(const CrashRecord& record);
std::optional<CrashRecord> parse_crash_record(std::string_view text);

// Reads "last-crash.json" of a data folder.
std::optional<CrashRecord> read_last_crash(const std::filesystem::path& data_folder);

// Binds the fatal hook to `reporter` (which must outlive the process's failing threads, i.e. be
// the process-wide reporter) and installs it, discarding the hook installed before.
void install_crash_panic_hook(const CrashReporter& reporter);

// What the hook does short of printing and aborting: writes the record files with
// async-signal-safe calls and returns the short location's length in `location`.
std::size_t record_panic(std::string_view file, std::uint32_t line, std::uint32_t column,
                         std::uint64_t unix_time, char* location, std::size_t capacity) noexcept;

// At start-up: takes "crash-pending.json" left by a failed run (deleting it) and, when the
// reporter is enabled and the daily limit admits it, hands it to `send`.
void send_pending_crash_report(CrashReporter& reporter,
                               const std::function<void(const CrashRecord&)>& send);

// The same, posting the fatal-failure event (stack and modules as the hook captured them)
// through the reporter's transport. Call once at start-up after init_crash_reporter.
void send_pending_crash_report(CrashReporter& reporter);

// The fatal-failure event's request body from a pending record's text.
std::optional<std::string> pending_panic_body(const CrashReporter& reporter,
                                              std::string_view pending);

}  // namespace zevadev::desktop_runtime::crash_reporting
