#include "zevadev/model/time_zone.hpp"

#include <date/tz.h>

#include <chrono>
#include <exception>

#include "zevadev/model/ids.hpp"

namespace zevadev::model {
namespace {

const date::time_zone* zone_ptr(const void* p) {
    return static_cast<const date::time_zone*>(p);
}

bool safe_zone_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    if (name.starts_with("right/") || name.starts_with("posix/") || name == "posixrules") {
        return false;
    }
    if (name.find("..") != std::string_view::npos || name.front() == '/') return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '/' || c == '_' || c == '-' || c == '+';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::optional<TimeZone> find_time_zone(std::string_view name) {
    if (!safe_zone_name(name)) return std::nullopt;
    try {
        return TimeZone(date::locate_zone(name));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::int64_t TimeZone::offset_seconds_at(std::int64_t utc_ms) const {
    if (zone_ == nullptr) return 0;
    try {
        const date::sys_time<std::chrono::milliseconds> t{std::chrono::milliseconds(utc_ms)};
        return zone_ptr(zone_)->get_info(t).offset.count();
    } catch (const std::exception&) {
        return 0;
    }
}

LocalDateTime to_local_date_time(const TimeZone& zone, std::int64_t utc_ms) {
    const std::int64_t local_ms = utc_ms + zone.offset_seconds_at(utc_ms) * 1000;
    const std::int64_t days = floor_day(local_ms);
    std::int64_t time = local_ms % kMillisPerDay;
    if (time < 0) time += kMillisPerDay;
    const CivilDate date = civil_from_days(days);
    // 1970-01-01 was a Thursday (3 with Monday as 0).
    std::int64_t weekday = (days + 3) % 7;
    if (weekday < 0) weekday += 7;
    return {date.year,
            date.month,
            date.day,
            static_cast<unsigned>(time / 3'600'000),
            static_cast<unsigned>((time / 60'000) % 60),
            static_cast<unsigned>((time / 1000) % 60),
            static_cast<unsigned>(time % 1000),
            static_cast<unsigned>(weekday)};
}

std::int64_t local_to_utc_ms(const TimeZone& zone, std::int64_t local_ms) {
    if (zone.zone_ == nullptr) return local_ms;
    const auto* tz = zone_ptr(zone.zone_);
    try {
        const std::int64_t seconds = local_ms >= 0 ? local_ms / 1000 : (local_ms - 999) / 1000;
        const date::local_seconds local{std::chrono::seconds(seconds)};
        const date::local_info info = tz->get_info(local);
        // Unique and repeated times take the first offset (the earlier instant of a repeated
        // hour); a skipped time also takes the offset before the gap, which lands the instant
        // the length of the gap later in local terms.
        return local_ms - info.first.offset.count() * 1000;
    } catch (const std::exception&) {
        return local_ms;
    }
}

std::int32_t local_day_number(std::string_view zone_name, std::int64_t utc_ms) {
    if (utc_ms < kMinLocalUtcMs || utc_ms > kMaxLocalUtcMs) {
        return static_cast<std::int32_t>(days_from_civil(0, 1, 1));
    }
    const TimeZone zone = find_time_zone(zone_name).value_or(TimeZone{});
    const std::int64_t local_ms = utc_ms + zone.offset_seconds_at(utc_ms) * 1000;
    return static_cast<std::int32_t>(floor_day(local_ms));
}

}  // namespace zevadev::model
