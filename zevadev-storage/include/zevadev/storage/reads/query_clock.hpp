#pragma once

// What one query is compiled and bound against: the instant, time zone and week start fixed once
// per query (so relative dates and date buckets agree within it), and the values bound to its
// statements.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "zevadev/model/regional_settings.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/model/time_zone.hpp"
#include "zevadev/query/filter_spec.hpp"
#include "zevadev/query/sql_fragment.hpp"

namespace zevadev::storage {

class StoreHandle;

struct QueryClock {
    std::int64_t now_utc_ms = 0;
    model::TimeZone zone;           // UTC when the stored name is not a known zone
    std::string zone_name = "UTC";  // the name `zone` was found under
    std::uint8_t week_start = 1;    // ISO weekday: 1 Monday, 7 Sunday, 6 Saturday

    query::RelativeDateContext relative_dates() const { return {now_utc_ms, zone, week_start}; }
};

// Now and the workspace's regional settings. InvalidValue "system clock before unix epoch" or
// "utc timestamp millis" for a clock that does not fit; errors of the settings read pass through.
std::expected<QueryClock, model::StorageError> query_clock_now(const StoreHandle& store);
// The clock of given settings at a given instant.
QueryClock query_clock_at(std::int64_t now_utc_ms, const model::RegionalSettings& settings);
// 1 Monday, 7 Sunday, 6 Saturday.
std::uint8_t iso_week_start(model::WeekStart week_start) noexcept;

struct SqlBlob {
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const SqlBlob&, const SqlBlob&) = default;
};
// One value bound to, or read from, a statement: null, integer, real, text or blob.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string, SqlBlob>;

// Appends compiled parameters: text as text, number as real, a flag as the integer 0 or 1.
void push_sql_params(std::vector<SqlValue>& out, std::span<const query::SqlParam> params);

}  // namespace zevadev::storage
