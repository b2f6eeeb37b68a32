#pragma once

// IANA time zones from the operating system's tz database, and the conversions between UTC
// instants and local civil times that date display and input need. Past the last transition the
// database lists (2037 in most zones), the zone's POSIX rule from its file carries on, so
// daylight time still applies in later years. Civil date-times of a zone
// become instants with compatible disambiguation: a time skipped by a forward transition moves
// forward by the length of the gap, a repeated time takes the earlier instant.

#include <cstdint>
#include <optional>
#include <string_view>

namespace zevadev::model {

// A zone of the database, or UTC. Cheap to copy; the database lives for the whole process.
class TimeZone {
public:
    // UTC.
    TimeZone() = default;
    bool is_utc() const noexcept { return zone_ == nullptr; }
    // Offset from UTC in seconds at the instant.
    std::int64_t offset_seconds_at(std::int64_t utc_ms) const;

private:
    friend std::optional<TimeZone> find_time_zone(std::string_view name);
    explicit TimeZone(const void* zone) : zone_(zone) {}
    const void* zone_ = nullptr;  // the cached zone entry of time_zone.cpp
};

// The zone of that exact name, or nothing when the database has no such zone. Leap-second and
// POSIX variants ("right/...", "posix/...", "posixrules") are not offered.
std::optional<TimeZone> find_time_zone(std::string_view name);
inline bool is_known_time_zone(std::string_view name) {
    return find_time_zone(name).has_value();
}

// The instants a local date-time can be built for: years -9999 to 9999 in every zone.
inline constexpr std::int64_t kMinLocalUtcMs = -377'705'023'201'000;
inline constexpr std::int64_t kMaxLocalUtcMs = 253'402'207'200'000;

struct LocalDateTime {
    std::int64_t year;
    unsigned month;   // 1..12
    unsigned day;     // 1..31
    unsigned hour;    // 0..23
    unsigned minute;  // 0..59
    unsigned second;  // 0..59
    unsigned millisecond;
    unsigned weekday;  // 0 Monday .. 6 Sunday
};

// The local date and time of an instant in the zone (its UTC offset at that instant).
// Outside kMinLocalUtcMs..kMaxLocalUtcMs the UTC date and time are given.
LocalDateTime to_local_date_time(const TimeZone& zone, std::int64_t utc_ms);

// The instant of a local time given as milliseconds since 1970-01-01T00:00 local, with
// compatible disambiguation.
std::int64_t local_to_utc_ms(const TimeZone& zone, std::int64_t local_ms);

// Days from 1970-01-01 to the local date of the instant in the named zone (UTC when the
// database has no such zone). Outside the local date range the date used is 0000-01-01.
std::int32_t local_day_number(std::string_view zone_name, std::int64_t utc_ms);

}  // namespace zevadev::model
