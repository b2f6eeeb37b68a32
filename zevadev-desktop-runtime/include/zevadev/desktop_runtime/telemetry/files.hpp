#pragma once

// Small file and identifier routines shared by telemetry and crash reporting: the whole-file
// replacement of their state files and random identifiers (UUID version 4).

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "zevadev/platform/uuid.hpp"

namespace zevadev::desktop_runtime::telemetry {

// `target` with its extension replaced by "tmp" ("telemetry.json" -> "telemetry.tmp").
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

// Creates the missing parent folders, writes `bytes` to the temporary path (mode 0666 less the
// umask), flushes it, and renames it over `target` and flushes the folder, through the
// platform's one atomic write. The target keeps its old content on any failure, and the
// temporary file is removed.
std::error_code replace_file_atomically(const std::filesystem::path& target,
                                        std::string_view bytes);

// The platform's UUIDs, under the names telemetry's callers use.
using platform::format_uuid;
using platform::new_uuid_v4;

// True for 36 characters with "-" at the 9th, 14th, 19th and 24th and a hexadecimal digit of
// either case everywhere else.
bool is_uuid_text(std::string_view text);

}  // namespace zevadev::desktop_runtime::telemetry
