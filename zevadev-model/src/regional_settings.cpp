/*
 * Reads regional overrides from JSON, writes them back, validates them, and merges two layers of
 * them into complete settings. An absent or null field stays unset through reading and writing,
 * and effective_regional_settings relies on this to fall back to the base and then to a default.
 * Reading checks only the JSON shape and the enum names; time zone and currency values are checked
 * by validate_regional_overrides. The name tables serve both directions, from text to enum and
 * back.
 */
#include "zevadev/model/regional_settings.hpp"

#include "zevadev/model/text.hpp"
#include "zevadev/model/time_zone.hpp"

namespace zevadev::model {
namespace {

namespace json = platform::json;

// Position equals enum value in these three tables: "sunday" sits at index 1 and is read as the
// WeekStart with value 1. A new enumerator needs its name at the matching place, or reading and
// writing would both use the wrong word.
constexpr std::string_view kWeekStarts[] = {"monday", "sunday", "saturday"};
constexpr std::string_view kDateOrders[] = {"ymd", "dmy", "mdy"};
constexpr std::string_view kSeparators[] = {"comma_period", "period_comma", "space_comma"};

// Null succeeds with an empty optional, while an unknown name is an error. The index found in
// names is cast straight to Enum, so the table passed in must belong to that enum.
template <typename Enum, std::size_t N>
std::expected<std::optional<Enum>, json::Error> read_enum(const json::Reader& value,
                                                          const std::string_view (&names)[N]) {
    if (value.value().is_null()) return std::optional<Enum>{};
    const json::VariantForm form{names, "string or map", json::VariantForm::Shape::SingleKey};
    auto index =
        value.read_variant(form, [&](std::size_t, const json::Reader* payload) -> json::ReadResult {
            // These names carry no data, so a value that arrives with a payload is refused.
            if (payload != nullptr) return std::unexpected(value.invalid_type("unit variant"));
            return {};
        });
    if (!index) return std::unexpected(std::move(index.error()));
    return std::optional<Enum>{static_cast<Enum>(*index)};
}

}  // namespace

// The table is static, so the returned reference stays valid for the whole program. Its codes are
// also the full list that validate_regional_overrides accepts; a new row means raising the array
// size here and in the declaration.
const std::array<KnownCurrency, 10>& known_currencies() noexcept {
    static constexpr std::array<KnownCurrency, 10> kCurrencies{{
        {"USD", "$", 2},
        {"EUR", "\xE2\x82\xAC", 2},
        {"GBP", "\xC2\xA3", 2},
        {"JPY", "\xC2\xA5", 0},
        {"CAD", "CA$", 2},
        {"AUD", "A$", 2},
        {"MXN", "MX$", 2},
        {"BRL", "R$", 2},
        {"CHF", "CHF ", 2},
        {"INR", "\xE2\x82\xB9", 2},
    }};
    return kCurrencies;
}

// Like the two functions below, indexes its table without a range check, so the value must be a
// declared enumerator.
std::string_view week_start_text(WeekStart value) noexcept {
    return kWeekStarts[static_cast<std::size_t>(value)];
}
std::string_view date_order_text(DateOrder value) noexcept {
    return kDateOrders[static_cast<std::size_t>(value)];
}
std::string_view number_separators_text(NumberSeparators value) noexcept {
    return kSeparators[static_cast<std::size_t>(value)];
}

// The switch works on positions in kFields, so the list and the case labels must change together.
// Unknown fields are skipped, and the first bad value ends the read with its error.
std::expected<RegionalOverrides, json::Error> read_regional_overrides(const json::Reader& reader) {
    static constexpr std::string_view kFields[] = {"time_zone", "week_start", "date_order",
                                                   "number_format", "currency"};
    const json::RecordForm form{"struct RegionalOverrides", kFields, json::UnknownFields::Skip,
                                false};
    RegionalOverrides out;
    auto read = reader.read_record(
        form, [&](std::size_t index, const json::Reader& value) -> json::ReadResult {
            switch (index) {
                case 0:
                case 4: {
                    // Null means the same as an absent field: the override stays unset.
                    if (value.value().is_null()) return {};
                    auto text = value.read_string();
                    if (!text) return std::unexpected(std::move(text.error()));
                    (index == 0 ? out.time_zone : out.currency) = std::string(*text);
                    return {};
                }
                case 1: {
                    auto v = read_enum<WeekStart>(value, kWeekStarts);
                    if (!v) return std::unexpected(std::move(v.error()));
                    // The expected holds an optional, so a null arrives here as an unset override
                    // and not as an error.
                    out.week_start = *v;
                    return {};
                }
                case 2: {
                    auto v = read_enum<DateOrder>(value, kDateOrders);
                    if (!v) return std::unexpected(std::move(v.error()));
                    out.date_order = *v;
                    return {};
                }
                // Only index 3, "number_format", is left for this branch. A field added to kFields
                // needs its own case, or it would be read as number separators.
                default: {
                    auto v = read_enum<NumberSeparators>(value, kSeparators);
                    if (!v) return std::unexpected(std::move(v.error()));
                    out.number_format = *v;
                    return {};
                }
            }
        });
    if (!read) return std::unexpected(std::move(read.error()));
    return out;
}

// Unset fields are left out instead of being written as null. The keys must match kFields in
// read_regional_overrides for the output to be read back.
json::Value regional_overrides_to_json(const RegionalOverrides& overrides) {
    json::Value out = json::Value::object();
    if (overrides.time_zone) out.append("time_zone", json::Value::string(*overrides.time_zone));
    if (overrides.week_start) {
        out.append("week_start",
                   json::Value::string(std::string(week_start_text(*overrides.week_start))));
    }
    if (overrides.date_order) {
        out.append("date_order",
                   json::Value::string(std::string(date_order_text(*overrides.date_order))));
    }
    if (overrides.number_format) {
        out.append(
            "number_format",
            json::Value::string(std::string(number_separators_text(*overrides.number_format))));
    }
    if (overrides.currency) out.append("currency", json::Value::string(*overrides.currency));
    return out;
}

// Unset passes. Unlike validate_time_zone_id, this neither trims the name nor tests its
// characters.
std::expected<void, StorageError> check_time_zone_name(const std::optional<std::string>& name) {
    if (name && !is_known_time_zone(*name)) {
        return std::unexpected(StorageError::invalid_value("time zone"));
    }
    return {};
}

// Returns the trimmed id, so " UTC " comes back as "UTC"; callers should keep the result and not
// their input.
std::expected<std::string, StorageError> validate_time_zone_id(std::string_view text) {
    const std::string_view id = trim_white_space(text);
    if (id.empty()) return std::unexpected(StorageError::empty_value("workspace timezone"));
    // Apart from "UTC" itself, an id needs a slash and only letters, digits, plus, minus, slash or
    // underscore. "Europe/Paris" has the right shape, while a bare "EST" is refused before the
    // lookup.
    bool shape = id == "UTC";
    if (!shape && id.find('/') != std::string_view::npos) {
        shape = true;
        for (const char c : id) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '/' || c == '_';
            shape = shape && ok;
        }
    }
    if (!shape || !is_known_time_zone(id)) {
        return std::unexpected(StorageError::invalid_value("IANA timezone id"));
    }
    return std::string(id);
}

// Works on its own copy and returns it with the time zone trimmed. The zone is checked before the
// currency, so its error comes first, and currency codes must match exactly, including case.
std::expected<RegionalOverrides, StorageError> validate_regional_overrides(
    RegionalOverrides overrides) {
    if (overrides.time_zone) {
        auto zone = validate_time_zone_id(*overrides.time_zone);
        if (!zone) return std::unexpected(std::move(zone.error()));
        overrides.time_zone = std::move(*zone);
    }
    if (overrides.currency) {
        bool known = false;
        for (const auto& currency : known_currencies())
            known = known || currency.code == *overrides.currency;
        if (!known) return std::unexpected(StorageError::invalid_value("currency"));
    }
    return overrides;
}

// Each field is chosen separately: the override, then the base, then a default. With only a week
// start in the override and only a date order in the base, the result takes one from each and uses
// CommaPeriod.
RegionalSettings effective_regional_settings(const RegionalOverrides& base,
                                             const RegionalOverrides& override_) {
    RegionalSettings out;
    if (const auto& zone = override_.time_zone ? override_.time_zone : base.time_zone) {
        // A zone that fails validation becomes "UTC"; the base zone is not tried when the
        // override's is bad. If neither layer has a zone, the default of RegionalSettings stays.
        out.time_zone = validate_time_zone_id(*zone).value_or("UTC");
    }
    if (const auto& currency = override_.currency ? override_.currency : base.currency) {
        out.currency = *currency;
    }
    out.week_start = override_.week_start.value_or(base.week_start.value_or(WeekStart::Monday));
    out.date_order = override_.date_order.value_or(base.date_order.value_or(DateOrder::Ymd));
    out.number_format = override_.number_format.value_or(
        base.number_format.value_or(NumberSeparators::CommaPeriod));
    return out;
}

}  // namespace zevadev::model
