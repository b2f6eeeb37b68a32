/*
 * Maps the interface enumerations to fixed text names and makes new ids for interfaces, pages and
 * blocks. The name functions are independent lookups without shared state; the id function checks
 * its prefix, draws random bytes and joins the two.
 */
#include "zevadev/query/interface.hpp"

#include <array>

#include "zevadev/platform/bytes.hpp"
#include "zevadev/platform/crypto.hpp"

namespace zevadev::query {

std::string_view interface_page_type_name(InterfacePageType t) noexcept {
    return t == InterfacePageType::RecordExplorer ? "record_explorer" : "dashboard";
}

std::string_view chart_kind_name(ChartKind k) noexcept {
    // The enumerator's value is the index, here and in the other name arrays, so the order must
    // match the enum and a new enumerator needs its own entry.
    static constexpr std::string_view names[] = {"kpi", "bar", "line", "area", "pie"};
    return names[static_cast<std::size_t>(k)];
}

std::string_view color_style_name(ColorStyle s) noexcept {
    static constexpr std::string_view names[] = {"zevadev", "greens", "yellows", "reds",
                                                 "blues"};
    return names[static_cast<std::size_t>(s)];
}

std::string_view series_axis_name(SeriesAxis a) noexcept {
    return a == SeriesAxis::Left ? "left" : "right";
}

std::string_view value_format_style_name(ValueFormat::Style s) noexcept {
    static constexpr std::string_view names[] = {"number", "percent", "currency",
                                                 "duration_ms"};
    return names[static_cast<std::size_t>(s)];
}

std::string_view time_bucket_name(TimeBucket b) noexcept {
    static constexpr std::string_view names[] = {"day", "week", "month", "quarter", "year"};
    return names[static_cast<std::size_t>(b)];
}

std::string_view arithmetic_operator_name(AggregateBinaryOperator op) noexcept {
    static constexpr std::string_view names[] = {"add", "subtract", "multiply", "divide"};
    return names[static_cast<std::size_t>(op)];
}

std::expected<std::string, model::StorageError> new_interface_entity_id(std::string_view kind) {
    if (kind != "iface" && kind != "page" && kind != "block")
        return std::unexpected(model::StorageError::invalid_value("interface id kind"));
    // 16 bytes become 32 hex digits, so "page" gives an id of 4 + 1 + 32 = 37 characters, well
    // within the 128 that is_entity_id allows.
    std::array<std::uint8_t, 16> bytes{};
    // Without random bytes no id is made, since the zeroed array would give the same id each time.
    if (!platform::random_bytes(bytes)) return std::unexpected(model::StorageError::storage_failed());
    std::string out(kind);
    out += '_';
    out += platform::to_hex(bytes);
    return out;
}

}  // namespace zevadev::query
