#pragma once

// The block editor's draft: every setting of one chart, table, text or filter block as the user
// is entering it, the fields of its source table, and the stored block when it edits one.
//
// A chart holds up to eight metrics but the draft edits one, the selected metric; the others
// stay in `block` (the existing block). Metric operations build a block from the draft, change
// its metric list and load it again, so `block` always carries every metric.
//
// Invariants:
//  1. `fields` belong to `source_table_id`: each field load carries the generation it was
//     started under and is dropped when `load_generation` has moved on.
//  2. `metric_index` is below the existing chart's metric count whenever a chart block is held.
//  3. `formula_edited` is set only by typing into the formula; a stored calculated metric whose
//     fields had not arrived when it was loaded takes its formula once they do, unless the user
//     typed one meanwhile.
//
// The editor view (editor_view.hpp) draws the draft and writes its text inputs back into it;
// everything here runs on the UI thread and never touches the store.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zevadev/model/field_type.hpp"
#include "zevadev/query/aggregate.hpp"
#include "zevadev/query/interface.hpp"

namespace zevadev::app {

enum class BlockEditorKind : std::uint8_t { Chart = 0, Table = 1, Text = 2, Filter = 3 };

// A block a filter block may drive.
struct FilterTarget {
    std::string block_id;
    std::string table_id;
    std::string title;
    friend bool operator==(const FilterTarget&, const FilterTarget&) = default;
};

class BlockEditor {
public:
    // A new draft over the workspace's tables; the opener selects the source table next.
    explicit BlockEditor(std::vector<std::pair<std::string, std::string>> tables = {});

    // Makes `table_id` the source table: clears the field choices, the filter, view, sort and
    // loaded fields and starts a new load generation, which it returns (the caller starts the
    // field read under it). Nothing is read for an empty id.
    std::uint64_t select_source_table(std::string table_id);
    // The fields of a load started under `generation`; an older load's answer is dropped
    // (returns false). A failed load leaves the fields absent and sets `error_text`.
    bool apply_source_fields(std::uint64_t generation,
                             std::expected<std::vector<model::Field>, std::string> result);

    // Fills the draft from a stored block with metric `index` selected; the block becomes the
    // existing block. Returns the table whose fields must now be read, when it changed.
    std::optional<std::uint64_t> load_block(const query::InterfaceBlock& block,
                                            std::size_t index);

    // The typed formula; marks it as the user's own.
    void set_formula_text(std::string text);

    // The chart query the draft describes, checked against the loaded fields.
    std::expected<query::AggregateSpec, std::string> build_aggregate_spec() const;
    // The chart block the draft describes, or "Check this block's fields and chart settings.".
    std::expected<query::InterfaceBlock, std::string> build_block() const;

    // Metric tabs: keep the current metric's edits and edit another; append "Metric n"; remove
    // the selected one (never the last). A failed build sets `error_text` and changes nothing.
    void select_metric(std::size_t index);
    void add_metric();
    void remove_metric();

    std::optional<query::InterfaceBlock> block;  // the existing block
    BlockEditorKind kind = BlockEditorKind::Chart;
    std::vector<std::pair<std::string, std::string>> tables;
    std::string source_table_id;
    std::string metric_path_text;
    std::string group_path_text;
    std::string label_text;
    std::string formula_text;
    std::string limit_text = "20";
    std::optional<std::string> metric_field_id;
    std::optional<std::string> group_field_id;
    std::optional<std::string> series_field_id;
    std::optional<query::FilterSpec> custom_filter;
    std::uint8_t order_key = 2;                  // 0 group label, 1 value, 2 none
    std::optional<std::uint8_t> order_descending;  // only while order_key is not 2
    std::uint8_t chart_type = 0;                   // 0 KPI, 1 bar, 2 line, 3 area, 4 pie
    std::uint8_t time_bucket = 5;                  // 0 day … 4 year, 5 none
    std::uint8_t operation = 0;                    // MetricOperation's order
    query::TableBlockSource table_source;
    std::string title_text;
    std::string body_text;
    std::string currency_text = "USD";
    std::string precision_text;
    std::vector<FilterTarget> filter_targets;
    std::optional<std::string> filter_target;
    std::optional<std::vector<model::Field>> fields;  // absent while loading or without a table
    std::optional<query::ValueFormat> value_format;
    std::optional<std::string> error_text;
    std::size_t metric_index = 0;
    std::uint64_t load_generation = 0;
    bool use_page_filter = true;
    std::uint8_t axis = 2;  // 0 left, 1 right, 2 auto
    std::uint8_t color_style = 0;
    bool formula_edited = false;

private:
    // The stored expression of the selected metric as formula text, when it resolves against the
    // loaded fields and holds an aggregate; else empty.
    std::string stored_formula_text() const;
};

// The chart's series settings as stored, or one series per metric labelled with its label.
query::BlockDisplay chart_display_or_default(const query::InterfaceBlock& block);

}  // namespace zevadev::app
