// Readers of the records inside chart, table and filter-control contents.

#include "zevadev/query/interface_json.hpp"

#include "interface/record_reader.hpp"

namespace zevadev::query {

using namespace interface_detail;

namespace {

// read_block_display casts the index to ChartKind, so the order must follow that enum: "kpi" is 0
// and "pie" is 4. kColorStyles and kAxes are tied to ColorStyle and SeriesAxis in the same way.
constexpr std::string_view kChartKinds[] = {"kpi", "bar", "line", "area", "pie"};
constexpr std::string_view kColorStyles[] = {"zevadev", "greens", "yellows", "reds", "blues"};
constexpr std::string_view kAxes[] = {"left", "right"};
// The index becomes ValueFormat::Style, and read_value_format then branches on Currency and
// DurationMs. A changed order would read a value by the rules of another style.
constexpr std::string_view kStyles[] = {"number", "percent", "currency", "duration_ms"};

constexpr FieldRule kDisplayFields[] = {
    {"chart_kind", "chartKind", true, false},   {"title", {}, false, true},
    {"group_label", "groupLabel", false, true}, {"series", {}, true, false},
    {"hide_legend", "hideLegend", false, true}, {"color_style", "colorStyle", false, true},
};
// read_aggregate.cpp has a table of the same name with other rows. The unnamed namespaces keep
// them apart as long as the two files are compiled as separate translation units.
constexpr FieldRule kSeriesFields[] = {
    {"label", {}, true, false},
    {"format", {}, true, false},
    {"palette_slot", "paletteSlot", false, true},
    {"axis", {}, false, true},
};
// precision is slot 0 here but slot 1 in kCurrencyFields, which is why the callback in
// read_value_format has to look at the style as well as the slot.
constexpr FieldRule kPrecisionFields[] = {{"precision", {}, false, true}};
constexpr FieldRule kCurrencyFields[] = {{"currency", {}, true, false},
                                         {"precision", {}, false, true}};
constexpr FieldRule kSourceFields[] = {
    {"table_id", "tableId", true, false},    {"source_view_id", "sourceViewId", false, true},
    {"field_ids", "fieldIds", false, true},  {"filter", {}, false, true},
    {"sort", {}, false, true},               {"page_size", "pageSize", false, true},
};
constexpr FieldRule kBindingFields[] = {
    {"block_id", "blockId", true, false},
    {"table_id", "tableId", true, false},
};

// Null is a success with an empty optional, which differs from a failed read; the palette slot and
// the precision rely on this.
Result<std::optional<std::uint8_t>> read_optional_u8(const Reader& r) {
    if (r.value().is_null()) return std::optional<std::uint8_t>{};
    auto n = r.read_u8("u8");
    if (!n) return std::unexpected(std::move(n.error()));
    return std::optional<std::uint8_t>{*n};
}

// label and format go to their readers as they stand, while a null axis is passed over and leaves
// the series without a chosen one.
Result<BlockSeries> read_block_series(const Reader& r) {
    BlockSeries out;
    const RecordRules rules{"struct BlockSeries", kSeriesFields};
    auto ok = read_fields(r, rules, [&](std::size_t slot, const Reader& value) -> ReadResult {
        switch (slot) {
        case 0: ZV_READ_INTO(out.label, read_text(value)); break;
        case 1: ZV_READ_INTO(out.format, read_value_format(value)); break;
        case 2: ZV_READ_INTO(out.palette_slot, read_optional_u8(value)); break;
        default:
            if (!value.value().is_null()) ZV_READ_INTO(out.axis, read_series_axis(value));
            break;
        }
        return {};
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

Result<FilterBinding> read_filter_binding(const Reader& r) {
    FilterBinding out;
    const RecordRules rules{"struct FilterBinding", kBindingFields};
    auto ok = read_fields(r, rules, [&](std::size_t slot, const Reader& value) -> ReadResult {
        // The conditional yields the member itself, not a copy, so the text is stored in block_id
        // for slot 0 and in table_id for slot 1.
        ZV_READ_INTO(slot == 0 ? out.block_id : out.table_id, read_text(value));
        return {};
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

}  // namespace

Result<SeriesAxis> read_series_axis(const Reader& r) {
    auto i = read_name(r, kAxes);
    if (!i) return std::unexpected(std::move(i.error()));
    return static_cast<SeriesAxis>(*i);
}

// Reads the style first, from the "style" member or from the first array element, since it decides
// which other fields are allowed. Durations return early; the other styles go through read_fields
// with the rules of their own variant.
Result<ValueFormat> read_value_format(const Reader& r) {
    const json::Value& v = r.value();
    ValueFormat out;
    const json::Member* tag = nullptr;
    std::size_t first = 0;
    if (v.is_object()) {
        auto found = find_tag(r, "style");
        if (!found) return std::unexpected(std::move(found.error()));
        tag = *found;
        std::size_t style = 0;
        ZV_READ_INTO(style, read_tag(r.member(*tag), kStyles, true));
        out.style = static_cast<ValueFormat::Style>(style);
    } else if (v.is_array()) {
        // Guards the access to the first element below; an empty array is reported as a missing
        // style.
        if (v.size() == 0) return std::unexpected(r.locate(json::missing_field("style")));
        std::size_t style = 0;
        ZV_READ_INTO(style, read_tag(r.child(v.items()[0]), kStyles, true));
        out.style = static_cast<ValueFormat::Style>(style);
        // Tells read_fields to start after the style: in ["currency", "EUR", 2] the text "EUR" is
        // slot 0 and 2 is slot 1.
        first = 1;
    } else {
        return std::unexpected(r.invalid_type("internally tagged enum ValueFormat"));
    }
    // A duration is shown in its own units: whatever else the object holds is passed over, but
    // a positional duration has no members to give.
    if (out.style == ValueFormat::Style::DurationMs) {
        // ["duration_ms"] is accepted and ["duration_ms", 2] is not.
        if (v.is_array() && v.size() > 1) {
            // The same fault has two wordings. Read directly from text it is a syntax error at the
            // second element; otherwise it is a length error that does not count the style, so
            // three elements are reported as 2.
            if (r.source() == json::Source::Text && !r.buffered_wording())
                return std::unexpected(r.syntax("trailing characters", v.items()[1].source_offset()));
            return std::unexpected(r.locate_at(
                json::invalid_length(v.size() - 1, "0 elements in sequence"),
                v.items()[1].source_offset()));
        }
        return out;
    }
    const bool currency = out.style == ValueFormat::Style::Currency;
    // The two tables are arrays of different lengths and so of different types; turning both into
    // spans gives the conditional one common type.
    const RecordRules rules{
        currency ? "struct variant ValueFormat::Currency"
                 : (out.style == ValueFormat::Style::Number ? "struct variant ValueFormat::Number"
                                                            : "struct variant ValueFormat::Percent"),
        currency ? std::span<const FieldRule>(kCurrencyFields)
                 : std::span<const FieldRule>(kPrecisionFields)};
    auto ok = read_fields(
        r, rules,
        [&](std::size_t slot, const Reader& value) -> ReadResult {
            // Slot 0 is the currency for that style alone. For number and percent, slot 0 falls to
            // the else branch and is the precision.
            if (currency && slot == 0) ZV_READ_INTO(out.currency, read_text(value));
            else ZV_READ_INTO(out.precision, read_optional_u8(value));
            return {};
        },
        tag, first);
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

Result<std::vector<BlockSeries>> read_block_series_list(const Reader& r) {
    return read_list<BlockSeries>(r, read_block_series);
}

// A null hide_legend leaves the default in place. The value of color_style goes to read_name
// without a null test, and the titles leave null to read_optional_text.
Result<BlockDisplay> read_block_display(const Reader& r) {
    BlockDisplay out;
    const RecordRules rules{"struct BlockDisplay", kDisplayFields};
    auto ok = read_fields(r, rules, [&](std::size_t slot, const Reader& value) -> ReadResult {
        const bool null = value.value().is_null();
        switch (slot) {
        case 0: {
            auto i = read_name(value, kChartKinds);
            if (!i) return std::unexpected(std::move(i.error()));
            out.chart_kind = static_cast<ChartKind>(*i);
            break;
        }
        case 1: ZV_READ_INTO(out.title, read_optional_text(value)); break;
        case 2: ZV_READ_INTO(out.group_label, read_optional_text(value)); break;
        case 3: ZV_READ_INTO(out.series, read_block_series_list(value)); break;
        case 4:
            if (!null) ZV_READ_INTO(out.hide_legend, value.read_bool("a boolean"));
            break;
        // Slot 5, the color style; its index in kColorStyles is cast, so a new style must be added
        // at the same place in the enum.
        default: {
            auto i = read_name(value, kColorStyles);
            if (!i) return std::unexpected(std::move(i.error()));
            out.color_style = static_cast<ColorStyle>(*i);
            break;
        }
        }
        return {};
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

// A null filter or sort leaves that member unset. The ids are read as text and not looked up, so a
// source may name a table or view that does not exist.
Result<TableBlockSource> read_table_block_source(const Reader& r) {
    TableBlockSource out;
    const RecordRules rules{"struct TableBlockSource", kSourceFields};
    auto ok = read_fields(r, rules, [&](std::size_t slot, const Reader& value) -> ReadResult {
        const bool null = value.value().is_null();
        switch (slot) {
        case 0: ZV_READ_INTO(out.table_id, read_text(value)); break;
        case 1: ZV_READ_INTO(out.source_view_id, read_optional_text(value)); break;
        case 2: ZV_READ_INTO(out.field_ids, read_text_list(value)); break;
        case 3:
            if (!null) ZV_READ_INTO(out.filter, read_filter_spec(value));
            break;
        case 4:
            if (!null) ZV_READ_INTO(out.sort, read_sort_spec_value(value));
            break;
        // Slot 5; the page size is read as a 32-bit number with no further range applied here.
        default: ZV_READ_INTO(out.page_size, value.read_u32("u32")); break;
        }
        return {};
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

Result<std::vector<FilterBinding>> read_filter_bindings(const Reader& r) {
    return read_list<FilterBinding>(r, read_filter_binding);
}

}  // namespace zevadev::query
