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
    // (returns false). A failed load sets `error_text` and leaves an empty field list.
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
    std::vector<std::pair<std::string, std::string>> views;  // (id, name), read with the fields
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

// Whether grouping by `field` takes a time bucket: a Date field or a formula giving a date.
bool takes_time_bucket(const model::Field& field, const std::vector<model::Field>& fields);
// Whether a chart may split its bars by `field`: text, URL, e-mail, phone and single select
// fields, and formulas known to give text.
bool splits_series(const model::Field& field, const std::vector<model::Field>& fields);

// The chart's series settings as stored, or one series per metric labelled with its label.
query::BlockDisplay chart_display_or_default(const query::InterfaceBlock& block);

// Whether the footer button may add or update the block: a text needs a body that is not blank;
// a table its source table with the fields loaded, a filter also a target; a chart decimals of
// at most 20 (or none), a three-capital currency code when formatted as currency, its table's
// fields, a metric field where the operation reads one and a query that builds.
bool block_draft_can_save(const BlockEditor& editor);
// The block the draft describes, for any kind; nothing when it cannot be saved. A chart that does
// not build, or a new block whose id cannot be drawn, leaves its sentence in `error_text`.
std::optional<query::InterfaceBlock> save_block_draft(BlockEditor& editor);

// The kind tab: only the kind changes, so switching back keeps a kind's settings. Filter also
// picks the first candidate target on the source table (none when there is none).
void set_block_kind(BlockEditor& editor, BlockEditorKind kind);
// The blocks a filter draft may drive: the candidates on the source table, in their order,
// without the block being edited.
std::vector<FilterTarget> next_target_candidate(const BlockEditor& editor);

// The table block's columns: an empty list shows every field. Hiding expands the list first and
// never hides the last field; showing appends at the end.
void toggle_visible_field(BlockEditor& editor, std::string_view field_id);
// Every field: the empty list, or with a saved view chosen every field named in table order.
void show_all_fields(BlockEditor& editor);
// Shows `view_id`: every field listed, the block's own filter and sort dropped.
void choose_saved_view(BlockEditor& editor, std::string view_id);
// Leaves the saved view; fields, filter and sort stay.
void choose_inline_fields(BlockEditor& editor);

inline constexpr std::uint32_t kTablePageSizes[] = {10, 25, 50, 100, 200};

// The number format from the decimals and currency texts: the chosen style (Number when none
// was chosen) with the decimals as its precision when they read as 0 to 255 (an optional "+"
// and digits only), a currency's code exactly as typed.
void apply_format_inputs(BlockEditor& editor);
// The format menu's pick: `style` without precision, then the inputs applied.
void choose_value_format(BlockEditor& editor, query::ValueFormat::Style style);
// "Number", "Percent", "Currency", "Duration"; "Number" while none was chosen.
std::string value_format_text(const BlockEditor& editor);

// The order pick's rows in order: Default, A to Z, Z to A, High to low, Low to high, as
// (order key, descending).
inline constexpr std::pair<std::uint8_t, std::uint8_t> kOrderRows[] = {
    {2, 0}, {0, 0}, {0, 1}, {1, 1}, {1, 0}};
// The row of the draft's order.
std::size_t order_row(const BlockEditor& editor);
void choose_order_row(BlockEditor& editor, std::size_t row);

// The trigger texts of the table and filter sections.
std::string source_table_text(const BlockEditor& editor);    // "Choose a table"
std::string saved_view_text(const BlockEditor& editor);      // "Inline fields"
std::string visible_fields_text(const BlockEditor& editor);  // "All fields", "2 fields"
std::string filter_target_text(const BlockEditor& editor);   // "Choose a target block"
// The target menu's only row when no block qualifies.
std::string empty_target_text(const BlockEditor& editor);

}  // namespace zevadev::app
