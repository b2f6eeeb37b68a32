#pragma once

// The grid's column and view state: the view tabs, the column order, widths and visibility, a
// value kind and the choices of each column, and the table component's column records built
// from them. Everything here is plain data computed on the UI thread; nothing reads the store.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/table/table_load.hpp"
#include "zevadev/model/field_type.hpp"
#include "zevadev/query/filter_spec.hpp"
#include "zevadev/ui/table.hpp"

namespace zevadev::app {

// The drawn width of a column never goes below this many pixels times the zoom.
inline constexpr double kMinColumnWidth = 120;
inline constexpr double kDefaultColumnWidth = 160;
inline constexpr double kGutterWidth = 64;
// Bounds of a width written to the view's column layout.
inline constexpr std::uint32_t kMinStoredWidth = 44;
inline constexpr std::uint32_t kMaxStoredWidth = 1200;

// The value kind of a column (filters and editors pick their controls by it).
enum class ValueKind : std::uint8_t {
    Text = 0,
    Link = 1,
    Number = 2,
    Date = 3,
    Boolean = 4,
    Json = 5,
    SingleSelect = 6,
    MultiSelect = 7,
    Formula = 8,
    Waterfall = 9,
};

ValueKind field_value_kind(const model::FieldType& type);
// As field_value_kind, with a computed formula taking the kind of the values it yields.
ValueKind column_value_kind(const model::Field& field, const std::vector<model::Field>& fields);

// The toolkit icon name of a column header: fixed for eight types, by the label's meaning for
// Text, Number, Formula and Url.
std::string_view field_type_icon(std::string_view label, const model::FieldType& type);

// How a formula column may be edited.
enum class ColumnFormulaKind : std::uint8_t { Formula = 0, SourceLookup = 1, None = 2 };

// Per field of the open table, in field order; shared so cells and menus hold them cheaply.
struct ColumnInfo {
    std::vector<std::string> titles;
    std::vector<std::string> icons;
    std::vector<bool> editable;
    std::vector<ColumnFormulaKind> formula_kinds;
    std::vector<std::optional<std::string>> lookup_captions;  // "from <source label>"
};

// A formula is a JSON lookup when it is JSON_LOOKUP of a Json or enrichment field and a literal
// path; such a column is edited in place (the typed value becomes an override).
ColumnInfo build_column_info(const std::vector<model::Field>& fields);

// A field index naming no field of the table: the row's path then holds a system time field's
// id ("_created_at" or "_modified_at").
inline constexpr std::size_t no_field = static_cast<std::size_t>(-1);

// One JSON path offered for a field's filter rows, with its own operators and options.
struct JsonPathEntry {
    std::string path;
    std::string label;  // as the pickers name it after the field's name
    std::optional<std::vector<model::SelectChoice>> choices;
    std::vector<query::FilterOperator> operators;
    bool operator==(const JsonPathEntry&) const = default;
};

// One condition of the filter panel.
struct FilterRow {
    std::optional<std::size_t> group;  // the UI group; none for a condition of the root
    std::string value_text;            // lists joined by ",", ranges as "start..end"
    std::optional<std::string> path;   // the JSON path, or the system field's id for no_field
    std::size_t field_index = no_field;
    query::FilterOperator op = query::FilterOperator::IsNotEmpty;
    // A choice target's picked names, whole: a name may hold a comma, which the joined text
    // cannot tell from a separator. Read only while it joins to `value_text`.
    std::vector<std::string> picked_choices{};
    bool operator==(const FilterRow&) const = default;
};

// One sort key of the sort panel.
struct SortRow {
    std::optional<std::string> path;  // the JSON path, or the system field's id for no_field
    std::size_t field_index = no_field;
    bool ascending = true;
    bool operator==(const SortRow&) const = default;
};

// The value as the value editor shows it: "true"/"false", lists joined by ", ", a range as
// "start..end", a single value as its text.
std::string filter_value_text(const query::FilterValue& value);
// Items joined by ", ", as the value editor shows a list.
std::string join_list_text(const std::vector<std::string>& items);
// The row's picked choices when they still stand for its value text; none otherwise.
const std::vector<std::string>* picked_choices_of(const FilterRow& row);

// What the grid and the table tools show and edit of the active table's view: tabs, columns,
// the filter and sort rows as edited and as applied, and the applied query itself.
struct TableToolsState {
    std::vector<ViewTab> view_tabs;
    std::size_t active_view_index = 0;
    std::optional<std::string> views_error;
    std::vector<std::size_t> view_column_order;  // field indexes in display order
    std::vector<bool> column_visible;
    std::vector<float> column_widths;  // unzoomed pixels
    std::vector<ValueKind> column_value_kinds;
    std::vector<std::optional<std::vector<model::SelectChoice>>> column_choices;
    std::vector<std::vector<JsonPathEntry>> json_path_entries;  // per field
    query::FilterSpec filter;  // the applied view query
    std::vector<query::SortKey> sorts;
    std::vector<FilterRow> filter_rows;   // as edited
    std::vector<FilterRow> applied_rows;  // the complete rows the query is built from
    std::vector<bool> group_combinators;  // per UI group: true joins by "and"
    std::vector<bool> applied_group_combinators;
    // Nested groups of the loaded view that hold groups themselves: not shown, kept as they are.
    std::vector<query::FilterGroup> carried_groups;
    bool root_combinator = true;  // true: "and"
    bool applied_root_combinator = true;
    std::vector<SortRow> sort_rows;  // as edited
    std::vector<SortRow> applied_sort_rows;
    // The focused control of the filter rows and of the sort rows: (row, column). A filter
    // row's columns are field, operator and value; a sort row's field and direction.
    std::pair<std::uint64_t, std::uint8_t> filter_focus{0, 0};
    std::pair<std::uint64_t, std::uint8_t> sort_focus{0, 0};
};

TableToolsState new_grid_view_state(std::size_t columns);
// Choices of the select columns and value kinds of every column.
void set_column_fields(TableToolsState& state, const std::vector<model::Field>& fields);
// Installs a view query as the applied one and rebuilds the rows from it: the root's conditions,
// one UI group per nested group without groups of its own (the others carried unchanged), the
// combinators and the sort rows; the system time fields are known by their ids. The rows come
// out applied as they are edited.
void load_tools_from_query(TableToolsState& state, const std::vector<model::Field>& fields,
                           query::FilterSpec filter, std::vector<query::SortKey> sorts);
// Widths, visibility and order from the stored layout; nothing when the counts differ.
void apply_column_layout(TableToolsState& state, const std::vector<ColumnLayoutEntry>& entries);
void set_view_tabs(TableToolsState& state, std::vector<ViewTab> tabs, std::size_t active_index);
// Field indexes of the shown columns, in display order.
std::vector<std::size_t> visible_columns(const TableToolsState& state);

// The table component's columns: the pinned gutter "row", then "f<index>" per visible field at
// max(round(width × zoom), 120 × zoom), the first `frozen` of them pinned.
std::vector<ui::TableColumn> build_grid_columns(const std::vector<std::size_t>& visible,
                                                const std::vector<float>& widths,
                                                std::size_t frozen, double zoom);

// The width to store for a drawn width: drawn / zoom rounded, within 44..1,200.
std::uint32_t stored_column_width(double drawn_width, double zoom);

// ---- column drag: where a dragged header would land

// The grid's columns as a drag sees them: left edges (a scrolling column's shifted by the
// horizontal offset, which is zero or negative), widths and the count of leading fixed columns
// (the gutter and the frozen ones).
struct ColumnDragGeometry {
    std::vector<double> lefts;
    std::vector<double> widths;
    std::size_t fixed = 0;
    // The right edge of the fixed area (0 without fixed columns).
    double fixed_right() const;
};
ColumnDragGeometry column_drag_geometry(const std::vector<ui::TableColumn>& columns, double offset);

struct DropSlot {
    std::size_t index = 0;  // the column the dragged one would go before
    double indicator_x = 0;
};

// The slot for a pointer x (from the grid's left edge) when dragging column `source`: a fixed
// column lands among the fixed ones (never before the gutter), a scrolling one among the
// scrolling ones, before the first column whose visible middle lies right of x, else after the
// last. None when the source lies outside its range.
std::optional<DropSlot> column_drop_slot(const ColumnDragGeometry& geometry, std::size_t source,
                                         double x);

// The visible order after moving the selected ids, kept in their display order, to insert
// position `p` (counted in the visible order); none when nothing is selected or nothing moves.
std::optional<std::vector<std::string>> reorder_selected_columns(
    const std::vector<std::string>& visible, const std::vector<std::string>& selected,
    std::size_t p);

// The horizontal offset after one drag move: 12 px on towards the right within 32 px of the
// viewport's right edge, 12 px back while a scrolling column is dragged within 32 px of the
// fixed area; never above 0.
double column_drag_autoscroll(double offset, double pointer_x, double viewport_width,
                              const ColumnDragGeometry& geometry, bool source_fixed);

}  // namespace zevadev::app
