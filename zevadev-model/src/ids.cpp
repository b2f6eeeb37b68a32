/*
 * Makes random prefixed ids, converts between UTC milliseconds and calendar dates, and checks
 * identifiers. Ids are 16 random bytes in hex behind a prefix. For timestamps, format_utc_ms_iso
 * splits the count into a day number and a time of day, then passes the day through
 * civil_from_days and format_civil_date. The functions share no mutable state.
 */
#include "zevadev/model/ids.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/crypto.hpp"

namespace zevadev::model {
namespace {

// The minus sign counts towards the width, so pad(-5, 3) gives "-05". Longer numbers are not cut.
std::string pad(std::int64_t value, int width) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    const int sign = value < 0 ? 1 : 0;
    while (static_cast<int>(digits.size()) + sign < width) digits.insert(digits.begin(), '0');
    return value < 0 ? "-" + digits : digits;
}

// Ends the process when the random source fails, so callers need no error path and never build an
// id from unfilled bytes.
void fill_random(std::span<std::uint8_t> bytes) {
    if (auto ok = platform::random_bytes(bytes); !ok) {
        std::fprintf(stderr, "Error: %s\n",
                     std::string(platform::crypto_error_text(ok.error())).c_str());
        std::abort();
    }
}

}  // namespace

std::string new_prefixed_id(std::string_view prefix) {
    std::array<std::uint8_t, 16> bytes{};
    fill_random(bytes);
    return std::string(prefix) + "_" + platform::to_hex(bytes);
}

std::vector<std::string> new_sorted_prefixed_ids(std::string_view prefix, std::size_t count) {
    std::vector<std::string> ids;
    ids.reserve(count);
    // One draw of the random source for the whole batch: a draw per id costs microseconds.
    std::vector<std::uint8_t> bytes;
    // Removing duplicates can leave the batch short, so each further pass draws only the missing
    // number and sorts everything again. The result is strictly ascending and has exactly count
    // ids; a count of 0 draws nothing.
    while (ids.size() < count) {
        bytes.resize(16 * (count - ids.size()));
        fill_random(bytes);
        for (std::size_t at = 0; at < bytes.size(); at += 16) {
            ids.push_back(std::string(prefix) + "_" +
                          platform::to_hex(platform::ByteView(bytes.data() + at, 16)));
        }
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    }
    return ids;
}

std::expected<std::int64_t, StorageError> now_utc_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    if (ns < 0)
        return std::unexpected(StorageError::invalid_value("system clock before unix epoch"));
    // A nanosecond count in 64 bits always fits as milliseconds; the label stays for clocks
    // with a wider representation.
    const std::int64_t ms = ns / 1'000'000;
    if (ms > std::numeric_limits<std::int64_t>::max()) {
        return std::unexpected(StorageError::invalid_value("utc timestamp millis"));
    }
    return ms;
}

// Years are counted from March, which puts the leap day last. For 1970-01-01, y is 1969, era 4,
// yoe 369, doy 306 and doe 135080, so 4 * 146097 + 135080 - 719468 gives 0.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) noexcept {
    // Howard Hinnant's days_from_civil, with the day taken as an offset so that a day past the
    // end of its month runs on into the next one.
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    // Division truncates towards zero, so negative years are shifted first to round down: y = -1
    // belongs to era -1, which keeps yoe within 0..399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // March becomes 0 and February 11, so the uneven length of February never affects the start of
    // another month.
    const std::int64_t mp = (static_cast<std::int64_t>(month) + 9) % 12;
    const std::int64_t doy = (153 * mp + 2) / 5 + static_cast<std::int64_t>(day) - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t days) noexcept {
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // The corrections take out the leap days before dividing by 365. Day 0 has doe 135080, and
    // (135080 - 92 + 3 - 0) / 365 gives 369.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year before, so they get the 1 back.
    return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

std::int64_t floor_day(std::int64_t utc_ms) noexcept {
    std::int64_t days = utc_ms / kMillisPerDay;
    // Rounds down for times before 1970: -1 ms belongs to day -1, not day 0.
    if (utc_ms % kMillisPerDay < 0) --days;
    return days;
}

std::string format_civil_date(const CivilDate& date) {
    return pad(date.year, 4) + "-" + pad(date.month, 2) + "-" + pad(date.day, 2);
}

std::string format_utc_ms_iso(std::int64_t utc_ms) {
    const std::int64_t days = floor_day(utc_ms);
    std::int64_t time = utc_ms % kMillisPerDay;
    // Matches the rounding in floor_day, so -1 ms prints as 1969-12-31T23:59:59.999Z.
    if (time < 0) time += kMillisPerDay;
    std::string out = format_civil_date(civil_from_days(days));
    // Exact midnight prints as a bare date without "T" or "Z", so readers of this output must
    // accept both forms.
    if (time == 0) return out;
    out += "T" + pad(time / 3'600'000, 2) + ":" + pad((time / 60'000) % 60, 2) + ":" +
           pad((time / 1'000) % 60, 2);
    if (time % 1000 != 0) out += "." + pad(time % 1000, 3);
    return out + "Z";
}

bool is_valid_identifier(std::string_view text) noexcept {
    // A table of the allowed bytes: bulk writes check millions of ids.
    static constexpr auto allowed = [] {
        std::array<bool, 256> out{};
        for (int c = 0; c < 256; ++c) {
            out[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '_';
        }
        return out;
    }();
    // The limit is in bytes. A leading digit is allowed.
    if (text.empty() || text.size() > 128) return false;
    for (const char c : text) {
        // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
        if (!allowed[static_cast<unsigned char>(c)]) return false;
    }
    return true;
}

}  // namespace zevadev::model
