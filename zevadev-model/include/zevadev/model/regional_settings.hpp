#pragma once

// The workspace's regional settings (time zone, currency, week start, date order, number
// style): the stored per-level overrides, their checks, and the effective settings.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevadev/model/field_type.hpp"
#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"

namespace zevadev::model {

struct KnownCurrency {
    std::string_view code;
    std::string_view symbol;
    std::uint8_t decimals;
};
// USD, EUR, GBP, JPY, CAD, AUD, MXN, BRL, CHF, INR, in that order.
const std::array<KnownCurrency, 10>& known_currencies() noexcept;

enum class WeekStart : std::uint8_t { Monday, Sunday, Saturday };
enum class DateOrder : std::uint8_t { Ymd, Dmy, Mdy };

std::string_view week_start_text(WeekStart value) noexcept;
std::string_view date_order_text(DateOrder value) noexcept;
std::string_view number_separators_text(NumberSeparators value) noexcept;

struct RegionalOverrides {
    std::optional<std::string> time_zone;
    std::optional<std::string> currency;
    std::optional<WeekStart> week_start;
    std::optional<DateOrder> date_order;
    std::optional<NumberSeparators> number_format;
    friend bool operator==(const RegionalOverrides&, const RegionalOverrides&) = default;
};

struct RegionalSettings {
    std::string time_zone = "UTC";
    std::string currency = "USD";
    WeekStart week_start = WeekStart::Monday;
    DateOrder date_order = DateOrder::Ymd;
    NumberSeparators number_format = NumberSeparators::CommaPeriod;
    friend bool operator==(const RegionalSettings&, const RegionalSettings&) = default;
};

// Reads {"time_zone":…,"week_start":…,"date_order":…,"number_format":…,"currency":…}; every
// member optional, null as absent.
std::expected<RegionalOverrides, platform::json::Error> read_regional_overrides(
    const platform::json::Reader& reader);
platform::json::Value regional_overrides_to_json(const RegionalOverrides& overrides);

// An absent name passes; a present one must be known to the zone database, else InvalidValue
// "time zone".
std::expected<void, StorageError> check_time_zone_name(const std::optional<std::string>& name);
// The trimmed workspace zone: "UTC" or an Area/Location id of the database. EmptyValue
// "workspace timezone" or InvalidValue "IANA timezone id".
std::expected<std::string, StorageError> validate_time_zone_id(std::string_view text);
// The overrides with their zone trimmed; the currency must be one of the ten codes
// (InvalidValue "currency").
std::expected<RegionalOverrides, StorageError> validate_regional_overrides(
    RegionalOverrides overrides);
// Field by field, the override over the base over the defaults; an invalid zone gives "UTC".
RegionalSettings effective_regional_settings(const RegionalOverrides& base,
                                             const RegionalOverrides& override_);

}  // namespace zevadev::model
