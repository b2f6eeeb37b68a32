#pragma once

// The daily crash send limit, "last-crash-sent.json" in the data folder:
// {"day":…,"release":…,"locations":[…]}. At most 8 distinct locations per UTC day and release,
// each at most once; a report is admitted only when its counting reached the disk.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zevadev/desktop_runtime/crash_reporting/crash_record.hpp"

namespace zevadev::desktop_runtime::crash_reporting {

inline constexpr std::string_view kCrashSentFileName = "last-crash-sent.json";
inline constexpr std::size_t kMaxCrashLocationsPerDay = 8;

struct SentToday {
    std::uint64_t day = 0;
    std::string release;
    std::vector<std::string> locations;
    friend bool operator==(const SentToday&, const SentToday&) = default;
};

std::optional<SentToday> parse_sent_today(std::string_view text);
std::string encode_sent_today(const SentToday& sent);

// True when the report may be sent now; its location has then been counted in the file.
bool admit_crash_report(const CrashReporter& reporter, const CrashRecord& record);

}  // namespace zevadev::desktop_runtime::crash_reporting
