#pragma once

// "telemetry.json" in the data folder: the installation's anonymous analytics id, the user's
// telemetry consent, the account the id was linked to and the version that last wrote it.
//
// Format: one compact JSON object, members in the order "consent", "analytics_id" (text or
// null), "linked" (only when there is one), "version" (only when known). Reading is strict: a
// file that is not exactly one such record, or whose analytics id is not a UUID text, reads as
// consent denied so that a damaged file never turns telemetry on.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/desktop_runtime/telemetry/consent.hpp"

namespace zevadev::desktop_runtime::telemetry {

inline constexpr std::string_view kTelemetryFileName = "telemetry.json";
inline constexpr std::string_view kNoAppDataDir = "no app data dir";

struct TelemetryFileValues {
    Consent consent = Consent::Unset;
    std::optional<std::string> analytics_id{};
    std::optional<std::string> linked{};
    std::optional<std::string> version{};
    friend bool operator==(const TelemetryFileValues&, const TelemetryFileValues&) = default;
};

// The record's compact text.
std::string encode_telemetry_file(const TelemetryFileValues& values);

// Judges the text of the file (it exists and was read).
TelemetryFileValues judge_telemetry_text(std::string_view text);

// Reads "telemetry.json" of `data_folder`: none (no data folder) reads as denied, a missing file
// as unset, an unreadable or invalid one as denied.
TelemetryFileValues read_telemetry_file(const std::optional<std::filesystem::path>& data_folder);

// Writes the record through replace_file_atomically. Errors: "no app data dir" or the
// operating system's message.
std::expected<void, std::string> write_telemetry_file(
    const std::optional<std::filesystem::path>& data_folder, const TelemetryFileValues& values);

// An account id after trimming when it has 1 to 64 ASCII letters, digits, "-" or "_".
std::optional<std::string> valid_account_id(std::string_view text);
// A version after trimming when it has 1 to 32 ASCII letters, digits, ".", "+" or "-".
std::optional<std::string> valid_stored_version(std::string_view text);

}  // namespace zevadev::desktop_runtime::telemetry
