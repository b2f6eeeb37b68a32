/*
 * Fixes the time, zone and week start that a query is evaluated with, and appends query parameters
 * to a list of SQL values. query_clock_now reads the system clock and the stored regional
 * settings, and query_clock_at combines them without reading either.
 */
#include "zevadev/storage/reads/query_clock.hpp"

#include <chrono>
#include <limits>

#include "zevadev/storage/regional_settings_store.hpp"

namespace zevadev::storage {

using model::StorageError;

// Uses ISO day numbers, Monday 1 to Sunday 7; a value outside the enum also gives 1.
std::uint8_t iso_week_start(model::WeekStart week_start) noexcept {
    switch (week_start) {
        case model::WeekStart::Sunday:
            return 7;
        case model::WeekStart::Saturday:
            return 6;
        case model::WeekStart::Monday:
            break;
    }
    return 1;
}

QueryClock query_clock_at(std::int64_t now_utc_ms, const model::RegionalSettings& settings) {
    QueryClock clock;
    clock.now_utc_ms = now_utc_ms;
    // The zone and its name are set together. For an unknown name both keep the defaults of
    // QueryClock, so they cannot disagree.
    if (auto zone = model::find_time_zone(settings.time_zone)) {
        clock.zone = *zone;
        clock.zone_name = settings.time_zone;
    }
    clock.week_start = iso_week_start(settings.week_start);
    return clock;
}

std::expected<QueryClock, StorageError> query_clock_now(const StoreHandle& store) {
    using namespace std::chrono;
    const auto since_epoch = system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0)
        return std::unexpected(StorageError::invalid_value("system clock before unix epoch"));
    const auto ms = duration_cast<milliseconds>(since_epoch).count();
    if (ms > std::numeric_limits<std::int64_t>::max())
        return std::unexpected(StorageError::invalid_value("utc timestamp millis"));
    auto settings = read_regional_settings(store);
    if (!settings) return std::unexpected(settings.error());
    return query_clock_at(static_cast<std::int64_t>(ms), *settings);
}

// Appends behind what is already there and keeps the order, which the placeholders rely on. A new
// alternative in SqlParam needs its own branch, or std::get throws.
void push_sql_params(std::vector<SqlValue>& out, std::span<const query::SqlParam> params) {
    out.reserve(out.size() + params.size());
    for (const auto& p : params) {
        if (const auto* t = std::get_if<query::SqlText>(&p))
            out.emplace_back(t->value);
        else if (const auto* r = std::get_if<query::SqlReal>(&p))
            out.emplace_back(r->value);
        else
            out.emplace_back(static_cast<std::int64_t>(std::get<query::SqlInteger>(p).value));
    }
}

}  // namespace zevadev::storage
