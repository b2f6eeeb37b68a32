/*
 * Checks the conversion of local wall-clock times to UTC milliseconds against Python's zoneinfo,
 * then zone lookup and the conversion back to local fields against fixed values. One helper lists
 * the local times, and another writes them into a script, runs it and reads back one instant per
 * case. The two lists are matched by index, so both must keep the same order.
 */
#include "zevadev/model/time_zone.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "zevadev/model/ids.hpp"

namespace zevadev::model {
namespace {

struct LocalCase {
    std::string zone;
    int year, month, day, hour, minute;
};

// Local times around transitions: gaps, repeated hours, half-hour shifts and a skipped day.
std::vector<LocalCase> transition_cases() {
    std::vector<LocalCase> cases;
    const std::vector<std::pair<std::string, std::vector<std::vector<int>>>> zones = {
        {"America/New_York", {{2024, 3, 10}, {2024, 11, 3}}},
        {"Europe/London", {{2024, 3, 31}, {2024, 10, 27}}},
        {"Australia/Lord_Howe", {{2024, 4, 7}, {2024, 10, 6}}},
        {"America/Sao_Paulo", {{2018, 11, 4}, {2019, 2, 16}}},
        {"Pacific/Apia", {{2011, 12, 29}, {2011, 12, 30}, {2011, 12, 31}}},
        {"Asia/Kathmandu", {{1986, 1, 1}}},
        {"Europe/Paris", {{1970, 1, 1}, {2038, 3, 28}, {2099, 10, 25}}},
        {"America/Los_Angeles", {{2040, 3, 11}, {2040, 11, 4}}},
        {"Asia/Tokyo", {{2050, 6, 1}}},
        {"Australia/Sydney", {{2045, 4, 2}, {2045, 10, 1}}},
        {"Europe/Dublin", {{2040, 3, 25}, {2040, 10, 28}}},
        {"America/Godthab", {{2041, 3, 30}, {2041, 10, 26}}},
    };
    for (const auto& [zone, days] : zones) {
        for (const auto& d : days) {
            for (int hour = 0; hour < 24; ++hour) {
                // Quarter-hour steps give 96 cases a day and land inside half-hour shifts as well
                // as whole-hour ones.
                for (int minute : {0, 15, 30, 45})
                    cases.push_back({zone, d[0], d[1], d[2], hour, minute});
            }
        }
    }
    return cases;
}

// The instants Python's zoneinfo gives with fold=0, which is the compatible disambiguation.
std::vector<long long> python_instants(const std::vector<LocalCase>& cases) {
    std::ostringstream script;
    script
        << "from zoneinfo import ZoneInfo\nfrom datetime import datetime\nfor z,y,mo,d,h,mi in [";
    for (const auto& c : cases) {
        script << "('" << c.zone << "'," << c.year << "," << c.month << "," << c.day << ","
               << c.hour << "," << c.minute << "),";
    }
    // timestamp() gives seconds, so the product is in milliseconds, printed one per line in the
    // order of the cases.
    script << "]:\n print(int(datetime(y,mo,d,h,mi,tzinfo=ZoneInfo(z)).timestamp())*1000)\n";
    const std::string path = ::testing::TempDir() + "zone_oracle.py";
    if (FILE* f = std::fopen(path.c_str(), "w")) {
        std::fputs(script.str().c_str(), f);
        std::fclose(f);
    }
    std::vector<long long> out;
    // Error output is dropped: if Python or zoneinfo is missing, fewer lines arrive and the caller
    // skips the test.
    FILE* pipe = popen(("python3 " + path + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return out;
    char line[64];
    while (std::fgets(line, sizeof line, pipe) != nullptr) out.push_back(std::stoll(line));
    pclose(pipe);
    return out;
}

TEST(TimeZoneTest, LocalTimesMatchPythonZoneinfo) {
    const auto cases = transition_cases();
    const auto expected = python_instants(cases);
    // Equal sizes also keep expected[i] in range in the loop below.
    if (expected.size() != cases.size()) GTEST_SKIP() << "python3 with zoneinfo is not available";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const auto zone = find_time_zone(c.zone);
        ASSERT_TRUE(zone.has_value()) << c.zone;
        // Milliseconds since 1970-01-01 read off the wall clock, with no offset applied. For
        // Paris, 01:00 on that day is 3,600,000 here and 0 in UTC.
        const std::int64_t local =
            days_from_civil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day)) *
                kMillisPerDay +
            (c.hour * 60LL + c.minute) * 60'000LL;
        EXPECT_EQ(local_to_utc_ms(*zone, local), expected[i])
            << c.zone << " " << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":"
            << c.minute;
    }
}

TEST(TimeZoneTest, Lookup) {
    EXPECT_TRUE(find_time_zone("UTC").has_value());
    EXPECT_TRUE(find_time_zone("Europe/Paris").has_value());
    // Names must match exactly: path steps, an absolute path, the right/ and posix/ prefixes and a
    // trailing space are all refused.
    for (std::string_view bad : {"", "Mars/Base", "right/UTC", "posix/Europe/Paris", "posixrules",
                                 "../etc/passwd", "/etc/localtime", "Europe/Paris "}) {
        EXPECT_FALSE(find_time_zone(bad).has_value()) << bad;
    }
    const auto paris = *find_time_zone("Europe/Paris");
    EXPECT_EQ(paris.offset_seconds_at(0), 3600);
    // One millisecond before the epoch is 23:59:59.999 UTC, or 00:59:59.999 on 1 January in Paris.
    // Rounding towards zero instead of down would give wrong fields for negative instants.
    const LocalDateTime local = to_local_date_time(paris, -1);
    EXPECT_EQ(local.year, 1970);
    EXPECT_EQ(local.hour, 0);
    EXPECT_EQ(local.minute, 59);
    EXPECT_EQ(local.millisecond, 999u);
    // Weekdays count from Monday as 0.
    EXPECT_EQ(local.weekday, 3u);  // Thursday
    // Adding the offset in milliseconds to the largest 64-bit value would overflow, yet the year
    // must still come out right.
    const LocalDateTime far = to_local_date_time(paris, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(far.year, 292278994);
}

}  // namespace
}  // namespace zevadev::model
