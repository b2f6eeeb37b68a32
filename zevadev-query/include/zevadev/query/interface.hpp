#pragma once

// A dashboard ("interface") as it is read from and written to JSON: the interface, its pages,
// their blocks, each block's grid placement and content. The records keep every field the
// definition carries, so writing a record read from a definition loses nothing; a block this
// version cannot read keeps its whole JSON object instead (InterfaceBlockContent::Unsupported).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/query/aggregate.hpp"
#include "zevadev/query/filter_spec.hpp"
#include "zevadev/query/filter_spec_json.hpp"

namespace zevadev::query {

// Grid placement as read; ranges are checked by validation, not here.
struct BlockLayout {
    std::int64_t column = 1;
    std::int64_t row = 1;
    std::int64_t width = 1;
    std::int64_t height = 2;
    bool new_row = false;
    friend bool operator==(const BlockLayout&, const BlockLayout&) = default;
};

enum class InterfacePageType : std::uint8_t { Dashboard, RecordExplorer };
enum class ChartKind : std::uint8_t { Kpi, Bar, Line, Area, Pie };
enum class ColorStyle : std::uint8_t { Zevadev, Greens, Yellows, Reds, Blues };
enum class SeriesAxis : std::uint8_t { Left, Right };

// The number format of a chart series; `currency` is used by the currency style only.
struct ValueFormat {
    enum class Style : std::uint8_t { Number, Percent, Currency, DurationMs };
    Style style = Style::Number;
    std::optional<std::uint8_t> precision;  // not kept for DurationMs
    std::string currency;
    friend bool operator==(const ValueFormat&, const ValueFormat&) = default;
};

struct BlockSeries {
    std::string label;
    ValueFormat format;
    std::optional<std::uint8_t> palette_slot;
    std::optional<SeriesAxis> axis;
    friend bool operator==(const BlockSeries&, const BlockSeries&) = default;
};

struct BlockDisplay {
    ChartKind chart_kind = ChartKind::Bar;
    std::optional<std::string> title;
    std::optional<std::string> group_label;
    std::vector<BlockSeries> series;
    std::optional<bool> hide_legend;  // three states: unset, false, true
    ColorStyle color_style = ColorStyle::Zevadev;
    friend bool operator==(const BlockDisplay&, const BlockDisplay&) = default;
};

inline constexpr std::uint32_t kDefaultTablePageSize = 50;

struct TableBlockSource {
    std::string table_id;
    std::optional<std::string> source_view_id;
    std::vector<std::string> field_ids;
    std::optional<FilterSpec> filter;
    std::optional<SortSpec> sort;
    std::uint32_t page_size = kDefaultTablePageSize;
};

struct FilterBinding {
    std::string block_id;
    std::string table_id;
    friend bool operator==(const FilterBinding&, const FilterBinding&) = default;
};

struct FilterControlContent {
    std::vector<FilterBinding> bindings;
    FilterSpec filter;
};

struct InterfaceBlockContent {
    struct Chart {
        AggregateSpec query;
        std::optional<BlockDisplay> display;
    };
    struct Table {
        TableBlockSource source;
    };
    struct Text {
        std::string text;
    };
    using FilterControl = FilterControlContent;
    struct Section {
        std::optional<std::string> description;
        std::optional<FilterSpec> filter;
    };
    // A block that did not read: its whole object, every key in the order read.
    struct Unsupported {
        platform::json::Value value;
    };
    enum class Kind : std::uint8_t { Chart, Table, Text, FilterControl, Section, Unsupported };

    std::variant<Chart, Table, Text, FilterControl, Section, Unsupported> v;

    Kind kind() const noexcept { return static_cast<Kind>(v.index()); }
};

struct InterfaceBlock {
    std::string id;
    std::string title;
    std::int64_t position = 0;
    std::optional<BlockLayout> layout;
    bool use_page_filter = true;
    std::optional<std::string> section_id;
    InterfaceBlockContent content;
};

struct InterfacePage {
    std::string id;
    std::string name;
    InterfacePageType page_type = InterfacePageType::Dashboard;
    std::int64_t position = 0;
    std::optional<std::string> source_table_id;
    std::optional<std::string> source_view_id;
    std::optional<FilterSpec> filter;
    std::vector<InterfaceBlock> blocks;
};

struct Interface {
    std::string id;
    std::string workspace_id;
    std::optional<std::string> table_id;  // set for a table-scoped interface
    std::optional<std::string> container_id;
    std::string name;
    std::vector<InterfacePage> pages;
};

// Wire names of the enumerations, in declaration order.
std::string_view interface_page_type_name(InterfacePageType t) noexcept;
std::string_view chart_kind_name(ChartKind k) noexcept;
std::string_view color_style_name(ColorStyle s) noexcept;
std::string_view series_axis_name(SeriesAxis a) noexcept;
std::string_view value_format_style_name(ValueFormat::Style s) noexcept;
std::string_view time_bucket_name(TimeBucket b) noexcept;
std::string_view arithmetic_operator_name(AggregateBinaryOperator op) noexcept;

// "iface_", "page_" or "block_" and 32 lower-case hex digits of 16 random bytes. Another kind
// is InvalidValue "interface id kind"; a failing random source is StorageFailed.
std::expected<std::string, model::StorageError> new_interface_entity_id(std::string_view kind);

}  // namespace zevadev::query
