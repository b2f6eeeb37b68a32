#include "zevadev/model/time_zone.hpp"

#include <date/tz.h>

#include <chrono>
#include <exception>
#include <fstream>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "zevadev/model/ids.hpp"

namespace zevadev::model {
namespace {

constexpr const char* kZoneFolder = "/usr/share/zoneinfo/";

// The POSIX TZ rule at the end of a zone file ("CET-1CEST,M3.5.0,M10.5.0/3"): the offsets and
// the yearly daylight-time switches that continue the zone after its listed transitions. The
// date library's own POSIX zone header does not compile as C++23, so this reads the one form
// that zone files use: M month.week.day switches with optional (possibly negative or over 24)
// times.
struct PosixRule {
    struct Switch {
        int month = 0;    // 1..12
        int week = 0;     // 1..5, 5 meaning the last
        int weekday = 0;  // 0 Sunday .. 6
        std::int64_t seconds = 7200;
    };
    std::int64_t std_offset = 0;  // seconds east of UTC
    std::int64_t dst_offset = 0;
    bool has_dst = false;
    Switch start;
    Switch end;

    // The instant (seconds) of a switch in a year, given the offset in force before it.
    static std::int64_t switch_at(const Switch& sw, std::int64_t year, std::int64_t offset_before) {
        const std::int64_t first = days_from_civil(year, static_cast<unsigned>(sw.month), 1);
        // 1970-01-01 was a Thursday (4 with Sunday as 0).
        const std::int64_t first_weekday = ((first + 4) % 7 + 7) % 7;
        std::int64_t day = first + ((sw.weekday - first_weekday) % 7 + 7) % 7 + (sw.week - 1) * 7;
        const std::int64_t next_month =
            sw.month == 12 ? days_from_civil(year + 1, 1, 1)
                           : days_from_civil(year, static_cast<unsigned>(sw.month + 1), 1);
        while (day >= next_month) day -= 7;
        return day * 86'400 + sw.seconds - offset_before;
    }

    std::int64_t offset_at(std::int64_t utc_seconds) const {
        if (!has_dst) return std_offset;
        const std::int64_t local_days =
            (utc_seconds + std_offset) / 86'400 - ((utc_seconds + std_offset) % 86'400 < 0 ? 1 : 0);
        const std::int64_t year = civil_from_days(local_days).year;
        const std::int64_t on = switch_at(start, year, std_offset);
        const std::int64_t off = switch_at(end, year, dst_offset);
        const bool dst = on < off ? (utc_seconds >= on && utc_seconds < off)
                                  : (utc_seconds < off || utc_seconds >= on);
        return dst ? dst_offset : std_offset;
    }
};

// [+-]hh[:mm[:ss]] in seconds.
std::optional<std::int64_t> read_posix_time(std::string_view& s) {
    std::int64_t sign = 1;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        sign = s[0] == '-' ? -1 : 1;
        s.remove_prefix(1);
    }
    std::int64_t total = 0;
    for (int part = 0; part < 3; ++part) {
        if (part > 0) {
            if (s.empty() || s[0] != ':') break;
            s.remove_prefix(1);
        }
        std::int64_t value = 0;
        std::size_t digits = 0;
        while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9' && digits < 3) {
            value = value * 10 + (s[digits] - '0');
            ++digits;
        }
        if (digits == 0) return std::nullopt;
        s.remove_prefix(digits);
        total += value * (part == 0 ? 3600 : part == 1 ? 60 : 1);
    }
    return sign * total;
}

bool skip_posix_name(std::string_view& s) {
    if (s.starts_with('<')) {
        const auto close = s.find('>');
        if (close == std::string_view::npos) return false;
        s.remove_prefix(close + 1);
        return true;
    }
    std::size_t n = 0;
    while (n < s.size() && ((s[n] >= 'a' && s[n] <= 'z') || (s[n] >= 'A' && s[n] <= 'Z'))) ++n;
    if (n < 3) return false;
    s.remove_prefix(n);
    return true;
}

std::optional<PosixRule::Switch> read_posix_switch(std::string_view& s) {
    if (!s.starts_with('M')) return std::nullopt;
    s.remove_prefix(1);
    int values[3] = {};
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (!s.starts_with('.')) return std::nullopt;
            s.remove_prefix(1);
        }
        std::size_t digits = 0;
        while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9' && digits < 2) {
            values[i] = values[i] * 10 + (s[digits] - '0');
            ++digits;
        }
        if (digits == 0) return std::nullopt;
        s.remove_prefix(digits);
    }
    PosixRule::Switch sw{values[0], values[1], values[2], 7200};
    if (sw.month < 1 || sw.month > 12 || sw.week < 1 || sw.week > 5 || sw.weekday > 6) {
        return std::nullopt;
    }
    if (s.starts_with('/')) {
        s.remove_prefix(1);
        auto time = read_posix_time(s);
        if (!time) return std::nullopt;
        sw.seconds = *time;
    }
    return sw;
}

std::optional<PosixRule> parse_posix_rule(std::string_view s) {
    PosixRule rule;
    if (!skip_posix_name(s)) return std::nullopt;
    auto std_west = read_posix_time(s);
    if (!std_west) return std::nullopt;
    rule.std_offset = -*std_west;
    if (s.empty()) return rule;
    if (!skip_posix_name(s)) return std::nullopt;
    rule.has_dst = true;
    rule.dst_offset = rule.std_offset + 3600;
    if (!s.empty() && s[0] != ',') {
        auto dst_west = read_posix_time(s);
        if (!dst_west) return std::nullopt;
        rule.dst_offset = -*dst_west;
    }
    if (!s.starts_with(',')) return std::nullopt;
    s.remove_prefix(1);
    auto start = read_posix_switch(s);
    if (!start || !s.starts_with(',')) return std::nullopt;
    s.remove_prefix(1);
    auto end = read_posix_switch(s);
    if (!end || !s.empty()) return std::nullopt;
    rule.start = *start;
    rule.end = *end;
    return rule;
}

// A zone of the database with the rule that continues it after its last listed transition.
struct ZoneEntry {
    const date::time_zone* zone = nullptr;
    std::optional<PosixRule> rule;
    std::int64_t rule_from_seconds = 0;  // the last transition the database lists
};

const ZoneEntry& entry(const void* p) {
    return *static_cast<const ZoneEntry*>(p);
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

// The POSIX TZ string at the end of a TZif file of version 2 or later ("CET-1CEST,M3.5.0,...").
std::optional<std::string> zone_file_footer(std::string_view name) {
    std::ifstream in(std::string(kZoneFolder) + std::string(name), std::ios::binary);
    if (!in) return std::nullopt;
    char head[5] = {};
    in.read(head, 5);
    if (!in || std::string_view(head, 4) != "TZif" || head[4] < '2') return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    const std::streamoff tail = std::min<std::streamoff>(size, 256);
    std::string buffer(static_cast<std::size_t>(tail), '\0');
    in.seekg(size - tail);
    in.read(buffer.data(), tail);
    if (!in || buffer.empty() || buffer.back() != '\n') return std::nullopt;
    buffer.pop_back();
    const auto start = buffer.rfind('\n');
    if (start == std::string::npos) return std::nullopt;
    std::string footer = buffer.substr(start + 1);
    if (footer.empty()) return std::nullopt;
    return footer;
}

ZoneEntry load_entry(const date::time_zone* zone, std::string_view name) {
    ZoneEntry out;
    out.zone = zone;
    try {
        const auto last = zone->get_info(date::sys_days(date::year(2200) / 1 / 1));
        out.rule_from_seconds = last.begin.time_since_epoch().count();
        if (auto footer = zone_file_footer(name)) out.rule = parse_posix_rule(*footer);
    } catch (const std::exception&) {
        out.rule.reset();
    }
    return out;
}

std::int64_t floor_seconds(std::int64_t ms) {
    return ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
}

}  // namespace

std::optional<TimeZone> find_time_zone(std::string_view name) {
    if (!safe_zone_name(name)) return std::nullopt;
    static std::mutex mutex;
    // Names the database lacks are remembered as null, so a grid of cells naming one does not
    // search the database again for each; the count of names is bounded by the name rule's
    // length only, so misses stop being remembered past a few thousand.
    static std::map<std::string, std::unique_ptr<ZoneEntry>, std::less<>> cache;
    const std::lock_guard lock(mutex);
    if (auto it = cache.find(name); it != cache.end()) {
        if (!it->second) return std::nullopt;
        return TimeZone(it->second.get());
    }
    std::unique_ptr<ZoneEntry> loaded;
    try {
        loaded = std::make_unique<ZoneEntry>(load_entry(date::locate_zone(name), name));
    } catch (const std::exception&) {
        loaded.reset();
    }
    const void* handle = loaded.get();
    if (loaded || cache.size() < 4096) cache.emplace(std::string(name), std::move(loaded));
    if (handle == nullptr) return std::nullopt;
    return TimeZone(handle);
}

std::int64_t TimeZone::offset_seconds_at(std::int64_t utc_ms) const {
    if (zone_ == nullptr) return 0;
    const ZoneEntry& e = entry(zone_);
    try {
        const date::sys_seconds t{std::chrono::seconds(floor_seconds(utc_ms))};
        if (e.rule && floor_seconds(utc_ms) >= e.rule_from_seconds) {
            return e.rule->offset_at(floor_seconds(utc_ms));
        }
        return e.zone->get_info(t).offset.count();
    } catch (const std::exception&) {
        return 0;
    }
}

LocalDateTime to_local_date_time(const TimeZone& zone, std::int64_t utc_ms) {
    const bool in_range = utc_ms >= kMinLocalUtcMs && utc_ms <= kMaxLocalUtcMs;
    const std::int64_t local_ms = utc_ms + (in_range ? zone.offset_seconds_at(utc_ms) * 1000 : 0);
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
    if (zone.is_utc()) return local_ms;
    // The offsets a day before and a day after bracket any transition near this local time
    // (zones never switch twice within two days). A candidate instant is real when the zone
    // has that offset there; a repeated time takes the earlier instant, a skipped time the
    // offset before the gap, which moves it forward by the gap's length.
    const std::int64_t before = zone.offset_seconds_at(local_ms - kMillisPerDay) * 1000;
    const std::int64_t after = zone.offset_seconds_at(local_ms + kMillisPerDay) * 1000;
    std::optional<std::int64_t> best;
    for (const std::int64_t offset : {before, after}) {
        const std::int64_t candidate = local_ms - offset;
        if (zone.offset_seconds_at(candidate) * 1000 == offset && (!best || candidate < *best)) {
            best = candidate;
        }
    }
    return best.value_or(local_ms - before);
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
