#pragma once

// Random prefixed ids, the UTC millisecond clock, ISO text of instants and the proleptic
// Gregorian calendar arithmetic behind them.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"

namespace zevadev::model {

// "{prefix}_" followed by 32 lower-case hex digits of 16 random bytes. A failing random source
// ends the process.
std::string new_prefixed_id(std::string_view prefix);

// `count` ids as new_prefixed_id draws them, in ascending order: a bulk insert gives the k-th
// row the k-th id, so the id indexes fill in order instead of at random pages. Each id is as
// random as one drawn alone; a repeat (never seen in practice) is drawn again.
std::vector<std::string> new_sorted_prefixed_ids(std::string_view prefix, std::size_t count);

// Milliseconds since 1970-01-01T00:00:00Z; InvalidValue "system clock before unix epoch" or
// "utc timestamp millis" when the clock cannot be expressed.
std::expected<std::int64_t, StorageError> now_utc_ms();

// ISO 8601 text of an instant: the date alone at UTC midnight, else date and time with "Z"
// (milliseconds only when not zero).
std::string format_utc_ms_iso(std::int64_t utc_ms);

inline constexpr std::int64_t kMillisPerDay = 86'400'000;

struct CivilDate {
    std::int64_t year;
    unsigned month;  // 1..12
    unsigned day;    // 1..31
    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Days since 1970-01-01 of a proleptic Gregorian date; month and day may run past their month
// (30 February counts on into March).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) noexcept;
// The date of a day count since 1970-01-01.
CivilDate civil_from_days(std::int64_t days) noexcept;
// Floor division of milliseconds into days.
std::int64_t floor_day(std::int64_t utc_ms) noexcept;
// "{:04}-{:02}-{:02}" of a date (a minus sign counts toward the width of the year).
std::string format_civil_date(const CivilDate& date);

// True when `text` has 1 to 128 bytes, each an ASCII letter, digit or "_" (the id rule of
// tables, fields, choices, actors and sessions).
bool is_valid_identifier(std::string_view text) noexcept;

}  // namespace zevadev::model
