#pragma once

// The one reader and the one writer of dashboard definitions, wherever they travel: the store's
// definition text, sync payloads (an already parsed tree) and agents' tool arguments.
//
// Reading checks shape only (keys, types, known names); ranges and references are validation's.
// A block that cannot be read is kept whole as an unsupported block, so one bad block never
// stops a dashboard from loading; a block is refused only for its bounds, its id, title or
// position, or for not being an object. Messages follow the platform reader's templates; a
// reader made over text (Source::Text) adds " at line L column C" through Error::text().
//
// Writing gives the canonical object form: snake_case keys only, one fixed order per record,
// so equal records give equal bytes. The revision token hashes the canonical text of the same
// value, so member order plays no part in it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevadev/model/storage_error.hpp"
#include "zevadev/platform/json.hpp"
#include "zevadev/query/interface.hpp"

namespace zevadev::query {

// Bounds of one block: no value deeper than 32 levels below the block object and at most
// 32,768 bytes of compact text.
inline constexpr std::size_t kMaxBlockDepth = 32;
inline constexpr std::size_t kMaxBlockBytes = 32'768;
// Nesting allowed in a definition text (the parser's bound).
inline constexpr std::size_t kMaxInterfaceDepth = 127;
inline constexpr std::string_view kBlockBoundsMessage = "interface block exceeds bounds";
inline constexpr std::string_view kBlockNotObjectMessage = "interface block must be an object";
inline constexpr std::string_view kAggregateNumberMessage = "aggregate number must be finite";

// ---- whole definitions ----

// A definition's messages name null "null" and judge every value as a buffered one (a long
// array by its length): the two entry points read so; the readers below word their messages
// as the Reader they are given says.

// The store's entry point: exactly one JSON value, white space around it allowed.
std::expected<Interface, ReadError> read_interface_text(std::string_view text);
// The sync entry point, over a parsed tree; the same rules, the depth bound checked here.
std::expected<Interface, ReadError> read_interface_value(const platform::json::Value& value);

std::expected<Interface, ReadError> read_interface(const platform::json::Reader& r);
std::expected<InterfacePage, ReadError> read_interface_page(const platform::json::Reader& r);
std::expected<std::vector<InterfaceBlock>, ReadError> read_interface_blocks(
    const platform::json::Reader& r);

// ---- blocks ----

// False when a value lies deeper than kMaxBlockDepth levels below v (v being at `depth`).
bool block_depth_ok(const platform::json::Value& v, std::size_t depth);
// The bounds check of a block value: nothing, or "interface block exceeds bounds".
std::expected<void, ReadError> check_block_bounds(const platform::json::Value& block);

std::expected<InterfaceBlock, ReadError> read_interface_block(const platform::json::Reader& r);
std::expected<InterfaceBlockContent, ReadError> read_block_content(
    const platform::json::Reader& r);
std::expected<BlockLayout, ReadError> read_block_layout_value(const platform::json::Reader& r);
std::expected<BlockLayout, ReadError> read_block_layout_value(const platform::json::Value& v);

// ---- contents ----

std::expected<BlockDisplay, ReadError> read_block_display(const platform::json::Reader& r);
std::expected<std::vector<BlockSeries>, ReadError> read_block_series_list(
    const platform::json::Reader& r);
std::expected<ValueFormat, ReadError> read_value_format(const platform::json::Reader& r);
std::expected<SeriesAxis, ReadError> read_series_axis(const platform::json::Reader& r);
std::expected<TableBlockSource, ReadError> read_table_block_source(
    const platform::json::Reader& r);
std::expected<std::vector<FilterBinding>, ReadError> read_filter_bindings(
    const platform::json::Reader& r);

// ---- aggregates ----

std::expected<AggregateSpec, ReadError> read_aggregate_spec(const platform::json::Reader& r);
std::expected<AggregateSource, ReadError> read_aggregate_source(const platform::json::Reader& r);
std::expected<GroupBy, ReadError> read_group_by(const platform::json::Reader& r);
std::expected<std::vector<Metric>, ReadError> read_metrics(const platform::json::Reader& r);
std::expected<AggregateSeries, ReadError> read_aggregate_series(const platform::json::Reader& r);
std::expected<AggregateOrder, ReadError> read_aggregate_order(const platform::json::Reader& r);
std::expected<AggregateExpression, ReadError> read_aggregate_expression(
    const platform::json::Reader& r);
std::expected<SortDirection, ReadError> read_sort_direction(const platform::json::Reader& r);
std::expected<MetricOperation, ReadError> read_aggregate_operation(
    const platform::json::Reader& r);
// An integer by its exact text in the i64 range; other numbers "invalid number", other
// values "invalid type: ..., expected i64".
std::expected<std::int64_t, ReadError> read_json_i64(const platform::json::Reader& r);

// ---- writing ----

// The block object: a chart's content without "kind"; an unsupported block from its stored
// object with id, title, position and a readable layout written over it.
std::expected<platform::json::Value, ReadError> write_block_value(const InterfaceBlock& block);
// The content's object, "kind" first; an unsupported content has none of its own and fails.
std::expected<platform::json::Value, ReadError> write_block_content(
    const InterfaceBlockContent& content);
std::expected<platform::json::Value, ReadError> write_aggregate_spec(const AggregateSpec& spec);
std::expected<platform::json::Value, ReadError> write_aggregate_expression(
    const AggregateExpression& expression);
// The filter and sort objects, spelled as the one filter and sort writer spells them.
platform::json::Value write_filter_spec(const FilterSpec& spec);
platform::json::Value write_filter_group(const FilterGroup& group);
platform::json::Value write_sort_spec_value(const SortSpec& sort);
// Member writers: each appends its one member to the object being built; none can fail.
void write_display_member(platform::json::Value& out, const std::optional<BlockDisplay>& display);
// "filter": the filter object, or null when there is none.
void write_filter_member(platform::json::Value& out, const std::optional<FilterSpec>& filter);
// "filter": always an object.
void write_required_filter_member(platform::json::Value& out, const FilterSpec& filter);
// "sort": the sort object, or null.
void write_sort_member(platform::json::Value& out, const std::optional<SortSpec>& sort);
void write_page_size_member(platform::json::Value& out, std::uint32_t page_size);
platform::json::Value write_block_display(const BlockDisplay& display);
platform::json::Value write_value_format(const ValueFormat& format);
platform::json::Value write_table_block_source(const TableBlockSource& source);
platform::json::Value write_block_layout(const BlockLayout& layout);

// The definition as a value tree. Every block must be within the block bounds and the whole
// document within kMaxInterfaceDepth, else the reader's message: what is written always reads.
std::expected<platform::json::Value, ReadError> write_interface_value(const Interface& iface);
// The same document as compact text, appended to `out` (which may hold an enclosing
// document's start); on failure `out` is left as it was.
std::expected<void, ReadError> write_interface_text(const Interface& iface, std::string& out);
std::expected<std::string, ReadError> write_interface_text(const Interface& iface);
inline std::expected<std::string, ReadError> write_interface_json(const Interface& iface) {
    return write_interface_text(iface);
}

// "\"i_" + 64 hex digits of SHA-256 over the canonical text + "\"" (68 characters). A
// definition the writer refuses is StorageFailed.
std::expected<std::string, model::StorageError> interface_revision(const Interface& iface);

struct DraftField {
    std::string id;
    std::string name;
};
// The chart block an agent's draft tool proposes; page, placement and section left unset.
InterfaceBlock new_draft_chart_block(std::string_view table_id, std::string_view title,
                                     ChartKind chart_kind, MetricOperation operation,
                                     const std::optional<DraftField>& field,
                                     const std::optional<GroupBy>& group_by);

}  // namespace zevadev::query
