#pragma once

// Reading dates and date-times typed, pasted or imported into date fields, as UTC
// milliseconds. Year-month-day text and ISO 8601 date-times are read for every field; the
// written forms of the field's format are read on top, placed in the field's zone when the
// field keeps the time of day.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/model/time_zone.hpp"

namespace zevadev::model {

// "Y-M-D" (optional "+" on each part, no year range of its own) at UTC midnight; InvalidValue
// "date" for anything else or a day that does not exist.
std::expected<std::int64_t, StorageError> parse_ymd_date(std::string_view text);

// Year-month-day, or an ISO 8601 date-time (RFC 3339 profile: "T" or a space, seconds and
// fractions optional, a bracketed annotation allowed). With an offset or "Z" the instant; with
// none the civil time read as UTC.
std::expected<std::int64_t, StorageError> parse_date_text(std::string_view text);

struct TimeOfDay {
    int hour;    // 0..23
    int minute;  // 0..59
    friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
};
// "H:M" with an optional " am"/" pm"; nothing when it does not read.
std::optional<TimeOfDay> parse_time_of_day(std::string_view text);

// The zone of the options, or UTC when absent or unknown.
TimeZone date_options_time_zone(const DateOptions& options);

// Every form the field accepts. An ISO date-time without an offset is placed in the field's
// zone when the field keeps the time of day and names a zone; nothing when the text does not
// read (callers report InvalidValue "date").
std::optional<std::int64_t> parse_date_input(std::string_view text, const DateOptions& options);

}  // namespace zevadev::model
